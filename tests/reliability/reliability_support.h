// What several reliability tests set up the same way: users added through
// the store, and the run state of one batch-load line.
#ifndef TALMERK_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H_
#define TALMERK_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H_

#include <cstdint>
#include <string>

struct ZELB;

namespace reliability_support {

// Adds a live user with these counts to the open pair; a failed add fails
// the test.
void AddUser(struct ZELB* block, const char* name, char level, uint16_t down_k, uint16_t up_k);

// The run state a /S run gives FIND_USER for one RATIO.BBS line naming
// `name` with these kilobytes, on the pair and log in dir.
void PrepareBatchLine(const std::string& dir, const std::string& name, uint16_t up_k, uint16_t down_k);

// The logon screen of JOHN SMITH (level R, 1500k down and 100k up, exempt)
// with the given call number.
std::string Screen(const std::string& number);

}  // namespace reliability_support

#endif  // TALMERK_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H_
