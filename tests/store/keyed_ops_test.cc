// Read, add, delete and undelete on pairs built with the store's own
// operations: the slot transitions, collisions and the header count.

#include <cstring>
#include <string>
#include <vector>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

// Each test starts on a new empty pair of 503 slots. Record n of the data file lies at n * 176,
// with a blank record 0 in front; slot s of the index lies at (s + 1) * 6, because the header
// takes the first 6 bytes and keeps the record count in its hash field.
class KeyedOps : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Create();
  }
  IDX_RECORD SlotOf(const std::string& name) {
    EXPECT_GE(Read(name), 0) << name;
    return *block_->IDX_REC;
  }
};

TEST_F(KeyedOps, AddToANewPair) {
  USER_RECORD rec = UserRecord("abc");
  rec.USER_UPLOAD_K = 1234;
  ASSERT_EQ(0, Add(rec));
  EXPECT_EQ("ABC", std::string(block_->STRING_KEY));
  EXPECT_EQ(176u, block_->DATFPOS);
  EXPECT_EQ(924u, block_->IDXFPOS);  // slot 153, index record 154
  EXPECT_TRUE(SameSlot(Slot(0, 0, 1, 0), *block_->IDX_REC));  // the header

  // The store writes the hash of the key into the record, so the expected bytes need it too.
  // 0x3994 is 14740, and 14740 = 29 * 503 + 153, which gives slot 153.
  rec.USER_HASH_CODE = 0x3994;
  const std::string dat = Dat();
  ASSERT_EQ(352u, dat.size());
  EXPECT_EQ(std::string(176, '\0'), dat.substr(0, 176));
  EXPECT_EQ(RecordBytes(rec), dat.substr(176));
  std::string idx = EmptyIndex(503, 1);
  PutSlot(&idx, 153, Slot(0, 0, 0x3994, 1));
  EXPECT_EQ(idx, Idx());
}

TEST_F(KeyedOps, ReadHandsOverRecordSlotAndPlaces) {
  USER_RECORD rec = UserRecord("Mary Smith");
  rec.USER_DNLOAD_K = 900;
  ASSERT_EQ(0, Add(UserRecord("OTHER")));
  ASSERT_EQ(0, Add(rec));
  struct Case { const char* key; int16_t result; };
  // Case does not matter, but the whole key does: a trailing blank or a missing second word makes
  // it another name.
  const Case cases[] = {{"mary smith", 0}, {"MARY SMITH", 0}, {"Mary Smith ", -1}, {"MARY", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Read(c.key)) << c.key;
  }
  ASSERT_EQ(0, Read("mary smith"));
  EXPECT_EQ("MARY SMITH", std::string(block_->STRING_KEY));
  EXPECT_EQ(900, block_->USER_REC->USER_DNLOAD_K);
  EXPECT_EQ(2, block_->IDX_REC->HASH_PTR);
  EXPECT_EQ(352u, block_->DATFPOS);
  EXPECT_EQ((HomeSlot("MARY SMITH", 503) + 1u) * 6, block_->IDXFPOS);
}

TEST_F(KeyedOps, DeletedRecordIsFoundWithResultOne) {
  ASSERT_EQ(0, Add("GONE", /*deleted=*/1));
  EXPECT_EQ(1, Read("gone"));
  EXPECT_EQ(1, block_->IDX_REC->HASH_DEL_FLG);  // the slot takes the record's flag
  ASSERT_EQ(0, Add("HERE"));
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, "here"));
  EXPECT_EQ(1, Read("HERE"));
}

TEST_F(KeyedOps, AddOfAPresentLiveNameChangesNothing) {
  ASSERT_EQ(0, Add("ALICE"));
  const std::string dat = Dat(), idx = Idx();
  // Equal bytes alone would not rule out a rewrite of the same data, so the writes are counted as
  // well.
  const int writes = env_.writes;
  EXPECT_EQ(-1, Add("alice"));
  EXPECT_EQ(writes, env_.writes);
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
}

// Each add transition: X is added and deleted first, then `second` added.
TEST_F(KeyedOps, AddTransitions) {
  const std::string x = "XAVIER";
  const uint16_t x_home = HomeSlot(x, 503);
  // A key whose home slot is X's slot, with another hash.
  const std::string on_path = FindName([&](const std::string& n) {
    return HashOf(n) != HashOf(x) && HomeSlot(n, 503) == x_home;
  });
  // A key whose probe path does not meet X's slot before its empty home.
  const std::string elsewhere = FindName([&](const std::string& n) { return HomeSlot(n, 503) != x_home; });
  struct Case {
    const char* name;
    std::string second;
    uint16_t code;
    uint32_t record;      // record number the second key gets
    uint16_t count;       // header count afterwards
    uint32_t new_slot;    // where its slot is
    IDX_RECORD x_slot;    // X's slot afterwards
  };
  // Code 3 looks beyond the key's own path for a deleted record to use again: record 1 then
  // changes hands, the count stays 1, and X's slot gets its second flag as a mark that its place
  // is gone. Code 7 does not look, so it appends record 2 and X's slot stays merely deleted. A
  // deleted slot on the path is taken over under code 7 too.
  const Case cases[] = {
      {"same key, deleted: written over", x, ZELB_CODE_ADD, 1, 1, x_home, Slot(0, 0, HashOf(x), 1)},
      {"same key under code 7", x, ZELB_CODE_ADD_NOSEARCH, 1, 1, x_home, Slot(0, 0, HashOf(x), 1)},
      {"other key on the path takes the slot", on_path, ZELB_CODE_ADD_NOSEARCH, 1, 1, x_home,
       Slot(0, 0, HashOf(on_path), 1)},
      {"code 3 hands over a place elsewhere", elsewhere, ZELB_CODE_ADD, 1, 1, HomeSlot(elsewhere, 503),
       Slot(1, 1, HashOf(x), 1)},
      {"code 7 appends instead", elsewhere, ZELB_CODE_ADD_NOSEARCH, 2, 2, HomeSlot(elsewhere, 503),
       Slot(1, 0, HashOf(x), 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateAfresh();
    ASSERT_EQ(0, Add(x));
    ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, x));
    USER_RECORD rec = UserRecord(c.second);
    // Tells the new record from the one X left behind, which matters where both have the same
    // name.
    rec.USER_CALLS = 77;
    ASSERT_EQ(0, Add(rec, c.code));
    EXPECT_EQ(c.record * 176, block_->DATFPOS);
    const std::string idx = Idx();
    EXPECT_EQ(c.count, HeaderOf(idx).HASH_CODE);
    EXPECT_EQ((c.record + 1) * 176, Dat().size());
    EXPECT_TRUE(SameSlot(Slot(0, 0, HashOf(c.second), static_cast<uint16_t>(c.record)), SlotAt(idx, c.new_slot)));
    // In the first three rows this is the same slot as new_slot.
    EXPECT_TRUE(SameSlot(c.x_slot, SlotAt(idx, x_home)));
    ASSERT_EQ(0, Read(c.second));
    EXPECT_EQ(77, block_->USER_REC->USER_CALLS);
  }
}

TEST_F(KeyedOps, DeleteAndUndeleteSetOnlyTheFlags) {
  ASSERT_EQ(0, Add("BOB"));
  const uint32_t slot = HomeSlot("BOB", 503);
  struct Case { const char* name; uint16_t code; int16_t result; uint8_t flag; bool writes; };
  // The rows run in order on one record and rely on the state left by the rows before. Deleting
  // twice writes both times, while undeleting a live record writes nothing.
  const Case cases[] = {
      {"delete live", ZELB_CODE_DELETE, 0, 1, true},   {"delete again", ZELB_CODE_DELETE, 0, 1, true},
      {"undelete", ZELB_CODE_UNDELETE, 0, 0, true},     {"undelete live", ZELB_CODE_UNDELETE, 0, 0, false},
      {"delete unknown", ZELB_CODE_DELETE, -1, 0, false}, {"undelete unknown", ZELB_CODE_UNDELETE, -1, 0, false},
  };
  for (const Case& c : cases) {
    const int writes = env_.writes;
    // The row's name picks the key, so a row for a missing record must have "unknown" in it.
    const std::string key = std::string(c.name).find("unknown") != std::string::npos ? "NOBODY" : "bob";
    EXPECT_EQ(c.result, Keyed(c.code, key)) << c.name;
    EXPECT_EQ(c.writes, env_.writes != writes) << c.name;
    const std::string dat = Dat();
    // Byte 176 is the first of record 1, its delete flag, which must agree with the flag in the
    // slot.
    EXPECT_EQ(c.flag, static_cast<uint8_t>(dat[176])) << c.name;
    EXPECT_TRUE(SameSlot(Slot(c.flag, 0, HashOf("BOB"), 1), SlotAt(Idx(), slot))) << c.name;
  }
}

TEST_F(KeyedOps, BannedRecordIsNotDeleted) {
  ASSERT_EQ(0, Add("BANNED ONE", 0, /*banned=*/1));
  const std::string dat = Dat(), idx = Idx();
  const int writes = env_.writes;
  // The 1 here is a refusal, unlike the 0 of a delete that was done, and neither file is written.
  EXPECT_EQ(1, Keyed(ZELB_CODE_DELETE, "banned one"));
  EXPECT_EQ(writes, env_.writes);
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
}

TEST_F(KeyedOps, CollidingNamesAreBothFound) {
  const auto names = CollidingNames();
  ASSERT_FALSE(names.first.empty());
  ASSERT_EQ(HashOf(names.first), HashOf(names.second));
  ASSERT_EQ(0, Add(names.first));
  ASSERT_EQ(0, Add(names.second));
  // The hash functions pass their state in globals: HASH_MAX and HASH_CRC must be set before
  // START_HASH puts the home slot in HASH_VALUE, and NEXT_HASH moves on from there.
  HASH_MAX = 503;
  HASH_CRC = HashOf(names.first);
  START_HASH();
  const uint16_t home = HASH_VALUE;
  NEXT_HASH();
  const PairImage image = Image();
  EXPECT_EQ(home, image.SlotOfRecord().at(1));
  EXPECT_EQ(HASH_VALUE, image.SlotOfRecord().at(2));  // one step further
  EXPECT_TRUE(image.OnProbePath(HASH_VALUE));
  const int reads = env_.reads;
  // Equal hashes do not settle it: the record behind the first slot has to be read to see that its
  // name differs.
  EXPECT_EQ(0, Read(names.second));
  EXPECT_EQ(4, env_.reads - reads);  // two slots, two records
  EXPECT_EQ(2, block_->IDX_REC->HASH_PTR);
  EXPECT_EQ(0, Read(names.first));
  EXPECT_EQ(1, block_->IDX_REC->HASH_PTR);
  // Deleting the first leaves the second where it is.
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, names.first));
  // The deleted slot still counts as taken, so the search goes past it to the second name instead
  // of stopping.
  EXPECT_EQ(0, Read(names.second));
  EXPECT_EQ(1, Read(names.first));
}

// The stored name against the upper-cased key: every byte counts, the
// last one too (a damaged slot may give any record the key's hash).
TEST(StoredName, MatchesOnlyTheKeyItself) {
  struct Case { const char* stored; int width; const char* key; bool matches; };
  const Case cases[] = {
      {"JOHN SMITH", 31, "JOHN SMITH", true},   {"john Smith", 31, "JOHN SMITH", true},
      {"JOHN SMITX", 31, "JOHN SMITH", false},  {"XOHN SMITH", 31, "JOHN SMITH", false},
      {"JOHN SMIT", 31, "JOHN SMITH", false},   {"JOHN SMITH ", 31, "JOHN SMITH", false},
      {"JOHN SMITHS", 10, "JOHN SMITH", true},  {"", 31, "", true},
      {"A", 0, "", true},                       {"A", 0, "A", false},
  };
  ZelbBlock* block = ALLOCATE_FCB();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.key);
    uint8_t stored[USER_NAME_SIZE] = {};
    std::memcpy(stored, c.stored, std::strlen(c.stored));
    ASSERT_EQ(0, ZelbSetKey(block, c.key));
    EXPECT_EQ(c.matches, StoredNameMatches(block, stored, c.width));
  }
  RELEASE_FCB(block);
}

TEST_F(KeyedOps, GivenAwaySlotNeverAnswersForTheRecordItNowPointsAt) {
  // X deleted, then its colliding partner Y added under code 3 takes X's
  // place; X's slot, given away, now points at Y's record.
  const auto names = CollidingNames();
  ASSERT_EQ(0, Add(names.first));
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, names.first));
  ASSERT_EQ(0, Add(names.second));
  const uint16_t home = HomeSlot(names.first, 503);
  ASSERT_TRUE(SameSlot(Slot(1, 1, HashOf(names.first), 1), SlotAt(Idx(), home)));
  const std::string dat = Dat(), idx = Idx();
  // Both names start at the same slot, which has Y's hash and points at Y's record. Its second
  // flag is what sends the search on to Y's own slot; without it the slot would pass for a deleted
  // Y.
  EXPECT_EQ(-1, Add(names.second));  // present and live: refused, not written over
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
  EXPECT_EQ(0, Read(names.second));
  EXPECT_EQ(0, block_->IDX_REC->HASH_DEL_FLG);  // its own slot
  EXPECT_EQ(0, Keyed(ZELB_CODE_DELETE, names.second));
  EXPECT_EQ(1, Read(names.second));
  EXPECT_EQ(-1, Read(names.first));  // its place was given away
}

TEST_F(KeyedOps, DeletedSlotInTheLastIndexRecordIsNeverHandedOver) {
  const std::string last = FindName([](const std::string& n) { return HomeSlot(n, 503) == 502; });
  const std::string other = FindName([](const std::string& n) { return HomeSlot(n, 503) < 400; });
  ASSERT_EQ(0, Add(last));
  ASSERT_EQ(0, Keyed(ZELB_CODE_DELETE, last));
  ASSERT_EQ(0, Add(other));
  // Slot 502 is the last of the 503, and its deleted place is not offered, so record 2 goes in at
  // 2 * 176 and the header counts 2.
  EXPECT_EQ(352u, block_->DATFPOS);  // appended
  EXPECT_EQ(2, HeaderOf(Idx()).HASH_CODE);
  EXPECT_TRUE(SameSlot(Slot(1, 0, HashOf(last), 1), SlotAt(Idx(), 502)));
}

TEST_F(KeyedOps, BinaryKeysAndMessageRecords) {
  Close();
  ZelbBlock* msg = NewBlock();
  msg->DAT_RECSIZE = USER_MSG_RECORD_SIZE;
  msg->DAT_KEYPOS = 5;
  msg->DAT_KEYTYPE = 1;
  ASSERT_EQ(0, ZelbSetFname(msg, "USERMSG"));
  ASSERT_EQ(0, ZELB(ZELB_CODE_CREATE, msg));
  EXPECT_EQ(std::string(16, '\0'), testing_support::ReadFile(File("USERMSG.CTL")));
  for (uint32_t caller : {42u, 43u}) {
    *msg->USER_MSG_REC = USER_MSG_RECORD{};
    msg->USER_MSG_REC->USER_MSG_CALLER_NO = caller;
    msg->USER_MSG_REC->USER_MSG_HIGHEST_READ = static_cast<uint16_t>(caller * 10);
    msg->BINARY_KEY = caller;
    ASSERT_EQ(0, ZelbSetKey(msg, "ALL"));  // both filed under one hash
    ASSERT_EQ(0, ZELB(ZELB_CODE_ADD, msg));
  }
  EXPECT_EQ(-1, ZELB(ZELB_CODE_ADD, msg));  // 43 exists under that hash
  struct Case { uint16_t hash; uint32_t caller; int16_t result; };
  // Both parts of the key must fit: 44 is missing under the right hash, and 42 exists but not
  // under the hash of NONE.
  const Case cases[] = {{HashOf("ALL"), 43, 0}, {HashOf("ALL"), 42, 0}, {HashOf("ALL"), 44, -1}, {HashOf("NONE"), 42, -1}};
  for (const Case& c : cases) {
    msg->HASH_KEY = c.hash;
    msg->BINARY_KEY = c.caller;
    EXPECT_EQ(c.result, ZELB(ZELB_CODE_READ_BINARY, msg)) << c.caller;
    if (c.result == 0) {
      EXPECT_EQ(c.caller * 10, msg->USER_MSG_REC->USER_MSG_HIGHEST_READ);
    }
  }
  // The test never fills in this field, so the store must have put the hash there when it added
  // the record.
  EXPECT_EQ(HashOf("ALL"), msg->USER_MSG_REC->USER_MSG_HASH_CODE);
  EXPECT_EQ(-1, Keyed(ZELB_CODE_DELETE, "ALL", msg));
  EXPECT_EQ(-1, Keyed(ZELB_CODE_UNDELETE, "ALL", msg));
  ASSERT_EQ(0, ZELB(ZELB_CODE_CLOSE, msg));

  // Code 9 on the user pair: by caller number under the hash it was filed by.
  Open();
  USER_RECORD rec = UserRecord("CARL");
  rec.USER_CALLER_NO = 5150;
  ASSERT_EQ(0, Add(rec));
  block_->BINARY_KEY = 5150;
  block_->HASH_KEY = HashOf("CARL");
  ASSERT_EQ(0, ZelbSetKey(block_, "untouched"));
  EXPECT_EQ(0, ZELB(ZELB_CODE_READ_BINARY, block_));
  // A read by number goes by HASH_KEY and BINARY_KEY and leaves STRING_KEY alone; the name is not
  // even put into upper case, as it is by an add.
  EXPECT_EQ("untouched", std::string(block_->STRING_KEY));
  block_->HASH_KEY = HashOf("KARL");
  EXPECT_EQ(-1, ZELB(ZELB_CODE_READ_BINARY, block_));
}

}  // namespace
}  // namespace store_test

namespace store_test {
namespace {

// A key whose probe in the largest index (32,117 slots) passes `at` slots
// of other hashes before it meets its own slot, an empty one, or (at the
// index's size) none: past the first few slots the probe reads the index
// in pieces, and must end where one read a slot would.
class LongProbe : public StoreTest {
 protected:
  static constexpr uint16_t M = 32117;
  enum End { KEY, EMPTY, NONE };

  // The pair for one case: records 1 (another name) and 2 and 3 (the key,
  // twice: a second slot for it right after the first must never answer).
  void WriteCase(uint32_t at, End end) {
    const std::string dat = std::string(USER_RECORD_SIZE, '\0') + RecordBytes(UserRecord("SOMEONE ELSE")) +
                            RecordBytes(UserRecord(kKey)) + RecordBytes(UserRecord(kKey));
    std::string idx = EmptyIndex(M, 3);
    const IDX_RECORD other = Slot(0, 0, static_cast<uint16_t>(HashOf(kKey) ^ 1), 1);
    for (uint32_t i = 0; i < M; ++i) PutSlot(&idx, path_[i], other);
    if (end == EMPTY) PutSlot(&idx, path_[at], IDX_RECORD{});
    if (end == KEY) PutSlot(&idx, path_[at], Slot(0, 0, HashOf(kKey), 2));
    if (end == KEY && at + 1 < M) PutSlot(&idx, path_[at + 1], Slot(0, 0, HashOf(kKey), 3));
    WritePair(dat, idx);
  }

  void SetUp() override {
    StoreTest::SetUp();
    WalkProbe(HashOf(kKey), M, [&](uint16_t slot) {
      path_.push_back(slot);
      return PROBE_GO_ON;
    });
    ASSERT_EQ(M, path_.size());
  }

  static constexpr char kKey[] = "LONG PROBE";
  std::vector<uint16_t> path_;  // the key's slots in probe order
};

TEST_F(LongProbe, EndsWhereOneReadASlotWouldEnd) {
  const uint32_t pieces = (M + ProbeSlots::PIECE_SLOTS - 1) / ProbeSlots::PIECE_SLOTS;
  for (uint32_t at : {0u, 7u, 8u, 9u, 2048u, 8191u, 20000u, 32116u}) {
    for (End end : {KEY, EMPTY, NONE}) {
      if (end == NONE && at != 0) continue;
      SCOPED_TRACE(std::to_string(at) + (end == KEY ? " key" : end == EMPTY ? " empty" : " no empty slot"));
      WriteCase(at, end);
      Open();
      const int reads = env_.reads;
      EXPECT_EQ(end == KEY ? 0 : -1, Read(kKey));
      // The slots one at a time, then each piece at most once; one record.
      EXPECT_LE(env_.reads - reads, static_cast<int>(ProbeSlots::SINGLE_READS + pieces + (end == KEY)));
      if (end == KEY) {
        EXPECT_EQ(2, block_->IDX_REC->HASH_PTR);
        EXPECT_EQ((path_[at] + 1u) * IDX_RECORD_SIZE, block_->IDXFPOS);
        EXPECT_EQ(0, Keyed(ZELB_CODE_DELETE, kKey));
        EXPECT_EQ(1, SlotAt(Idx(), path_[at]).HASH_DEL_FLG);
        if (at + 1 < M) {
          EXPECT_EQ(0, SlotAt(Idx(), path_[at + 1]).HASH_DEL_FLG);
        }
      } else {
        const std::string idx = Idx();
        const int16_t added = Add("long probe");
        if (end == EMPTY) {
          EXPECT_EQ(0, added);
          EXPECT_TRUE(SameSlot(Slot(0, 0, HashOf(kKey), 4), SlotAt(Idx(), path_[at])));
        } else {
          EXPECT_EQ(-1, added);
          EXPECT_EQ(ZELB_FAIL_FULL, ZelbLastFailure());
          EXPECT_EQ(idx, Idx());
        }
      }
      Close();
    }
  }
}

// The pieces are the probe's own: what another station files after one
// probe is seen by the next.
TEST_F(LongProbe, APieceLivesForOneProbeOnly) {
  WriteCase(20000, EMPTY);
  Open();
  EXPECT_EQ(-1, Read(kKey));
  std::string idx = Idx();
  PutSlot(&idx, path_[20000], Slot(0, 0, HashOf(kKey), 2));  // record 2 holds the key
  Write("USER.IDX", idx);
  EXPECT_EQ(0, Read(kKey));
  EXPECT_EQ((path_[20000] + 1u) * IDX_RECORD_SIZE, block_->IDXFPOS);
}

// A piece that cannot be read fails the probe as a slot's read would:
// nothing found, nothing written, the failure told.
TEST_F(LongProbe, APieceThatCannotBeReadFailsTheOperation) {
  WriteCase(20000, EMPTY);
  Open();
  const std::string dat = Dat(), idx = Idx();
  for (uint16_t code : {ZELB_CODE_READ, ZELB_CODE_ADD, ZELB_CODE_DELETE}) {
    SCOPED_TRACE(code);
    // Every read longer than a record fails: the pieces.
    env_.transfer_hook = [&](int, bool is_write) { return is_write || capture_.read_sizes.back() <= USER_RECORD_SIZE; };
    env_.fail_error = platform::DOS_ACCESS_DENIED;
    if (code == ZELB_CODE_ADD) {
      EXPECT_EQ(-1, Add(kKey));
    } else {
      EXPECT_EQ(-1, Keyed(code, kKey));
    }
    EXPECT_EQ(ZELB_FAIL_READ, ZelbLastFailure());
    env_.transfer_hook = nullptr;
  }
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
}

}  // namespace
}  // namespace store_test
