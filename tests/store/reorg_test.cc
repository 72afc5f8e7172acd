// Index rebuild and expansion, and the swap that keeps the old index as
// ".BAK".

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

class Reorg : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Create();
  }
  // Every caller below n is found, but the one whose place was given away.
  void ExpectAllFound(int n, int given_away = -1) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(i == given_away ? -1 : 0, Read(CallerName(i))) << i;
  }
};

TEST_F(Reorg, The378thAppendGrowsTheIndexTo2017Slots) {
  AddCallers(0, 377);
  EXPECT_EQ(3024u, Idx().size());
  EXPECT_FALSE(Exists("USER.BAK"));
  AddCallers(377, 378);
  const std::string idx = Idx(), bak = testing_support::ReadFile(File("USER.BAK"));
  ASSERT_EQ(12108u, idx.size());
  ASSERT_EQ(3024u, bak.size());
  EXPECT_EQ(378, HeaderOf(bak).HASH_CODE);
  EXPECT_EQ(ExpectedIndex(bak, 2017), idx);
  EXPECT_FALSE(Exists("USER.NDX"));
  ExpectAllFound(378);
  // Every record has its slot in the grown index, on its probe path.
  const PairImage grown = Image();
  EXPECT_EQ(378u, grown.SlotOfRecord().size());
  EXPECT_TRUE(EverySlotOnItsPath(grown));
  EXPECT_EQ(1, block_->ZELB_STATUS);
  // The block goes on working on the new index.
  AddCallers(378, 380);
  ExpectAllFound(380);
  EXPECT_EQ(380, HeaderOf(Idx()).HASH_CODE);
}

// A locked add grows the index from the index it found under its claim:
// here another station swapped the index after this block opened the pair,
// so the block's handle reads the old one until the add looks again.
TEST_F(Reorg, ALockedAddGrowsTheIndexItFoundUnderItsClaim) {
  AddCallers(0, 376);
  ZelbBlock* locked = NewBlock(1);
  ASSERT_EQ(0, ZELB(ZELB_CODE_OPEN, locked));
  ZELB(ZELB_CODE_REORG, block_);  // the other station's rebuild and add
  ASSERT_EQ(SWAP_MADE, ZelbLastSwap().result);
  AddCallers(376, 377);
  ASSERT_EQ(0, Add(UserRecord(CallerName(377)), ZELB_CODE_ADD, locked));
  const std::string idx = Idx(), bak = testing_support::ReadFile(File("USER.BAK"));
  ASSERT_EQ(12108u, idx.size());
  EXPECT_EQ(378, HeaderOf(bak).HASH_CODE);
  EXPECT_EQ(ExpectedIndex(bak, 2017), idx);
  EXPECT_FALSE(Exists("USER.NDX"));
  // The claim is let go and no lock is left recorded.
  EXPECT_EQ(0, locked->DAT_LOCK_ACTIVE);
  EXPECT_EQ(0, locked->IDX_LOCK_ACTIVE);
  Close();
  Open();
  ExpectAllFound(378);
  // The locked block goes on working on the new index.
  ASSERT_EQ(0, Add(UserRecord(CallerName(378)), ZELB_CODE_ADD, locked));
  EXPECT_EQ(379, HeaderOf(Idx()).HASH_CODE);
}

TEST_F(Reorg, RebuildDropsGivenAwaySlotsOnly) {
  AddCallers(0, 8);
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, CallerName(2)));
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, CallerName(5)));
  ASSERT_EQ(0, Add("NEWCOMER"));  // takes a deleted place: one slot given away
  const std::string old_idx = Idx(), dat = Dat();
  int given_away = 0;
  for (uint32_t s = 0; s < 503; ++s) given_away += SlotGivenAway(SlotAt(old_idx, s));
  ASSERT_EQ(1, given_away);

  EXPECT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
  const std::string idx = Idx();
  EXPECT_EQ(old_idx.size(), idx.size());
  EXPECT_EQ(old_idx.substr(0, 6), idx.substr(0, 6));
  EXPECT_EQ(ExpectedIndex(old_idx, 503), idx);
  int kept = 0;
  for (uint32_t s = 0; s < 503; ++s) {
    const IDX_RECORD e = SlotAt(idx, s);
    EXPECT_FALSE(SlotGivenAway(e));
    kept += !SlotEmpty(e);
  }
  EXPECT_EQ(8, kept);  // 6 live, 1 deleted, the newcomer
  EXPECT_TRUE(EverySlotOnItsPath(Image()));
  EXPECT_EQ(old_idx, testing_support::ReadFile(File("USER.BAK")));
  EXPECT_EQ(dat, Dat());
  EXPECT_FALSE(Exists("USER.NDX"));
  EXPECT_EQ(0, Read("NEWCOMER"));
  // The first deleted place went to the newcomer; the other stays deleted.
  EXPECT_EQ(-1, Read(CallerName(2)));
  EXPECT_EQ(1, Read(CallerName(5)));

  // A second rebuild replaces the first one's backup.
  EXPECT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
  EXPECT_EQ(idx, testing_support::ReadFile(File("USER.BAK")));
  EXPECT_EQ(idx, Idx());
}

// The new index takes the old one's mode and group whatever the umask of
// the run that makes it, and the backup keeps them: under umask 022 a
// group-writable index made 0644 would shut out every node of another user.
TEST_F(Reorg, TheNewIndexAndTheBackupKeepTheOldIndexsModeAndGroup) {
  const mode_t saved = umask(022);
  // As root any group can be given; elsewhere only the mode is kept.
  const gid_t group = geteuid() == 0 ? 4321 : getegid();
  const struct {
    const char* name;
    int mode;
    int adds;  // callers added after the first: 377 more make the 378th, which grows the index
  } cases[] = {{"rebuild_0660", 0660, 0}, {"rebuild_0600", 0600, 0}, {"growth_0664", 0664, 377}};
  for (const auto& c : cases) {
    CreateAfresh();
    AddCallers(0, 1);
    ASSERT_EQ(0, chmod(File("USER.IDX").c_str(), c.mode)) << c.name;
    ASSERT_EQ(0, chown(File("USER.IDX").c_str(), static_cast<uid_t>(-1), group)) << c.name;
    if (c.adds > 0) {
      AddCallers(1, 1 + c.adds);
      ASSERT_EQ(12108u, Idx().size()) << c.name;
    } else {
      ASSERT_EQ(0, ZELB(ZELB_CODE_REORG, block_)) << c.name;
    }
    for (const char* file : {"USER.IDX", "USER.BAK"}) {
      struct stat st;
      ASSERT_EQ(0, stat(File(file).c_str(), &st)) << c.name << " " << file;
      EXPECT_EQ(c.mode, static_cast<int>(st.st_mode & 07777)) << c.name << " " << file;
      EXPECT_EQ(group, st.st_gid) << c.name << " " << file;
    }
    std::remove(File("USER.BAK").c_str());
  }
  umask(saved);
}

TEST_F(Reorg, ExpansionByIndexSize) {
  struct Case { const char* name; uint32_t slots; uint16_t count; size_t new_size; bool backup; };
  const Case cases[] = {
      {"1000 slots, off the table", 1000, 750, 12108, true},
      {"16127 slots", 16127, 12095, 32118 * 6, true},
      {"32117 slots: never grown", 32117, 24087, 32118 * 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    std::remove(File("USER.BAK").c_str());
    std::string idx = EmptyIndex(c.slots, c.count);
    WritePair(std::string(176, '\0'), idx);
    Open();
    ASSERT_EQ(0, Add("NEWCOMER"));
    const std::string now = Idx();
    EXPECT_EQ(c.new_size, now.size());
    EXPECT_EQ(c.count + 1, HeaderOf(now).HASH_CODE);
    EXPECT_EQ(c.backup, Exists("USER.BAK"));
    EXPECT_FALSE(Exists("USER.NDX"));
    EXPECT_EQ(0, Read("newcomer"));
    EXPECT_EQ(1, block_->IDX_REC->HASH_PTR);
  }
}

TEST_F(Reorg, FailedSwapOrTemporaryCreateKeepsTheOldIndex) {
  struct Case { const char* name; bool expansion; int renames; int creates; int links; };
  const Case cases[] = {
      {"rebuild, rename fails", false, 1, 0, 0}, {"rebuild, temporary not made", false, 0, -1, 0},
      {"rebuild, backup not made", false, 0, 0, 1},
      {"expansion, rename fails", true, 1, 0, 0}, {"expansion, temporary not made", true, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateAfresh();
    AddCallers(0, c.expansion ? 377 : 20);
    ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, CallerName(3)));
    ASSERT_EQ(0, Add("NEWCOMER"));  // leaves a given-away slot to drop
    if (c.expansion) {
      ASSERT_EQ(377, HeaderOf(Idx()).HASH_CODE);  // the next append expands
    }
    env_.fail_renames = c.renames;
    env_.fail_creates = c.creates;
    env_.fail_links = c.links;
    env_.fail_error = platform::DOS_PATH_NOT_FOUND;
    const std::string before = Idx();
    if (c.expansion) {
      ASSERT_EQ(0, Add("ONE MORE"));
    } else {
      ASSERT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
      EXPECT_EQ(before, Idx());
    }
    env_.fail_renames = env_.fail_creates = env_.fail_links = 0;
    EXPECT_EQ(3024u, Idx().size());
    EXPECT_FALSE(Exists("USER.NDX"));
    if (c.creates != 0) {
      EXPECT_NE(std::string::npos, capture_.console.find("Unable to create: "));
    }
    ExpectAllFound(c.expansion ? 377 : 20, 3);
    EXPECT_EQ(0, Read("NEWCOMER"));
    ASSERT_EQ(0, Add("AFTERWARDS"));
    EXPECT_EQ(0, Read("AFTERWARDS"));
    capture_.console.clear();
  }
}

}  // namespace
}  // namespace store_test
