// The write-back of a changed record when the file layer cannot complete
// it: the run must not end as if the record were stored.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "policy/force_rules.h"
#include "policy/user_update.h"
#include "state/host_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/zelb3.h"
#include "tests/support/death_output.h"
#include "tests/support/fault_env.h"
#include "tests/support/run_state.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"

namespace {

class UserUpdateWriteBackTest : public testing::Test {
 protected:
  void SetUp() override {
    struct ZELB* block = testing_support::OpenPair(dir_.path(), ZELB_CODE_CREATE);
    ASSERT_NE(block, nullptr);
    for (const char* name : {"ALICE JONES", "JOHN SMITH"}) {
      *block->USER_REC = USER_RECORD{};
      ASSERT_EQ(SetTextField(block->USER_REC->USER_NAME, USER_NAME_SIZE, name), 0);
      block->USER_REC->USER_CREDIT = 4;
      ASSERT_EQ(ZelbSetKey(block, name), 0);
      ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0);
    }
    testing_support::ClosePair(block);
    ctl_ = testing_support::ReadFile(dir_.File("USER.CTL"));

    testing_support::ResetRunState();
    OPTIONS.PARM_C = 1;
    OPTIONS.EDIT_ALLOWED = 1;
    OPTIONS.CREDITS = 25;
    RUN.LANPATH = dir_.path();
    HOST.TOTNAME = "JOHN SMITH";
  }

  // /F of levels R and S for a caller at R with one ratio rule for R:
  // `limit` and a ratio of 10.
  static void ForceRsAtLevelR(int limit) {
    OPTIONS.PARM_F = 1;
    OPTIONS.FORCE_LEVELS = "RS";
    OPTIONS.RATIO_LEVEL[0] = "R";
    OPTIONS.LIMIT_DFLT_ARRAY[0] = limit;
    OPTIONS.RATIO_DFLT_ARRAY[0] = 10;
    HOST.LEVEL = "R";
    CHECK_CALLER_AGAINST_RPARM();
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
  OPTIONS.PARM_S = c.parm_s;
  OPTIONS.EDIT_ALLOWED = c.edit_allowed;
  ForceRsAtLevelR(1000);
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
        testing_support::ShowStdoutAtExit();
        FIND_USER();
      },
      testing::ExitedWithCode(1), "\\[  TALMERK: Unable to update .*\\\\USER.CTL for JOHN SMITH \a\n\\]");
}

// The record lock of a run that may change the record: JOHN SMITH's record
// is locked by another open file (another run at work on it).
class UserUpdateRecordLockTest : public UserUpdateWriteBackTest {
 protected:
  void SetUp() override {
    UserUpdateWriteBackTest::SetUp();
    holder_ = platform::Posix()->Open(dir_.File("USER.CTL"), platform::OPEN_READWRITE);
    ASSERT_GT(holder_, 0);
    ASSERT_EQ(platform::Posix()->LockRegion(holder_, kJohnAt, USER_RECORD_SIZE), 0);
  }
  void TearDown() override { platform::Posix()->Close(holder_); }
  // The batch load's line for JOHN SMITH: it returns instead of ending.
  void BatchLine() {
    OPTIONS.PARM_C = 0;
    OPTIONS.PARM_S = 1;
    RUN.RAT_NAME = "JOHN SMITH";
    RUN.RAT_UP = 7;
    RUN.RAT_DN = 9;
    RUN.ZQLOG = dir_.File("TALMERK.LOG");
  }
  // The holder changes the record's bytes at `offset`, then lets go after
  // `waits` waits of the run.
  void ChangeAndLetGoAfter(testing_support::FaultEnv* env, size_t waits, size_t offset, char value) {
    env->sleep_hook = [this, env, waits, offset, value]() {
      if (env->sleeps.size() != waits) return;
      std::string ctl = testing_support::ReadFile(dir_.File("USER.CTL"));
      ctl[kJohnAt + offset] = value;
      testing_support::WriteFile(dir_.File("USER.CTL"), ctl);
      platform::Posix()->UnlockRegion(holder_, kJohnAt, USER_RECORD_SIZE);
    };
  }
  static constexpr uint32_t kJohnAt = 2 * USER_RECORD_SIZE;
  int holder_ = -1;
};

// Nothing is written while the other holds the record: the run waits, then
// changes the copy it reads under the lock, so the other's change stays.
TEST_F(UserUpdateRecordLockTest, BatchLineWaitsAndKeepsTheOthersChange) {
  BatchLine();
  testing_support::ScopedFaultEnv fault;
  ChangeAndLetGoAfter(&fault.env, 3, 62, 99);  // the other's credit
  FIND_USER();
  EXPECT_EQ(fault.env.sleeps, std::vector<int>(3, 500));
  std::string expected = ctl_;
  expected[kJohnAt + 62] = 99;
  expected[kJohnAt + 142] = 7;
  expected[kJohnAt + 146] = 9;
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), expected);
  EXPECT_FALSE(testing_support::FileExists(RUN.ZQLOG));
}

TEST_F(UserUpdateRecordLockTest, RecordDeletedMeanwhileIsNotFound) {
  BatchLine();
  RUN.MMDDYY = " 3-07-91";
  testing_support::ScopedFaultEnv fault;
  ChangeAndLetGoAfter(&fault.env, 1, 0, 1);  // the deleted flag
  FIND_USER();
  std::string expected = ctl_;
  expected[kJohnAt] = 1;
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), expected);
  EXPECT_EQ(testing_support::ReadFile(RUN.ZQLOG), "\n 3-07-91   JOHN SMITH                 Not Found in USER.CTL");
}

// A lock that never comes free ends the run as a failed write-back does:
// its message, status 1, nothing written; in the batch load too.
TEST_F(UserUpdateRecordLockTest, LockNeverFreeEndsWithOne) {
  for (bool batch : {false, true}) {
    if (batch) BatchLine();
    EXPECT_EXIT(
        {
          testing_support::ScopedFaultEnv fault;
          testing::internal::CaptureStdout();
          FIND_USER();
          const std::string out = testing::internal::GetCapturedStdout();
          std::fprintf(stderr, "returned [%s]", out.c_str());
        },
        testing::ExitedWithCode(1), "")
        << (batch ? "batch" : "credit");
    EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl_);
  }
  EXPECT_EXIT(
      {
        testing_support::ScopedFaultEnv fault;
        testing_support::ShowStdoutAtExit();
        FIND_USER();
      },
      testing::ExitedWithCode(1), "\\[  TALMERK: Unable to update .*\\\\USER.CTL for JOHN SMITH \a\n\\]");
}

// A read of the pair that fails past its retries is no absent caller: the
// update ends as a failed write-back does, and nothing is written.
TEST_F(UserUpdateRecordLockTest, ReadThatKeepsFailingEndsWithOne) {
  for (bool batch : {false, true}) {
    if (batch) BatchLine();
    EXPECT_EXIT(
        {
          testing_support::ScopedFaultEnv fault;
          fault.env.fail_reads = -1;
          fault.env.fail_error = platform::DOS_GENERAL_FAILURE;
          testing_support::ShowStdoutAtExit();
          FIND_USER();
        },
        testing::ExitedWithCode(1), "\\[  TALMERK: Unable to update .*\\\\USER.CTL for JOHN SMITH \a\n\\]")
        << (batch ? "batch" : "credit");
    EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl_);
  }
}

// The screen (/D) beside a station that holds the caller's record locked
// where the file system refuses reads of a locked range (an SMB share: the
// Env tells such a read as a lock violation): the run waits as a transfer
// waits and shows the caller once the lock is gone; past the retries it
// says so, never shows a caller who is in the file as one who is not.
struct ScreenCase {
  const char* name;
  int refused_reads;  // reads of USER.CTL refused (-1: all of them)
  int error;          // and with what
  const char* out;    // "<SCREEN>": the screen as a run without the lock shows it
  int status;
  size_t waits;
};

const ScreenCase kScreenCases[] = {
    {"ShownOnceTheLockIsGone", 3, platform::DOS_LOCK_VIOLATION, "<SCREEN>", 0, 3},
    {"LockPastTheRetriesIsTold", -1, platform::DOS_LOCK_VIOLATION,
     "  TALMERK: Unable to read <CTL> for JOHN SMITH: locked by another station \a\n", 1, 20},
    {"FailedReadIsTold", -1, platform::DOS_GENERAL_FAILURE, "  TALMERK: Unable to read <CTL> for JOHN SMITH \a\n", 1,
     0},
};

class UserUpdateScreenLockTest : public UserUpdateWriteBackTest, public testing::WithParamInterface<ScreenCase> {
 protected:
  // Runs /D for JOHN SMITH in a child; what it printed, its status and its
  // waits.
  std::string Screen(int refused_reads, int error, int* status) {
    OPTIONS.PARM_C = 0;
    OPTIONS.EDIT_ALLOWED = 0;
    OPTIONS.PARM_D = 1;
    g_screen_report = dir_.File("screen.out");
    const std::string ctl = dir_.File("USER.CTL");
    pid_t pid = fork();
    if (pid == 0) {
      testing_support::ScopedFaultEnv fault;
      int left = refused_reads;
      fault.env.fail_error = error;
      fault.env.transfer_hook = [&](int h, bool is_write) {
        if (is_write || left == 0 || !platform::NamesOpenFile(&fault.env, h, ctl)) return true;
        if (left > 0) --left;
        return false;
      };
      std::fflush(stdout);
      const int out = open(g_screen_report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      close(out);
      g_screen_sleeps = &fault.env.sleeps;
      std::atexit([] {
        std::fprintf(stdout, "|waits=%zu", g_screen_sleeps->size());
        std::fflush(stdout);
      });
      FIND_USER();
      _exit(99);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return testing_support::ReadFile(g_screen_report);
  }
  static std::string g_screen_report;
  static std::vector<int>* g_screen_sleeps;
};
std::string UserUpdateScreenLockTest::g_screen_report;
std::vector<int>* UserUpdateScreenLockTest::g_screen_sleeps = nullptr;

TEST_P(UserUpdateScreenLockTest, NeverMissesTheCaller) {
  const ScreenCase& c = GetParam();
  int status = -1;
  const std::string screen = Screen(0, 0, &status);
  ASSERT_EQ(status, 0);
  // A caller not found is shown nothing.
  ASSERT_NE(screen.find("Press any key"), std::string::npos) << screen;
  const std::string unlocked = screen.substr(0, screen.rfind("|waits="));
  const std::string out = testing_support::ReplaceAll(
      testing_support::ReplaceAll(c.out, "<CTL>", dir_.path() + "\\USER.CTL"), "<SCREEN>", unlocked);
  EXPECT_EQ(Screen(c.refused_reads, c.error, &status), out + "|waits=" + std::to_string(c.waits));
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl_);
}

INSTANTIATE_TEST_SUITE_P(Table, UserUpdateScreenLockTest, testing::ValuesIn(kScreenCases),
                         [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// Where a run that ends in its child leaves what it printed and the flushes
// it asked for, for the test to read after the child is gone.
std::string g_report;

// A changed record is flushed before the run ends; the caller hears of a
// level change only once it is logged and stored, and a flush that fails is
// a write-back that failed. A log with no room for the entry does not hold
// the change back, but the caller is not told it was logged.
struct FlushCase {
  const char* name;
  bool force;        // /F with the downgrade of JOHN SMITH; else /C25 alone
  int fail_syncs;
  bool log_opens;
  bool log_full;     // every write to the log fails as on a full disk
  const char* out;   // "<CTL>" stands for the path of USER.CTL
  int status;
  int syncs;
  bool record_changed;
  const char* log;   // TALMERK.LOG afterwards; nullptr: none made
};

const char kDown[] = "  TALMERK: Caller downgraded from R to S and LOGed. \n";
const char kUnable[] = "  TALMERK: Unable to update <CTL> for JOHN SMITH \a\n";
const char kEntry[] = "\n 3-07-91   JOHN SMITH                 R>S DN  DnK=0      UpK=0      Ratio=10.0";

const FlushCase kFlushCases[] = {
    {"CreditFlushedOnce", false, 0, true, false, "", 0, 1, true, nullptr},
    {"CreditFlushFails", false, -1, true, false, kUnable, 1, 1, true, nullptr},
    {"DowngradeToldAfterFlush", true, 0, true, false, kDown, 1, 1, true, kEntry},
    {"DowngradeFlushFailsToldNothing", true, -1, true, false, kUnable, 1, 1, true, kEntry},
    {"DowngradeLogCannotOpenToldNothing", true, 0, false, false, "  TALMERK:  Can not open =>  <LOG> \a\n", 1, 0,
     false, nullptr},
    {"DowngradeLogFullStoredButNotCalledLogged", true, 0, true, true,
     "  TALMERK: Caller downgraded from R to S; the log entry could not be written.\a\n", 1, 1, true, ""},
};

class UserUpdateFlushTest : public UserUpdateWriteBackTest, public testing::WithParamInterface<FlushCase> {};

TEST_P(UserUpdateFlushTest, ToldOnlyWhatIsStored) {
  const FlushCase& c = GetParam();
  RUN.MMDDYY = " 3-07-91";
  RUN.ZQLOG = c.log_opens ? dir_.File("TALMERK.LOG") : dir_.File("NO-SUCH-DIR/TALMERK.LOG");
  if (c.force) {
    OPTIONS.PARM_C = 0;
    OPTIONS.EDIT_ALLOWED = 0;
    ForceRsAtLevelR(0);
  }
  g_report = dir_.File("child.out");
  EXPECT_EXIT(
      {
        testing_support::ScopedFaultEnv fault;
        fault.env.fail_syncs = c.fail_syncs;
        fault.env.fail_error = platform::DOS_GENERAL_FAILURE;
        if (c.log_full) {
          fault.env.transfer_hook = [&fault](int h, bool is_write) {
            return !is_write || !platform::NamesOpenFile(&fault.env, h, RUN.ZQLOG);
          };
        }
        testing_support::ReportStdoutAndSyncsAtExit(&fault.env, g_report);
        FIND_USER();
      },
      testing::ExitedWithCode(c.status), "");
  const std::string out = testing_support::ReplaceAll(
      testing_support::ReplaceAll(c.out, "<CTL>", dir_.path() + "\\USER.CTL"), "<LOG>", RUN.ZQLOG);
  EXPECT_EQ(testing_support::ReadFile(g_report), out + "|syncs=" + std::to_string(c.syncs));
  std::string ctl = ctl_;
  if (c.record_changed) ctl[2 * USER_RECORD_SIZE + (c.force ? 134 : 62)] = c.force ? 'S' : 25;
  EXPECT_EQ(testing_support::ReadFile(dir_.File("USER.CTL")), ctl);
  EXPECT_EQ(testing_support::FileExists(dir_.File("TALMERK.LOG")), c.log != nullptr);
  if (c.log != nullptr) {
    EXPECT_EQ(testing_support::ReadFile(dir_.File("TALMERK.LOG")), c.log);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UserUpdateFlushTest, testing::ValuesIn(kFlushCases),
                         [](const testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// The batch load's lines write their records without a flush each; one
// flush after the last line covers them all, and one that fails ends the
// load with status 1.
TEST_F(UserUpdateWriteBackTest, BatchFlushesOnceAfterItsLines) {
  OPTIONS.PARM_C = 0;
  OPTIONS.PARM_S = 1;
  RUN.ZQLOG = dir_.File("TALMERK.LOG");
  testing_support::ScopedFaultEnv fault;
  for (const char* name : {"JOHN SMITH", "ALICE JONES"}) {
    RUN.RAT_NAME = name;
    RUN.RAT_UP = 7;
    RUN.RAT_DN = 9;
    FIND_USER();
  }
  EXPECT_EQ(fault.env.syncs, 0);
  FlushBatchWrites();
  EXPECT_EQ(fault.env.syncs, 1);
  FlushBatchWrites();  // nothing written since
  EXPECT_EQ(fault.env.syncs, 1);
  EXPECT_FALSE(testing_support::FileExists(RUN.ZQLOG));

  RUN.RAT_NAME = "JOHN SMITH";
  FIND_USER();
  fault.env.fail_syncs = -1;
  g_report = dir_.File("child.out");
  EXPECT_EXIT(
      {
        testing_support::ReportStdoutAndSyncsAtExit(&fault.env, g_report);
        FlushBatchWrites();
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing_support::ReadFile(g_report),
            "  TALMERK: Unable to update " + dir_.path() + "\\USER.CTL \a\n|syncs=2");
}

}  // namespace
