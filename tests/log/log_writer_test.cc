#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/env.h"
#include "state/log_state.h"
#include "state/run_state.h"
#include "tests/support/fault_env.h"
#include "tests/support/run_state.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::FaultEnv;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

constexpr uint32_t kWholeFile = 0x7FFFFFFF;

// Remembers the fake clock at every lock attempt.
class AttemptClockEnv : public FaultEnv {
 public:
  std::vector<int64_t> attempt_ms;
  // When set, an unlock fails without reaching the base class, so the region is not released
  // through this Env.
  bool fail_unlocks = false;
  int LockRegion(int h, uint32_t off, uint32_t len) override {
    // Taken before the lock is tried, so entry i is the time at which attempt i began.
    attempt_ms.push_back(now_ms);
    return FaultEnv::LockRegion(h, off, len);
  }
  int UnlockRegion(int h, uint32_t off, uint32_t len) override {
    if (fail_unlocks) {
      // The base class is not called on this path, so the attempt has to be counted here.
      ++unlocks;
      return -1;
    }
    return FaultEnv::UnlockRegion(h, off, len);
  }
};

// A network client's append: it lands at the length this client last saw
// of the file (at the open, or when it was last asked), not at the
// server's end, as an SMB client's does. Another station's entry is
// appended behind its back when `arrive` is set, before the lock attempt
// numbered there (0 the first).
class StaleAppendEnv : public FaultEnv {
 public:
  int arrive = -1;
  int Open(const std::string& p, int mode) override {
    const int h = FaultEnv::Open(p, mode & ~platform::OPEN_APPEND);
    if (h > 0 && (mode & platform::OPEN_APPEND) != 0) seen_end_[h] = FaultEnv::Length(h);
    return h;
  }
  int64_t Length(int h) override {
    const int64_t n = FaultEnv::Length(h);
    if (seen_end_.count(h) != 0) seen_end_[h] = n;
    return n;
  }
  int Write(int h, const void* buf, int n) override {
    auto seen = seen_end_.find(h);
    if (seen == seen_end_.end()) return FaultEnv::Write(h, buf, n);
    Seek(h, seen->second, platform::SEEK_FROM_START);
    const int wrote = FaultEnv::Write(h, buf, n);
    if (wrote > 0) seen->second += wrote;
    return wrote;
  }
  int LockRegion(int h, uint32_t off, uint32_t len) override {
    if (locks == arrive) AnotherStationsEntry();
    return FaultEnv::LockRegion(h, off, len);
  }
  int Close(int h) override {
    seen_end_.erase(h);
    return FaultEnv::Close(h);
  }

 private:
  void AnotherStationsEntry() {
    platform::Env* disk = platform::Posix();
    const int h = disk->Open(RUN.ZQLOG, platform::OPEN_WRITE | platform::OPEN_APPEND);
    ASSERT_GT(h, 0);
    EXPECT_EQ(disk->Write(h, "\nother", 6), 6);
    disk->Close(h);
  }
  std::map<int, int64_t> seen_end_;
};

// Makes an Env current for one scope. Declare it after the Env it points to: it is then destroyed
// first, and the current pointer does not outlive its object.
class ScopedEnv {
 public:
  explicit ScopedEnv(platform::Env* env) { platform::SetCurrent(env); }
  ~ScopedEnv() { platform::SetCurrent(nullptr); }
};

// Converts milliseconds to ticks at 18.2 a second, rounded down: 55 * 182 / 10000 gives 1, while
// 54 ms still gives 0.
int32_t TicksOf(int64_t ms) { return static_cast<int32_t>(ms * 182 / 10000); }

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetRunState();
    RUN.ZQLOG = dir_.path() + "/TALMERK.LOG";
    // At 0 the lock and unlock calls report success without doing anything, so the locking tests
    // need 1.
    LOG.DOSSHARE = 1;
  }
  // Another station: its own open of the log, holding the whole-file lock.
  int HoldLock() {
    // The open below does not ask for creation, so the file must exist first. Its text also lets a
    // test see later that nothing was appended.
    WriteFile(log_path(), "OLD");
    const int h = platform::Posix()->Open(RUN.ZQLOG, platform::OPEN_READWRITE);
    EXPECT_GT(h, 0);
    EXPECT_EQ(platform::Posix()->LockRegion(h, 0, kWholeFile), 0);
    // The calling test must close this handle, which also gives up the lock.
    return h;
  }
  std::string log_path() const { return dir_.File("TALMERK.LOG"); }
  ScratchDir dir_;
};

TEST(PrintErrors, FormatsMessageAndSuffix) {
  ::testing::internal::CaptureStdout();
  // Codes 1, 5 and 6 each put their own phrase before the name; 9 has no phrase, so the name
  // stands alone.
  PRINT_ERRORS(1, "C:\\ZQ\\ZQ.CNF");
  PRINT_ERRORS(5, "TALMERK.LOG");
  PRINT_ERRORS(6, "X");
  PRINT_ERRORS(9, "Y");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  TALMERK:  Can not open =>  C:\\ZQ\\ZQ.CNF \a\n"
            "  TALMERK:  Unable to LOCK and Update =>  TALMERK.LOG \a\n"
            "  TALMERK:  Unable to UNLOCK =>  X \a\n"
            "  TALMERK:   Y \a\n");
}

TEST_F(LogWriterTest, CreatesAndAppendsEntries) {
  LOG.LOGLINE = "\nfirst";
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  LOG.LOGLINE = "\nsecond entry";
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  LOG.LOGLINE = "";
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  EXPECT_EQ(ReadFile(log_path()), "\nfirst\nsecond entry");
  EXPECT_EQ(LOG.BUFSIZE, 0);
}

TEST_F(LogWriterTest, AppendsToTheFileFoundInAnotherCase) {
  WriteFile(dir_.File("talmerk.log"), "OLD");
  LOG.LOGLINE = "\nnew";
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  EXPECT_EQ(ReadFile(dir_.File("talmerk.log")), "OLD\nnew");
}

TEST_F(LogWriterTest, LongEntryIsWrittenWhole) {
  LOG.LOGLINE = "\n" + std::string(300, 'n');
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  EXPECT_EQ(ReadFile(log_path()), LOG.LOGLINE);
}

// Writes that come short but go on taking bytes end in one whole entry,
// told to nobody.
TEST_F(LogWriterTest, ShortWritesAreFollowedByTheRestUntilTheEntryIsWhole) {
  for (int limit : {1, 2, 4}) {
    WriteFile(log_path(), "OLD");
    FaultEnv env;
    ScopedEnv scope(&env);
    env.short_write_limit = limit;
    LOG.LOGLINE = "\nwhole entry";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WRITE_LOG_LINE(), 0) << limit;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << limit;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << limit;
    EXPECT_EQ(ReadFile(log_path()), "OLD\nwhole entry") << limit;
    EXPECT_EQ(env.unlocks, 1) << limit;
  }
  EXPECT_EQ(LOG.ENTRIES_LOST, 0u);
}

// An entry that does not go out whole leaves the log as long as it was
// (under the lock), is told on the local console with the log's path, is
// counted, and is reported to the caller; standard output (the caller's)
// stays as it was, and the run goes on.
TEST_F(LogWriterTest, AnEntryThatCannotBeWrittenWholeIsCutBackAndReported) {
  struct Case {
    const char* name;
    int dosshare;
    int64_t room;     // bytes the disk has left; -1 none of that
    int fail_writes;  // the first writes fail outright
    const char* log;  // afterwards, after "OLD"
    const char* why;
  } cases[] = {
      {"FullDisk", 1, 0, 0, "", "No space left on device"},
      {"RoomRunsOutPartWay", 1, 3, 0, "", "only 3 of 5 bytes written, cut off again"},
      {"WriteFails", 1, -1, 1, "", "No space left on device"},
      // Without the lock another node's entry may follow the torn part:
      // nothing is cut.
      {"PartWayWithoutTheLock", 0, 3, 0, "\nlo", "only 3 of 5 bytes written"},
  };
  unsigned lost = 0;
  for (const Case& c : cases) {
    WriteFile(log_path(), "OLD");
    FaultEnv env;
    ScopedEnv scope(&env);
    LOG.DOSSHARE = c.dosshare;
    env.disk_room = c.room;
    env.fail_writes = c.fail_writes;
    env.fail_error = platform::DOS_DISK_FULL;
    LOG.LOGLINE = "\nlost";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WRITE_LOG_LINE(), -1) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(err, "TALMERK: entry not appended whole to " + RUN.ZQLOG + ": " + c.why + "\n") << c.name;
    EXPECT_EQ(ReadFile(log_path()), std::string("OLD") + c.log) << c.name;
    EXPECT_EQ(env.unlocks, c.dosshare) << c.name;
    EXPECT_EQ(LOG.ENTRIES_LOST, ++lost) << c.name;
  }
}

// Another station's entry that lands after this run opened the log, before
// its lock was granted (also while it waited for the lock), is followed by
// this run's entry, not written over, where the client's own idea of the
// log's end is stale.
TEST_F(LogWriterTest, AnEntryFollowsOneAnotherStationWroteBeforeTheLockWasGranted) {
  struct Case {
    const char* name;
    int refused;  // lock attempts refused before the one that is granted
    int arrive;   // the other entry lands before this attempt
  } cases[] = {
      {"BeforeTheLock", 0, 0},
      {"WhileTheLockIsWaitedFor", 2, 1},
  };
  for (const Case& c : cases) {
    WriteFile(log_path(), "OLD");
    StaleAppendEnv env;
    ScopedEnv scope(&env);
    env.fail_locks = c.refused;
    env.arrive = c.arrive;
    LOG.LOGLINE = "\nmine";
    EXPECT_EQ(WRITE_LOG_LINE(), 0) << c.name;
    EXPECT_EQ(ReadFile(log_path()), "OLD\nother\nmine") << c.name;
  }
}

// Where locks are mandatory a node without file sharing has its append
// refused while another node holds the log's lock: it waits for that lock
// as for its own (21 tries, 9 ticks apart), then loses the entry, told.
TEST_F(LogWriterTest, AnAppendRefusedByAnotherNodesLockWaitsForIt) {
  struct Case {
    const char* name;
    int refused;  // writes refused before one goes through; -1 all
    int result;
    const char* log;  // after "OLD"
    int writes;
  } cases[] = {
      {"FreedInTime", 3, 0, "\nmine", 4},
      {"HeldPastTheWaits", -1, -1, "", 21},
  };
  for (const Case& c : cases) {
    WriteFile(log_path(), "OLD");
    FaultEnv env;
    ScopedEnv scope(&env);
    LOG.DOSSHARE = 0;
    env.fail_writes = c.refused;
    env.fail_error = platform::DOS_LOCK_VIOLATION;
    LOG.LOGLINE = "\nmine";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WRITE_LOG_LINE(), c.result) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(log_path()), std::string("OLD") + c.log) << c.name;
    EXPECT_EQ(env.writes, c.writes) << c.name;
    EXPECT_GE(platform::Ticks(&env), (c.writes - 1) * 9) << c.name;
    EXPECT_EQ(err.empty(), c.result == 0) << c.name << err;
  }
}

TEST_F(LogWriterTest, LockHeldLongerThanTheRetries) {
  const int other = HoldLock();
  AttemptClockEnv env;
  ScopedEnv scope(&env);
  // A second open of the same log. The two handles conflict although both belong to this process.
  const int h = env.Open(RUN.ZQLOG, platform::OPEN_WRITE | platform::OPEN_APPEND);
  ASSERT_GT(h, 0);
  ::testing::internal::CaptureStdout();
  // The length equals kWholeFile, so this region is the one the other handle already holds.
  EXPECT_EQ(LOCKFILE(h, 0, 2147483647, "C:\\LOG\\TALMERK.LOG"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  TALMERK:  Unable to LOCK and Update =>  C:\\LOG\\TALMERK.LOG \a\n");
  // One first attempt and twenty retries.
  EXPECT_EQ(env.locks, 21);
  ASSERT_EQ(env.attempt_ms.size(), 21u);
  for (size_t i = 1; i < env.attempt_ms.size(); ++i) {
    EXPECT_GE(TicksOf(env.attempt_ms[i]) - TicksOf(env.attempt_ms[i - 1]), 9) << "wait " << i;
  }
  // Twenty waits of nine ticks, none after the last attempt.
  int64_t slept = 0;
  for (int ms : env.sleeps) slept += ms;
  EXPECT_GE(TicksOf(slept), 20 * 9);
  EXPECT_EQ(env.now_ms, env.attempt_ms.back());
  env.Close(h);
  platform::Posix()->Close(other);
}

TEST_F(LogWriterTest, LockFreedDuringTheRetries) {
  FaultEnv env;
  ScopedEnv scope(&env);
  // The first five attempts fail and the sixth succeeds, after five waits of nine ticks. The
  // default error counts as a conflict with another holder, which is why the lock is tried again,
  // and a lock obtained in the end prints nothing.
  env.fail_locks = 5;
  const int h = env.Open(RUN.ZQLOG, platform::OPEN_WRITE | platform::OPEN_CREATE);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(LOCKFILE(h, 0, 2147483647, "L"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(env.locks, 6);
  EXPECT_EQ(env.sleeps.empty(), false);
  EXPECT_GE(platform::Ticks(&env), 5 * 9);
  EXPECT_EQ(UNLOCKFILE(h, 0, 2147483647, "L"), 0);
  env.Close(h);
}

// A lock the file system itself refuses (no locks left, none at all) is
// no other node's: it is not waited for.
TEST_F(LogWriterTest, ALockRefusedOtherThanByAConflictFailsAtOnce) {
  FaultEnv env;
  ScopedEnv scope(&env);
  env.fail_locks = -1;
  // The kind of error decides whether waiting makes sense. This one is no conflict, so a single
  // attempt is made, against 21 when another handle holds the region.
  env.fail_error = platform::DOS_SHARING_BUFFER_EXCEEDED;
  const int h = env.Open(RUN.ZQLOG, platform::OPEN_WRITE | platform::OPEN_CREATE);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(LOCKFILE(h, 0, 2147483647, "L"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  TALMERK:  Unable to LOCK and Update =>  L \a\n");
  EXPECT_EQ(env.locks, 1);
  EXPECT_TRUE(env.sleeps.empty());
  env.Close(h);
}

TEST_F(LogWriterTest, WithoutSharingNoLockAndNoWait) {
  WriteFile(log_path(), "OLD");
  FaultEnv env;
  ScopedEnv scope(&env);
  LOG.DOSSHARE = 0;
  EXPECT_EQ(LOCKFILE(1, 0, 2147483647, "L"), 0);
  EXPECT_EQ(UNLOCKFILE(1, 0, 2147483647, "L"), 0);
  LOG.LOGLINE = "\nunlocked";
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  EXPECT_EQ(ReadFile(log_path()), "OLD\nunlocked");
  EXPECT_EQ(env.locks, 0);
  EXPECT_EQ(env.unlocks, 0);
  EXPECT_TRUE(env.sleeps.empty());
}

TEST_F(LogWriterTest, LockNeverObtainedEndsTheRunAndLeavesTheLog) {
  const int other = HoldLock();
  AttemptClockEnv env;
  ScopedEnv scope(&env);
  LOG.LOGLINE = "\nnever";
  EXPECT_EXIT((void)WRITE_LOG_LINE(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadFile(log_path()), "OLD");
  platform::Posix()->Close(other);
}

TEST_F(LogWriterTest, UnlockFailureEndsTheRunAfterTheEntry) {
  AttemptClockEnv env;
  env.fail_unlocks = true;
  ScopedEnv scope(&env);
  LOG.LOGLINE = "\nwritten";
  EXPECT_EXIT((void)WRITE_LOG_LINE(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadFile(log_path()), "\nwritten");
}

TEST_F(LogWriterTest, UnopenableLogEndsTheRun) {
  RUN.ZQLOG = dir_.path() + "/NO/SUCH/DIR/TALMERK.LOG";
  LOG.LOGLINE = "\nx";
  EXPECT_EXIT((void)WRITE_LOG_LINE(), ::testing::ExitedWithCode(1), "");
}

// Only a regular file (or none) is a log; anything else is a log that
// cannot be opened, and is neither waited on nor written.
TEST_F(LogWriterTest, ALogThatIsNoRegularFileEndsTheRun) {
  ASSERT_EQ(mkfifo(dir_.File("FIFO.LOG").c_str(), 0600), 0);
  testing_support::MakeDir(dir_.File("DIR.LOG"));
  for (const std::string& path : {dir_.File("FIFO.LOG"), dir_.File("DIR.LOG"), std::string("/dev/null")}) {
    RUN.ZQLOG = path;
    LOG.LOGLINE = "\nx";
    EXPECT_EXIT((void)WRITE_LOG_LINE(), ::testing::ExitedWithCode(1), "") << path;
  }
}

TEST_F(LogWriterTest, UnlockRetriesLikeTheLock) {
  AttemptClockEnv env;
  env.fail_unlocks = true;
  ScopedEnv scope(&env);
  ::testing::internal::CaptureStdout();
  // The fake refuses before it looks at the handle, so no open file is needed.
  EXPECT_EQ(UNLOCKFILE(1, 0, 2147483647, "N"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  TALMERK:  Unable to UNLOCK =>  N \a\n");
  EXPECT_EQ(env.unlocks, 21);
  EXPECT_GE(platform::Ticks(&env), 20 * 9);
}

struct WaitCase {
  const char* name;
  int ticks;
};

const WaitCase kWaitCases[] = {{"Zero", 0}, {"Negative", -3}, {"One", 1}, {"Nine", 9}, {"Hundred", 100}};

class WaitTicksTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTicksTest, SleepsInShortStepsUntilTheTicksPassed) {
  FaultEnv env;
  ScopedEnv scope(&env);
  env.now_ms = 12345;  // not on a tick boundary
  const int32_t start = platform::Ticks(&env);
  WAIT_TICKS(GetParam().ticks);
  // Zero and negative requests both mean no wait at all.
  const int want = GetParam().ticks > 0 ? GetParam().ticks : 0;
  EXPECT_GE(platform::Ticks(&env) - start, want);
  // At most a tick's sleep beyond what was asked.
  EXPECT_LE(platform::Ticks(&env) - start, want + 1);
  if (want == 0) {
    EXPECT_TRUE(env.sleeps.empty());
  }
  // A tick lasts about 54.9 ms, so a step of at most 55 ms keeps the overshoot within the one tick
  // allowed above.
  for (int ms : env.sleeps) EXPECT_LE(ms, 55);
}

INSTANTIATE_TEST_SUITE_P(Table, WaitTicksTest, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

}  // namespace
