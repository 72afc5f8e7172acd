// Two control blocks with region locks on one pair: the second block's add
// waits, on the fake clock, for the first one's locks.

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

}  // namespace
}  // namespace store_test
