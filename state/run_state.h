// The run state of run control: the options and the paths and values of
// one run. One instance per process, zero or empty at start.
//
// Texts that the host gives (paths, names, RATIO.BBS fields) are kept whole
// in std::string: a value longer than the field it was meant for is never
// cut into another value; the code that uses it decides what a value that
// long means.

#ifndef TALMERK_STATE_RUN_STATE_H_
#define TALMERK_STATE_RUN_STATE_H_

#include <cstdint>
#include <ctime>
#include <string>

constexpr int RATIO_SLOTS = 5;           // slots of the ratio-trigger table
constexpr int FORCE_LEVELS_MAX = 10;     // letters after "/F"
constexpr int PATH_VALUE_MAX = 78;       // ZQPATH, LR, LO (80-byte buffers)

// What the options set (filled by ProcessCommandLine).
struct RunOptions {
  int16_t PARM_C = 0;                         // "/C": credit mode
  int16_t PARM_D = 0;                         // "/D": display mode
  int16_t PARM_F = 0;                         // "/F": force mode
  int16_t PARM_N = 0;                         // "/N": CALLS.BBS is not advanced
  int16_t PARM_S = 0;                         // "/S": batch load of RATIO.BBS
  int16_t EDIT_ALLOWED = 0;                   // the record is written back; the last of /C, /S, /D decides
  int16_t CREDITS = 0;                        // what "/C" puts in USER_CREDIT
  std::string FORCE_LEVELS;                   // at most 10 letters
  int16_t SLASHR_COUNTER = 0;                 // "/R"s read, the next free slot
  std::string RATIO_LEVEL[RATIO_SLOTS];       // one letter each, or empty
  double LIMIT_DFLT_ARRAY[RATIO_SLOTS] = {};  // kilobytes
  double RATIO_DFLT_ARRAY[RATIO_SLOTS] = {};  // Down:Up
};
inline RunOptions OPTIONS;

// Paths and values of the run (set by MAIN).
struct RunValues {
  std::string ZQPATH;            // normalised, ends in a backslash unless empty
  std::string LANPATH;           // directory of USER.CTL and USER.IDX
  std::string DEFAULT_LOG_PATH;  // normalised, may be empty
  std::string ZQLOG;             // DEFAULT_LOG_PATH + "TALMERK.LOG"
  int64_t TNOW = 0;              // the time the run started, seconds since the epoch
  std::tm TMNOW = {};            // TNOW in local time
  std::string MMDDYY;            // date text of the log lines
  std::string RATLINE;           // path of RATIO.BBS, then each line
  std::string RAT_NAME;          // name field of the current RATIO.BBS line
  uint16_t RAT_UP = 0;           // upload kilobytes of the current RATIO.BBS line
  uint16_t RAT_DN = 0;           // download kilobytes of that line
  int16_t ERRORL = 0;            // exit status of a single-caller run
};
inline RunValues RUN;

#endif  // TALMERK_STATE_RUN_STATE_H_
