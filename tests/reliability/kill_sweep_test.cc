// The kill sweep behind the figures of docs/reliability.md.
//
// 1. Crash points: a 500-user import (the tool's own add, one line after
//    another, across the growth from 503 to 2017 slots) is ended by the
//    CrashEnv at its Nth disk change, for N from 1 to the number of them,
//    before the call and halfway through it.
// 2. Real kills: `talmerk-admin import` of 5,000 users (growths 503 -> 2017
//    -> 4127 -> 8123) and `talmerk /S` over them, killed with SIGKILL at
//    random moments.
// After each: does `check` call the pair damaged, does `repair` make it
// sound, and is any record lost that the import had said it added.
//
// By default the sweep takes every 32nd crash point and a few kills, to
// stay quick; TALMERK_KILL_SWEEP=full runs all of them and prints the
// figures.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/admin_command.h"
#include "tests/support/crash_env.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::CrashRun;
using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::RunCrashing;
using testing_support::ScratchDir;
using testing_support::WriteFile;

bool FullSweep() {
  const char* v = std::getenv("TALMERK_KILL_SWEEP");
  return v != nullptr && std::string(v) == "full";
}

struct Figures {
  long kills = 0, damaged = 0, repaired = 0, lost = 0;
  void Print(const char* what) const {
    std::printf("%s: %ld kills, %ld pairs check called damaged, %ld of them made sound by repair, %ld records lost\n",
                what, kills, damaged, repaired, lost);
  }
};

std::map<std::string, int> LiveNames(const std::string& ctl) {
  std::map<std::string, int> live;
  for (size_t off = USER_RECORD_SIZE; off + USER_RECORD_SIZE <= ctl.size(); off += USER_RECORD_SIZE) {
    USER_RECORD rec;
    UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + off, &rec);
    if (rec.USER_DELETED == 0) ++live[RecordName(rec)];
  }
  return live;
}

// Checks, repairs and counts one pair a kill left; `added` are the names
// the import had finished.
void Judge(const std::string& dir, const std::vector<std::string>& added, Figures* f) {
  ++f->kills;
  const bool damaged = Quietly(CmdCheck, Args{dir}) != EXIT_DONE;
  f->damaged += damaged;
  const bool sound = Quietly(CmdRepair, Args{dir}) == EXIT_DONE && Quietly(CmdCheck, Args{dir}) == EXIT_DONE;
  if (damaged && sound) ++f->repaired;
  EXPECT_TRUE(sound) << dir;
  const std::map<std::string, int> live = LiveNames(ReadFile(dir + "/USER.CTL"));
  for (const std::string& name : added) {
    auto it = live.find(name);
    if (it == live.end() || it->second != 1) ++f->lost;
  }
}

std::string Caller(int n) { return "CALLER " + std::to_string(n); }

TEST(ReliabilityKillSweep, CrashPointsOfAnImport) {
  constexpr int kUsers = 500;
  ScratchDir empty;
  ASSERT_EQ(Quietly(CmdCreate, Args{empty.path()}), EXIT_DONE);
  const std::string ctl = ReadFile(empty.File("USER.CTL")), idx = ReadFile(empty.File("USER.IDX"));
  auto import = [](const std::string& dir) {
    return [dir](testing_support::CrashEnv*, const std::function<void(const std::string&)>& note) {
      struct ZELB* block = OpenUserPair(dir);
      if (block == nullptr) return;
      for (int n = 1; n <= kUsers; ++n) {
        USER_RECORD rec;
        std::memset(&rec, 0, sizeof rec);
        SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, Caller(n).c_str());
        if (AddUser(block, rec, Caller(n)).empty()) note(Caller(n));
      }
      CloseUserPair(block);
    };
  };
  long changes = 0;
  {
    ScratchDir dir;
    WriteFile(dir.File("USER.CTL"), ctl);
    WriteFile(dir.File("USER.IDX"), idx);
    const CrashRun whole = RunCrashing(0, false, import(dir.path()));
    ASSERT_EQ(whole.status, 0);
    changes = whole.changes;
    std::printf("a %d-user import makes %ld disk changes\n", kUsers, changes);
  }
  const long stride = FullSweep() ? 1 : 32;
  Figures f;
  for (int tear = 0; tear <= 1; ++tear) {
    for (long n = 1; n <= changes; n += stride) {
      ScratchDir dir;
      WriteFile(dir.File("USER.CTL"), ctl);
      WriteFile(dir.File("USER.IDX"), idx);
      const CrashRun run = RunCrashing(n, tear != 0, import(dir.path()));
      ASSERT_TRUE(run.crashed) << n;
      Judge(dir.path(), run.notes, &f);
    }
  }
  f.Print("crash points of a 500-user import");
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.repaired, f.damaged);
}

// The same for talmerk-admin import, whose adds go to the disk together at
// its end: 12 lines across the growth from 503 to 2017 slots, and 320
// lines across two (an index of 100 slots, 100 -> 503 -> 2017). Every disk
// change of the import is a crash point, whole and torn; the users in the
// pair before it must stay, and once the import has printed its count every
// line it added must be there once.
TEST(ReliabilityKillSweep, CrashPointsOfABatchImport) {
  const struct {
    const char* name;
    int before;             // users in the pair first
    int idx_slots;          // of the index they are imported into
    int lines;              // then imported in one batch
  } cases[] = {{"across a growth", 375, 503, 12}, {"across two growths", 70, 100, 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    ASSERT_EQ(Quietly(CmdCreate, Args{board.path()}), EXIT_DONE);
    WriteFile(board.File("USER.IDX"), std::string((c.idx_slots + 1) * IDX_RECORD_SIZE, '\0'));
    std::string first, more;
    std::vector<std::string> present, imported;
    for (int n = 1; n <= c.before; ++n) {
      first += Caller(n) + "\tR\t1\t9\n";
      present.push_back(Caller(n));
    }
    for (int n = 1; n <= c.lines; ++n) {
      more += "NEW " + Caller(n) + "\tS\t1\t9\n";
      imported.push_back("NEW " + Caller(n));
    }
    WriteFile(board.File("first.txt"), first);
    ASSERT_EQ(Quietly(CmdImport, Args{board.path(), board.File("first.txt")}), EXIT_DONE);
    const std::string ctl = ReadFile(board.File("USER.CTL")), idx = ReadFile(board.File("USER.IDX"));
    const std::string counted = "added " + std::to_string(c.lines) + " users, 0 bad lines";
    auto import = [&](const std::string& dir) {
      return [dir, counted, imported](testing_support::CrashEnv*, const std::function<void(const std::string&)>& note) {
        std::string out;
        Quietly(CmdImport, Args{dir, dir + "/more.txt"}, &out);
        if (out.find(counted) == std::string::npos) return;
        for (const std::string& name : imported) note(name);
      };
    };
    auto fresh = [&](const ScratchDir& dir) {
      WriteFile(dir.File("USER.CTL"), ctl);
      WriteFile(dir.File("USER.IDX"), idx);
      WriteFile(dir.File("more.txt"), more);
    };
    long changes = 0;
    {
      ScratchDir dir;
      fresh(dir);
      const CrashRun whole = RunCrashing(0, false, import(dir.path()));
      ASSERT_EQ(whole.status, 0);
      ASSERT_EQ(whole.notes.size(), imported.size());
      EXPECT_EQ(ReadFile(dir.File("USER.IDX")).size(), 2018u * IDX_RECORD_SIZE);
      changes = whole.changes;
    }
    Figures f;
    for (int tear = 0; tear <= 1; ++tear) {
      for (long n = 1; n <= changes; ++n) {
        ScratchDir dir;
        fresh(dir);
        const CrashRun run = RunCrashing(n, tear != 0, import(dir.path()));
        ASSERT_TRUE(run.crashed) << n;
        std::vector<std::string> kept = present;
        kept.insert(kept.end(), run.notes.begin(), run.notes.end());
        Judge(dir.path(), kept, &f);
      }
    }
    f.Print((std::string("crash points of a batch import ") + c.name).c_str());
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(f.repaired, f.damaged);
  }
}

// --- Real kills --------------------------------------------------------------

pid_t Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& cwd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void SleepUs(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

long NowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

// Runs the command to its end: how long it took.
long Duration(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& cwd) {
  const long start = NowUs();
  const pid_t pid = Start(argv, env, cwd);
  int status = 0;
  waitpid(pid, &status, 0);
  return NowUs() - start;
}

// Kills the command after `us` microseconds; true when it was still running.
bool KillAfter(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& cwd, long us) {
  const pid_t pid = Start(argv, env, cwd);
  SleepUs(us);
  const bool running = kill(pid, SIGKILL) == 0;
  int status = 0;
  waitpid(pid, &status, 0);
  return running && WIFSIGNALED(status);
}

// A repair killed at any of its disk changes, then run again: the copies
// of the pair as the first repair found it, once made whole, are never
// written over, and the pair as it was is always whole in a copy (the
// first repair's, or the second's where the first changed nothing yet).
// The second repair's last line names copies that hold the pair as it
// found it.
TEST(ReliabilityKillSweep, CrashPointsOfARepairKeepThePairAsItWas) {
  ScratchDir made;
  ASSERT_EQ(Quietly(CmdCreate, Args{made.path()}), EXIT_DONE);
  {
    struct ZELB* block = OpenUserPair(made.path());
    ASSERT_NE(block, nullptr);
    for (int n = 1; n <= 40; ++n) {
      USER_RECORD rec;
      std::memset(&rec, 0, sizeof rec);
      SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, Caller(n).c_str());
      ASSERT_TRUE(AddUser(block, rec, Caller(n)).empty()) << n;
    }
    CloseUserPair(block);
  }
  // A partial last record and an index of no whole slots: repair copies
  // three files, cuts USER.CTL and writes a new index.
  const std::string ctl = ReadFile(made.File("USER.CTL")) + std::string(50, 'p');
  const std::string idx = ReadFile(made.File("USER.IDX")) + "xy";
  auto repair = [](const std::string& dir) {
    return [dir](testing_support::CrashEnv*, const std::function<void(const std::string&)>&) {
      Quietly(CmdRepair, Args{dir});
    };
  };
  long changes = 0;
  {
    ScratchDir dir;
    WriteFile(dir.File("USER.CTL"), ctl);
    WriteFile(dir.File("USER.IDX"), idx);
    const CrashRun whole = RunCrashing(0, false, repair(dir.path()));
    ASSERT_EQ(whole.status, 0);
    changes = whole.changes;
  }
  long kills = 0, numbered = 0, lost = 0;
  for (int tear = 0; tear <= 1; ++tear) {
    for (long n = 1; n <= changes; ++n) {
      const std::string at = std::to_string(n) + (tear ? " torn" : "");
      ScratchDir dir;
      WriteFile(dir.File("USER.CTL"), ctl);
      WriteFile(dir.File("USER.IDX"), idx);
      const CrashRun run = RunCrashing(n, tear != 0, repair(dir.path()));
      ASSERT_TRUE(run.crashed) << at;
      ++kills;
      const bool first_copied = ReadFile(dir.File("USER.CTL.OLD")) == ctl && ReadFile(dir.File("USER.IDX.OLD")) == idx;
      const std::string found_ctl = ReadFile(dir.File("USER.CTL")), found_idx = ReadFile(dir.File("USER.IDX"));
      std::string out;
      ASSERT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_DONE) << at << "\n" << out;
      EXPECT_EQ(Quietly(CmdCheck, Args{dir.path()}), EXIT_DONE) << at;
      if (first_copied) {
        EXPECT_EQ(ReadFile(dir.File("USER.CTL.OLD")), ctl) << at;
        EXPECT_EQ(ReadFile(dir.File("USER.IDX.OLD")), idx) << at;
      }
      // The copies the second repair names hold the pair as it found it.
      const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
      const std::string kept = "the pair as this repair found it is in ";
      if (last.find(kept) != std::string::npos) {
        const size_t from = last.find(kept) + kept.size();
        const size_t and_at = last.find(" and ", from);
        const size_t end = last.find_first_of(",\n", and_at);
        const std::string ctl_copy = last.substr(from, and_at - from);
        const std::string idx_copy = last.substr(and_at + 5, end - and_at - 5);
        EXPECT_EQ(ReadFile(dir.File(ctl_copy)), found_ctl) << at << ": " << last;
        EXPECT_EQ(ReadFile(dir.File(idx_copy)), found_idx) << at << ": " << last;
        numbered += ctl_copy != "USER.CTL.OLD";
      }
      bool whole = false;
      for (const std::string suffix : {"", ".2", ".3"}) {
        whole = whole ||
                (ReadFile(dir.File("USER.CTL.OLD" + suffix)) == ctl && ReadFile(dir.File("USER.IDX.OLD" + suffix)) == idx);
      }
      lost += !whole;
      EXPECT_TRUE(whole) << at << ": no copy holds the pair as it was\n" << out;
    }
  }
  std::printf("%ld kills of a repair; %ld second repairs numbered their copies; %ld lost the pair as it was\n", kills,
              numbered, lost);
}

TEST(ReliabilityKillSweep, RandomKillsOfImportAndBatchLoad) {
  const int users = FullSweep() ? 5000 : 800;
  const int kills = FullSweep() ? 200 : 4;
  std::string lines, ratio;
  for (int n = 1; n <= users; ++n) {
    lines += Caller(n) + "\tR\t1\t" + std::to_string(n % 9000) + "\n";
    ratio += Caller(n) + "|" + std::to_string(n % 500) + "|" + std::to_string(n % 700) + "\n";
  }
  std::mt19937 random(13);
  Figures import_figures, batch_figures;
  ScratchDir timing;
  ASSERT_EQ(Quietly(CmdCreate, Args{timing.path()}), EXIT_DONE);
  WriteFile(timing.File("in.txt"), lines);
  const long import_us = Duration({TALMERK_ADMIN_BIN, "import", timing.path(), timing.File("in.txt")}, {}, "");
  WriteFile(timing.File("ZQ.CNF"), "LR \nLO \n");
  WriteFile(timing.File("RATIO.BBS"), ratio);
  const std::map<std::string, std::string> zq = {{"ZQPATH", timing.path() + "/"}};
  const long batch_us = Duration({TALMERK_BIN, "/S"}, zq, timing.path());
  const std::string full_ctl = ReadFile(timing.File("USER.CTL")), full_idx = ReadFile(timing.File("USER.IDX"));
  for (int k = 0; k < kills; ++k) {
    {
      ScratchDir dir;
      ASSERT_EQ(Quietly(CmdCreate, Args{dir.path()}), EXIT_DONE);
      WriteFile(dir.File("in.txt"), lines);
      const long at = static_cast<long>(random() % static_cast<unsigned>(import_us + 1));
      KillAfter({TALMERK_ADMIN_BIN, "import", dir.path(), dir.File("in.txt")}, {}, "", at);
      // What was added is not known from outside; the records must at
      // least all stay, and be there once each after the import again.
      const std::map<std::string, int> before = LiveNames(ReadFile(dir.File("USER.CTL")));
      std::vector<std::string> present;
      for (const auto& [name, count] : before) present.push_back(name);
      Judge(dir.path(), present, &import_figures);
      Quietly(CmdImport, Args{dir.path(), dir.File("in.txt")});
      const std::map<std::string, int> after = LiveNames(ReadFile(dir.File("USER.CTL")));
      EXPECT_EQ(after.size(), static_cast<size_t>(users));
      for (const auto& [name, count] : after) EXPECT_EQ(count, 1) << name;
    }
    {
      ScratchDir dir;
      WriteFile(dir.File("USER.CTL"), full_ctl);
      WriteFile(dir.File("USER.IDX"), full_idx);
      WriteFile(dir.File("ZQ.CNF"), "LR \nLO \n");
      WriteFile(dir.File("RATIO.BBS"), ratio);
      const long at = static_cast<long>(random() % static_cast<unsigned>(batch_us + 1));
      KillAfter({TALMERK_BIN, "/S"}, {{"ZQPATH", dir.path() + "/"}}, dir.path(), at);
      std::vector<std::string> everyone;
      for (int n = 1; n <= users; ++n) everyone.push_back(Caller(n));
      Judge(dir.path(), everyone, &batch_figures);
    }
  }
  import_figures.Print(("random kills of a " + std::to_string(users) + "-user import").c_str());
  batch_figures.Print(("random kills of talmerk /S over " + std::to_string(users) + " users").c_str());
  EXPECT_EQ(import_figures.lost + batch_figures.lost, 0);
  EXPECT_EQ(import_figures.repaired, import_figures.damaged);
  EXPECT_EQ(batch_figures.damaged, 0);
}

}  // namespace
