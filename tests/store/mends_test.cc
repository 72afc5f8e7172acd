// Damaged pairs and failed transfers: the store refuses, and writes
// nothing it has not read for the purpose.

#include <string>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

// Tests plant a pair byte by byte with WritePair, or create a good one, and then drive it through
// block_. A return code alone cannot show that nothing changed, so most checks also set the file
// bytes against a copy taken before. env_ adds what the bytes cannot tell: it counts reads and
// writes, and makes transfers fail on demand.
class Mends : public StoreTest {
 protected:
  // Runs every keyed operation and a rebuild on the open pair and checks
  // that both files keep every byte.
  void ExpectEveryOperationRefused(const std::string& key, bool rebuild = true) {
    const std::string dat = Dat(), idx = Idx();
    // Counted as well as compared, because a write that put the same bytes back would leave both
    // files equal and go unseen.
    const int writes = env_.writes;
    EXPECT_EQ(-1, Read(key));
    EXPECT_EQ(-1, Add(key));
    EXPECT_EQ(-1, Add(UserRecord(key), ZELB_CODE_ADD_NOSEARCH));
    EXPECT_EQ(-1, Keyed(ZELB_CODE_DELETE, key));
    EXPECT_EQ(-1, Keyed(ZELB_CODE_UNDELETE, key));
    if (rebuild) {
      // A rebuild returns 0 even when it does nothing, so the proof that it kept off the pair is
      // in the checks below: no new write, the same bytes, and neither USER.NDX nor USER.BAK left
      // behind.
      EXPECT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
    }
    EXPECT_EQ(writes, env_.writes);
    EXPECT_EQ(dat, Dat());
    EXPECT_EQ(idx, Idx());
    EXPECT_FALSE(Exists("USER.NDX"));
    EXPECT_FALSE(Exists("USER.BAK"));
  }
};

// The header takes 6 bytes and a slot 6 more, so 12 is the shortest index with a slot. Lengths 0
// and 5 lack even a whole header; 7 and 11 have one but only part of a slot.
TEST_F(Mends, IndexWithoutASlotIsRefusedByEveryOperation) {
  for (size_t length : {0u, 5u, 7u, 11u}) {
    SCOPED_TRACE(length);
    WritePair(std::string(352, '\0'), std::string(length, '\0'));
    Open();
    ExpectEveryOperationRefused("ANYONE");
    Close();
  }
}

TEST_F(Mends, IndexLengthThatIsNotWholeSlotsUsesTheWholeSlots) {
  WritePair(std::string(176, '\0'), EmptyIndex(503) + "\x01\x02\x03\x04\x05");
  Open();
  ASSERT_EQ(0, Add("abc"));
  EXPECT_EQ(0, Read("ABC"));
  const std::string idx = Idx();
  // 503 slots and the header make 504 * 6 = 3024 bytes. The 5 odd bytes stay behind them
  // untouched: they are neither counted as a slot nor cut off by the add.
  EXPECT_EQ(3029u, idx.size());
  EXPECT_EQ("\x01\x02\x03\x04\x05", idx.substr(3024));
  EXPECT_EQ(1, SlotAt(idx, 153).HASH_PTR);
}

// The slot carries the right hash in the right place, so only its record number is wrong: 352
// bytes hold records 0 and 1, while record 9 would start at byte 1584.
TEST_F(Mends, SlotPointingPastTheDataFileMatchesNothing) {
  std::string idx = EmptyIndex(503, 1);
  PutSlot(&idx, HomeSlot("ZED", 503), Slot(0, 0, HashOf("ZED"), 9));
  WritePair(std::string(352, '\0'), idx);
  Open();
  ExpectEveryOperationRefused("ZED", /*rebuild=*/false);  // a rebuild reads no record
}

// With no empty slot to end the search, it has to stop after one full round of the 503 slots. All
// of them carry hash 1, so none calls for a look at a record.
TEST_F(Mends, FullIndexWithoutAPlaceRefusesTheAdd) {
  struct Case { const char* name; bool one_deleted; int16_t result; };
  const Case cases[] = {{"every slot live", false, -1}, {"one deleted slot to take", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string idx = EmptyIndex(503, 1);
    for (uint32_t s = 0; s < 503; ++s) PutSlot(&idx, s, Slot(0, 0, 1, 1));
    if (c.one_deleted) PutSlot(&idx, 17, Slot(1, 0, 1, 1));
    WritePair(std::string(352, '\0'), idx);
    Open();
    const int reads = env_.reads;
    EXPECT_EQ(-1, Read("NEW"));
    // The first slots one read each, the other 495 in one piece; no record.
    EXPECT_EQ(ProbeSlots::SINGLE_READS + 1, env_.reads - reads);
    const std::string dat = Dat();
    EXPECT_EQ(c.result, Add("NEW"));
    if (c.result == 0) {
      // The add takes over the deleted slot together with its record number 1, and only the hash
      // and the deleted flag change.
      EXPECT_TRUE(SameSlot(Slot(0, 0, HashOf("NEW"), 1), SlotAt(Idx(), 17)));
      EXPECT_EQ(0, Read("NEW"));
    } else {
      EXPECT_EQ(idx, Idx());
      EXPECT_EQ(dat, Dat());
    }
    Close();
  }
}

TEST_F(Mends, NoRecordNumberAbove65535) {
  struct Case { uint32_t records; int16_t result; };
  // With 65535 records the last one is number 65534, so the add gets 65535, the highest a slot can
  // hold. With 65536 the next number would need a 17th bit, and neither file may change.
  const Case cases[] = {{65535, 0}, {65536, -1}};  // record 0 included
  ZelbBlock* msg = NewBlock();
  msg->DAT_RECSIZE = USER_MSG_RECORD_SIZE;
  msg->DAT_KEYPOS = 5;
  msg->DAT_KEYTYPE = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    WritePair(std::string(c.records * 16, '\0'), EmptyIndex(503));
    ASSERT_EQ(0, ZELB(ZELB_CODE_OPEN, msg));
    *msg->USER_MSG_REC = USER_MSG_RECORD{};
    msg->USER_MSG_REC->USER_MSG_CALLER_NO = 7;
    msg->BINARY_KEY = 7;
    ASSERT_EQ(0, ZelbSetKey(msg, "SEVEN"));
    EXPECT_EQ(c.result, ZELB(ZELB_CODE_ADD_NOSEARCH, msg));
    const std::string idx = Idx();
    if (c.result == 0) {
      EXPECT_EQ(65535, SlotAt(idx, HomeSlot("SEVEN", 503)).HASH_PTR);
      EXPECT_EQ(65536u * 16, Dat().size());
    } else {
      EXPECT_EQ(EmptyIndex(503), idx);
      EXPECT_EQ(c.records * 16, Dat().size());
    }
    ASSERT_EQ(0, ZELB(ZELB_CODE_CLOSE, msg));
  }
}

// Failures of -1 outlast the retries. With only writes failing, reads still succeed, which is why
// the expected result of the read and the undelete depends on the case.
TEST_F(Mends, TransferThatFailsAfterItsRetriesStopsTheOperation) {
  struct Case { const char* name; int fail_reads; int fail_writes; };
  const Case cases[] = {{"reads fail", -1, 0}, {"writes fail", 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateAfresh();
    ASSERT_EQ(0, Add("PRESENT"));
    const std::string dat = Dat(), idx = Idx();
    env_.fail_reads = c.fail_reads;
    env_.fail_writes = c.fail_writes;
    EXPECT_EQ(c.fail_reads ? -1 : 0, Read("PRESENT"));
    EXPECT_EQ(-1, Add("NEWCOMER"));
    EXPECT_EQ(-1, Keyed(ZELB_CODE_DELETE, "PRESENT"));
    EXPECT_EQ(c.fail_reads ? -1 : 0, Keyed(ZELB_CODE_UNDELETE, "PRESENT"));  // live: nothing to write
    EXPECT_EQ(0, ZELB(ZELB_CODE_REORG, block_));
    env_.fail_reads = env_.fail_writes = 0;
    EXPECT_EQ(dat, Dat());
    EXPECT_EQ(idx, Idx());
    EXPECT_FALSE(Exists("USER.NDX"));
    // With transfers working again, the failed add has left no trace of its name and the failed
    // delete has left the record live.
    EXPECT_EQ(-1, Read("NEWCOMER"));
    EXPECT_EQ(0, Read("PRESENT"));
  }
}

TEST_F(Mends, StoredNameWithoutNulIsComparedAsItsThirtyOneBytes) {
  Create();
  USER_RECORD rec = UserRecord("");
  std::memset(rec.USER_NAME, 'A', sizeof(rec.USER_NAME));
  std::memcpy(rec.USER_FIRST_DATE, "B", 2);  // what would follow if read past
  const std::string a31(31, 'A');
  *block_->USER_REC = rec;
  ASSERT_EQ(0, ZelbSetKey(block_, a31.c_str()));
  ASSERT_EQ(0, ZELB(ZELB_CODE_ADD, block_));
  EXPECT_EQ(0, Read(a31));
  // Reading on past the 31 bytes would pick up the B and make this longer key match, while the
  // true one above would miss.
  EXPECT_EQ(-1, Read(a31 + "B"));
  *block_->USER_REC = rec;
  ASSERT_EQ(0, ZelbSetKey(block_, a31.c_str()));
  EXPECT_EQ(-1, ZELB(ZELB_CODE_ADD, block_));  // the same key, present
}

}  // namespace
}  // namespace store_test
