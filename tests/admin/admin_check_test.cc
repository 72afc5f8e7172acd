// check: sound on what the tool makes; each kind of damage, made by
// patching a few bytes of a sound pair, named in one line.

#include <functional>

#include "gtest/gtest.h"
#include "store/hashing.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Must equal the slot count that create writes, since every home and probe slot below is worked
// out modulo this number.
constexpr uint16_t kSlots = 503;

// Both files as byte strings, plus where each name is filed. The arrays are indexed by record
// number, so element 0 stays unused. A patch edits only the bytes; hash, home and step keep
// describing the sound pair.
struct Pair {
  std::string ctl, idx;
  uint16_t hash[4] = {};  // of records 1..3
  uint16_t home[4] = {};
  uint16_t step[4] = {};
};

// The index opens with a 6-byte header, so slot 0 starts at byte 6 and slot 502 ends at byte 3024.
size_t SlotOffset(uint32_t slot) { return (slot + 1) * 6; }
void Put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}
bool SlotEmpty(const Pair& p, uint32_t slot) { return p.idx.substr(SlotOffset(slot), 6) == std::string(6, '\0'); }

struct Damage {
  const char* name;
  std::function<void(Pair*)> patch;
  // Gets the pair after patching, so slot numbers and hashes come from the run and not from
  // literals.
  std::function<std::string(const Pair&)> expected;  // the whole output
};

class AdminCheck : public testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Admin({"create", d_.path()}).status);
    // The empty first entry makes the array index equal the record number that add gives out.
    const char* names[] = {"", "ALPHA", "BRAVO", "CHARLIE"};
    for (int n = 1; n <= 3; ++n) {
      ASSERT_EQ(0, Admin({"add", d_.path(), names[n]}).status);
      pair_.hash[n] = ZelbKeyHash(names[n]);
      pair_.home[n] = pair_.hash[n] % kSlots;
      // The step is the hash's high byte, with 0 turned into 1 because a zero step would probe the
      // same slot for ever. A hash of 21777 gives home 148 (21777 - 43 * 503) and step 85.
      pair_.step[n] = (pair_.hash[n] >> 8) % kSlots == 0 ? 1 : (pair_.hash[n] >> 8) % kSlots;
    }
    pair_.ctl = ReadFile(d_.File("USER.CTL"));
    pair_.idx = ReadFile(d_.File("USER.IDX"));
    // Each name sits in its home slot, and the slots after them are free.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_FALSE(SlotEmpty(pair_, pair_.home[n]));
      // off_the_probe_path moves a slot to home + 1, while two_slots_one_record and
      // same_name_twice fill home + step. Were either taken, the patch would overwrite another
      // user's slot and cause further problems.
      ASSERT_TRUE(SlotEmpty(pair_, (pair_.home[n] + 1) % kSlots));
      ASSERT_TRUE(SlotEmpty(pair_, (pair_.home[n] + pair_.step[n]) % kSlots));
    }
  }
  ScratchDir d_;
  Pair pair_;
};

TEST_P(AdminCheck, NamesTheDamageAndChangesNothing) {
  const Damage& c = GetParam();
  Pair p = pair_;
  c.patch(&p);
  WriteFile(d_.File("USER.CTL"), p.ctl);
  WriteFile(d_.File("USER.IDX"), p.idx);
  RunResult r = Admin({"check", d_.path()});
  EXPECT_EQ(1, r.status);
  // The whole output is compared, so a patch must cause exactly the problems listed, with no side
  // effects.
  EXPECT_EQ(c.expected(p), r.out);
  EXPECT_TRUE(p.ctl == ReadFile(d_.File("USER.CTL")));
  EXPECT_TRUE(p.idx == ReadFile(d_.File("USER.IDX")));
}

std::string N(unsigned v) { return std::to_string(v); }

// Record n starts at n * 176, with its name from byte 1 and USER_HASH_CODE at byte 154. Record 0
// holds no user, so three users make 704 bytes. A slot holds its deleted flag at byte 0, hash at 2
// and record number at 4.
const Damage kDamages[] = {
    {"data_length", [](Pair* p) { p->ctl += '\0'; },
     [](const Pair&) { return "USER.CTL: length 705 is not a whole number of 176-byte records\n1 problem found\n"; }},
    {"index_length", [](Pair* p) { p->idx += '\0'; },
     [](const Pair&) { return "USER.IDX: length 3025 is not a whole number of 6-byte slots\n1 problem found\n"; }},
    {"no_slot", [](Pair* p) { p->idx.resize(6); },
     [](const Pair&) {
       // Only the header is left, its count still right, so the problems are the length and three
       // unreached records.
       return "USER.IDX: length 6 holds no slot\nrecord 1: live, but no slot points to it\n"
              "record 2: live, but no slot points to it\nrecord 3: live, but no slot points to it\n"
              "4 problems found\n";
     }},
    {"pointer_beyond", [](Pair* p) { Put16(&p->idx, SlotOffset(p->home[2]) + 4, 9); },
     [](const Pair& p) {
       return "slot " + N(p.home[2]) + ": points to record 9, beyond the 3 records of USER.CTL\n" +
              "record 2: live, but no slot points to it\n2 problems found\n";
     }},
    {"name_changed", [](Pair* p) { p->ctl[176 + 1 + 1] = 'M'; },  // ALPHA -> AMPHA
     [](const Pair& p) {
       // One problem only: the slot and USER_HASH_CODE still agree with each other, and just the
       // name differs.
       return "slot " + N(p.home[1]) + ": hash " + N(p.hash[1]) + ", but the name of record 1 hashes to " +
              N(ZelbKeyHash("AMPHA")) + "\n1 problem found\n";
     }},
    {"record_hash_code", [](Pair* p) { Put16(&p->ctl, 2 * 176 + 154, static_cast<uint16_t>(p->hash[2] + 1)); },
     [](const Pair& p) {
       return "slot " + N(p.home[2]) + ": hash " + N(p.hash[2]) + ", but record 2 holds USER_HASH_CODE " +
              N(static_cast<uint16_t>(p.hash[2] + 1)) + "\n1 problem found\n";
     }},
    {"off_the_probe_path",
     [](Pair* p) {
       const uint32_t to = (p->home[3] + 1) % kSlots;
       p->idx.replace(SlotOffset(to), 6, p->idx.substr(SlotOffset(p->home[3]), 6));
       p->idx.replace(SlotOffset(p->home[3]), 6, std::string(6, '\0'));
     },
     [](const Pair& p) {
       // A search for CHARLIE stops at the emptied home slot and never gets to the moved entry.
       return "slot " + N((p.home[3] + 1) % kSlots) + ": off the probe path of its hash " + N(p.hash[3]) +
              " (empty slot " + N(p.home[3]) + " comes first)\n1 problem found\n";
     }},
    {"two_slots_one_record",
     [](Pair* p) {
       const uint32_t to = (p->home[1] + p->step[1]) % kSlots;  // next on ALPHA's path
       p->idx.replace(SlotOffset(to), 6, p->idx.substr(SlotOffset(p->home[1]), 6));
     },
     [](const Pair& p) {
       const unsigned a = p.home[1], b = (p.home[1] + p.step[1]) % kSlots;
       // Lower slot first: home + step can wrap past slot 502 and come out smaller than home.
       return "slots " + N(std::min(a, b)) + " and " + N(std::max(a, b)) + ": both point to record 1\n" +
              "1 problem found\n";
     }},
    {"header_count", [](Pair* p) { Put16(&p->idx, 2, 7); },
     [](const Pair&) { return "header: count 7, but USER.CTL holds 3 records\n1 problem found\n"; }},
    {"deleted_flag", [](Pair* p) { p->idx[SlotOffset(p->home[2])] = 1; },
     [](const Pair& p) {
       return "slot " + N(p.home[2]) + ": deleted flag 1, but record 2 has USER_DELETED 0\n1 problem found\n";
     }},
    {"record_unreached", [](Pair* p) { p->idx.replace(SlotOffset(p->home[3]), 6, std::string(6, '\0')); },
     [](const Pair&) { return "record 3: live, but no slot points to it\n1 problem found\n"; }},
    {"name_without_nul", [](Pair* p) { p->ctl.replace(2 * 176 + 1 + 5, 26, std::string(26, 'X')); },  // BRAVO...
     [](const Pair& p) {
       // Five letters and 26 X's fill the 31-byte name field, and the hash expected is that of all
       // 31 bytes.
       const std::string name = "BRAVO" + std::string(26, 'X');
       return "slot " + N(p.home[2]) + ": hash " + N(p.hash[2]) + ", but the name of record 2 hashes to " +
              N(ZelbKeyHash(name.c_str())) + "\nslot " + N(p.home[2]) +
              ": record 2 has a name field of 31 bytes without its NUL\n2 problems found\n";
     }},
    {"same_name_twice",
     [](Pair* p) {
       // CHARLIE becomes "alpha", filed as a later add of the name would be:
       // its slot moved onto ALPHA's probe path, the hash fields ALPHA's.
       const uint32_t to = (p->home[1] + p->step[1]) % kSlots;
       p->idx.replace(SlotOffset(p->home[3]), 6, std::string(6, '\0'));
       // The explicit lengths keep the NUL bytes, at which a plain C string would end.
       p->idx.replace(SlotOffset(to), 6, std::string("\0\0", 2) + p->idx.substr(SlotOffset(p->home[1]) + 2, 2) +
                                            std::string("\x03\0", 2));
       // Eight bytes cover CHARLIE and its NUL, leaving nothing of the old name.
       p->ctl.replace(3 * 176 + 1, 8, std::string("alpha\0\0\0", 8));
       Put16(&p->ctl, 3 * 176 + 154, p->hash[1]);
     },
     [](const Pair& p) {
       // Slots stand in probe order here, not sorted: the search meets record 1 first, which hides
       // record 3.
       return "slots " + N(p.home[1]) + " and " + N((p.home[1] + p.step[1]) % kSlots) +
              ": records 1 and 3 are both live as ALPHA (case aside); record 3 cannot be reached\n1 problem found\n";
     }},
};

// The damage's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damages, AdminCheck, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

TEST(AdminCheckSound, ReportsTheSizesAndExitsZero) {
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  RunResult r = Admin({"check", d.path()});
  EXPECT_EQ(0, r.status);
  // Record 0 is not counted, so a new pair reports 0 records.
  EXPECT_EQ("sound: 0 records, 503 slots\n", r.out);
  ScratchDir empty;
  r = Admin({"check", empty.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: cannot read " + empty.File("USER.CTL") + ": No such file or directory\n", r.err);
}

}  // namespace
}  // namespace admin_test
