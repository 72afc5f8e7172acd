// The run state of the host files: the current caller, his colours and the
// call counter. One instance per process, empty at start.

#ifndef TALMERK_STATE_HOST_STATE_H_
#define TALMERK_STATE_HOST_STATE_H_

#include <cstdint>
#include <string>

struct HostState {
  // ZQ.CNF lookup
  std::string ZQCNF;        // ZQPATH + "ZQ.CNF"
  std::string LINE;         // the line last read; the matched line on return
  std::string ZQCNF_BYTES;  // the file as the run's first lookup read it
  bool ZQCNF_READ = false;  // ZQCNF_BYTES holds it
  // ZQUSER.BBS: the six words, kept whole
  std::string ZQUSER;       // ZQPATH + "ZQUSER.BBS"
  std::string LEVEL;        // the caller's access level letter, as the host gives it
  std::string FNAME;        // first name; the screen greets him with it
  std::string LNAME;        // last name
  std::string AUTHORITIES;  // read and not used
  std::string DTE;          // read and not used
  std::string ANSI;         // terminal type; "ANSI..." when it takes escapes
  std::string TOTNAME;      // FNAME + " " + LNAME
  int16_t GOT_ANSI = 0;     // 1 when ANSI begins with "ANSI" (case counts)
  // Colour prefixes: the raw ZQ.CNF values, then (with ANSI) the escapes
  std::string HF;           // colour of the first name and of "Files", "Kb"
  std::string OF;           // colour of the numbers and the level
  std::string WF;           // colour of the other words of the screen
  int16_t ZQ_HF = 0;        // the colour number read from HF
  int16_t ZQ_OF = 0;        // the colour number read from OF
  int16_t ZQ_WF = 0;        // the colour number read from WF
  // CALLS.BBS
  std::string CALLS;        // ZQPATH + "CALLS.BBS"
  std::string CALL_NO_A;    // the count as text, read or to be written
  int32_t CALL_NO = 0;      // 32 bits: counts above 32767 go on counting
};
inline HostState HOST;

#endif  // TALMERK_STATE_HOST_STATE_H_
