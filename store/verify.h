// The check of the user file pair: what repair would mend, and what it
// cannot, named one line each (with its kind of damage) from images of the
// two files; nothing is changed.

#ifndef TALMERK_STORE_VERIFY_H_
#define TALMERK_STORE_VERIFY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store/damage.h"

struct VerifyReport {
  std::vector<Damage> problems;  // one line each; none when sound
  uint32_t records = 0;          // whole records after record 0
  uint16_t slots = 0;            // the index's M
  // Whether repair mends every problem found (true when there are none).
  bool Mendable() const;
};

VerifyReport VerifyPair(const std::vector<uint8_t>& ctl, const std::vector<uint8_t>& idx);

// For a board of several Unix users in one group: when the directory dir
// is group-writable, one line for each file of the board found there (the
// pair, TALMERK.LOG, CALLS.BBS) that the directory's group cannot write,
// naming the file, its owner, group and mode. Nothing when the directory
// is not group-writable or every such file is the group's to write.
std::vector<std::string> GroupAccessWarnings(const std::string& dir);

#endif  // TALMERK_STORE_VERIFY_H_
