// Helpers of the talmerk-admin tests: running the tool, a reference pair
// built in this process through the store's own operations, records.

#ifndef TALMERK_TESTS_ADMIN_ADMIN_SUPPORT_H_
#define TALMERK_TESTS_ADMIN_ADMIN_SUPPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/support/scratch.h"

struct ZELB;

namespace admin_test {

using testing_support::RunResult;

RunResult Admin(const std::vector<std::string>& args, const std::string& stdin_data = "");
RunResult AdminIn(const std::string& cwd, const std::vector<std::string>& args);

// A user record with the fields a test sets; every other byte 0.
USER_RECORD Rec(const std::string& name, char level = 0, uint16_t up_k = 0, uint16_t down_k = 0,
                uint16_t up_files = 0, uint16_t down_files = 0, uint16_t credit = 0);

// A pair made in `dir` by this process with the store's create, then
// changed with the store's codes: the bytes the tool must leave.
class RefPair {
 public:
  explicit RefPair(const std::string& dir);
  ~RefPair();
  int16_t Add(const USER_RECORD& rec);
  int16_t Code(uint16_t code, const std::string& name);

 private:
  struct ZELB* block_;
};

// Every file of a directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir);

}  // namespace admin_test

#endif  // TALMERK_TESTS_ADMIN_ADMIN_SUPPORT_H_
