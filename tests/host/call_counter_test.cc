#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/host_files.h"
#include "state/host_state.h"
#include "state/run_state.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

struct CallsCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no CALLS.BBS
  int16_t parm_n;
  int32_t call_no;
  std::optional<std::string> after;
};

const CallsCase kCases[] = {
    {"Advances", "1234\n", 0, 1235, "1235"},
    {"NoUpdateLeavesTheFile", "1234\n", 1, 1234, "1234\n"},
    {"OnlyTheFirstWordCounts", "17 and more words\n", 0, 18, "18"},
    {"MissingIsCreated", std::nullopt, 0, 1, "1"},
    {"MissingWithNoUpdateMakesNoFile", std::nullopt, 1, 0, std::nullopt},
    {"PastSixteenBits", "123456", 0, 123457, "123457"},
    {"PastTheSignedShort", "32767", 0, 32768, "32768"},
    {"Empty", "", 0, 1, "1"},
    {"NotANumber", "abc\n", 0, 1, "1"},
    {"LeadingDigitsCount", "  42x\n", 0, 43, "43"},
    {"Negative", "-5", 0, -4, "-4"},
    {"DosLineEndAndCtrlZ", "1234\r\n\x1a" "99", 0, 1235, "1235"},
};

class CallCounterTest : public ::testing::TestWithParam<CallsCase> {};

TEST_P(CallCounterTest, ReadsAndAdvances) {
  const CallsCase& c = GetParam();
  ScratchDir dir;
  if (c.before) WriteFile(dir.File("CALLS.BBS"), *c.before);
  RUN.ZQPATH = dir.path() + "/";
  OPTIONS = RunOptions{};
  OPTIONS.PARM_N = c.parm_n;
  HOST = HostState{};
  READ_CALLS();
  EXPECT_EQ(HOST.CALL_NO, c.call_no);
  EXPECT_EQ(FileExists(dir.File("CALLS.BBS")), c.after.has_value());
  if (c.after) {
    EXPECT_EQ(ReadFile(dir.File("CALLS.BBS")), *c.after);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CallCounterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CallsCase>& i) { return std::string(i.param.name); });

TEST(CallCounter, UnwritableFileLeavesItAndGoesOn) {
  ScratchDir dir;
  WriteFile(dir.File("calls.bbs"), "1234\n");
  RUN.ZQPATH = dir.path() + "/";
  OPTIONS = RunOptions{};
  testing_support::ScopedFaultEnv fault;
  fault.env.fail_creates = 1;
  READ_CALLS();
  EXPECT_EQ(HOST.CALL_NO, 1235);
  EXPECT_EQ(ReadFile(dir.File("calls.bbs")), "1234\n");
}

}  // namespace
