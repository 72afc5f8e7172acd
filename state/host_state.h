// The run state of the host files: the current caller, his colours and the
// call counter. One instance per process, empty at start.

#ifndef TALMERK_STATE_HOST_STATE_H_
#define TALMERK_STATE_HOST_STATE_H_

#include <cstdint>
#include <string>

struct HostState {
  // ZQ.CNF lookup
  std::string ZQCNF;     // ZQPATH + "ZQ.CNF"
  std::string LINE;      // the line last read; the matched line on return
  // ZQUSER.BBS: the six words, kept whole
  std::string ZQUSER;    // ZQPATH + "ZQUSER.BBS"
  std::string LEVEL;
  std::string FNAME;
  std::string LNAME;
  std::string AUTHORITIES;
  std::string DTE;
  std::string ANSI;
  std::string TOTNAME;   // FNAME + " " + LNAME
  int16_t GOT_ANSI = 0;
  // Colour prefixes: the raw ZQ.CNF values, then (with ANSI) the escapes
  std::string HF;
  std::string OF;
  std::string WF;
  int16_t ZQ_HF = 0;
  int16_t ZQ_OF = 0;
  int16_t ZQ_WF = 0;
  // CALLS.BBS
  std::string CALLS;     // ZQPATH + "CALLS.BBS"
  std::string CALL_NO_A;
  int32_t CALL_NO = 0;   // 32 bits: counts above 32767 go on counting
};
inline HostState HOST;

#endif  // TALMERK_STATE_HOST_STATE_H_
