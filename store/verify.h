// The check of the user file pair: every problem of USER.CTL and USER.IDX
// named, one line each, from images of the two files; nothing is changed.

#ifndef TALMERK_STORE_VERIFY_H_
#define TALMERK_STORE_VERIFY_H_

#include <cstdint>
#include <string>
#include <vector>

struct VerifyReport {
  std::vector<std::string> problems;  // one line each; none when sound
  uint32_t records = 0;               // whole records after record 0
  uint16_t slots = 0;                 // the index's M
};

VerifyReport VerifyPair(const std::vector<uint8_t>& ctl, const std::vector<uint8_t>& idx);

#endif  // TALMERK_STORE_VERIFY_H_
