// The host's text files: ZQ.CNF, ZQUSER.BBS and CALLS.BBS.

#ifndef TALMERK_HOST_HOST_FILES_H_
#define TALMERK_HOST_HOST_FILES_H_

#include <string>

// Finds the first ZQ.CNF line whose first two characters are `key` and
// returns its value (from the fourth character on; empty when none). Leaves
// the matched line in HOST.LINE. A missing ZQ.CNF: PRINT_ERRORS(1, path)
// and exit status 1. The file is read on the first lookup of the run and
// the later ones scan the same bytes.
std::string SCAN_CNF_FOR(const char* key);
// Reads the six words of ZQUSER.BBS into HOST. A missing or unreadable
// file: PRINT_ERRORS(1, path) and exit status 1.
void READ_ZQUSER();
// Reads CALLS.BBS into HOST.CALL_NO and, unless "/N", advances and rewrites
// it.
void READ_CALLS();

#endif  // TALMERK_HOST_HOST_FILES_H_
