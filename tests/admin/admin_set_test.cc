// set: the real binary changes exactly the fields given in one record and
// prints them before and after; refusals write nothing. In this process on
// the fault Env: a record lock held elsewhere is waited for on the fake
// clock, and a write that fails leaves the record as it was.


#include "gtest/gtest.h"
#include "platform/env.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::Captured;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScopedFaultEnv;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Byte offset of the password inside a packed record. MakeBoard writes 8 bytes there and
// AdminSetPassword reads the same 8 back; 113 + 8 = 121 stays inside the 176 bytes of a record.
constexpr size_t kPasswordAt = 113;

// ALPHA (R), BRAVO (downgraded to S, a password in its record) and CHARLIE
// (deleted).
void MakeBoard(const std::string& dir) {
  {
    // The block ends ref's life before USER.CTL is read below. Were ref still alive, anything it
    // wrote later could be missing from ctl or land over the patched bytes.
    RefPair ref(dir);
    // The numbers are kilobytes up and down, files up and down, then credit: 100k in 4 files,
    // 1500k in 31 files and 12. BRAVO's call leaves the credit out, and it prints as 0.
    ASSERT_EQ(0, ref.Add(Rec("ALPHA", 'R', 100, 1500, 4, 31, 12)));
    ASSERT_EQ(0, ref.Add(Rec("BRAVO", 'S', 10, 999, 1, 20)));
    ASSERT_EQ(0, ref.Add(Rec("CHARLIE", 'R')));
    ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "CHARLIE"));
  }
  std::string ctl = ReadFile(dir + "/USER.CTL");
  // Record n starts at n * USER_RECORD_SIZE and ALPHA is record 1, so BRAVO, record 2, starts at 2
  // * 176 = 352 and its password at 352 + 113 = 465. Eight bytes replace eight, which keeps the
  // length of the file and the place of the records after it.
  ctl.replace(2 * USER_RECORD_SIZE + kPasswordAt, 8, "SECRETPW");
  WriteFile(dir + "/USER.CTL", ctl);
}

// USER.CTL's bytes with record n changed by `change`.
std::string WithRecord(const std::string& ctl, uint32_t n, void (*change)(USER_RECORD*)) {
  // Only record n's bytes go through unpack, change and pack; the rest is copied as it stands. A
  // test that compares the result with the whole file therefore also catches a stray write to
  // another record. n must name a record inside ctl.
  std::string out = ctl;
  USER_RECORD rec;
  UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + n * USER_RECORD_SIZE, &rec);
  change(&rec);
  uint8_t bytes[USER_RECORD_SIZE];
  PackUserRecord(rec, bytes);
  out.replace(n * USER_RECORD_SIZE, USER_RECORD_SIZE, reinterpret_cast<const char*>(bytes), USER_RECORD_SIZE);
  return out;
}

// For cases in which nothing may be written. The record still goes through unpack and pack, so the
// two must give back the same bytes.
void Unchanged(USER_RECORD*) {}

struct SetCase {
  const char* name;
  std::vector<std::string> args;  // after DIR
  uint32_t record;
  void (*change)(USER_RECORD*);   // what the record must become
  std::string out;                // "@" is DIR
};

class AdminSet : public testing::TestWithParam<SetCase> {};

TEST_P(AdminSet, ChangesTheFieldsGivenAndPrintsThemBeforeAndAfter) {
  const SetCase& c = GetParam();
  ScratchDir d;
  MakeBoard(d.path());
  const std::string ctl = ReadFile(d.File("USER.CTL"));
  const std::string idx = ReadFile(d.File("USER.IDX"));
  std::vector<std::string> args = {"set", d.path()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = Admin(args);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(testing_support::ReplaceAll(c.out, "@", d.path()), r.out);
  EXPECT_TRUE(WithRecord(ctl, c.record, c.change) == ReadFile(d.File("USER.CTL")));
  // None of the options changes a name, so the index has no cause to differ by a single byte.
  EXPECT_TRUE(idx == ReadFile(d.File("USER.IDX")));
}

// A name typed as bravo or BRAVO is found either way, while the output shows the stored spelling.
// The ratio is kilobytes down over kilobytes up: BRAVO's 999 over 10 prints 99.9, and with
// --down-k 0 it prints 0.0. It appears when a kilobyte count is given, and not for file counts
// alone.
const SetCase kSetCases[] = {
    {"undo_a_downgrade", {"bravo", "--level", "R"}, 2, [](USER_RECORD* r) { r->USER_PRIVEL = 'R'; },
     "record      2\n"
     "name        BRAVO\n"
     "before:\n"
     "level       S\n"
     "after:\n"
     "level       R\n"
     "changed record 2 of USER.CTL in @\n"},
    {"every_field",
     {"ALPHA", "--level", "P", "--credit", "65535", "--up-k", "0", "--down-k", "20", "--up-files", "0",
      "--down-files=1"},
     1,
     [](USER_RECORD* r) {
       r->USER_PRIVEL = 'P';
       r->USER_CREDIT = 65535;
       // With 0 uploaded there is nothing to divide by; the expected ratio is then the downloaded
       // figure itself, 20k giving 20.0.
       r->USER_UPLOAD_K = 0;
       r->USER_DNLOAD_K = 20;
       r->USER_UPLOAD_FILES = 0;
       r->USER_DNLOAD_FILES = 1;
     },
     "record      1\n"
     "name        ALPHA\n"
     "before:\n"
     "level       R\n"
     "credit      12\n"
     "uploaded    100k in 4 files\n"
     "downloaded  1500k in 31 files\n"
     "ratio       15.0\n"
     "after:\n"
     "level       P\n"
     "credit      65535\n"
     "uploaded    0k in 0 files\n"
     "downloaded  20k in 1 file\n"
     "ratio       20.0\n"
     "changed record 1 of USER.CTL in @\n"},
    {"files_alone_leave_the_ratio_out", {"ALPHA", "--up-files", "9"}, 1,
     [](USER_RECORD* r) { r->USER_UPLOAD_FILES = 9; },
     "record      1\n"
     "name        ALPHA\n"
     "before:\n"
     "uploaded    100k in 4 files\n"
     "after:\n"
     "uploaded    100k in 9 files\n"
     "changed record 1 of USER.CTL in @\n"},
    {"the_later_of_one_option_wins", {"--credit", "5", "BRAVO", "--credit=7"}, 2,
     [](USER_RECORD* r) { r->USER_CREDIT = 7; },
     "record      2\n"
     "name        BRAVO\n"
     "before:\n"
     "credit      0\n"
     "after:\n"
     "credit      7\n"
     "changed record 2 of USER.CTL in @\n"},
    {"dry_run", {"BRAVO", "--down-k", "0", "--dry-run", "--level", "R"}, 2, Unchanged,
     "record      2\n"
     "name        BRAVO\n"
     "before:\n"
     "level       S\n"
     "downloaded  999k in 20 files\n"
     "ratio       99.9\n"
     "after:\n"
     "level       R\n"
     "downloaded  0k in 20 files\n"
     "ratio       0.0\n"
     "--dry-run: nothing written\n"},
    {"values_it_holds_already", {"BRAVO", "--level", "S", "--up-k", "10"}, 2, Unchanged,
     "record      2\n"
     "name        BRAVO\n"
     "before:\n"
     "level       S\n"
     "uploaded    10k in 1 file\n"
     "ratio       99.9\n"
     "after:\n"
     "level       S\n"
     "uploaded    10k in 1 file\n"
     "ratio       99.9\n"
     "the record holds these values already; nothing written\n"},
};

// The case name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Fields, AdminSet, testing::ValuesIn(kSetCases),
                         [](const testing::TestParamInfo<SetCase>& p) { return std::string(p.param.name); });

TEST(AdminSetPassword, StaysInTheRecordAndOutOfTheOutput) {
  ScratchDir d;
  MakeBoard(d.path());
  const RunResult r = Admin({"set", d.path(), "BRAVO", "--credit", "3"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("SECRETPW"));
  EXPECT_EQ("SECRETPW", ReadFile(d.File("USER.CTL")).substr(2 * USER_RECORD_SIZE + kPasswordAt, 8));
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after DIR
  std::string err;                // after "talmerk-admin: "
};

class AdminSetRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(AdminSetRefusal, SaysWhyExitsOneAndWritesNothing) {
  const RefusalCase& c = GetParam();
  ScratchDir d;
  MakeBoard(d.path());
  const auto before = Snapshot(d.path());
  std::vector<std::string> args = {"set", d.path()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = Admin(args);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: " + c.err + "\n", r.err);
  EXPECT_TRUE(before == Snapshot(d.path()));
}

// The error repeats the name as typed: charlie stays in small letters, and ALPHA with its trailing
// blank gives two blanks before "not found". That blank is not trimmed, and 31 letters are not cut
// to a shorter name; either would let a command reach a user it did not name.
const RefusalCase kRefusalCases[] = {
    {"not_found", {"NOBODY", "--level", "R"}, "NOBODY not found; nothing written"},
    {"a_blank_more", {"ALPHA ", "--level", "R"}, "ALPHA  not found; nothing written"},
    {"deleted", {"charlie", "--level", "R"}, "charlie is deleted; undelete it first; nothing written"},
    {"longer_than_a_name", {std::string(31, 'A'), "--credit", "1"},
     std::string(31, 'A') + " not found; nothing written"},
};

INSTANTIATE_TEST_SUITE_P(Users, AdminSetRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

// Another open of USER.CTL holds the lock over ALPHA's record, as a talmerk
// run or a repair at work on it does.
class AdminSetLock : public testing::Test {
 protected:
  // Runs after the members are built, so fault_ already stands when holder_ is opened through it.
  // The open uses OPEN_DENY_NONE so that CmdSet's own open of USER.CTL is let in and only the
  // record lock stands in its way.
  void SetUp() override {
    MakeBoard(d_.path());
    ctl_ = ReadFile(d_.File("USER.CTL"));
    holder_ = fault_.env.Open(d_.File("USER.CTL"), platform::OPEN_READWRITE | platform::OPEN_DENY_NONE);
    ASSERT_GT(holder_, 0);
    // One record's length at an offset of one record: bytes 176 to 351, ALPHA's and no others.
    ASSERT_EQ(0, fault_.env.LockRegion(holder_, USER_RECORD_SIZE, USER_RECORD_SIZE));
  }
  void TearDown() override {
    if (held_) Release();
    fault_.env.Close(holder_);
  }
  void Release() {
    fault_.env.UnlockRegion(holder_, USER_RECORD_SIZE, USER_RECORD_SIZE);
    held_ = false;
  }
  ScratchDir d_;
  std::string ctl_;
  ScopedFaultEnv fault_;
  int holder_ = 0;
  bool held_ = true;
};

TEST_F(AdminSetLock, WaitsForTheRecordAndChangesItOnceFree) {
  fault_.env.sleep_hook = [this]() {
    // The lock goes free during the third sleep, so the wait ends after three sleeps of 500 ms,
    // 1500 ms on the fake clock.
    if (fault_.env.sleeps.size() == 3) Release();
  };
  const Outcome o = Captured(CmdSet, {d_.path(), "ALPHA", "--level", "S"});
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_EQ(std::vector<int>(3, 500), fault_.env.sleeps);
  EXPECT_TRUE(WithRecord(ctl_, 1, [](USER_RECORD* r) { r->USER_PRIVEL = 'S'; }) == ReadFile(d_.File("USER.CTL")));
}

TEST_F(AdminSetLock, ALockThatNeverComesFreeWritesNothing) {
  const Outcome o = Captured(CmdSet, {d_.path(), "ALPHA", "--level", "S"});
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ("talmerk-admin: ALPHA: the user files are locked by another station; nothing was written\n", o.err);
  // Twenty sleeps of 500 ms: the command gives up after 10 seconds on the fake clock. The holder
  // still has its lock, so the run on BRAVO below also shows that a lock on one record does not
  // stop a change to another.
  EXPECT_EQ(std::vector<int>(20, 500), fault_.env.sleeps);
  EXPECT_TRUE(ctl_ == ReadFile(d_.File("USER.CTL")));
  // Another record is free.
  EXPECT_EQ(0, Captured(CmdSet, {d_.path(), "BRAVO", "--level", "R"}).status);
}

TEST(AdminSetFault, AWriteCutShortIsUndone) {
  ScratchDir d;
  MakeBoard(d.path());
  const std::string ctl = ReadFile(d.File("USER.CTL"));
  ScopedFaultEnv fault;
  // The first write puts 100 of the 176 bytes, the second fails with an
  // I/O error, which is not retried; the old bytes are then written back
  // whole.
  fault.env.short_write_limit = 100;
  fault.env.fail_error = platform::DOS_GENERAL_FAILURE;
  int writes = 0;
  // Reads pass and are not counted, as the || stops before ++writes. Write 1 passes, write 2
  // fails, and from write 3 on they pass again, so that the undo can go through.
  fault.env.transfer_hook = [&writes](int, bool is_write) { return !is_write || ++writes != 2; };
  const Outcome o = Captured(CmdSet, {d.path(), "ALPHA", "--level", "S", "--credit", "1"});
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(std::string("talmerk-admin: ALPHA: cannot write record 1: ") +
                platform::DosErrorText(platform::DOS_GENERAL_FAILURE) + "; the record is as it was\n",
            o.err);
  EXPECT_TRUE(ctl == ReadFile(d.File("USER.CTL")));
}

TEST(AdminSetFault, IsToldOnlyOnceFlushed) {
  ScratchDir d;
  MakeBoard(d.path());
  const std::string ctl = ReadFile(d.File("USER.CTL"));
  {
    ScopedFaultEnv fault;
    const Outcome o = Captured(CmdSet, {d.path(), "ALPHA", "--credit", "1"});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(1, fault.env.syncs);
  }
  // The first run had its own Env, gone by now; this one fails a sync of the second run only.
  ScopedFaultEnv fault;
  fault.env.fail_syncs = 1;
  fault.env.fail_error = platform::DOS_GENERAL_FAILURE;
  const Outcome o = Captured(CmdSet, {d.path(), "ALPHA", "--credit", "2"});
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(std::string("talmerk-admin: ALPHA: cannot flush USER.CTL: ") +
                platform::DosErrorText(platform::DOS_GENERAL_FAILURE) + "; the record is as it was\n",
            o.err);
  // The record must hold credit 1, from the first run: neither the 12 it began with nor the 2
  // whose flush failed. An undo to the wrong state would show here.
  EXPECT_TRUE(WithRecord(ctl, 1, [](USER_RECORD* r) { r->USER_CREDIT = 1; }) == ReadFile(d.File("USER.CTL")));
}

}  // namespace
}  // namespace admin_test
