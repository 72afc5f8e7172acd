// The write-back of a changed record when the file layer cannot complete
// it: the run must not end as if the record were stored.

#include <gtest/gtest.h>

#include <string>

#include "policy/force_rules.h"
#include "policy/user_update.h"
#include "state/host_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/zelb3.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

class UserUpdateWriteBackTest : public testing::Test {
 protected:
  void SetUp() override {
    struct ZELB* block = ALLOCATE_FCB();
    ASSERT_NE(block, nullptr);
    block->DAT_RECSIZE = USER_RECORD_SIZE;
    block->DAT_KEYPOS = 1;
    ASSERT_EQ(ZelbSetPath(block, dir_.path().c_str()), 0);
    ASSERT_EQ(ZelbSetFname(block, "USER"), 0);
    ASSERT_EQ(ZELB(ZELB_CODE_CREATE, block), 0);
    for (const char* name : {"ALICE JONES", "JOHN SMITH"}) {
      *block->USER_REC = USER_RECORD{};
      ASSERT_EQ(SetTextField(block->USER_REC->USER_NAME, USER_NAME_SIZE, name), 0);
      block->USER_REC->USER_CREDIT = 4;
      ASSERT_EQ(ZelbSetKey(block, name), 0);
      ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0);
    }
    ZELB(ZELB_CODE_CLOSE, block);
    RELEASE_FCB(block);
    ctl_ = testing_support::ReadFile(dir_.File("USER.CTL"));

    OPTIONS = RunOptions();
    RUN = RunValues();
    HOST = HostState();
    POLICY = PolicyState();
    OPTIONS.PARM_C = 1;
    OPTIONS.EDIT_ALLOWED = 1;
    OPTIONS.CREDITS = 25;
    RUN.LANPATH = dir_.path();
    HOST.TOTNAME = "JOHN SMITH";
  }

  testing_support::ScratchDir dir_;
  std::string ctl_;
};

TEST_F(UserUpdateWriteBackTest, CreditStoredInPlace) {
  testing_support::ScopedFaultEnv fault;
  EXPECT_EXIT(FIND_USER(), testing::ExitedWithCode(0), "");
  std::string expected = ctl_;
  expected[2 * USER_RECORD_SIZE + 62] = 25;
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), expected);
}

TEST_F(UserUpdateWriteBackTest, FailingWritesEndWithOne) {
  testing_support::ScopedFaultEnv fault;
  fault.env.fail_writes = -1;
  EXPECT_EXIT(FIND_USER(), testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl_);
}

TEST_F(UserUpdateWriteBackTest, FullDiskEndsWithOne) {
  testing_support::ScopedFaultEnv fault;
  fault.env.short_write_limit = 0;
  EXPECT_EXIT(FIND_USER(), testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl_);
}

// When the force rules change nothing and /C is not given, the record is
// read but never written: with every write refused the run still ends
// with 0. /S beside /F (which asks for write-backs) does not change that.
struct NoWriteCase {
  const char* name;
  int16_t parm_s;
  int16_t edit_allowed;
};
const NoWriteCase kNoWriteCases[] = {
    {"ForceNothingDone", 0, 0},
    {"ForceNothingDoneBesideBatch", 1, 1},
};

class UserUpdateNoWriteTest : public UserUpdateWriteBackTest, public testing::WithParamInterface<NoWriteCase> {};

TEST_P(UserUpdateNoWriteTest, RecordNotWrittenBack) {
  const NoWriteCase& c = GetParam();
  OPTIONS.PARM_C = 0;
  OPTIONS.PARM_F = 1;
  OPTIONS.PARM_S = c.parm_s;
  OPTIONS.EDIT_ALLOWED = c.edit_allowed;
  OPTIONS.FORCE_LEVELS = "RS";
  OPTIONS.RATIO_LEVEL[0] = "R";
  OPTIONS.LIMIT_DFLT_ARRAY[0] = 1000;
  OPTIONS.RATIO_DFLT_ARRAY[0] = 10;
  HOST.LEVEL = "R";
  CHECK_CALLER_AGAINST_RPARM();
  testing_support::ScopedFaultEnv fault;
  fault.env.fail_writes = -1;
  EXPECT_EXIT(FIND_USER(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl_);
}

INSTANTIATE_TEST_SUITE_P(Table, UserUpdateNoWriteTest, testing::ValuesIn(kNoWriteCases),
                         [](const testing::TestParamInfo<NoWriteCase>& info) { return std::string(info.param.name); });

// The message itself, outside a death test: the write fails, the message
// names the file and the caller, and only then does the run end.
TEST_F(UserUpdateWriteBackTest, FailureMessage) {
  EXPECT_EXIT(
      {
        testing_support::ScopedFaultEnv fault;
        fault.env.fail_writes = -1;
        testing::internal::CaptureStdout();
        std::atexit([] {
          const std::string out = testing::internal::GetCapturedStdout();
          std::fprintf(stderr, "[%s]", out.c_str());
        });
        FIND_USER();
      },
      testing::ExitedWithCode(1), "\\[  TALMERK: Unable to update .*\\\\USER.CTL for JOHN SMITH \a\n\\]");
}

}  // namespace
