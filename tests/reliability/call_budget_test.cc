// The file-system calls of a logoff and a logon run on the board as
// docs/setting-up.md sets it up (the board's directory "bbs" in lower case,
// its files in capitals, ZQPATH 'C:\BBS' through TALMERK_DRIVE_C), counted through the
// Env on the in-memory board, and below the POSIX Env (the looks at the disk
// that resolving DOS paths costs) on a board on disk, and held to
// call_budget.txt beside this file. On a share each call is
// a round trip to the server, so a change that adds some must say so by
// raising the budget, and one that saves some should lower it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "platform/posix_env.h"
#include "tests/support/admin_command.h"
#include "tests/support/call_budget.h"
#include "tests/support/child_report.h"
#include "tests/support/counting_env.h"
#include "tests/support/counting_host.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using platform::MemEnv;
using testing_support::CountingEnv;
using testing_support::Quietly;

constexpr char kBudget[] = TALMERK_SOURCE_DIR "/tests/reliability/call_budget.txt";

void MakeReadmeBoard(MemEnv* mem) {
  mem->MakeDir("/srv/bbs/node1");
  mem->SetDrive('C', "/srv");
  mem->SetEnvVar("ZQPATH", "C:\\BBS");
  mem->PutFile("/srv/bbs/ZQ.CNF", "HF 14\nOF 15\nWF 2\nLR C:\\BBS\nLO C:\\BBS\n");
  mem->PutFile("/srv/bbs/ZQUSER.BBS", "R JOHN SMITH 0 9600 NONE\n");
  mem->PutFile("/srv/bbs/CALLS.BBS", "41\n");
  platform::SetCurrent(mem);
  EXPECT_EQ(Quietly(CmdCreate, Args{"/srv/bbs"}), EXIT_DONE);
  EXPECT_EQ(Quietly(CmdAdd, Args{"/srv/bbs", "JOHN SMITH", "--level", "R", "--up-k", "100", "--down-k", "1500"}),
            EXIT_DONE);
  EXPECT_EQ(Quietly(CmdAdd, Args{"/srv/bbs", "MARY JONES", "--level", "R", "--up-k", "10", "--down-k", "999"}),
            EXIT_DONE);
  platform::SetCurrent(nullptr);
  mem->SetCurrentDir("/srv/bbs/node1");
}

// Runs talmerk with args in a child: make_env (in the child) gives the Env
// the run uses, report (at the child's exit) the text handed back.
std::string RunInChild(std::vector<std::string> args, std::function<platform::Env*()> make_env,
                       std::function<std::string()> report) {
  const testing_support::ChildReport child = testing_support::RunReportingChild([&](int fd) {
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    static std::function<std::string()> told = report;
    static FILE* out = fdopen(fd, "w");
    platform::Env* env = make_env();
    std::atexit([] {
      std::fputs(told().c_str(), out);
      std::fflush(out);
      _exit(0);
    });
    platform::SetCurrent(env);
    testing_support::RunProgram(args);
  });
  const int status = child.wait_status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
  return child.text;
}

// What a run counted, and whether it did its work.
struct Counted {
  std::map<std::string, long> counts;
  bool record_changed = false;
  bool logged = false;
  bool calls_advanced = false;
};

Counted ReadCounted(const std::string& text) {
  Counted counted;
  std::istringstream lines(text);
  std::string name;
  long count;
  while (lines >> name >> count) {
    if (name == "=changed") counted.record_changed = count != 0;
    else if (name == "=logged") counted.logged = count != 0;
    else if (name == "=calls") counted.calls_advanced = count != 0;
    else counted.counts[name] = count;
  }
  return counted;
}

std::string CountsText(const std::map<std::string, long>& counts) {
  std::string out;
  for (const auto& c : counts) out += c.first + " " + std::to_string(c.second) + "\n";
  return out;
}

// The guide's board with its user file full: 32,117 users, a user in
// every slot of the largest index, and the caller not among them.
void MakeFullBoard(MemEnv* mem) {
  MakeReadmeBoard(mem);
  std::string lines;
  for (int i = 1; i <= 32115; ++i) lines += "CALLER " + std::to_string(i) + "\tR\t1\t2\n";
  mem->PutFile("/srv/users.tsv", lines);
  platform::SetCurrent(mem);
  EXPECT_EQ(Quietly(CmdImport, Args{"/srv/bbs", "/srv/users.tsv"}), EXIT_DONE);
  platform::SetCurrent(nullptr);
  EXPECT_EQ(32118u * 6, mem->ReadFile("/srv/bbs/USER.IDX").size());
  mem->PutFile("/srv/bbs/ZQUSER.BBS", "R NEW CALLER 0 9600 NONE\n");
}

// The Env calls of a run on the guide's board in memory (or on the board
// make_board gives), counted from the first call of the run to its exit.
Counted CountRun(std::vector<std::string> args, void (*make_board)(MemEnv*) = MakeReadmeBoard) {
  static MemEnv* mem = nullptr;
  static CountingEnv* counting = nullptr;
  static std::string ctl_before;
  static void (*make)(MemEnv*) = nullptr;
  make = make_board;
  return ReadCounted(RunInChild(
      std::move(args),
      [] {
        mem = new MemEnv;
        make(mem);
        ctl_before = mem->ReadFile("/srv/bbs/USER.CTL");
        counting = new CountingEnv(mem);
        return static_cast<platform::Env*>(counting);
      },
      [] {
        return CountsText(counting->counts()) + "=changed " +
               std::to_string(mem->ReadFile("/srv/bbs/USER.CTL") != ctl_before) + "\n=logged " +
               std::to_string(!mem->ReadFile("/srv/bbs/TALMERK.LOG").empty()) + "\n=calls " +
               std::to_string(mem->ReadFile("/srv/bbs/CALLS.BBS") == "42") + "\n";
      }));
}

// The host calls of the same run that reach the file system, counted at the
// host table under the DOS layer of a fresh process on the in-memory board.
Counted CountHostRun(std::vector<std::string> args) {
  static MemEnv* mem = nullptr;
  static testing_support::CountingHost* counting = nullptr;
  static std::string ctl_before;
  return ReadCounted(RunInChild(
      std::move(args),
      [] {
        mem = new MemEnv;
        MakeReadmeBoard(mem);
        ctl_before = mem->ReadFile("/srv/bbs/USER.CTL");
        counting = new testing_support::CountingHost(mem->disk());
        return mem->AnotherStation(counting).release();
      },
      [] {
        return CountsText(counting->counts()) + "=changed " +
               std::to_string(mem->ReadFile("/srv/bbs/USER.CTL") != ctl_before) + "\n=logged " +
               std::to_string(!mem->ReadFile("/srv/bbs/TALMERK.LOG").empty()) + "\n=calls " +
               std::to_string(mem->ReadFile("/srv/bbs/CALLS.BBS") == "42") + "\n";
      }));
}

// The looks at the disk that resolving DOS paths costs (each a round trip
// on a share), counted below the POSIX Env: those at the drive's directory
// and below it, where a board's share is mounted. The directories above
// it (the scratch root's, as deep as TMPDIR makes it) are the machine's own.
class CountingLookup : public platform::PathLookup {
 public:
  explicit CountingLookup(const std::string& drive) : drive_(drive) {}
  bool Exists(const std::string& host) const override {
    Count("Exists", host);
    return platform::SystemLookup()->Exists(host);
  }
  bool List(const std::string& dir, std::vector<std::string>* names) const override {
    Count("List", dir);
    return platform::SystemLookup()->List(dir, names);
  }
  bool ListStamped(const std::string& dir, std::vector<std::string>* names,
                   platform::DirStamp* stamp) const override {
    Count("List", dir);
    return platform::SystemLookup()->ListStamped(dir, names, stamp);
  }
  bool Stamp(const std::string& dir, platform::DirStamp* stamp) const override {
    Count("Stamp", dir);
    return platform::SystemLookup()->Stamp(dir, stamp);
  }
  mutable std::map<std::string, long> counts;

 private:
  void Count(const char* call, const std::string& path) const {
    if (path == drive_ || path.compare(0, drive_.size() + 1, drive_ + "/") == 0) ++counts[call];
  }
  std::string drive_;
};

// The guide's board on disk, under dir (the drive C).
void MakeReadmeBoardOnDisk(const std::string& dir) {
  testing_support::MakeDir(dir + "/bbs");
  testing_support::MakeDir(dir + "/bbs/node1");
  testing_support::WriteFile(dir + "/bbs/ZQ.CNF", "HF 14\nOF 15\nWF 2\nLR C:\\BBS\nLO C:\\BBS\n");
  testing_support::WriteFile(dir + "/bbs/ZQUSER.BBS", "R JOHN SMITH 0 9600 NONE\n");
  testing_support::WriteFile(dir + "/bbs/CALLS.BBS", "41\n");
  const std::string bbs = dir + "/bbs";
  EXPECT_EQ(Quietly(CmdCreate, Args{bbs}), EXIT_DONE);
  EXPECT_EQ(Quietly(CmdAdd, Args{bbs, "JOHN SMITH", "--level", "R", "--up-k", "100", "--down-k", "1500"}), EXIT_DONE);
  EXPECT_EQ(Quietly(CmdAdd, Args{bbs, "MARY JONES", "--level", "R", "--up-k", "10", "--down-k", "999"}), EXIT_DONE);
}

// The resolver's looks of a run on the guide's board on disk.
Counted CountDiskLookups(std::vector<std::string> args) {
  testing_support::ScratchDir dir;
  MakeReadmeBoardOnDisk(dir.path());
  const std::string ctl_before = testing_support::ReadFile(dir.File("bbs/USER.CTL"));
  static CountingLookup* lookup = nullptr;
  static std::string drive;
  drive = dir.path();
  Counted counted = ReadCounted(RunInChild(
      std::move(args),
      [] {
        setenv("TALMERK_DRIVE_C", drive.c_str(), 1);
        setenv("ZQPATH", "C:\\BBS", 1);
        if (chdir((drive + "/bbs/node1").c_str()) != 0) _exit(3);
        lookup = new CountingLookup(drive);
        return platform::NewPosixEnv(lookup);
      },
      [] { return CountsText(lookup->counts); }));
  counted.record_changed = testing_support::ReadFile(dir.File("bbs/USER.CTL")) != ctl_before;
  counted.logged = !testing_support::ReadFile(dir.File("bbs/TALMERK.LOG")).empty();
  counted.calls_advanced = testing_support::ReadFile(dir.File("bbs/CALLS.BBS")) == "42";
  return counted;
}

void ExpectWithinBudget(const std::string& run, const std::map<std::string, long>& counts) {
  testing_support::ExpectWithinCallBudget(kBudget, run, counts);
}

TEST(CallBudget, ALogoffThatDowngradesTheCaller) {
  const Counted counted = CountRun({"talmerk", "/rR1,10", "/fRS"});
  // Only a run that did its work counts: the record written, the change
  // logged.
  EXPECT_TRUE(counted.record_changed);
  EXPECT_TRUE(counted.logged);
  ExpectWithinBudget("F-downgrade", counted.counts);
}

TEST(CallBudget, ALogonThatShowsTheCallersFigures) {
  const Counted counted = CountRun({"talmerk", "/rR1,10", "/rP5,10", "/d"});
  EXPECT_FALSE(counted.record_changed);
  EXPECT_TRUE(counted.calls_advanced);
  ExpectWithinBudget("D", counted.counts);
}

// A caller not in a full index probes all 32,117 slots: in pieces past
// the first few, not one read a slot.
TEST(CallBudget, ALogoffOfACallerNotInAFullUserFile) {
  const Counted counted = CountRun({"talmerk", "/rR1,10", "/fRS"}, MakeFullBoard);
  EXPECT_FALSE(counted.record_changed);
  ExpectWithinBudget("F-absent", counted.counts);
  long total = 0;
  for (const auto& c : counted.counts) total += c.second;
  EXPECT_LE(total, 100);
}

// The same runs at the host table: every call that reaches the file system.
TEST(CallBudget, TheHostCallsOfALogoffAndALogon) {
  const Counted logoff = CountHostRun({"talmerk", "/rR1,10", "/fRS"});
  EXPECT_TRUE(logoff.record_changed);
  EXPECT_TRUE(logoff.logged);
  ExpectWithinBudget("host-F-downgrade", logoff.counts);
  const Counted logon = CountHostRun({"talmerk", "/rR1,10", "/rP5,10", "/d"});
  EXPECT_FALSE(logon.record_changed);
  EXPECT_TRUE(logon.calls_advanced);
  ExpectWithinBudget("host-D", logon.counts);
}

// On disk the same runs look at the board's directories: the drive's
// directory is looked at once for its spelling and listed once (BBS is
// "bbs" there), bbs is looked at once for how it treats case, and listed
// only when a name is missing from it (the log, made by the first logoff).
// Every open is its own look.
TEST(CallBudget, TheLooksAtTheDiskOfALogoffAndALogon) {
  const Counted logoff = CountDiskLookups({"talmerk", "/rR1,10", "/fRS"});
  EXPECT_TRUE(logoff.record_changed);
  EXPECT_TRUE(logoff.logged);
  ExpectWithinBudget("disk-F-downgrade", logoff.counts);
  const Counted logon = CountDiskLookups({"talmerk", "/rR1,10", "/rP5,10", "/d"});
  EXPECT_TRUE(logon.calls_advanced);
  ExpectWithinBudget("disk-D", logon.counts);
}

}  // namespace
