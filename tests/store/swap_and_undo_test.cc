// What an index swap that cannot be made leaves and says, a swap through a
// linked index, the order in which a swap reaches the disk, creates that
// waiting cannot help, and an add that takes back what a failed step wrote.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

int SleepsOf(const std::vector<int>& sleeps, int ms) {
  int n = 0;
  for (int s : sleeps) n += s == ms;
  return n;
}

class Swaps : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Create();
  }
};

// What stands at USER.NDX or USER.BAK when an expansion or a rebuild comes.
TEST_F(Swaps, WhatStandsInTheWay) {
  struct Case {
    const char* name;
    const char* entry;   // USER.NDX or USER.BAK
    const char* what;    // "dir", "fifo", "file", "link"
    bool made;
    const char* why;
  };
  const Case cases[] = {
      {"a directory named USER.BAK", "USER.BAK", "dir", false, "USER.BAK is in the way (a directory)"},
      {"a directory named USER.NDX", "USER.NDX", "dir", false, "USER.NDX is in the way (a directory)"},
      {"a FIFO named USER.NDX", "USER.NDX", "fifo", false, "USER.NDX is in the way (not a regular file)"},
      {"a stale USER.NDX", "USER.NDX", "file", true, ""},
      {"a USER.NDX that links elsewhere", "USER.NDX", "link", true, ""},
      {"a USER.BAK that links elsewhere", "USER.BAK", "link", true, ""},
  };
  for (int expansion = 0; expansion <= 1; ++expansion) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (expansion ? ", expansion" : ", rebuild"));
      if (block_->ZELB_STATUS) Close();
      std::filesystem::remove_all(File("USER.NDX"));
      std::filesystem::remove_all(File("USER.BAK"));
      CreateAfresh();
      AddCallers(0, expansion ? 377 : 5);
      const std::string elsewhere = File("ELSEWHERE");
      Write("ELSEWHERE", "not an index");
      const std::string entry = File(c.entry);
      if (std::string(c.what) == "dir") testing_support::MakeDir(entry);
      if (std::string(c.what) == "fifo") {
        ASSERT_EQ(0, mkfifo(entry.c_str(), 0600));
      }
      if (std::string(c.what) == "file") Write(c.entry, "left by a crash");
      if (std::string(c.what) == "link") {
        ASSERT_EQ(0, symlink(elsewhere.c_str(), entry.c_str()));
      }
      const std::string before = Idx();
      env_.sleeps.clear();
      ZelbNoteSwap(SWAP_NOT_TRIED, 0, nullptr);
      if (expansion) {
        ASSERT_EQ(0, Add(CallerName(377)));  // the record goes in either way
      } else {
        ASSERT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
      }
      const SwapOutcome& swap = ZelbLastSwap();
      EXPECT_EQ(c.made ? SWAP_MADE : SWAP_NOT_MADE, swap.result);
      EXPECT_EQ(std::string(c.why), swap.why);
      // Nothing that cannot clear is waited for.
      EXPECT_EQ(0, SleepsOf(env_.sleeps, 1000));
      EXPECT_EQ("not an index", testing_support::ReadFile(elsewhere));  // a link is never followed
      if (c.made) {
        EXPECT_EQ(expansion ? 12108u : 3024u, Idx().size());
        EXPECT_FALSE(Exists("USER.NDX"));
        const std::string bak = testing_support::ReadFile(File("USER.BAK"));
        EXPECT_EQ(3024u, bak.size());
        if (!expansion) {
          EXPECT_TRUE(before == bak);
        }
      } else if (!expansion) {
        EXPECT_TRUE(before == Idx());
      } else {
        EXPECT_EQ(3024u, Idx().size());
      }
      for (int i = 0; i < (expansion ? 378 : 5); i += 7) EXPECT_EQ(0, Read(CallerName(i))) << i;
      EXPECT_EQ(0, Read(CallerName(expansion ? 377 : 4)));
    }
  }
}

TEST_F(Swaps, LinkedIndexIsSwappedWhereItLeads) {
  // The shared pair lives in SHARED; this board's USER.CTL and USER.IDX
  // are links to it.
  Close();
  const std::string shared = File("SHARED");
  testing_support::MakeDir(shared);
  ASSERT_EQ(0, std::rename(File("USER.CTL").c_str(), (shared + "/USER.CTL").c_str()));
  ASSERT_EQ(0, std::rename(File("USER.IDX").c_str(), (shared + "/USER.IDX").c_str()));
  ASSERT_EQ(0, symlink("SHARED/USER.CTL", File("USER.CTL").c_str()));
  ASSERT_EQ(0, symlink("SHARED/USER.IDX", File("USER.IDX").c_str()));
  Open();
  AddCallers(0, 378);  // the last one grows the index
  EXPECT_EQ(SWAP_MADE, ZelbLastSwap().result);
  struct stat st;
  ASSERT_EQ(0, lstat(File("USER.IDX").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(12108u, testing_support::ReadFile(shared + "/USER.IDX").size());
  EXPECT_EQ(3024u, testing_support::ReadFile(shared + "/USER.BAK").size());
  EXPECT_FALSE(Exists("USER.BAK"));
  EXPECT_FALSE(Exists("USER.NDX"));
  EXPECT_FALSE(testing_support::FileExists(shared + "/USER.NDX"));
  for (int i = 0; i < 378; i += 11) EXPECT_EQ(0, Read(CallerName(i))) << i;
  // A rebuild goes the same way.
  ASSERT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
  EXPECT_EQ(SWAP_MADE, ZelbLastSwap().result);
  ASSERT_EQ(0, lstat(File("USER.IDX").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(12108u, testing_support::ReadFile(shared + "/USER.BAK").size());
}

// Records the calls of a swap that reach the disk, in order.
class OrderEnv : public platform::EnvWrapper {
 public:
  explicit OrderEnv(platform::Env* target) : EnvWrapper(target) {}
  int Sync(int h) override {
    calls.push_back("sync " + names[h]);
    return EnvWrapper::Sync(h);
  }
  int Open(const std::string& p, int mode) override { return Named(EnvWrapper::Open(p, mode), p); }
  int CreateNew(const std::string& p) override { return Named(EnvWrapper::CreateNew(p), p); }
  int Named(int h, const std::string& p) {
    if (h > 0) names[h] = Last(p);
    return h;
  }
  int Rename(const std::string& a, const std::string& b) override {
    calls.push_back("rename " + Last(a) + " " + Last(b));
    return EnvWrapper::Rename(a, b);
  }
  int SyncDirectory(const std::string& p) override {
    calls.push_back("sync directory");
    return EnvWrapper::SyncDirectory(p);
  }
  int LinkOrCopy(const std::string& a, const std::string& b) override {
    calls.push_back("link " + Last(a) + " " + Last(b));
    return EnvWrapper::LinkOrCopy(a, b);
  }
  static std::string Last(const std::string& p) { return p.substr(p.find_last_of("\\/") + 1); }
  std::vector<std::string> calls;
  std::map<int, std::string> names;  // what each handle is open on
};

// The records first: a durable new index must never name records that
// are still only in the cache.
TEST_F(Swaps, NewIndexReachesTheDiskBeforeItIsRenamedAndTheNameAfter) {
  AddCallers(0, 10);
  OrderEnv order(&capture_);
  order.names[block_->DAT_HANDLE] = "USER.CTL";
  platform::SetCurrent(&order);
  ASSERT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
  platform::SetCurrent(&capture_);
  EXPECT_EQ((std::vector<std::string>{"sync USER.CTL", "sync USER.NDX", "link USER.IDX USER.BAK",
                                      "rename USER.NDX USER.IDX", "sync directory"}),
            order.calls);
}

TEST_F(Swaps, CreateStopsAtOnceUnlessWaitingMayHelp) {
  struct Case { int error; int creates; };
  const Case cases[] = {
      {platform::DOS_PATH_NOT_FOUND, 1}, {platform::DOS_ACCESS_DENIED, 1}, {platform::DOS_DISK_FULL, 1},
      {platform::DOS_FILE_EXISTS, 1},    {platform::DOS_TOO_MANY_OPEN_FILES, 1},
      {platform::DOS_LOCK_VIOLATION, 32},  // another station's hold may end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    env_.fail_creates = -1;
    env_.fail_error = c.error;
    env_.sleeps.clear();
    capture_.creates = 0;
    EXPECT_EQ(-1, CREATEFILE(File("X.NDX").c_str()));
    EXPECT_EQ(c.creates, capture_.creates);
    EXPECT_EQ(c.creates - 1, SleepsOf(env_.sleeps, 1000));
    env_.fail_creates = 0;
  }
}

class Undo : public Swaps {};

TEST_F(Undo, AppendThatDoesNotGoWholeIsCutBackAndToldAsADiskFull) {
  AddCallers(0, 3);
  for (long room : {0L, 100L}) {
    SCOPED_TRACE(room);
    const std::string dat = Dat(), idx = Idx();
    testing_support::FaultEnv full(&capture_);
    full.disk_room = room;
    platform::SetCurrent(&full);
    EXPECT_EQ(-1, Add("NEWCOMER"));
    EXPECT_EQ(ZELB_FAIL_WRITE, ZelbLastFailure());
    EXPECT_EQ(platform::DOS_DISK_FULL, ZelbLastFailureError());
    EXPECT_EQ('C', ZelbFailureFile());
    platform::SetCurrent(&capture_);
    EXPECT_TRUE(dat == Dat());  // nothing torn at the end
    EXPECT_TRUE(idx == Idx());
    EXPECT_EQ(-1, Read("NEWCOMER"));
  }
  ASSERT_EQ(0, Add("NEWCOMER"));  // once there is room, as if nothing had happened
  EXPECT_EQ(5u * 176, Dat().size());
}

TEST_F(Undo, SlotOrHeaderThatCannotBeWrittenTakesTheRecordBack) {
  struct Case { const char* name; bool over_deleted; int index_write_that_fails; };
  const Case cases[] = {
      {"appended, slot fails", false, 1}, {"appended, header fails", false, 2},
      {"over a deleted place, slot fails", true, 2},  // SRCH_DEL's mark is the first index write
      {"over a deleted place, header fails", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateAfresh();
    AddCallers(0, 5);
    if (c.over_deleted) {
      ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, CallerName(2)));
    }
    const std::string dat = Dat(), idx = Idx();
    // The chosen index write fails through all its retries; the ones
    // that take the add back go through.
    int attempts = 0;
    env_.transfer_hook = [&](int handle, bool is_write) {
      if (!is_write || handle != block_->IDX_HANDLE) return true;
      ++attempts;
      return attempts < c.index_write_that_fails || attempts > c.index_write_that_fails + 20;
    };
    EXPECT_EQ(-1, Add("NEWCOMER"));
    env_.transfer_hook = nullptr;
    EXPECT_EQ(ZELB_FAIL_LOCKED, ZelbLastFailure());  // the hook fails as a lock does
    EXPECT_TRUE(dat == Dat());
    EXPECT_TRUE(idx == Idx());
    EXPECT_EQ(-1, Read("NEWCOMER"));
    if (c.over_deleted) {
      EXPECT_EQ(1, Read(CallerName(2)));  // still there to undelete
    }
  }
}

// Reads of the data file give nothing at all, as at its end: a read that
// the file layer does not note itself.
class DataReadsNothingEnv : public platform::EnvWrapper {
 public:
  explicit DataReadsNothingEnv(platform::Env* target) : EnvWrapper(target) {}
  int data_handle = -1;
  int Read(int h, void* buf, int n) override { return h == data_handle ? 0 : EnvWrapper::Read(h, buf, n); }
};

TEST_F(Undo, RecordThatCannotBeReadBeforeItIsWrittenOverIsToldAsARead) {
  AddCallers(0, 5);
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, CallerName(2)));
  const std::string dat = Dat(), idx = Idx();
  DataReadsNothingEnv nothing(&capture_);
  nothing.data_handle = block_->DAT_HANDLE;
  platform::SetCurrent(&nothing);
  EXPECT_EQ(-1, Add("NEWCOMER"));  // over the deleted place: what it holds is read first
  EXPECT_EQ(ZELB_FAIL_READ, ZelbLastFailure());
  EXPECT_EQ('C', ZelbFailureFile());
  platform::SetCurrent(&capture_);
  EXPECT_TRUE(dat == Dat());
  EXPECT_TRUE(idx == Idx());
  EXPECT_EQ(1, Read(CallerName(2)));  // still there to undelete
}

TEST_F(Undo, IndexWithoutAnEmptySlotIsToldAsFull) {
  Close();
  std::string idx = EmptyIndex(503, 1);
  for (uint32_t s = 0; s < 503; ++s) PutSlot(&idx, s, Slot(0, 0, 1, 1));
  WritePair(std::string(352, '\0'), idx);
  Open();
  EXPECT_EQ(-1, Add("NEW"));
  EXPECT_EQ(ZELB_FAIL_FULL, ZelbLastFailure());
  EXPECT_EQ('I', ZelbFailureFile());
}

}  // namespace
}  // namespace store_test
