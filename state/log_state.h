// The run state of the program log and the file-sharing test.

#ifndef TALMERK_STATE_LOG_STATE_H_
#define TALMERK_STATE_LOG_STATE_H_

#include <string>

struct LogState {
  std::string LOGLINE;        // one entry, filled by its writer before WRITE_LOG_LINE
  int FOLOGH = 0;             // the log's handle while WRITE_LOG_LINE has it open
  int BUFSIZE = 0;            // the length of the entry being written
  int DOSSHARE = 0;           // 1 when byte-range locks work
  unsigned ENTRIES_LOST = 0;  // entries of this run that could not be written
};
inline LogState LOG;

#endif  // TALMERK_STATE_LOG_STATE_H_
