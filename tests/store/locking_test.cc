// Two control blocks with region locks on one pair: the second block's add
// waits, on the fake clock, for the first one's locks.

#include <functional>
#include <string>
#include <vector>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

class Locking : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    block_->RECORD_LOCKING = 1;
    Create();
    ASSERT_EQ(0, Add("FIRST"));
    b_ = NewBlock(/*locking=*/1);
    ASSERT_EQ(0, ZELB(ZELB_CODE_OPEN, b_));
  }
  // Block A (block_) claims the pair as an add in progress would.
  void HoldLocks() {
    LOCK_DAT(block_, 0, 176);
    LOCK_IDX(block_, 0, 6);
  }
  void ReleaseLocks() {
    UNLOCK_IDX(block_);
    UNLOCK_DAT(block_);
  }
  ZelbBlock* b_ = nullptr;
};

TEST_F(Locking, AddWaitsForTheOtherBlocksLocksAndGivesUp) {
  HoldLocks();
  const std::string dat = Dat(), idx = Idx();
  env_.sleeps.clear();
  EXPECT_EQ(-1, Add(UserRecord("SECOND"), ZELB_CODE_ADD, b_));
  EXPECT_EQ(std::vector<int>(20, 500), env_.sleeps);
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
  EXPECT_EQ(0, b_->DAT_LOCK_ACTIVE);
  EXPECT_EQ(0, b_->IDX_LOCK_ACTIVE);
  // A's locks are still A's.
  EXPECT_NE(0, platform::Current()->LockRegion(b_->IDX_HANDLE, 0, 6));
  ReleaseLocks();
  EXPECT_EQ(0, Add(UserRecord("SECOND"), ZELB_CODE_ADD, b_));
}

TEST_F(Locking, AddCompletesWhenTheOtherBlockLetsGo) {
  HoldLocks();
  env_.sleeps.clear();
  env_.sleep_hook = [&]() {
    if (env_.sleeps.size() == 3 && block_->IDX_LOCK_ACTIVE) ReleaseLocks();
  };
  EXPECT_EQ(0, Add(UserRecord("SECOND"), ZELB_CODE_ADD, b_));
  env_.sleep_hook = nullptr;
  EXPECT_EQ(std::vector<int>(3, 500), env_.sleeps);
  EXPECT_EQ(2, HeaderOf(Idx()).HASH_CODE);
  EXPECT_EQ(0, Read("SECOND"));
}

// Linux lets another process rename a new index over one this block holds
// open; the block must then work on the new index, not on the old file that
// is now only the backup.
TEST_F(Locking, BlockFollowsAnIndexSwappedInByAnotherBlock) {
  for (int i = 1; i < 378; ++i) ASSERT_EQ(0, Add(CallerName(i))) << i;
  ASSERT_EQ(12108u, Idx().size());  // block A expanded; B still holds the old index
  ASSERT_EQ(0, Add(UserRecord("LATECOMER"), ZELB_CODE_ADD, b_));
  EXPECT_EQ(0, Read("LATECOMER"));   // through block A, on the new index
  EXPECT_EQ(0, Keyed(ZELB_CODE_READ, CallerName(377), b_));
  EXPECT_EQ(379, HeaderOf(Idx()).HASH_CODE);
  EXPECT_EQ(12108u, Idx().size());
}

TEST_F(Locking, ReadsAreNotHeldBack) {
  HoldLocks();
  env_.sleeps.clear();
  EXPECT_EQ(0, Keyed(ZELB_CODE_READ, "FIRST", b_));
  EXPECT_TRUE(env_.sleeps.empty());
}

TEST_F(Locking, ExpansionInsideAnAddLeavesNoLockBehind) {
  for (int i = 1; i < 378; ++i) ASSERT_EQ(0, Add(CallerName(i))) << i;
  ASSERT_EQ(12108u, Idx().size());
  EXPECT_EQ(0, block_->DAT_LOCK_ACTIVE);
  EXPECT_EQ(0, block_->IDX_LOCK_ACTIVE);
  // Nothing of block A holds either range: block B takes both.
  ASSERT_EQ(0, ZELB(ZELB_CODE_CLOSE, b_));
  ASSERT_EQ(0, ZELB(ZELB_CODE_OPEN, b_));
  EXPECT_EQ(0, platform::Current()->LockRegion(b_->DAT_HANDLE, 0, 176));
  EXPECT_EQ(0, platform::Current()->LockRegion(b_->IDX_HANDLE, 0, 6));
  platform::Current()->UnlockRegion(b_->DAT_HANDLE, 0, 176);
  platform::Current()->UnlockRegion(b_->IDX_HANDLE, 0, 6);
  EXPECT_EQ(0, Read(CallerName(377)));
}


// The lock over one record that a read-modify-write holds: it waits for
// another holder as a transfer waits, and gives up after 20 retries.
TEST_F(Locking, RecordLockWaitsLikeATransfer) {
  struct Case {
    const char* name;
    int refusals;  // -1: refused every time
    int error;
    int16_t result;
    size_t sleeps;
    ZelbFailure failure;
  } cases[] = {
      {"FreeAtOnce", 0, platform::DOS_LOCK_VIOLATION, 0, 0, ZELB_FAIL_NONE},
      {"FreedAfterThreeWaits", 3, platform::DOS_LOCK_VIOLATION, 0, 3, ZELB_FAIL_NONE},
      {"FreedAtTheLastAttempt", 20, platform::DOS_LOCK_VIOLATION, 0, 20, ZELB_FAIL_NONE},
      {"NeverFree", -1, platform::DOS_LOCK_VIOLATION, -1, 20, ZELB_FAIL_LOCKED},
      {"FileTakesNoLocks", -1, platform::DOS_INVALID_ARGUMENT, 0, 0, ZELB_FAIL_NONE},
  };
  for (const Case& c : cases) {
    ZELB(ZELB_CODE_READ, b_);  // clears the last failure
    env_.sleeps.clear();
    env_.fail_locks = c.refusals;
    env_.fail_error = c.error;
    EXPECT_EQ(c.result, LockRecord(b_, 176)) << c.name;
    env_.fail_locks = 0;
    EXPECT_EQ(std::vector<int>(c.sleeps, 500), env_.sleeps) << c.name;
    EXPECT_EQ(c.failure, ZelbLastFailure()) << c.name;
    if (c.result == 0) UnlockRecord(b_, 176);
  }
  // Held, it keeps another open file out of those 176 bytes only.
  ASSERT_EQ(0, LockRecord(b_, 176));
  EXPECT_NE(0, platform::Current()->LockRegion(block_->DAT_HANDLE, 300, 1));
  EXPECT_EQ(0, platform::Current()->LockRegion(block_->DAT_HANDLE, 352, 176));
  platform::Current()->UnlockRegion(block_->DAT_HANDLE, 352, 176);
  UnlockRecord(b_, 176);
  EXPECT_EQ(0, platform::Current()->LockRegion(block_->DAT_HANDLE, 176, 176));
  platform::Current()->UnlockRegion(block_->DAT_HANDLE, 176, 176);
}

// Delete and undelete change a record that a run of talmerk may be
// changing at the same moment: they wait for its lock over the record, and
// change the copy read under it.
class RecordLocking : public Locking {
 protected:
  void SetUp() override {
    Locking::SetUp();
    at_ = static_cast<uint32_t>(RecordOf("FIRST")) * USER_RECORD_SIZE;
    ASSERT_GT(at_, 0u);
    // Block A stands for the run holding the record.
    ASSERT_EQ(0, platform::Current()->LockRegion(block_->DAT_HANDLE, at_, USER_RECORD_SIZE));
    dat_ = Dat();
    idx_ = Idx();
    env_.sleeps.clear();
  }
  void TearDown() override {
    platform::Current()->UnlockRegion(block_->DAT_HANDLE, at_, USER_RECORD_SIZE);
    Locking::TearDown();
  }
  uint16_t RecordOf(const std::string& name) {
    EXPECT_EQ(0, Keyed(ZELB_CODE_READ, name, b_));
    return b_->IDX_REC->HASH_PTR;
  }
  void LetGoAfter(size_t waits, std::function<void()> meanwhile = nullptr) {
    env_.sleep_hook = [this, waits, meanwhile]() {
      if (env_.sleeps.size() != waits) return;
      if (meanwhile) meanwhile();
      platform::Current()->UnlockRegion(block_->DAT_HANDLE, at_, USER_RECORD_SIZE);
    };
  }
  uint32_t at_ = 0;
  std::string dat_, idx_;
};

TEST_F(RecordLocking, DeleteGivesUpWhenTheRecordStaysLocked) {
  EXPECT_EQ(-1, Keyed(ZELB_CODE_DELETE, "FIRST", b_));
  EXPECT_EQ(ZELB_FAIL_LOCKED, ZelbLastFailure());
  EXPECT_EQ(std::vector<int>(20, 500), env_.sleeps);
  EXPECT_EQ(dat_, Dat());
  EXPECT_EQ(idx_, Idx());
  // The claim was let go too.
  EXPECT_EQ(0, platform::Current()->LockRegion(block_->DAT_HANDLE, 0, 176));
  platform::Current()->UnlockRegion(block_->DAT_HANDLE, 0, 176);
}

TEST_F(RecordLocking, DeleteChangesTheCopyReadUnderTheLock) {
  // The run holding the record gives the user a credit before it lets go.
  LetGoAfter(2, [this]() {
    std::string dat = Dat();
    dat[at_ + 62] = 25;
    Write("USER.CTL", dat);
  });
  EXPECT_EQ(0, Keyed(ZELB_CODE_DELETE, "FIRST", b_));
  EXPECT_EQ(std::vector<int>(2, 500), env_.sleeps);
  const std::string dat = Dat();
  EXPECT_EQ(1, dat[at_]);        // deleted
  EXPECT_EQ(25, dat[at_ + 62]);  // and the credit kept
  EXPECT_EQ(1, SlotAt(Idx(), b_->IDXFPOS / IDX_RECORD_SIZE - 1).HASH_DEL_FLG);
  EXPECT_EQ(1, Read("FIRST"));  // the read gives the deleted flag
}

TEST_F(RecordLocking, UndeleteWaitsForTheRecordToo) {
  env_.sleep_hook = nullptr;
  platform::Current()->UnlockRegion(block_->DAT_HANDLE, at_, USER_RECORD_SIZE);
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, "FIRST", b_));
  ASSERT_EQ(0, platform::Current()->LockRegion(block_->DAT_HANDLE, at_, USER_RECORD_SIZE));
  env_.sleeps.clear();
  LetGoAfter(4);
  EXPECT_EQ(0, Keyed(ZELB_CODE_UNDELETE, "FIRST", b_));
  EXPECT_EQ(std::vector<int>(4, 500), env_.sleeps);
  EXPECT_EQ(0, Read("FIRST"));
}

TEST_F(RecordLocking, RecordGivenToAnotherNameMeanwhileIsNotDeleted) {
  LetGoAfter(1, [this]() {
    std::string dat = Dat();
    dat.replace(at_, USER_RECORD_SIZE, RecordBytes(UserRecord("OTHER")));
    Write("USER.CTL", dat);
  });
  EXPECT_EQ(-1, Keyed(ZELB_CODE_DELETE, "FIRST", b_));
  EXPECT_EQ(RecordBytes(UserRecord("OTHER")), Dat().substr(at_, USER_RECORD_SIZE));
  EXPECT_EQ(idx_, Idx());
}

}  // namespace
}  // namespace store_test
