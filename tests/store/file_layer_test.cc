// The file access layer: chunked and retried transfers, recorded locks,
// the waiting create, and the store's console messages.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

// Opens its data files through the Env, so that env_ can make transfers fail and capture_ can
// record them while READFILE and WRITEFILE work on an ordinary handle.
class FileLayer : public StoreTest {
 protected:
  // A file of n bytes 0, 1, 2, ... opened through the Env.
  int16_t OpenData(int n) {
    std::string bytes;
    // Byte i holds the low eight bits of i * 7, so a chunk put in the wrong place is noticed: byte
    // 999 is 6993 - 27 * 256 = 81.
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(i * 7);
    Write("DATA.BIN", bytes);
    const int h = platform::Current()->Open(File("DATA.BIN"), platform::OPEN_READWRITE);
    // ASSERT macros need a function that returns void, so a failed open is only noted here and the
    // bad handle still goes to the caller.
    EXPECT_GT(h, 0);
    handles_.push_back(h);
    return static_cast<int16_t>(h);
  }
  void TearDown() override {
    // The handles go first, so the base class cleans up with none of the recorded files open.
    for (int h : handles_) platform::Current()->Close(h);
    StoreTest::TearDown();
  }
  std::vector<int> handles_;
  uint8_t buf_[2000] = {};
};

TEST_F(FileLayer, ReadGoesToTheEnvInChunksOf512) {
  const int16_t h = OpenData(1200);
  EXPECT_EQ(1000, READFILE(h, buf_, 1000));
  // The file has 200 bytes more than asked for, so the second chunk is short only because 1000 -
  // 512 = 488 remain to be read.
  EXPECT_EQ((std::vector<int>{512, 488}), capture_.read_sizes);
  EXPECT_EQ(static_cast<uint8_t>(999 * 7), buf_[999]);
}

TEST_F(FileLayer, ReadOfNothingCallsNothing) {
  const int16_t h = OpenData(10);
  EXPECT_EQ(0, READFILE(h, buf_, 0));
  EXPECT_TRUE(capture_.read_sizes.empty());
}

TEST_F(FileLayer, ReadAtEndOfFileReturnsWhatWasThereWithoutRetry) {
  const int16_t h = OpenData(100);
  // A short read here means the end of the file, not a failure, so the 100 bytes count as the
  // result and the next read gives 0.
  EXPECT_EQ(100, READFILE(h, buf_, 1000));
  EXPECT_EQ(0, READFILE(h, buf_, 10));
  EXPECT_TRUE(env_.sleeps.empty());
}

TEST_F(FileLayer, TransfersRetryTwentyTimesHalfASecondApart) {
  struct Case { const char* name; bool write; int failures; int16_t result; };
  // The first attempt comes on top of the 20 retries: 20 failures leave attempt 21 to succeed,
  // while 21 failures use up every attempt.
  const Case cases[] = {
      {"read, 20 failures", false, 20, 700}, {"read, 21 failures", false, 21, -1},
      {"write, 20 failures", true, 20, 700}, {"write, 21 failures", true, 21, -1},
  };
  for (const Case& c : cases) {
    const int16_t h = OpenData(1000);
    env_.sleeps.clear();
    (c.write ? env_.fail_writes : env_.fail_reads) = c.failures;
    const int16_t got = c.write ? WRITEFILE(h, buf_, 700) : READFILE(h, buf_, 700);
    if (c.result < 0) {
      EXPECT_LT(got, 0) << c.name;
    } else {
      EXPECT_EQ(c.result, got) << c.name;
    }
    // Both outcomes wait 20 times, ten seconds in all, because the last failure returns without
    // another wait.
    EXPECT_EQ(std::vector<int>(20, 500), env_.sleeps) << c.name;
    env_.fail_reads = env_.fail_writes = 0;
  }
}

// Only another station's lock clears by waiting. A transfer the system
// refuses for any other reason fails at its first attempt, and the failure
// noted is that one, with its own text, never "locked".
TEST_F(FileLayer, OnlyALockConflictIsWaitedFor) {
  struct Case {
    const char* name;  // what the kernel said
    int error;
    size_t waits;
    ZelbFailure read_failure, write_failure;
  };
  const Case cases[] = {
      {"another station's lock", platform::DOS_LOCK_VIOLATION, 20, ZELB_FAIL_LOCKED, ZELB_FAIL_LOCKED},
      {"EPERM or EACCES", platform::DOS_ACCESS_DENIED, 0, ZELB_FAIL_READ, ZELB_FAIL_WRITE},
      {"ENOSYS", platform::DOS_INVALID_FUNCTION, 0, ZELB_FAIL_READ, ZELB_FAIL_WRITE},
      {"EROFS", platform::DOS_WRITE_PROTECT, 0, ZELB_FAIL_READ, ZELB_FAIL_WRITE},
      {"ENOSPC", platform::DOS_DISK_FULL, 0, ZELB_FAIL_READ, ZELB_FAIL_WRITE},
      {"EIO", platform::DOS_GENERAL_FAILURE, 0, ZELB_FAIL_READ, ZELB_FAIL_WRITE},
      {"EAGAIN of a transfer", platform::DOS_NOT_READY, 0, ZELB_FAIL_READ, ZELB_FAIL_WRITE},
  };
  for (const Case& c : cases) {
    for (bool write : {false, true}) {
      const int16_t h = OpenData(1000);
      // Forget the failure of the pass before, so that the one checked below must have been noted
      // by this transfer.
      ZelbClearFailure();
      env_.sleeps.clear();
      env_.fail_error = c.error;
      (write ? env_.fail_writes : env_.fail_reads) = -1;
      EXPECT_LT(write ? WRITEFILE(h, buf_, 700) : READFILE(h, buf_, 700), 0) << c.name;
      env_.fail_reads = env_.fail_writes = 0;
      // A lock runs through all 20 waits; for the other errors the expected list is empty.
      EXPECT_EQ(std::vector<int>(c.waits, 500), env_.sleeps) << c.name << (write ? " write" : " read");
      EXPECT_EQ(write ? c.write_failure : c.read_failure, ZelbLastFailure()) << c.name;
      EXPECT_EQ(c.error, ZelbLastFailureError()) << c.name;
    }
  }
}

TEST_F(FileLayer, FailuresAreCountedOverTheWholeCall) {
  // Every other chunk read fails: a success does not start the count
  // again, so the 21st failure ends a long read after 20 waits.
  struct Case { int16_t count; int16_t result; size_t waits; };
  // 1800 bytes are four chunks (three of 512 and one of 264), each failing once: 4 waits. 12000
  // bytes need 24 chunks, so the limit is met after 20 of them, and the result is negative
  // although 10240 bytes had been read.
  const Case cases[] = {{1800, 1800, 4}, {12000, -1, 20}};
  for (const Case& c : cases) {
    const int16_t h = OpenData(12000);
    std::vector<uint8_t> buf(12000);
    env_.sleeps.clear();
    int calls = 0;
    // A false result makes the transfer fail, so calls 1, 3, 5 and so on fail and the retry after
    // each goes through.
    env_.transfer_hook = [&](int, bool) { return ++calls % 2 == 0; };
    const int16_t got = READFILE(h, buf.data(), c.count);
    if (c.result < 0) {
      EXPECT_LT(got, 0) << c.count;
    } else {
      EXPECT_EQ(c.result, got) << c.count;
    }
    EXPECT_EQ(c.waits, env_.sleeps.size()) << c.count;
  }
}

TEST_F(FileLayer, WriteOnAFullDiskReturnsTheBytesSoFar) {
  const int16_t h = OpenData(0);
  int writes = 0;
  env_.transfer_hook = [&](int, bool is_write) {
    // From the second write on no byte is accepted. That is not an error to retry: the caller gets
    // 512, fewer than the 1000 asked for, and must compare the two to notice the full disk.
    if (is_write && ++writes == 2) env_.short_write_limit = 0;
    return true;
  };
  EXPECT_EQ(512, WRITEFILE(h, buf_, 1000));
  EXPECT_TRUE(env_.sleeps.empty());
  EXPECT_EQ(512u, testing_support::ReadFile(File("DATA.BIN")).size());
}

TEST_F(FileLayer, SeekBeyondTheEndSucceedsAndBeforeTheStartFails) {
  const int16_t h = OpenData(10);
  EXPECT_EQ(0, SEEKFILE(h, 100000, 0));
  EXPECT_EQ(0, READFILE(h, buf_, 6));
  EXPECT_EQ(-1, SEEKFILE(h, -1, 0));
}

TEST_F(FileLayer, LocksAreRecordedOnlyWhenLockingIsOn) {
  Create();
  block_->DAT_LOCK_ACTIVE = 7;  // whatever a client left there
  LOCK_DAT(block_, 0, 176);
  LOCK_IDX(block_, 0, 6);
  // With RECORD_LOCKING off the lock calls neither reach the Env nor touch the flags, so the 7
  // survives.
  EXPECT_EQ(7, block_->DAT_LOCK_ACTIVE);
  EXPECT_EQ(0, block_->IDX_LOCK_ACTIVE);
  EXPECT_EQ(0, env_.locks);
  UNLOCK_DAT(block_);  // asks for the recorded range, whoever recorded it
  EXPECT_EQ(0, block_->DAT_LOCK_ACTIVE);
  EXPECT_EQ(1, env_.unlocks);

  block_->RECORD_LOCKING = 1;
  env_.fail_locks = 1;  // a refused lock is still recorded
  LOCK_DAT(block_, 0, 176);
  LOCK_IDX(block_, 0, 6);
  EXPECT_EQ(2, env_.locks);
  EXPECT_EQ(1, block_->DAT_LOCK_ACTIVE);
  EXPECT_EQ(176u, block_->DAT_LOCK_LGTH);
  EXPECT_EQ(1, block_->IDX_LOCK_ACTIVE);
  EXPECT_EQ(6u, block_->IDX_LOCK_LGTH);
  UNLOCK_IDX(block_);
  UNLOCK_DAT(block_);
  UNLOCK_DAT(block_);  // nothing recorded any more
  // One unlock from the first half and two from here; the third call finds the flag at 0 and does
  // not reach the Env.
  EXPECT_EQ(3, env_.unlocks);
  EXPECT_EQ(0, block_->DAT_LOCK_ACTIVE);
  EXPECT_EQ(0, block_->IDX_LOCK_ACTIVE);
}

TEST_F(FileLayer, CreateInAMissingDirectoryReportsAtOnce) {
  const std::string name = File("NODIR") + "\\USER.NDX";
  EXPECT_EQ(-1, CREATEFILE(name.c_str()));
  EXPECT_EQ(1, capture_.creates);
  EXPECT_EQ("\n\nZELB: No such file or directory\nUnable to create: " + name + "\n\n", capture_.console);
  // This one pause belongs to the message; a wait between attempts would be 1000.
  EXPECT_EQ(std::vector<int>{2000}, env_.sleeps);
}

TEST_F(FileLayer, CreateOfABusyFileIsTriedThirtyTwoTimes) {
  env_.fail_creates = -1;
  env_.fail_error = platform::DOS_LOCK_VIOLATION;  // another station's hold
  const std::string name = File("BUSY.NDX");
  EXPECT_EQ(-1, CREATEFILE(name.c_str()));
  EXPECT_EQ(32, capture_.creates);
  // 32 attempts have 31 gaps of 1000 between them, and the pause after the message adds the 2000.
  std::vector<int> waits(31, 1000);
  waits.push_back(2000);
  EXPECT_EQ(waits, env_.sleeps);
  EXPECT_EQ("\n\nZELB: Resource temporarily unavailable\nUnable to create: " + name + "\n\n", capture_.console);
}

TEST_F(FileLayer, CreateThatSucceedsLateNeedsNoMessage) {
  env_.fail_creates = 3;
  env_.fail_error = platform::DOS_LOCK_VIOLATION;
  const int16_t h = CREATEFILE(File("LATE.NDX").c_str());
  EXPECT_GT(h, 0);
  handles_.push_back(h);
  EXPECT_EQ(std::vector<int>(3, 1000), env_.sleeps);
  EXPECT_EQ("", capture_.console);
}

// The temporary index is made new under the name as the store spells it:
// a taken name is the caller's to clear and costs neither a message nor a
// wait; another spelling of it is not looked for.
TEST_F(FileLayer, CreateNewFileLeavesATakenNameToItsCaller) {
  struct Case {
    const char* what;
    const char* there;  // "" nothing, else what stands in the directory
    bool made;
  };
  const Case cases[] = {
      {"nothing there", "", true},
      {"a file of that name", "USER.NDX", false},
      {"a link of that name", "link", false},
      {"a file of another spelling", "user.ndx", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both spellings are cleared, as the case before may have left a link or a file; remove takes
    // away a link itself, not its target.
    std::remove(File("USER.NDX").c_str());
    std::remove(File("user.ndx").c_str());
    const std::string there = c.there;
    if (there == "link") {
      // The link points at nothing, so a create that followed it would make ELSEWHERE, which is
      // checked below.
      ASSERT_EQ(0, symlink(File("ELSEWHERE").c_str(), File("USER.NDX").c_str()));
    } else if (!there.empty()) {
      Write(there, "stale");
    }
    capture_.console.clear();
    env_.sleeps.clear();
    int error = 0;
    const int16_t h = CreateNewFile(File("USER.NDX").c_str(), &error, platform::KeptMode{});
    if (c.made) {
      ASSERT_GT(h, 0);
      handles_.push_back(h);
      EXPECT_EQ("", testing_support::ReadFile(File("USER.NDX")));
    } else {
      EXPECT_EQ(-1, h);
      EXPECT_EQ(platform::DOS_FILE_EXISTS, error);
      EXPECT_FALSE(testing_support::FileExists(File("ELSEWHERE")));  // a link is never followed
    }
    if (there == "user.ndx") {
      EXPECT_EQ("stale", testing_support::ReadFile(File("user.ndx")));
    }
    EXPECT_EQ("", capture_.console);
    EXPECT_TRUE(env_.sleeps.empty());
  }
}

TEST_F(FileLayer, MessageBytesAndPause) {
  platform::Current()->Open(File("MISSING"), platform::OPEN_READ);  // sets the error
  // The %s inside the argument has to come out as it stands: the text put into the message must
  // not be read as a format again.
  PRT_ERROR("ZELB", "Unable to close: %s", "C:\\BBS\\100%s.IDX");
  EXPECT_EQ("\n\nZELB: No such file or directory\nUnable to close: C:\\BBS\\100%s.IDX\n\n", capture_.console);
  EXPECT_EQ(std::vector<int>{2000}, env_.sleeps);
}

TEST_F(FileLayer, FailedCloseIsReported) {
  EXPECT_LT(CLOSEFILE(999, "X.IDX"), 0);
  EXPECT_EQ("\n\nZELB: Bad file descriptor\nUnable to close: X.IDX\n\n", capture_.console);
}

TEST_F(FileLayer, SharedOpenMode) { EXPECT_EQ(0x42, O_MODE(platform::OPEN_READWRITE)); }

}  // namespace
}  // namespace store_test
