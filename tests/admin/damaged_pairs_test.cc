// check and repair on one table of damaged pairs: each kind of damage,
// made by patching a few bytes of a sound pair, is named by check in its
// whole output with nothing changed, and mended by repair to a pair check
// calls sound with every record still there (a dry run says the same and
// writes nothing). Then repair's report, a linked index, the pair's claim
// and a data file too large for any index.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/hashing.h"
#include "store/records.h"
#include "store/repair.h"
#include "store/verify.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::FileExists;
using testing_support::Put16;
using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

constexpr uint16_t kSlots = 503;
const char* const kLive[] = {"ALPHA", "BRAVO", "CHARLIE"};

// The sound pairs the damage is made in.
enum Board {
  kThreeLive,    // ALPHA, BRAVO, CHARLIE added by talmerk-admin
  kWithDeleted,  // the same added through the store, then DELTA added and deleted
};

struct Pair {
  std::string ctl, idx;
  uint16_t hash[4] = {};  // of records 1..3 (kThreeLive)
  uint16_t home[4] = {};
  uint16_t step[4] = {};
};

size_t SlotOffset(uint32_t slot) { return (static_cast<size_t>(slot) + 1) * IDX_RECORD_SIZE; }
bool SlotEmpty(const Pair& p, uint32_t slot) { return p.idx.substr(SlotOffset(slot), 6) == std::string(6, '\0'); }
// The slot that names record n.
uint32_t SlotOf(const Pair& f, uint16_t n) {
  for (uint32_t s = 0; SlotOffset(s) + 6 <= f.idx.size(); ++s) {
    if (GetU16(reinterpret_cast<const uint8_t*>(f.idx.data()) + SlotOffset(s) + 4) == n) return s;
  }
  return 0;
}
std::string N(unsigned v) { return std::to_string(v); }
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
bool Names(const std::vector<Damage>& lines, DamageKind kind) {
  for (const Damage& line : lines) {
    if (line.kind == kind) return true;
  }
  return false;
}

struct DamagedPair {
  const char* name;
  DamageKind kind;  // what repair mends (and check names, on kThreeLive)
  Board board;
  std::function<void(Pair*)> damage;
  std::function<std::string(const Pair&)> check_says;  // check's whole output; unset: not asked
  const char* repair_says;                              // a line repair prints (a part of it); nullptr: not asked
  bool check_sees_it = true;  // an index without an empty slot is sound to check, but takes no add
  // What every later repair says of a user the mend cut short, until he
  // is added again ("" for none).
  const char* named_later = "";
};

const DamagedPair kDamagedPairs[] = {
    {"data_length", DAMAGE_DATA_LENGTH, kThreeLive,
     [](Pair* p) { p->ctl += '\0'; },
     [](const Pair&) { return "USER.CTL: length 705 is not a whole number of 176-byte records\n1 problem found; run talmerk-admin repair\n"; },
     nullptr},
    {"index_length", DAMAGE_INDEX_LENGTH, kThreeLive,
     [](Pair* p) { p->idx += '\0'; },
     [](const Pair&) { return "USER.IDX: length 3025 is not a whole number of 6-byte slots\n1 problem found; run talmerk-admin repair\n"; },
     nullptr},
    {"no_slot", DAMAGE_INDEX_NO_SLOT, kThreeLive,
     [](Pair* p) { p->idx.resize(6); },
     [](const Pair&) {
       return "USER.IDX: length 6 holds no slot\nrecord 1: live, but no slot points to it\n"
              "record 2: live, but no slot points to it\nrecord 3: live, but no slot points to it\n"
              "4 problems found; run talmerk-admin repair\n";
     },
     nullptr},
    {"pointer_beyond", DAMAGE_POINTER_BEYOND, kThreeLive,
     [](Pair* p) { Put16(&p->idx, SlotOffset(p->home[2]) + 4, 9); },
     [](const Pair& p) {
       return "slot " + N(p.home[2]) + ": points to record 9, beyond the 3 records of USER.CTL\n" +
              "record 2: live, but no slot points to it\n2 problems found; run talmerk-admin repair\n";
     },
     nullptr},
    {"name_changed", DAMAGE_SLOT_HASH, kThreeLive,
     [](Pair* p) { p->ctl[176 + 1 + 1] = 'M'; },
     // ALPHA -> AMPHA
     [](const Pair& p) {
       return "slot " + N(p.home[1]) + ": hash " + N(p.hash[1]) + ", but the name of record 1 hashes to " +
              N(ZelbKeyHash("AMPHA")) + "\n1 problem found; run talmerk-admin repair\n";
     },
     nullptr},
    {"record_hash_code", DAMAGE_RECORD_HASH, kThreeLive,
     [](Pair* p) { Put16(&p->ctl, 2 * 176 + 154, static_cast<uint16_t>(p->hash[2] + 1)); },
     [](const Pair& p) {
       return "slot " + N(p.home[2]) + ": hash " + N(p.hash[2]) + ", but record 2 holds USER_HASH_CODE " +
              N(static_cast<uint16_t>(p.hash[2] + 1)) + "\n1 problem found; run talmerk-admin repair\n";
     },
     nullptr},
    {"off_the_probe_path", DAMAGE_OFF_PROBE_PATH, kThreeLive,
     [](Pair* p) {
       const uint32_t to = (p->home[3] + 1) % kSlots;
       p->idx.replace(SlotOffset(to), 6, p->idx.substr(SlotOffset(p->home[3]), 6));
       p->idx.replace(SlotOffset(p->home[3]), 6, std::string(6, '\0'));
     },
     [](const Pair& p) {
       return "slot " + N((p.home[3] + 1) % kSlots) + ": off the probe path of its hash " + N(p.hash[3]) +
              " (empty slot " + N(p.home[3]) + " comes first)\n1 problem found; run talmerk-admin repair\n";
     },
     nullptr},
    {"two_slots_one_record", DAMAGE_TWO_SLOTS, kThreeLive,
     [](Pair* p) {
       const uint32_t to = (p->home[1] + p->step[1]) % kSlots;  // next on ALPHA's path
       p->idx.replace(SlotOffset(to), 6, p->idx.substr(SlotOffset(p->home[1]), 6));
     },
     [](const Pair& p) {
       const unsigned a = p.home[1], b = (p.home[1] + p.step[1]) % kSlots;
       return "slots " + N(std::min(a, b)) + " and " + N(std::max(a, b)) + ": both point to record 1\n" +
              "1 problem found; run talmerk-admin repair\n";
     },
     nullptr},
    {"header_count", DAMAGE_HEADER_COUNT, kThreeLive,
     [](Pair* p) { Put16(&p->idx, 2, 7); },
     [](const Pair&) { return "header: count 7, but USER.CTL holds 3 records\n1 problem found; run talmerk-admin repair\n"; },
     nullptr},
    {"deleted_flag", DAMAGE_DELETED_FLAG, kThreeLive,
     [](Pair* p) { p->idx[SlotOffset(p->home[2])] = 1; },
     [](const Pair& p) {
       return "slot " + N(p.home[2]) + ": deleted flag 1, but record 2 has USER_DELETED 0\n1 problem found; run talmerk-admin repair\n";
     },
     nullptr},
    {"record_unreached", DAMAGE_RECORD_UNREACHED, kThreeLive,
     [](Pair* p) { p->idx.replace(SlotOffset(p->home[3]), 6, std::string(6, '\0')); },
     [](const Pair&) { return "record 3: live, but no slot points to it\n1 problem found; run talmerk-admin repair\n"; },
     nullptr},
    {"name_without_nul", DAMAGE_NAME_WITHOUT_NUL, kThreeLive,
     [](Pair* p) { p->ctl.replace(2 * 176 + 1 + 5, 26, std::string(26, 'X')); },
     // BRAVO...
     [](const Pair& p) {
       const std::string name = "BRAVO" + std::string(26, 'X');
       return "slot " + N(p.home[2]) + ": hash " + N(p.hash[2]) + ", but the name of record 2 hashes to " +
              N(ZelbKeyHash(name.c_str())) + "\nslot " + N(p.home[2]) +
              ": record 2 has a name field of 31 bytes without its NUL\n2 problems found; run talmerk-admin repair\n";
     },
     nullptr},
    {"same_name_twice", DAMAGE_SAME_NAME_TWICE, kThreeLive,
     [](Pair* p) {
       // CHARLIE becomes "alpha", filed as a later add of the name would be:
       // its slot moved onto ALPHA's probe path, the hash fields ALPHA's.
       const uint32_t to = (p->home[1] + p->step[1]) % kSlots;
       p->idx.replace(SlotOffset(p->home[3]), 6, std::string(6, '\0'));
       p->idx.replace(SlotOffset(to), 6, std::string("\0\0", 2) + p->idx.substr(SlotOffset(p->home[1]) + 2, 2) +
                                            std::string("\x03\0", 2));
       p->ctl.replace(3 * 176 + 1, 8, std::string("alpha\0\0\0", 8));
       Put16(&p->ctl, 3 * 176 + 154, p->hash[1]);
     },
     [](const Pair& p) {
       return "slots " + N(p.home[1]) + " and " + N((p.home[1] + p.step[1]) % kSlots) +
              ": records 1 and 3 are both live as ALPHA (case aside); record 3 cannot be reached\n1 problem found; run talmerk-admin repair\n";
     },
     nullptr},
    {"HeaderCountLow", DAMAGE_HEADER_COUNT, kWithDeleted,
     [](Pair* f) { Put16(&f->idx, 2, 3); },
     nullptr, "header: count 3 set to 4, the records of USER.CTL"},
    {"LiveRecordWithoutSlot", DAMAGE_RECORD_UNREACHED, kWithDeleted,
     [](Pair* f) { f->idx.replace(SlotOffset(SlotOf(*f, 2)), 6, std::string(6, '\0')); },
     nullptr, "record 2 (BRAVO): live, but no slot named it; now slot "},
    {"PartialLastRecord", DAMAGE_DATA_LENGTH, kWithDeleted,
     [](Pair* f) { f->ctl += std::string("\0ECHO", 5) + std::string(40, 'x'); },
     nullptr, "record 5 (ECHOxxxxxxxxxxxxxxxxxxxxxxxxxxx) was cut short: kept in USER.CTL.PARTIAL; add the user again",
     true,
     "USER.CTL.PARTIAL: ECHOxxxxxxxxxxxxxxxxxxxxxxxxxxx, cut short by an earlier repair, is not in USER.CTL: add the "
     "user again\n"},
    // An add whose slot reached the disk and whose record did not, behind
    // a later write that stretched the file: a record of zeros.
    {"SlotOfARecordOfZeros", DAMAGE_SLOT_HASH, kWithDeleted,
     [](Pair* f) {
                 f->ctl += std::string(USER_RECORD_SIZE, '\0');
                 uint32_t s = 0;
                 while (!SlotEmpty(*f, s)) ++s;
                 Put16(&f->idx, SlotOffset(s) + 2, ZelbKeyHash("ECHO"));
                 Put16(&f->idx, SlotOffset(s) + 4, 5);
                 Put16(&f->idx, 2, 5);
               },
     nullptr, ": names record 5, all zeros (its add never reached the disk); slot given up"},
    {"SecondLiveRecordOfAName", DAMAGE_SAME_NAME_TWICE, kWithDeleted,
     [](Pair* f) {
                 f->ctl += f->ctl.substr(USER_RECORD_SIZE, USER_RECORD_SIZE);  // ALPHA again, as record 5
                 Put16(&f->idx, 2, 5);
               },
     nullptr, "record 5 (ALPHA): a second live record of the name beside record 1; marked deleted"},
    {"SlotLiveRecordDeleted", DAMAGE_DELETED_FLAG, kWithDeleted,
     [](Pair* f) { f->idx[SlotOffset(SlotOf(*f, 4))] = 0; },
     nullptr, ", as record 4 (DELTA) is deleted"},
    {"LiveSlotFlaggedGivenAway", DAMAGE_LIVE_GIVEN_AWAY, kWithDeleted,
     [](Pair* f) { f->idx[SlotOffset(SlotOf(*f, 3)) + 1] = static_cast<char>(0xC0); },
     nullptr, "given-away flag 192 cleared, as the slot is not deleted and names record 3 (CHARLIE)"},
    {"NameWithoutNul", DAMAGE_NAME_WITHOUT_NUL, kWithDeleted,
     [](Pair* f) {
                 // A fifth user whose name fills its 31 bytes.
                 std::string rec = f->ctl.substr(USER_RECORD_SIZE, USER_RECORD_SIZE);
                 rec.replace(1, 31, std::string(31, 'E'));
                 f->ctl += rec;
                 Put16(&f->idx, 2, 5);
               },
     nullptr, "record 5: name EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE has no NUL in its 31 bytes; cut to its first 30 "
               "characters"},
    {"IndexNotWholeSlots", DAMAGE_INDEX_LENGTH, kWithDeleted,
     [](Pair* f) { f->idx += "\x01\x02\x03"; },
     nullptr, "USER.IDX: length 3027 is not a whole number of 6-byte slots; rebuilt from the 4 records of "
               "USER.CTL, 503 slots"},
    {"SlotPastTheDataFile", DAMAGE_POINTER_BEYOND, kWithDeleted,
     [](Pair* f) { Put16(&f->idx, SlotOffset(SlotOf(*f, 3)) + 4, 40); },
     nullptr, "USER.IDX: slot "},
    {"NoEmptySlot", DAMAGE_INDEX_FULL, kWithDeleted,
     [](Pair* f) {
                 for (uint32_t s = 0; s < 503; ++s) {
                   if (f->idx.substr(SlotOffset(s), 6) == std::string(6, '\0')) {
                     f->idx.replace(SlotOffset(s), 6, std::string("\x01\x01\x00\x00\x01\x00", 6));
                   }
                 }
               },
     nullptr, "USER.IDX: no slot is empty", false},
    {"IndexMissing", DAMAGE_INDEX_MISSING, kWithDeleted,
     [](Pair* f) { f->idx.clear(); },
     nullptr, "USER.IDX: missing; rebuilt from the 4 records of USER.CTL, 503 slots"},
};

std::vector<DamagedPair> Rows(bool checked) {
  std::vector<DamagedPair> rows;
  for (const DamagedPair& row : kDamagedPairs) {
    if (checked ? static_cast<bool>(row.check_says) : row.repair_says != nullptr) rows.push_back(row);
  }
  return rows;
}
std::string RowName(const testing::TestParamInfo<DamagedPair>& info) { return info.param.name; }

// --- check --------------------------------------------------------------------

class DamagedPairCheck : public testing::TestWithParam<DamagedPair> {
 protected:
  void SetUp() override {
    testing_support::MakeBoard(d_.path());
    const char* names[] = {"", "ALPHA", "BRAVO", "CHARLIE"};
    for (int n = 1; n <= 3; ++n) {
      pair_.hash[n] = ZelbKeyHash(names[n]);
      pair_.home[n] = pair_.hash[n] % kSlots;
      pair_.step[n] = (pair_.hash[n] >> 8) % kSlots == 0 ? 1 : (pair_.hash[n] >> 8) % kSlots;
    }
    pair_.ctl = ReadFile(d_.File("USER.CTL"));
    pair_.idx = ReadFile(d_.File("USER.IDX"));
    // Each name sits in its home slot, and the slots after them are free.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_FALSE(SlotEmpty(pair_, pair_.home[n]));
      ASSERT_TRUE(SlotEmpty(pair_, (pair_.home[n] + 1) % kSlots));
      ASSERT_TRUE(SlotEmpty(pair_, (pair_.home[n] + pair_.step[n]) % kSlots));
    }
  }
  ScratchDir d_;
  Pair pair_;
};

TEST_P(DamagedPairCheck, NamesTheDamageAndChangesNothing) {
  const DamagedPair& c = GetParam();
  ASSERT_EQ(c.board, kThreeLive);
  Pair p = pair_;
  c.damage(&p);
  WriteFile(d_.File("USER.CTL"), p.ctl);
  WriteFile(d_.File("USER.IDX"), p.idx);
  admin_test::RunResult r = admin_test::Admin({"check", d_.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(c.check_says(p), r.out);
  EXPECT_TRUE(p.ctl == ReadFile(d_.File("USER.CTL")));
  EXPECT_TRUE(p.idx == ReadFile(d_.File("USER.IDX")));
  // What check names is what repair mends: the same kind, to a sound pair.
  const VerifyReport found = VerifyPair(Bytes(p.ctl), Bytes(p.idx));
  EXPECT_TRUE(Names(found.problems, c.kind));
  EXPECT_TRUE(found.Mendable());
  const RepairReport mended = RepairPair(d_.path(), false);
  EXPECT_EQ(REPAIR_DONE, mended.outcome) << mended.trouble;
  EXPECT_TRUE(Names(mended.changes, c.kind));
  r = admin_test::Admin({"check", d_.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("sound: 3 records, 503 slots\n", r.out);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedPairCheck, testing::ValuesIn(Rows(true)), RowName);

TEST(AdminCheckSound, ReportsTheSizesAndExitsZero) {
  ScratchDir d;
  ASSERT_EQ(0, admin_test::Admin({"create", d.path()}).status);
  admin_test::RunResult r = admin_test::Admin({"check", d.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("sound: 0 records, 503 slots\n", r.out);
  ScratchDir empty;
  r = admin_test::Admin({"check", empty.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: cannot read " + empty.File("USER.CTL") + ": No such file or directory\n", r.err);
}

// --- repair -------------------------------------------------------------------

USER_RECORD Rec(const std::string& name) {
  USER_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name.c_str());
  rec.USER_PRIVEL = 'R';
  return rec;
}

int16_t Keyed(struct ZELB* block, uint16_t code, const std::string& name) {
  ZelbSetKey(block, name.c_str());
  return ZELB(code, block);
}

// ALPHA, BRAVO, CHARLIE live as records 1 to 3, DELTA deleted as record 4.
void MakeStoreBoard(const std::string& dir) {
  struct ZELB* block = NewUserBlock(dir);
  ASSERT_EQ(ZELB(ZELB_CODE_CREATE, block), 0);
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}) ASSERT_EQ(AddUser(block, Rec(name), name), "");
  ASSERT_EQ(Keyed(block, ZELB_CODE_DELETE, "DELTA"), 0);
  CloseUserPair(block);
}

class DamagedPairRepair : public testing::TestWithParam<DamagedPair> {
 protected:
  void SetUp() override {
    MakeStoreBoard(dir_.path());
    files_.ctl = ReadFile(dir_.File("USER.CTL"));
    files_.idx = ReadFile(dir_.File("USER.IDX"));
  }
  // Every user is still there, each name live once, and DELTA can be
  // undeleted.
  void ExpectEveryone() {
    struct ZELB* block = OpenUserPair(dir_.path());
    ASSERT_NE(block, nullptr);
    for (const char* name : kLive) EXPECT_EQ(Keyed(block, ZELB_CODE_READ, name), 0) << name;
    EXPECT_EQ(Keyed(block, ZELB_CODE_UNDELETE, "DELTA"), 0);
    EXPECT_EQ(Keyed(block, ZELB_CODE_READ, "DELTA"), 0);
    CloseUserPair(block);
    std::string out;
    EXPECT_EQ(Quietly(CmdCheck, Args{dir_.path()}, &out), EXIT_DONE) << out;
  }
  ScratchDir dir_;
  Pair files_;
};

TEST_P(DamagedPairRepair, MendsToASoundPairWithEveryRecord) {
  const DamagedPair& d = GetParam();
  ASSERT_EQ(d.board, kWithDeleted);
  Pair damaged = files_;
  d.damage(&damaged);
  WriteFile(dir_.File("USER.CTL"), damaged.ctl);
  if (!damaged.idx.empty()) WriteFile(dir_.File("USER.IDX"), damaged.idx);
  if (damaged.idx.empty()) std::remove(dir_.File("USER.IDX").c_str());
  std::string out;
  if (d.check_sees_it) {
    EXPECT_NE(Quietly(CmdCheck, Args{dir_.path()}, &out), EXIT_DONE) << "the damage is not damage";
  }

  // Check may see the damage as another kind (a record without a slot
  // before the name it repeats); repair mends it as this row's.
  if (d.check_sees_it && !damaged.idx.empty()) {
    const VerifyReport found = VerifyPair(Bytes(damaged.ctl), Bytes(damaged.idx));
    EXPECT_FALSE(found.problems.empty());
    EXPECT_TRUE(found.Mendable());
  }
  EXPECT_TRUE(Names(RepairPair(dir_.path(), true).changes, d.kind));

  // A dry run says the same and writes nothing.
  std::string dry;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir_.path(), "--dry-run"}, &dry), EXIT_REFUSED);
  EXPECT_NE(dry.find(d.repair_says), std::string::npos) << dry;
  EXPECT_NE(dry.find("; nothing written (--dry-run)\n"), std::string::npos) << dry;
  EXPECT_TRUE(ReadFile(dir_.File("USER.CTL")) == damaged.ctl);
  EXPECT_FALSE(FileExists(dir_.File("USER.CTL.OLD")));

  ASSERT_EQ(Quietly(CmdRepair, Args{dir_.path()}, &out), EXIT_DONE) << out;
  EXPECT_NE(out.find(d.repair_says), std::string::npos) << out;
  // The lines are those of the dry run.
  EXPECT_EQ(dry.substr(0, dry.rfind('\n', dry.size() - 2)), out.substr(0, out.rfind('\n', out.size() - 2)));
  EXPECT_TRUE(ReadFile(dir_.File("USER.CTL.OLD")) == damaged.ctl);
  if (!damaged.idx.empty()) {
    EXPECT_TRUE(ReadFile(dir_.File("USER.IDX.OLD")) == damaged.idx);
  }
  ExpectEveryone();
  // Once mended, there is nothing more to do.
  EXPECT_EQ(Quietly(CmdRepair, Args{dir_.path()}, &out), EXIT_DONE);
  EXPECT_EQ(out, std::string(d.named_later) + "sound: nothing to repair\n");
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedPairRepair, testing::ValuesIn(Rows(false)), RowName);

TEST(ReliabilityRepairOutput, OneLinePerChangeAndWhereThePairAsItWasIs) {
  ScratchDir dir;
  MakeStoreBoard(dir.path());
  std::string idx = ReadFile(dir.File("USER.IDX"));
  Put16(&idx, 2, 2);
  WriteFile(dir.File("USER.IDX"), idx);
  WriteFile(dir.File("USER.NDX"), "left by a crash");
  std::string out;
  ASSERT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_DONE);
  EXPECT_EQ(out,
            "header: count 2 set to 4, the records of USER.CTL\n"
            "USER.NDX: a temporary index left by an interrupted rebuild or growth; removed\n"
            "repaired: 2 changes; the pair as this repair found it is in USER.CTL.OLD and USER.IDX.OLD\n");
  EXPECT_FALSE(FileExists(dir.File("USER.NDX")));
}

// A later repair never writes over the copies an earlier one left (they
// may be all that is left of the pair before an interrupted repair): it
// numbers its own, the two with one number, and names them.
TEST(ReliabilityRepairOutput, ALaterRepairNumbersItsCopiesAndNamesThem) {
  ScratchDir dir;
  MakeStoreBoard(dir.path());
  const std::string ctl = ReadFile(dir.File("USER.CTL"));
  std::string idx = ReadFile(dir.File("USER.IDX"));
  Put16(&idx, 2, 2);
  struct Round {
    std::vector<std::string> before;  // copies already there: name, bytes, ...
    const char* says;
  } const kRounds[] = {
      {{}, "the pair as this repair found it is in USER.CTL.OLD and USER.IDX.OLD"},
      {{"USER.CTL.OLD", "first", "USER.IDX.OLD", "first"},
       "the pair as this repair found it is in USER.CTL.OLD.2 and USER.IDX.OLD.2"},
      // One copy of a pair is enough to keep the number: they go together.
      {{"USER.IDX.OLD", "first"}, "the pair as this repair found it is in USER.CTL.OLD.2 and USER.IDX.OLD.2"},
      {{"USER.CTL.OLD", "first", "USER.CTL.OLD.2", "second", "USER.IDX.OLD.3", "third"},
       "the pair as this repair found it is in USER.CTL.OLD.4 and USER.IDX.OLD.4"},
  };
  for (const Round& round : kRounds) {
    ScratchDir board;
    WriteFile(board.File("USER.CTL"), ctl);
    WriteFile(board.File("USER.IDX"), idx);
    for (size_t i = 0; i + 1 < round.before.size(); i += 2) WriteFile(board.File(round.before[i]), round.before[i + 1]);
    std::string out;
    ASSERT_EQ(Quietly(CmdRepair, Args{board.path()}, &out), EXIT_DONE) << out;
    EXPECT_EQ(out, "header: count 2 set to 4, the records of USER.CTL\nrepaired: 1 change; " + std::string(round.says) +
                       "\n");
    for (size_t i = 0; i + 1 < round.before.size(); i += 2) {
      EXPECT_EQ(ReadFile(board.File(round.before[i])), round.before[i + 1]) << round.says;
    }
    const std::string named = round.says;
    const std::string ctl_copy = named.substr(named.find("USER.CTL.OLD"), named.find(" and ") - named.find("USER.CTL.OLD"));
    const std::string idx_copy = named.substr(named.find("USER.IDX.OLD"));
    EXPECT_EQ(ReadFile(board.File(ctl_copy)), ctl) << ctl_copy;
    EXPECT_EQ(ReadFile(board.File(idx_copy)), idx) << idx_copy;
  }
}

// The copies hold every password: each gets the mode of the file it
// copies, whatever the umask, never that of a new file.
TEST(ReliabilityRepairOutput, EachCopyHasTheModeOfTheFileItCopies) {
  const struct {
    int ctl_mode, idx_mode, umask;
  } cases[] = {{0600, 0600, 022}, {0640, 0644, 022}, {0660, 0660, 022}, {0600, 0660, 0}, {0660, 0640, 077}};
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeStoreBoard(dir.path());
    WriteFile(dir.File("USER.CTL"), ReadFile(dir.File("USER.CTL")) + "partial");
    ASSERT_EQ(0, chmod(dir.File("USER.CTL").c_str(), c.ctl_mode));
    ASSERT_EQ(0, chmod(dir.File("USER.IDX").c_str(), c.idx_mode));
    const mode_t saved = umask(c.umask);
    std::string out;
    const int status = Quietly(CmdRepair, Args{dir.path()}, &out);
    umask(saved);
    ASSERT_EQ(status, EXIT_DONE) << out;
    const std::string at = std::to_string(c.ctl_mode) + "/" + std::to_string(c.idx_mode) + "/" + std::to_string(c.umask);
    for (const auto& copy : {std::make_pair("USER.CTL.OLD", c.ctl_mode), std::make_pair("USER.CTL.PARTIAL", c.ctl_mode),
                             std::make_pair("USER.IDX.OLD", c.idx_mode), std::make_pair("USER.CTL", c.ctl_mode),
                             std::make_pair("USER.IDX", c.idx_mode)}) {
      struct stat st;
      ASSERT_EQ(0, stat(dir.File(copy.first).c_str(), &st)) << at << " " << copy.first;
      EXPECT_EQ(copy.second, static_cast<int>(st.st_mode & 07777)) << at << " " << copy.first;
    }
  }
}

// On a directory the board's group may write, check names every file of
// the board that the group cannot write (a node of another user would be
// shut out), and its status stays that of the pair.
TEST(AdminCheckSharing, WarnsOfBoardFilesTheDirectorysGroupCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files other groups needs root";
  if (getgrgid(4321) != nullptr || getgrgid(4322) != nullptr) GTEST_SKIP() << "groups 4321 or 4322 have names here";
  const gid_t board = 4321;  // 4321 and 4322 are groups without names: told by number
  const struct {
    const char* name;
    int dir_mode;
    std::vector<std::string> files;  // name, mode (octal), group, ...
    std::string err;
  } cases[] = {
      {"every_file_the_groups", 02775, {"USER.CTL", "0660", "4321", "USER.IDX", "0664", "4321", "CALLS.BBS", "0660", "4321"}, ""},
      {"directory_not_group_writable", 0755, {"USER.CTL", "0644", "4322", "USER.IDX", "0600", "4321"}, ""},
      {"one_of_each_fault", 02775,
       {"USER.CTL", "0660", "4321", "USER.IDX", "0644", "4321", "TALMERK.LOG", "0660", "4322", "CALLS.BBS", "0600", "4322"},
       "talmerk-admin: warning: USER.IDX: owner root, group 4321, mode 0644; the directory's group 4321 cannot write it\n"
       "talmerk-admin: warning: TALMERK.LOG: owner root, group 4322, mode 0660; the directory's group 4321 cannot write "
       "it\n"
       "talmerk-admin: warning: CALLS.BBS: owner root, group 4322, mode 0600; the directory's group 4321 cannot write "
       "it\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeStoreBoard(dir.path());
    ASSERT_EQ(0, chown(dir.path().c_str(), 0, board));
    ASSERT_EQ(0, chmod(dir.path().c_str(), c.dir_mode));
    for (size_t i = 0; i + 2 < c.files.size(); i += 3) {
      const std::string file = dir.File(c.files[i]);
      if (!FileExists(file)) WriteFile(file, "1");
      ASSERT_EQ(0, chmod(file.c_str(), static_cast<mode_t>(std::stoi(c.files[i + 1], nullptr, 8))));
      ASSERT_EQ(0, chown(file.c_str(), 0, static_cast<gid_t>(std::stoi(c.files[i + 2])))) << file;
    }
    std::string out;  // standard output, then standard error
    EXPECT_EQ(Quietly(CmdCheck, Args{dir.path()}, &out), EXIT_DONE) << c.name;
    EXPECT_EQ(out, "sound: 4 records, 503 slots\n" + c.err) << c.name;
  }
}

TEST(ReliabilityRepairLinks, LinkedIndexIsMendedWhereItLeads) {
  ScratchDir dir;
  const std::string shared = dir.File("SHARED");
  testing_support::MakeDir(shared);
  MakeStoreBoard(shared);
  std::string idx = ReadFile(shared + "/USER.IDX");
  idx += "xy";  // not whole slots: rebuilt through a new file
  WriteFile(shared + "/USER.IDX", idx);
  const std::string board = dir.File("BOARD");
  testing_support::MakeDir(board);
  ASSERT_EQ(0, symlink((shared + "/USER.CTL").c_str(), (board + "/USER.CTL").c_str()));
  ASSERT_EQ(0, symlink((shared + "/USER.IDX").c_str(), (board + "/USER.IDX").c_str()));
  std::string out;
  ASSERT_EQ(Quietly(CmdRepair, Args{board}, &out), EXIT_DONE) << out;
  struct stat st;
  ASSERT_EQ(0, lstat((board + "/USER.IDX").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(3024u, ReadFile(shared + "/USER.IDX").size());
  EXPECT_EQ(Quietly(CmdCheck, Args{shared}, &out), EXIT_DONE) << out;
}

TEST(ReliabilityRepairClaim, WaitsForThePairsClaimAndGivesUpWithoutWriting) {
  ScratchDir dir;
  MakeStoreBoard(dir.path());
  std::string idx = ReadFile(dir.File("USER.IDX"));
  Put16(&idx, 2, 2);
  WriteFile(dir.File("USER.IDX"), idx);
  testing_support::ScopedFaultEnv faults;
  platform::Env* env = platform::Current();
  // Another node's change holds record 0 of USER.CTL.
  const int other = env->Open(dir.File("USER.CTL"), platform::OPEN_READWRITE);
  ASSERT_GT(other, 0);
  ASSERT_EQ(0, env->LockRegion(other, 0, USER_RECORD_SIZE));
  std::string out;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_REFUSED);
  EXPECT_NE(out.find("stop the host and the other nodes"), std::string::npos) << out;
  EXPECT_EQ(faults.env.sleeps, std::vector<int>(20, 500));
  EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == idx);
  EXPECT_FALSE(FileExists(dir.File("USER.CTL.OLD")));
  env->UnlockRegion(other, 0, USER_RECORD_SIZE);
  env->Close(other);
}

// repair and its dry run claim record 0 and let go of it before they close
// USER.CTL: the fault Env fails the test on a close that still holds it
// (on a share that forwards locks such a claim outlived the run and made
// every later check wait ten seconds and fail).
TEST(ReliabilityRepairClaim, TheClaimIsLetGoBeforeTheClose) {
  for (const char* dry : {"--dry-run", ""}) {
    ScratchDir dir;
    MakeStoreBoard(dir.path());
    std::string idx = ReadFile(dir.File("USER.IDX"));
    Put16(&idx, 2, 2);  // a header count that repair mends
    WriteFile(dir.File("USER.IDX"), idx);
    testing_support::ScopedFaultEnv faults;
    Args args{dir.path()};
    if (*dry != '\0') args.push_back(dry);
    std::string out;
    Quietly(CmdRepair, args, &out);
    EXPECT_EQ(faults.env.locks, faults.env.unlocks) << dry;
    EXPECT_TRUE(faults.env.sleeps.empty()) << dry;
  }
}

// A record number above 65535 cannot go in a slot: repair refuses the pair,
// one record past the most the store can address, rather than let a slot
// name another user, and writes nothing.
TEST(ReliabilityRepairTooMany, MoreRecordsThanAnIndexCanNameAreRefusedWithoutWriting) {
  ScratchDir dir;
  MakeStoreBoard(dir.path());
  std::string ctl = ReadFile(dir.File("USER.CTL"));
  ctl.resize(static_cast<size_t>(65537) * USER_RECORD_SIZE, '\0');  // records 1..65536
  WriteFile(dir.File("USER.CTL"), ctl);
  const std::string idx = ReadFile(dir.File("USER.IDX"));
  std::string out;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_REFUSED);
  EXPECT_EQ(out, "talmerk-admin: USER.CTL is 11534512 bytes, more than a user file can hold\n");
  EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == ctl);
  EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == idx);
  EXPECT_FALSE(FileExists(dir.File("USER.CTL.OLD")));
  EXPECT_FALSE(FileExists(dir.File("USER.IDX.OLD")));
}

// More live names than the largest index has slots: the rebuild repair
// would make cannot be written, so none of its lines is printed, only the
// refusal, and nothing is written.
TEST(ReliabilityRepairTooMany, LiveRecordsBeyondTheLargestIndexPrintOnlyTheRefusal) {
  ScratchDir dir;
  std::string ctl(USER_RECORD_SIZE, '\0');
  for (int n = 1; n <= 32118; ++n) {
    const std::string name = "USER " + std::to_string(n);
    USER_RECORD rec = Rec(name);
    rec.USER_HASH_CODE = ZelbKeyHash(name.c_str());
    uint8_t bytes[USER_RECORD_SIZE];
    PackUserRecord(rec, bytes);
    ctl.append(reinterpret_cast<const char*>(bytes), USER_RECORD_SIZE);
  }
  WriteFile(dir.File("USER.CTL"), ctl);
  std::string out, err;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out, &err), EXIT_REFUSED);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "talmerk-admin: the records of USER.CTL do not fit the largest index; nothing written\n");
  EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == ctl);
  EXPECT_FALSE(FileExists(dir.File("USER.IDX")));
  EXPECT_FALSE(FileExists(dir.File("USER.CTL.OLD")));
}

}  // namespace
