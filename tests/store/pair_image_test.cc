// The image of the pair against the store itself, on the in-memory Env:
// a pair made by the store's own adds and deletes, read whole, answers
// "which slot names this record" and "what a read of this key finds" as
// the store's keyed read does; then the unpacking of odd lengths, the
// size of a rebuilt index and where a linked index is replaced.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "store/hashing.h"
#include "store/pair_image.h"
#include "store/zelb3.h"
#include "tests/store/store_test_util.h"
#include "tests/support/user_pair.h"

namespace store_test {
namespace {

class PairImageOnMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetCurrent(&mem_);
    ASSERT_TRUE(mem_.MakeDir("/bbs"));
    block_ = testing_support::OpenPair("/bbs", ZELB_CODE_CREATE);
    ASSERT_NE(block_, nullptr);
  }
  void TearDown() override {
    if (block_ != nullptr) testing_support::ClosePair(block_);
    platform::SetCurrent(nullptr);
  }
  int16_t Keyed(uint16_t code, const std::string& name) {
    EXPECT_EQ(0, ZelbSetKey(block_, name.c_str()));
    return ZELB(code, block_);
  }
  void Add(const std::string& name) {
    *block_->USER_REC = UserRecord(name);
    ASSERT_EQ(0, Keyed(ZELB_CODE_ADD, name)) << name;
  }
  // The slot the store's keyed read of `name` ends on; -1 when not found.
  int64_t StoreFinds(const std::string& name) {
    if (Keyed(ZELB_CODE_READ, name) < 0) return -1;
    return static_cast<int64_t>(block_->IDXFPOS / IDX_RECORD_SIZE) - 1;
  }
  PairImage Image() {
    PairImage image;
    std::vector<uint8_t> idx;
    EXPECT_TRUE(ReadWholeFile("/bbs/USER.CTL", &image.ctl));
    EXPECT_TRUE(ReadWholeFile("/bbs/USER.IDX", &idx));
    image.records = static_cast<uint32_t>(image.ctl.size() / USER_RECORD_SIZE - 1);
    image.slot = IndexSlots(idx, &image.header);
    return image;
  }
  int64_t ImageFinds(const PairImage& image, const std::string& name) {
    return image.KeyedFind(KeyOf(name), HashOfName(name));
  }

  platform::MemEnv mem_;
  struct ZELB* block_ = nullptr;
};

// Two names of one hash and a deleted name.
TEST_F(PairImageOnMemory, AnswersAsTheStoresKeyedReadDoes) {
  const std::pair<std::string, std::string> same_hash = CollidingNames();
  ASSERT_FALSE(same_hash.first.empty());
  Add("ALPHA");
  Add(same_hash.first);
  Add(same_hash.second);
  Add("BRAVO");
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, "BRAVO"));
  const PairImage image = Image();
  EXPECT_EQ(4u, image.records);
  EXPECT_EQ(4, image.header.HASH_CODE);
  const std::map<uint32_t, uint32_t> slot_of = image.SlotOfRecord();
  const char* const names[] = {"ALPHA", same_hash.first.c_str(), same_hash.second.c_str(), "BRAVO"};
  for (uint32_t n = 1; n <= 4; ++n) {
    const std::string name = names[n - 1];
    SCOPED_TRACE(name);
    EXPECT_EQ(name, image.NameOf(n));
    EXPECT_EQ(HashOfName(name), image.StoredHash(n));
    const int64_t found = StoreFinds(name);
    ASSERT_GE(found, 0);
    EXPECT_EQ(found, ImageFinds(image, name));
    EXPECT_EQ(found, static_cast<int64_t>(slot_of.at(n)));
    EXPECT_TRUE(image.OnProbePath(slot_of.at(n)));
    EXPECT_EQ(n == 4, image.RecordDeleted(n));
  }
  EXPECT_EQ(-1, ImageFinds(image, "NOBODY"));
  EXPECT_EQ(-1, StoreFinds("NOBODY"));
}

TEST_F(PairImageOnMemory, AGivenAwaySlotNamesNothingAndASlotPastAnEmptyOneIsOffThePath) {
  const std::pair<std::string, std::string> same_hash = CollidingNames();
  Add(same_hash.first);
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, same_hash.first));
  Add(same_hash.second);  // takes record 1 over: the old slot is given away
  Add("ALPHA");
  PairImage image = Image();
  const uint32_t home = HomeSlot(same_hash.first, 503);
  ASSERT_TRUE(SlotGivenAway(image.slot[home]));
  ASSERT_EQ(1, image.slot[home].HASH_PTR);
  std::map<uint32_t, uint32_t> slot_of = image.SlotOfRecord();
  EXPECT_NE(home, slot_of.at(1));  // record 1 is named by its new slot only
  EXPECT_EQ(-1, ImageFinds(image, same_hash.first));
  EXPECT_EQ(StoreFinds(same_hash.second), ImageFinds(image, same_hash.second));

  // ALPHA's slot moved one past an empty slot: still named, not reached.
  const uint32_t alpha = slot_of.at(2);
  uint32_t moved = (alpha + 1) % 503;
  while (!SlotEmpty(image.slot[moved])) moved = (moved + 1) % 503;
  image.slot[moved] = image.slot[alpha];
  image.slot[alpha] = IDX_RECORD{};
  slot_of = image.SlotOfRecord();
  EXPECT_EQ(moved, slot_of.at(2));
  EXPECT_FALSE(image.OnProbePath(moved));
  EXPECT_EQ(-1, ImageFinds(image, "ALPHA"));

  // A second slot of a record: the first in slot order names it.
  image.slot[alpha] = image.slot[moved];
  EXPECT_EQ(std::min(alpha, moved), image.SlotOfRecord().at(2));
}

TEST_F(PairImageOnMemory, ReadsWholeFilesAndSaysWhyNot) {
  const std::string big(70000, 'x');  // several large reads
  ASSERT_TRUE(mem_.PutFile("/bbs/BIG", big));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile("/bbs/BIG", &bytes));
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == big);
  int error = platform::DOS_OK;
  EXPECT_FALSE(ReadWholeFile("/bbs/MISSING", &bytes, 0, &error));
  EXPECT_NE(error, platform::DOS_OK);
}

// Index bytes of odd lengths: only whole slots after the header count.
// Nodes that lock one record at a time, a different one after every wait,
// where a lock refuses every other open's reads (an SMB share): a read
// that overlaps the record locked now is refused.
class MovingRecordLockEnv : public platform::EnvWrapper {
 public:
  explicit MovingRecordLockEnv(platform::Env* target, int records) : EnvWrapper(target), records_(records) {}
  int Read(int h, void* buf, int n) override {
    const int64_t at = Seek(h, 0, platform::SEEK_FROM_CURRENT);
    const int64_t locked = int64_t{1 + waits_ % (records_ - 1)} * USER_RECORD_SIZE;
    if (at < locked + USER_RECORD_SIZE && locked < at + n) {
      refused_ = true;
      return -1;
    }
    refused_ = false;
    return EnvWrapper::Read(h, buf, n);
  }
  int LastError() override { return refused_ ? platform::DOS_LOCK_VIOLATION : EnvWrapper::LastError(); }
  void SleepMs(int) override { ++waits_; }

 private:
  int records_;
  int waits_ = 0;
  bool refused_ = false;
};

// A file read whole beside nodes that keep locking records is read, each
// small piece waiting for the one record in its way, not refused as a
// whole because some record is always locked.
TEST(PairImageReads, AWholeFileIsReadBesideRecordLocksThatRefuseReads) {
  platform::MemEnv mem;
  ASSERT_TRUE(mem.MakeDir("/bbs"));
  std::string ctl;
  for (int r = 0; r < 40; ++r) ctl += std::string(USER_RECORD_SIZE, static_cast<char>('A' + r % 26));
  ASSERT_TRUE(mem.PutFile("/bbs/USER.CTL", ctl));
  MovingRecordLockEnv env(&mem, 40);
  platform::SetCurrent(&env);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile("/bbs/USER.CTL", &bytes));
  platform::SetCurrent(nullptr);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ctl);
}

TEST(PairImageSlots, UnpacksTheSlotsTheStoreUses) {
  struct Case {
    size_t length;
    size_t slots;
    bool header;
  };
  const Case cases[] = {{0, 0, false}, {5, 0, false}, {6, 0, true}, {11, 0, true}, {12, 1, true}, {3027, 503, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> idx(c.length, 0);
    if (c.length >= 6) idx[2] = 7;  // header count 7
    IDX_RECORD header = {};
    header.HASH_CODE = 99;
    EXPECT_EQ(c.slots, IndexSlots(idx, &header).size()) << c.length;
    EXPECT_EQ(c.header ? 7 : 99, header.HASH_CODE) << c.length;
  }
}

TEST(PairImageSlots, ARebuiltIndexIsTheSmallestTheAddsWouldNotGrowOrTheSizeItHad) {
  struct Case {
    uint32_t records;
    size_t old_slots;
    uint16_t size;
  };
  const Case cases[] = {{0, 0, 503},       {377, 503, 503},   {378, 503, 2017},   {377, 4127, 4127},
                        {377, 1000, 503},  {24088, 0, 32117}, {40000, 503, 32117}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, RebuiltIndexSize(c.records, c.old_slots)) << c.records << " " << c.old_slots;
  }
}

TEST(PairImagePlace, ALinkedIndexIsReplacedWhereItLeads) {
  platform::MemEnv mem;
  platform::SetCurrent(&mem);
  ASSERT_TRUE(mem.MakeDir("/bbs"));
  ASSERT_TRUE(mem.MakeDir("/share"));
  ASSERT_TRUE(mem.PutFile("/share/DATA.IDX", "x"));
  ASSERT_TRUE(mem.MakeLink("/bbs/USER.IDX", "/share/DATA.IDX", 0));
  IndexPlace place = PlaceOfIndex("/bbs/USER.IDX", "/bbs/USER");
  EXPECT_EQ("/share/DATA.IDX", place.idx);
  EXPECT_EQ("/share/DATA.NDX", place.ndx);
  EXPECT_EQ("/share/DATA.BAK", place.bak);
  EXPECT_EQ("/share/DATA.IDX.NEW", place.fresh);
  ASSERT_TRUE(mem.PutFile("/bbs/OWN.IDX", "x"));
  place = PlaceOfIndex("/bbs/OWN.IDX", "/bbs/OWN");
  EXPECT_EQ("/bbs/OWN.IDX", place.idx);
  EXPECT_EQ("/bbs/OWN.NDX", place.ndx);
  platform::SetCurrent(nullptr);
}

}  // namespace
}  // namespace store_test
