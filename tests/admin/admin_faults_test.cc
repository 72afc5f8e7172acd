// talmerk-admin's commands run in this process on the fault-injecting Env:
// a lock that another station never lets go of (on the fake clock), a
// temporary index that cannot be made, a terminal for the progress line,
// and the number of reads check and report take.

#include <cstdio>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::Captured;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScopedFaultEnv;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// A pair of ALPHA (live) and BRAVO (deleted).
void MakePair(const std::string& dir) {
  RefPair ref(dir);
  ASSERT_EQ(0, ref.Add(Rec("ALPHA", 'R')));
  ASSERT_EQ(0, ref.Add(Rec("BRAVO", 'R')));
  ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "BRAVO"));
}

const char kLocked[] = "the user files are locked by another station; nothing was written";

struct LockedCase {
  const char* name;
  int (*command)(const Args&);
  std::vector<std::string> args;  // after DIR; "@" is the import file
  std::string err;                // after "talmerk-admin: "; "@" is DIR, "#" the import file
};

class AdminLocked : public testing::TestWithParam<LockedCase> {};

TEST_P(AdminLocked, SaysSoAndWritesNothing) {
  const LockedCase& c = GetParam();
  ScratchDir d, input;
  MakePair(d.path());
  WriteFile(input.File("users.tsv"), "CHARLIE\tR\nDELTA\tR\n");
  Args args = {d.path()};
  for (const std::string& a : c.args) args.push_back(a == "@" ? input.File("users.tsv") : a);
  const auto before = Snapshot(d.path());
  ScopedFaultEnv fault;
  fault.env.fail_locks = -1;  // every lock refused, as under another station's claim
  const Outcome o = Captured(c.command, args);
  EXPECT_EQ(1, o.status);
  std::string err = c.err;
  if (err.find('@') != std::string::npos) err.replace(err.find('@'), 1, d.path());
  if (err.find('#') != std::string::npos) err.replace(err.find('#'), 1, input.File("users.tsv"));
  EXPECT_EQ("talmerk-admin: " + err + "\n", o.err);
  EXPECT_TRUE(before == Snapshot(d.path()));
  EXPECT_FALSE(fault.env.sleeps.empty());  // it waited, on the fake clock
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AdminLocked,
    testing::Values(LockedCase{"add", CmdAdd, {"CHARLIE", "--level", "R"}, kLocked},
                    LockedCase{"delete", CmdDelete, {"ALPHA"}, kLocked},
                    LockedCase{"set", CmdSet, {"ALPHA", "--level", "S"}, std::string("ALPHA: ") + kLocked},
                    LockedCase{"undelete", CmdUndelete, {"BRAVO"}, kLocked},
                    LockedCase{"import", CmdImport, {"@"},
                               std::string(kLocked) +
                                   ": 1 line read, 1 of them not added (the last, line 1); the rest of # was not read"},
                    LockedCase{"rebuild", CmdRebuild, {},
                               "USER.IDX in @ not rebuilt: " + std::string(kLocked) +
                                   "; the old index is still the index"}),
    [](const testing::TestParamInfo<LockedCase>& p) { return std::string(p.param.name); });

// A share whose file system refuses the lock call itself (no locks there):
// the change is refused at once, told as what it is, not as another
// station's lock after ten seconds.
TEST(AdminNoLocks, AChangeIsRefusedAtOnceWithTheReason) {
  const struct {
    const char* name;
    int (*command)(const Args&);
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"add", CmdAdd, {"CHARLIE", "--level", "R"},
       "talmerk-admin: CHARLIE: cannot lock the user files: No locks available; nothing added\n"},
      {"delete", CmdDelete, {"ALPHA"}, "talmerk-admin: cannot lock the user files: No locks available\n"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    MakePair(d.path());
    Args args = {d.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto before = Snapshot(d.path());
    ScopedFaultEnv fault;
    fault.env.fail_locks = -1;
    fault.env.fail_error = platform::DOS_SHARING_BUFFER_EXCEEDED;
    const Outcome o = Captured(c.command, args);
    EXPECT_EQ(1, o.status) << c.name;
    EXPECT_EQ(c.err, o.err) << c.name;
    EXPECT_TRUE(before == Snapshot(d.path())) << c.name;
    EXPECT_TRUE(fault.env.sleeps.empty()) << c.name;
  }
}

TEST(AdminRebuildFault, NoTemporaryIndexNoSwap) {
  ScratchDir d;
  MakePair(d.path());
  const std::string idx = ReadFile(d.File("USER.IDX"));
  ScopedFaultEnv fault;
  fault.env.fail_creates = -1;
  fault.env.fail_error = platform::DOS_ACCESS_DENIED;
  const Outcome o = Captured(CmdRebuild, {d.path()});
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  const std::string line = "talmerk-admin: USER.IDX in " + d.path() +
                           " not rebuilt: cannot create USER.NDX: Permission denied; the old index is still the index\n";
  ASSERT_GE(o.err.size(), line.size());
  EXPECT_EQ(line, o.err.substr(o.err.size() - line.size()));  // after the store's own console message
  EXPECT_TRUE(idx == ReadFile(d.File("USER.IDX")));
}

// A rebuild beside a station that holds USER.IDX open where that refuses a
// rename over it: it waits as a transfer waits; once the holder lets go the
// new index goes in, and if it never does the old one stays, sound, and the
// message says why.
TEST(AdminRebuildFault, RenameOverTheHeldIndexWaitsThenTellsIt) {
  const struct {
    const char* name;
    int refusals;
    int status;
    std::string out, err;  // "@DIR@" for the directory
  } cases[] = {
      {"HolderLetsGo", 20, 0, "rebuilt USER.IDX in @DIR@; the old index is USER.BAK\n", ""},
      {"HolderNeverLetsGo", -1, 1, "",
       "talmerk-admin: USER.IDX in @DIR@ not rebuilt: cannot rename USER.NDX to USER.IDX: Permission denied (another "
       "station holds it open); the old index is still the index\n"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    MakePair(d.path());
    const std::string idx = ReadFile(d.File("USER.IDX"));
    ScopedFaultEnv fault;
    fault.env.fail_renames = c.refusals;
    fault.env.fail_error = platform::DOS_ACCESS_DENIED;
    const Outcome o = Captured(CmdRebuild, {d.path()});
    EXPECT_EQ(c.status, o.status) << c.name;
    EXPECT_EQ(testing_support::ReplaceAll(c.out, "@DIR@", d.path()), o.out) << c.name;
    EXPECT_EQ(testing_support::ReplaceAll(c.err, "@DIR@", d.path()), o.err) << c.name;
    EXPECT_EQ(fault.env.sleeps, std::vector<int>(20, 500)) << c.name;
    EXPECT_FALSE(testing_support::FileExists(d.File("USER.NDX"))) << c.name;
    if (c.status != 0) {
      EXPECT_TRUE(idx == ReadFile(d.File("USER.IDX"))) << c.name;
    }
    const Outcome check = Captured(CmdCheck, {d.path()});
    EXPECT_EQ(0, check.status) << c.name << check.out;
    EXPECT_EQ(0, Captured(CmdShow, {d.path(), "ALPHA"}).status) << c.name;
  }
}

// An SMB client's rename over a file another open of the same machine
// holds: refused, the client then removes the target, which goes only when
// that open lets go; until then the name is still listed but cannot be
// opened, renamed over or linked to. `holder_renames` renames are refused
// before it lets go (-1 never).
class TakenIndexEnv : public testing_support::FaultEnv {
 public:
  int holder_renames = -1;
  int Rename(const std::string& from, const std::string& to) override {
    if (!IsIndex(to) || holder_renames == 0) return FaultEnv::Rename(from, to);
    if (!removed_) removed_ = EnvWrapper::Remove(to) == 0;
    if (holder_renames > 0) --holder_renames;
    taken_ = true;
    return -1;
  }
  int LinkOrCopy(const std::string& from, const std::string& to) override {
    if (IsIndex(to) && holder_renames != 0) {
      taken_ = true;
      return -1;
    }
    return FaultEnv::LinkOrCopy(from, to);
  }
  int FactsOf(const std::string& path, platform::FileFacts* facts, int wanted) override {
    if ((wanted & platform::FACTS_ENTRY) == 0 || !IsIndex(path) || !removed_ || holder_renames == 0) {
      return FaultEnv::FactsOf(path, facts, wanted);
    }
    *facts = platform::FileFacts();
    facts->kind = platform::FILE_REGULAR;
    return 0;
  }
  int LastError() override {
    const bool taken = taken_;
    taken_ = false;
    return taken ? platform::DOS_ACCESS_DENIED : FaultEnv::LastError();
  }

 private:
  static bool IsIndex(const std::string& path) { return path.size() >= 8 && path.substr(path.size() - 8) == "USER.IDX"; }
  bool removed_ = false;
  bool taken_ = false;
};

// A rebuild where the client takes the held index away at the refused
// rename: once the holder lets go within the waits the new index goes in;
// if it never does, the new index stays as USER.NDX, the old one is
// USER.BAK, and the message says so, never that the old index is still
// the index.
TEST(AdminRebuildFault, AnIndexTheShareTakesAwayLeavesTheNewOneAsNdxAndSaysSo) {
  const struct {
    const char* name;
    int holder_renames;
    int status;
    std::string out, err;  // "@DIR@" for the directory
  } cases[] = {
      {"HolderLetsGo", 5, 0, "rebuilt USER.IDX in @DIR@; the old index is USER.BAK\n", ""},
      {"HolderNeverLetsGo", -1, 1, "",
       "talmerk-admin: USER.IDX in @DIR@ not rebuilt: cannot rename USER.NDX to USER.IDX: Permission denied (another "
       "station holds it open); USER.IDX was taken away meanwhile, and goes once that open lets go: the new index is "
       "USER.NDX, the old one USER.BAK; rename USER.NDX to USER.IDX then\n"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    MakePair(d.path());
    const std::string idx = ReadFile(d.File("USER.IDX"));
    TakenIndexEnv env;
    env.holder_renames = c.holder_renames;
    platform::SetCurrent(&env);
    const Outcome o = Captured(CmdRebuild, {d.path()});
    platform::SetCurrent(nullptr);
    EXPECT_EQ(c.status, o.status) << c.name;
    EXPECT_EQ(testing_support::ReplaceAll(c.out, "@DIR@", d.path()), o.out) << c.name;
    EXPECT_EQ(testing_support::ReplaceAll(c.err, "@DIR@", d.path()), o.err) << c.name;
    EXPECT_TRUE(idx == ReadFile(d.File("USER.BAK"))) << c.name;
    if (c.status != 0) {
      // As the operator is told: the new index put in place makes a sound pair.
      EXPECT_FALSE(testing_support::FileExists(d.File("USER.IDX"))) << c.name;
      ASSERT_EQ(0, std::rename(d.File("USER.NDX").c_str(), d.File("USER.IDX").c_str())) << c.name;
    }
    const Outcome check = Captured(CmdCheck, {d.path()});
    EXPECT_EQ(0, check.status) << c.name << check.out;
    EXPECT_EQ(0, Captured(CmdShow, {d.path(), "ALPHA"}).status) << c.name;
  }
}

// An import whose growth meets a share that takes the held index away: the
// records and the new index that names them stay on the disk, and the
// message says to put USER.NDX in place, which then holds every user the
// import read; it never claims that none was added while the pair has no
// index left.
TEST(AdminImportFault, AnIndexTheShareTakesAwayLeavesTheGrownOneAsNdxWithTheUsers) {
  ScratchDir d, input;
  ASSERT_EQ(0, Captured(CmdCreate, {d.path()}).status);
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "USER " + std::to_string(i) + "\tR\n";
  WriteFile(input.File("users.tsv"), text);
  TakenIndexEnv env;
  platform::SetCurrent(&env);
  const Outcome o = Captured(CmdImport, {d.path(), input.File("users.tsv")});
  platform::SetCurrent(nullptr);
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(
      "talmerk-admin: USER.IDX could not grow: cannot rename USER.NDX to USER.IDX: Permission denied (another station "
      "holds it open); USER.IDX was taken away meanwhile, and goes once that open lets go: the new index is USER.NDX, "
      "the old one USER.BAK; rename USER.NDX to USER.IDX then; the 400 users are in USER.CTL and USER.NDX, added "
      "once it is renamed\n",
      o.err);
  EXPECT_FALSE(testing_support::FileExists(d.File("USER.IDX")));
  ASSERT_EQ(0, std::rename(d.File("USER.NDX").c_str(), d.File("USER.IDX").c_str()));
  const Outcome check = Captured(CmdCheck, {d.path()});
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_EQ("sound: 400 records, 2017 slots\n", check.out);
  EXPECT_EQ(0, Captured(CmdShow, {d.path(), "USER 400"}).status);
}

// Standard error as a terminal: the progress line and the messages share it.
class TerminalEnv : public testing_support::FaultEnv {
 public:
  bool ConsoleIsTerminal() override { return true; }
  void ConsoleWrite(const std::string& text) override { std::fputs(text.c_str(), stderr); }
};

TEST(AdminImportProgress, EndsItsLineBeforeAnyMessage) {
  ScratchDir d, input;
  MakePair(d.path());
  std::string text;
  for (int i = 1; i <= 300; ++i) text += (i == 260 ? std::string("ALPHA") : "USER " + std::to_string(i)) + "\tR\n";
  WriteFile(input.File("users.tsv"), text);
  TerminalEnv env;
  platform::SetCurrent(&env);
  const Outcome o = Captured(CmdImport, {d.path(), input.File("users.tsv")});
  platform::SetCurrent(nullptr);
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("added 299 users, 1 bad line\n", o.out);
  EXPECT_EQ("\rtalmerk-admin: line 256, 84% of the file\n"
            "talmerk-admin: " + input.File("users.tsv") + " line 260: a live user of that name exists\n"
            "\rtalmerk-admin: line 300, 100% of the file\n",
            o.err);
}

TEST(AdminReads, CheckAndReportReadEachFileInLargeReads) {
  ScratchDir d;
  {
    RefPair ref(d.path());
    for (int i = 0; i < 400; ++i) ASSERT_EQ(0, ref.Add(Rec("USER " + std::to_string(i), 'R')));
  }
  ScopedFaultEnv fault;
  EXPECT_EQ(EXIT_DONE, Captured(CmdCheck, {d.path()}).status);
  EXPECT_LE(fault.env.reads, 4);  // 70 kB and 12 kB
  fault.env.reads = 0;
  EXPECT_EQ(EXIT_DONE, Captured(CmdReport, {d.path(), "/rR1,10", "/fRS"}).status);
  EXPECT_LE(fault.env.reads, 2);
}

}  // namespace
}  // namespace admin_test
