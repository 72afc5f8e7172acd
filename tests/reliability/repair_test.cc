// repair: each kind of damage that a crash or `check` names, made by
// patching a few bytes of a sound pair, is mended to a pair `check` calls
// sound, with every record still there; --dry-run writes nothing; the
// pair's claim keeps repair out while another process holds it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "platform/env.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const char* const kLive[] = {"ALPHA", "BRAVO", "CHARLIE"};

USER_RECORD Rec(const std::string& name) {
  USER_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name.c_str());
  rec.USER_PRIVEL = 'R';
  return rec;
}

int Quietly(int (*command)(const Args&), const Args& args, std::string* out) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = command(args);
  *out = testing::internal::GetCapturedStdout();
  *out += testing::internal::GetCapturedStderr();
  return status;
}

int16_t Keyed(struct ZELB* block, uint16_t code, const std::string& name) {
  ZelbSetKey(block, name.c_str());
  return ZELB(code, block);
}

// ALPHA, BRAVO, CHARLIE live as records 1 to 3, DELTA deleted as record 4.
void MakeBoard(const std::string& dir) {
  struct ZELB* block = NewUserBlock(dir);
  ASSERT_EQ(ZELB(ZELB_CODE_CREATE, block), 0);
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}) ASSERT_EQ(AddUser(block, Rec(name), name), "");
  ASSERT_EQ(Keyed(block, ZELB_CODE_DELETE, "DELTA"), 0);
  CloseUserPair(block);
}

struct Files {
  std::string ctl, idx;
};

size_t SlotOffset(uint32_t slot) { return (static_cast<size_t>(slot) + 1) * IDX_RECORD_SIZE; }

// The slot that names record n.
uint32_t SlotOf(const Files& f, uint16_t n) {
  for (uint32_t s = 0; SlotOffset(s) + 6 <= f.idx.size(); ++s) {
    if (GetU16(reinterpret_cast<const uint8_t*>(f.idx.data()) + SlotOffset(s) + 4) == n) return s;
  }
  return 0;
}

void Put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

struct Damage {
  const char* name;
  std::function<void(Files*)> patch;
  const char* says;  // a line repair must print (a part of it)
  bool check_sees_it = true;  // an index without an empty slot is sound to check, but takes no add
};

class ReliabilityRepair : public testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    MakeBoard(dir_.path());
    files_ = {ReadFile(dir_.File("USER.CTL")), ReadFile(dir_.File("USER.IDX"))};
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
  Files files_;
};

TEST_P(ReliabilityRepair, MendsToASoundPairWithEveryRecord) {
  const Damage& d = GetParam();
  Files damaged = files_;
  d.patch(&damaged);
  WriteFile(dir_.File("USER.CTL"), damaged.ctl);
  if (!damaged.idx.empty()) WriteFile(dir_.File("USER.IDX"), damaged.idx);
  if (damaged.idx.empty()) std::remove(dir_.File("USER.IDX").c_str());
  std::string out;
  if (d.check_sees_it) {
    EXPECT_NE(Quietly(CmdCheck, Args{dir_.path()}, &out), EXIT_DONE) << "the damage is not damage";
  }

  // A dry run says the same and writes nothing.
  std::string dry;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir_.path(), "--dry-run"}, &dry), EXIT_REFUSED);
  EXPECT_NE(dry.find(d.says), std::string::npos) << dry;
  EXPECT_NE(dry.find("; nothing written (--dry-run)\n"), std::string::npos) << dry;
  EXPECT_TRUE(ReadFile(dir_.File("USER.CTL")) == damaged.ctl);
  EXPECT_FALSE(FileExists(dir_.File("USER.CTL.OLD")));

  ASSERT_EQ(Quietly(CmdRepair, Args{dir_.path()}, &out), EXIT_DONE) << out;
  EXPECT_NE(out.find(d.says), std::string::npos) << out;
  // The lines are those of the dry run.
  EXPECT_EQ(dry.substr(0, dry.rfind('\n', dry.size() - 2)), out.substr(0, out.rfind('\n', out.size() - 2)));
  EXPECT_TRUE(ReadFile(dir_.File("USER.CTL.OLD")) == damaged.ctl);
  if (!damaged.idx.empty()) {
    EXPECT_TRUE(ReadFile(dir_.File("USER.IDX.OLD")) == damaged.idx);
  }
  ExpectEveryone();
  // Once mended, there is nothing more to do.
  EXPECT_EQ(Quietly(CmdRepair, Args{dir_.path()}, &out), EXIT_DONE);
  EXPECT_EQ(out, "sound: nothing to repair\n");
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ReliabilityRepair,
    testing::Values(
        Damage{"HeaderCountLow", [](Files* f) { Put16(&f->idx, 2, 3); },
               "header: count 3 set to 4, the records of USER.CTL"},
        Damage{"LiveRecordWithoutSlot",
               [](Files* f) { f->idx.replace(SlotOffset(SlotOf(*f, 2)), 6, std::string(6, '\0')); },
               "record 2 (BRAVO): live, but no slot named it; now slot "},
        Damage{"PartialLastRecord", [](Files* f) { f->ctl += std::string("\0ECHO", 5) + std::string(40, 'x'); },
               "record 5: partial, 45 bytes at offset 880; cut off and kept in USER.CTL.PARTIAL"},
        Damage{"SecondLiveRecordOfAName",
               [](Files* f) {
                 f->ctl += f->ctl.substr(USER_RECORD_SIZE, USER_RECORD_SIZE);  // ALPHA again, as record 5
                 Put16(&f->idx, 2, 5);
               },
               "record 5 (ALPHA): a second live record of the name beside record 1; marked deleted"},
        Damage{"SlotLiveRecordDeleted",
               [](Files* f) { f->idx[SlotOffset(SlotOf(*f, 4))] = 0; },
               ", as record 4 (DELTA) is deleted"},
        Damage{"LiveSlotFlaggedGivenAway",
               [](Files* f) { f->idx[SlotOffset(SlotOf(*f, 3)) + 1] = static_cast<char>(0xC0); },
               "given-away flag 192 cleared, as the slot is not deleted and names record 3 (CHARLIE)"},
        Damage{"NameWithoutNul",
               [](Files* f) {
                 // A fifth user whose name fills its 31 bytes.
                 std::string rec = f->ctl.substr(USER_RECORD_SIZE, USER_RECORD_SIZE);
                 rec.replace(1, 31, std::string(31, 'E'));
                 f->ctl += rec;
                 Put16(&f->idx, 2, 5);
               },
               "record 5: name EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE has no NUL in its 31 bytes; cut to its first 30 "
               "characters"},
        Damage{"IndexNotWholeSlots", [](Files* f) { f->idx += "\x01\x02\x03"; },
               "USER.IDX: length 3027 is not a whole number of 6-byte slots; rebuilt from the 4 records of "
               "USER.CTL, 503 slots"},
        Damage{"SlotPastTheDataFile", [](Files* f) { Put16(&f->idx, SlotOffset(SlotOf(*f, 3)) + 4, 40); },
               "USER.IDX: slot "},
        Damage{"NoEmptySlot",
               [](Files* f) {
                 for (uint32_t s = 0; s < 503; ++s) {
                   if (f->idx.substr(SlotOffset(s), 6) == std::string(6, '\0')) {
                     f->idx.replace(SlotOffset(s), 6, std::string("\x01\x01\x00\x00\x01\x00", 6));
                   }
                 }
               },
               "USER.IDX: no slot is empty", false},
        Damage{"IndexMissing", [](Files* f) { f->idx.clear(); },
               "USER.IDX: missing; rebuilt from the 4 records of USER.CTL, 503 slots"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(ReliabilityRepairOutput, OneLinePerChangeAndWhereThePairAsItWasIs) {
  ScratchDir dir;
  MakeBoard(dir.path());
  std::string idx = ReadFile(dir.File("USER.IDX"));
  Put16(&idx, 2, 2);
  WriteFile(dir.File("USER.IDX"), idx);
  WriteFile(dir.File("USER.NDX"), "left by a crash");
  std::string out;
  ASSERT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_DONE);
  EXPECT_EQ(out,
            "header: count 2 set to 4, the records of USER.CTL\n"
            "USER.NDX: a temporary index left by an interrupted rebuild or growth; removed\n"
            "repaired: 2 changes; the pair as it was is in USER.CTL.OLD and USER.IDX.OLD\n");
  EXPECT_FALSE(FileExists(dir.File("USER.NDX")));
}

TEST(ReliabilityRepairLinks, LinkedIndexIsMendedWhereItLeads) {
  ScratchDir dir;
  const std::string shared = dir.File("SHARED");
  testing_support::MakeDir(shared);
  MakeBoard(shared);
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
  MakeBoard(dir.path());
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
    MakeBoard(dir.path());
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

// A record number above 65535 cannot go in a slot: repair refuses the pair
// rather than let a slot name another user, and writes nothing.
TEST(ReliabilityRepairTooMany, MoreRecordsThanAnIndexCanNameAreRefusedWithoutWriting) {
  ScratchDir dir;
  MakeBoard(dir.path());
  std::string ctl = ReadFile(dir.File("USER.CTL"));
  ctl.resize(static_cast<size_t>(65537) * USER_RECORD_SIZE, '\0');  // records 1..65536
  WriteFile(dir.File("USER.CTL"), ctl);
  const std::string idx = ReadFile(dir.File("USER.IDX"));
  std::string out;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_REFUSED);
  EXPECT_EQ(out, "talmerk-admin: USER.CTL holds more records than an index can name (65,535); nothing written\n");
  EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == ctl);
  EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == idx);
  EXPECT_FALSE(FileExists(dir.File("USER.CTL.OLD")));
  EXPECT_FALSE(FileExists(dir.File("USER.IDX.OLD")));
}

}  // namespace
