// The commands that read the pair whole read it within the store's limits
// and as one state: a file longer than the store can address is named and
// never loaded (nor copied), a claim that never comes free is told as the
// pair in use with nothing reported, and a reader beside a writer stopped
// at any of its disk changes describes the pair before or after it, or
// says it is in use, never damage that is not there.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/crash_env.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::CrashEnv;
using testing_support::Outcome;
using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::ScopedFaultEnv;
using testing_support::ScratchDir;
using testing_support::WriteFile;

constexpr off_t kTwoGiB = off_t{2} << 30;
constexpr long kPeakKb = 64 * 1024;

// What a command may not change: every name of the directory with its
// length and modification time (a sparse file is never read whole here).
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    EXPECT_EQ(0, lstat(entry.path().c_str(), &st));
    files[entry.path().filename().string()] = std::to_string(st.st_size) + " " +
                                               std::to_string(st.st_mtim.tv_sec) + "." +
                                               std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

TEST(AdminPairReads, AFileLongerThanTheStoreCanAddressIsNamedAndNeverRead) {
  const struct {
    const char* file;
    const char* kind;
  } files[] = {{"USER.CTL", "too_many_records"}, {"USER.IDX", "index_too_long"}};
  for (const auto& f : files) {
    ScratchDir d;
    testing_support::MakeBoard(d.path());
    ASSERT_EQ(0, truncate(d.File(f.file).c_str(), kTwoGiB));
    const std::string line = std::string(f.file) + " is 2147483648 bytes, more than a user file can hold";
    const std::string refused = "talmerk-admin: " + line + "\n";
    const std::string other = ReadFile(d.File(std::string(f.file) == "USER.CTL" ? "USER.IDX" : "USER.CTL"));
    const auto before = Listing(d.path());
    const struct {
      std::vector<std::string> args;
      std::string out, err;
    } cases[] = {
        {{"check"}, line + "\n1 problem found; talmerk-admin repair cannot mend: " + f.kind + "\n", ""},
        {{"check", "--json"},
         std::string("{\"problems\": 1, \"items\": [\n{\"kind\": \"") + f.kind +
             "\", \"slot\": null, \"record\": null, \"name\": null, \"text\": \"" + line + "\"}\n], \"warnings\": []}\n",
         ""},
        {{"repair"}, "", refused},
        {{"repair", "--dry-run"}, "", refused},
        {{"list"}, "", refused},
        {{"report"}, "", refused},
        {{"export"}, "", refused},
        {{"show", "@", "ALPHA"}, "", refused},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = {c.args[0], d.path()};
      for (size_t i = 1; i < c.args.size(); ++i) {
        if (c.args[i] != "@") args.push_back(c.args[i]);
      }
      const RunResult r = Admin(args);
      const std::string what = std::string(f.file) + " " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
      EXPECT_EQ(1, r.status) << what;
      EXPECT_EQ(c.out, r.out) << what;
      EXPECT_EQ(c.err, r.err) << what;
      EXPECT_LT(r.max_rss_kb, kPeakKb) << what;
      EXPECT_TRUE(before == Listing(d.path())) << what;
    }
    EXPECT_EQ(other, ReadFile(d.File(std::string(f.file) == "USER.CTL" ? "USER.IDX" : "USER.CTL"))) << f.file;
  }
}

// The claim on the pair never comes free, whether every lock is refused
// or another open holds it: each reading command says the pair is in use,
// after the store's waits on the fake clock, and reports nothing. (show
// reads one record by the store's keyed read, which waits for no claim.)
TEST(AdminPairReads, AClaimThatNeverComesFreeIsToldAsInUse) {
  ScratchDir d;
  testing_support::MakeBoard(d.path());
  const std::string in_use = "talmerk-admin: cannot read the user files in " + d.path() + ": in use by another station\n";
  const struct {
    const char* name;
    int (*command)(const Args&);
    Args more;
    std::string err;
  } commands[] = {
      {"check", CmdCheck, {}, in_use},
      {"check --json", CmdCheck, {"--json"}, in_use},
      {"list", CmdList, {}, in_use},
      {"report", CmdReport, {}, in_use},
      {"export", CmdExport, {}, in_use},
      {"repair --dry-run", CmdRepair, {"--dry-run"},
       "talmerk-admin: the user files in " + d.path() +
           " are in use by another station; nothing written; stop the host and the other nodes, then run repair "
           "again\n"},
  };
  const auto before = Snapshot(d.path());
  for (const bool another_open : {false, true}) {
    for (const auto& c : commands) {
      ScopedFaultEnv fault;
      int holder = -1;
      if (another_open) {
        holder = platform::Posix()->Open(d.File("USER.CTL"), platform::OPEN_READWRITE | platform::OPEN_DENY_NONE);
        ASSERT_GT(holder, 0);
        ASSERT_EQ(0, platform::Posix()->LockRegion(holder, 0, USER_RECORD_SIZE));
      } else {
        fault.env.fail_locks = -1;
      }
      Args args = {d.path()};
      args.insert(args.end(), c.more.begin(), c.more.end());
      const Outcome o = testing_support::Captured(c.command, args);
      EXPECT_EQ(1, o.status) << c.name << another_open;
      EXPECT_EQ("", o.out) << c.name << another_open;
      EXPECT_EQ(c.err, o.err) << c.name << another_open;
      EXPECT_FALSE(fault.env.sleeps.empty()) << c.name << another_open;
      if (holder > 0) {
        platform::Posix()->UnlockRegion(holder, 0, USER_RECORD_SIZE);
        platform::Posix()->Close(holder);
      }
    }
  }
  EXPECT_TRUE(before == Snapshot(d.path()));
}

// --- Beside a writer stopped at each of its disk changes ----------------------

std::string Callers(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "CALLER" + std::to_string(i) + " SMITH\tR\t" + std::to_string(i) + "\t0\t0\t0\t0\n";
  return text;
}

// A pair's bytes, put back into an emptied directory before each run.
struct Board {
  std::string ctl, idx;
  void PutInto(const std::string& dir) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
    WriteFile(dir + "/USER.CTL", ctl);
    WriteFile(dir + "/USER.IDX", idx);
  }
};

// What the two readers say of the pair in dir, on the fake clock.
struct Readings {
  Outcome check, dry_run;
};
Readings Read(const std::string& dir) {
  ScopedFaultEnv fault;
  return Readings{testing_support::Captured(CmdCheck, Args{dir}),
                  testing_support::Captured(CmdRepair, Args{dir, "--dry-run"})};
}

bool Same(const Outcome& a, const Outcome& b) { return a.status == b.status && a.out == b.out && a.err == b.err; }

TEST(AdminPairReads, ReadersBesideAWriterStoppedAtEachChangeSeeOneState) {
  ScratchDir d, files;
  // 376 users: three more grow the index from 503 slots.
  WriteFile(files.File("board.tsv"), Callers(1, 376));
  WriteFile(files.File("more.tsv"), Callers(377, 379));
  ASSERT_EQ(Quietly(CmdCreate, Args{d.path()}), EXIT_DONE);
  ASSERT_EQ(Quietly(CmdImport, Args{d.path(), files.File("board.tsv")}), EXIT_DONE);
  ASSERT_EQ(Quietly(CmdDelete, Args{d.path(), "CALLER7 SMITH"}), EXIT_DONE);
  const Board board{ReadFile(d.File("USER.CTL")), ReadFile(d.File("USER.IDX"))};
  Board damaged = board;
  testing_support::Put16(&damaged.idx, 2, 9);  // a header count that repair mends

  const struct {
    const char* name;
    const Board* board;
    int (*command)(const Args&);
    Args args;
  } writers[] = {
      {"add", &board, CmdAdd, {d.path(), "NEW CALLER"}},
      {"import growing the index", &board, CmdImport, {d.path(), files.File("more.tsv")}},
      {"rebuild", &board, CmdRebuild, {d.path()}},
      {"repair", &damaged, CmdRepair, {d.path()}},
  };
  const std::string in_use = "talmerk-admin: cannot read the user files in " + d.path() + ": in use by another station\n";
  const std::string repair_in_use = "talmerk-admin: the user files in " + d.path() +
                                    " are in use by another station; nothing written; stop the host and the other "
                                    "nodes, then run repair again\n";
  for (const auto& w : writers) {
    auto op = [&](CrashEnv*, const std::function<void(const std::string&)>&) { Quietly(w.command, w.args); };
    w.board->PutInto(d.path());
    const Readings before = Read(d.path());
    const testing_support::CrashRun whole = testing_support::RunCrashing(0, false, op);
    ASSERT_EQ(0, whole.status) << w.name;
    const Readings after = Read(d.path());
    ASSERT_GT(whole.changes, 0) << w.name;
    for (long n = 1; n <= whole.changes; ++n) {
      w.board->PutInto(d.path());
      Readings during;
      int status = -1;
      ASSERT_TRUE(testing_support::RunPausing(n, op, [&] { during = Read(d.path()); }, &status)) << w.name << n;
      EXPECT_EQ(0, status) << w.name << " " << n;
      const Outcome check_in_use{1, "", in_use}, dry_in_use{1, "", repair_in_use};
      EXPECT_TRUE(Same(during.check, before.check) || Same(during.check, after.check) ||
                  Same(during.check, check_in_use))
          << w.name << " at change " << n << ":\n" << during.check.out << during.check.err;
      EXPECT_TRUE(Same(during.dry_run, before.dry_run) || Same(during.dry_run, after.dry_run) ||
                  Same(during.dry_run, dry_in_use))
          << w.name << " at change " << n << ":\n" << during.dry_run.out << during.dry_run.err;
    }
  }
}

}  // namespace
}  // namespace admin_test
