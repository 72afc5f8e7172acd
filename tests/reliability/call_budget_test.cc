// The file-system calls of a logoff and a logon run on the board as the
// README sets it up (the board's directory "bbs" in lower case, its files
// in capitals, ZQPATH 'C:\BBS' through TALMERK_DRIVE_C), counted through the
// Env and held to call_budget.txt beside this file. On a share each call is
// a round trip to the server, so a change that adds some must say so by
// raising the budget, and one that saves some should lower it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "run/run_sequence.h"
#include "tests/support/admin_command.h"
#include "tests/support/counting_env.h"
#include "tests/support/run_state.h"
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

// What a run in a child counted, and whether it did its work.
struct Counted {
  std::map<std::string, long> counts;
  bool record_changed = false;
  bool logged = false;
  bool calls_advanced = false;
};

// Runs talmerk with args in a child on the README's board, counted from
// the first call of the run to its exit.
Counted CountRun(std::vector<std::string> args) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    static MemEnv* mem = new MemEnv;
    MakeReadmeBoard(mem);
    static const std::string ctl_before = mem->ReadFile("/srv/bbs/USER.CTL");
    static CountingEnv* counting = new CountingEnv(mem);
    static FILE* report = fdopen(fds[1], "w");
    platform::SetCurrent(counting);
    std::atexit([] {
      for (const auto& c : counting->counts()) std::fprintf(report, "%s %ld\n", c.first.c_str(), c.second);
      std::fprintf(report, "=changed %d\n=logged %d\n=calls %d\n", mem->ReadFile("/srv/bbs/USER.CTL") != ctl_before,
                   !mem->ReadFile("/srv/bbs/TALMERK.LOG").empty(), mem->ReadFile("/srv/bbs/CALLS.BBS") == "42");
      std::fflush(report);
      _exit(0);
    });
    testing_support::ResetRunState();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    MAIN(static_cast<int>(args.size()), argv.data());
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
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

// The budget of each run: "RUN CALL COUNT" lines, "#" for a comment.
std::map<std::string, std::map<std::string, long>> ReadBudget() {
  std::map<std::string, std::map<std::string, long>> budget;
  std::ifstream in(kBudget);
  EXPECT_TRUE(in.good()) << kBudget;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string run, call;
    long count = 0;
    if (words >> run >> call >> count) budget[run][call] = count;
  }
  return budget;
}

std::string Listed(const std::string& run, const std::map<std::string, long>& counts) {
  std::string out;
  for (const auto& c : counts) out += run + " " + c.first + " " + std::to_string(c.second) + "\n";
  return out;
}

void ExpectWithinBudget(const std::string& run, const Counted& counted) {
  const std::map<std::string, long> budget = ReadBudget()[run];
  ASSERT_FALSE(budget.empty()) << "no budget for " << run << " in " << kBudget;
  bool within = true;
  for (const auto& c : counted.counts) {
    auto b = budget.find(c.first);
    if (b == budget.end() || c.second > b->second) within = false;
  }
  EXPECT_TRUE(within) << run << " makes more calls than its budget; what it makes now:\n"
                      << Listed(run, counted.counts);
}

TEST(CallBudget, ALogoffThatDowngradesTheCaller) {
  const Counted counted = CountRun({"talmerk", "/rR1,10", "/fRS"});
  // Only a run that did its work counts: the record written, the change
  // logged.
  EXPECT_TRUE(counted.record_changed);
  EXPECT_TRUE(counted.logged);
  ExpectWithinBudget("F-downgrade", counted);
}

TEST(CallBudget, ALogonThatShowsTheCallersFigures) {
  const Counted counted = CountRun({"talmerk", "/rR1,10", "/rP5,10", "/d"});
  EXPECT_FALSE(counted.record_changed);
  EXPECT_TRUE(counted.calls_advanced);
  ExpectWithinBudget("D", counted);
}

}  // namespace
