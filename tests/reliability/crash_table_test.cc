// Crashes on purpose. A child process runs one operation on real files in
// a scratch directory over a CrashEnv, which ends it with _exit at the Nth
// call that changes the disk (before the call, or halfway through a
// write). For every N from 1 to the number of such calls, the parent then
// runs `repair` and `check`: the pair must be sound, and every record the
// operation had finished adding must be there, once.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "policy/user_update.h"
#include "state/host_state.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/crash_env.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::CrashEnv;
using testing_support::CrashRun;
using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::RunCrashing;
using testing_support::ScratchDir;
using testing_support::WriteFile;

std::string Name(int n) { return "USER " + std::to_string(n); }

USER_RECORD Rec(const std::string& name, uint16_t up_k = 0) {
  USER_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name.c_str());
  rec.USER_PRIVEL = 'R';
  rec.USER_UPLOAD_K = up_k;
  return rec;
}

int16_t Keyed(struct ZELB* block, uint16_t code, const std::string& name) {
  ZelbSetKey(block, name.c_str());
  return ZELB(code, block);
}

// The bytes of a pair.
struct Pair {
  std::string ctl, idx;
};

// A pair of `users` live users, the listed ones then deleted, and
// `takeover` added last (it takes over a deleted record's place), made in
// this process with the store's own calls.
Pair MakePair(int users, const std::vector<int>& deleted, const std::string& takeover = "") {
  ScratchDir dir;
  struct ZELB* block = NewUserBlock(dir.path());
  EXPECT_EQ(ZELB(ZELB_CODE_CREATE, block), 0);
  for (int n = 1; n <= users; ++n) EXPECT_EQ(AddUser(block, Rec(Name(n), static_cast<uint16_t>(n)), Name(n)), "");
  for (int n : deleted) EXPECT_EQ(Keyed(block, ZELB_CODE_DELETE, Name(n)), 0);
  if (!takeover.empty()) {
    EXPECT_EQ(AddUser(block, Rec(takeover), takeover), "");
  }
  CloseUserPair(block);
  return {ReadFile(dir.File("USER.CTL")), ReadFile(dir.File("USER.IDX"))};
}

// The live and the deleted records of each name in a USER.CTL image.
struct Census {
  std::map<std::string, int> live, deleted;
  std::map<std::string, USER_RECORD> record;  // the live one
};

Census Count(const std::string& ctl) {
  Census census;
  for (size_t off = USER_RECORD_SIZE; off + USER_RECORD_SIZE <= ctl.size(); off += USER_RECORD_SIZE) {
    USER_RECORD rec;
    UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + off, &rec);
    const std::string name = RecordName(rec);
    if (rec.USER_DELETED == 0) {
      ++census.live[name];
      census.record[name] = rec;
    } else {
      ++census.deleted[name];
    }
  }
  return census;
}

// What an operation must leave, whatever moment it was killed at.
struct Expect {
  std::vector<std::string> kept_live;      // live before, live after
  std::vector<std::string> live_or_deleted;  // one record, in either state
};

struct Operation {
  const char* name;
  Pair (*fixture)();
  void (*run)(const std::string& dir, const std::function<void(const std::string&)>& note);
  Expect (*expect)();
};

// --- The operations ------------------------------------------------------------

void AddNames(const std::string& dir, const std::vector<std::string>& names,
              const std::function<void(const std::string&)>& note) {
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return;
  for (const std::string& name : names) {
    if (AddUser(block, Rec(name, 7), name).empty()) note(name);
  }
  CloseUserPair(block);
}

void RunCode(const std::string& dir, uint16_t code, const std::string& name) {
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return;
  if (code == ZELB_CODE_REORG) {
    ZELB(code, block);
  } else {
    Keyed(block, code, name);
  }
  CloseUserPair(block);
}

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) names.push_back(Name(n));
  return names;
}

// Users 1 to `users` stay live, but those in `either` (one record, live or
// deleted) and those in `gone` (deleted, so an add may take their place).
Expect AllLive(int users, const std::vector<int>& either = {}, const std::vector<int>& gone = {}) {
  Expect e;
  for (int n = 1; n <= users; ++n) {
    bool in_either = false, in_gone = false;
    for (int b : either) in_either = in_either || b == n;
    for (int b : gone) in_gone = in_gone || b == n;
    if (in_gone) continue;
    if (in_either) {
      e.live_or_deleted.push_back(Name(n));
    } else {
      e.kept_live.push_back(Name(n));
    }
  }
  return e;
}

// One line of the batch load, as FIND_USER runs it for RATIO.BBS.
void BatchLine(const std::string& dir) {
  reliability_support::PrepareBatchLine(dir, Name(3), 4321, 8765);
  FIND_USER();
}

const Operation kOperations[] = {
    {"AddAppends", [] { return MakePair(20, {}); },
     [](const std::string& dir, const std::function<void(const std::string&)>& note) {
       AddNames(dir, {"NEW CALLER 1", "NEW CALLER 2"}, note);
     },
     [] { return AllLive(20); }},
    {"AddTakesOverDeletedPlaces", [] { return MakePair(20, {7, 9}); },
     [](const std::string& dir, const std::function<void(const std::string&)>& note) {
       AddNames(dir, {Name(7), "NEWCOMER"}, note);  // its own deleted place, then another's
     },
     [] { return AllLive(20, {7}, {9}); }},
    {"AddGrowsTheIndex", [] { return MakePair(377, {}); },
     [](const std::string& dir, const std::function<void(const std::string&)>& note) {
       AddNames(dir, Names(378, 379), note);
     },
     [] { return AllLive(377); }},
    {"Delete", [] { return MakePair(20, {}); },
     [](const std::string& dir, const std::function<void(const std::string&)>&) {
       RunCode(dir, ZELB_CODE_DELETE, Name(3));
     },
     [] { return AllLive(20, {3}); }},
    {"Undelete", [] { return MakePair(20, {7}); },
     [](const std::string& dir, const std::function<void(const std::string&)>&) {
       RunCode(dir, ZELB_CODE_UNDELETE, Name(7));
     },
     [] { return AllLive(20, {7}); }},
    {"Rebuild", [] { return MakePair(20, {7, 9}, "NEWCOMER"); },
     [](const std::string& dir, const std::function<void(const std::string&)>&) {
       RunCode(dir, ZELB_CODE_REORG, "");
     },
     [] {
       Expect e = AllLive(20, {7}, {9});
       e.kept_live.push_back("NEWCOMER");
       return e;
     }},
    {"BatchLoadLine", [] { return MakePair(20, {}); },
     [](const std::string& dir, const std::function<void(const std::string&)>&) { BatchLine(dir); },
     [] { return AllLive(20); }},
};

class ReliabilityCrashTable : public testing::TestWithParam<Operation> {};

// The pair a crash left must come back sound through repair, with every
// record there that it must hold.
void ExpectRepaired(const std::string& dir, const Expect& expect, const std::vector<std::string>& finished,
                    const std::string& trace) {
  std::string out;
  ASSERT_EQ(Quietly(CmdRepair, Args{dir}, &out), EXIT_DONE) << trace << "\n" << out;
  std::string checked;
  ASSERT_EQ(Quietly(CmdCheck, Args{dir}, &checked), EXIT_DONE) << trace << "\nrepair:\n" << out << "check:\n" << checked;
  const Census census = Count(ReadFile(dir + "/USER.CTL"));
  for (const std::string& name : expect.kept_live) {
    EXPECT_EQ(census.live.count(name) ? census.live.at(name) : 0, 1) << trace << " " << name << "\n" << out;
  }
  for (const std::string& name : expect.live_or_deleted) {
    const int live = census.live.count(name) ? census.live.at(name) : 0;
    const int deleted = census.deleted.count(name) ? census.deleted.at(name) : 0;
    EXPECT_LE(live, 1) << trace << " " << name;
    EXPECT_GE(live + deleted, 1) << trace << " " << name << "\n" << out;
  }
  for (const std::string& name : finished) {
    EXPECT_EQ(census.live.count(name) ? census.live.at(name) : 0, 1) << trace << " finished " << name << "\n" << out;
  }
  // No name is live twice.
  for (const auto& [name, live] : census.live) EXPECT_LE(live, 1) << trace << " " << name;
}

TEST_P(ReliabilityCrashTable, EveryCrashPointIsRepairedWithoutALoss) {
  const Operation& op = GetParam();
  const Pair pair = op.fixture();
  const Expect expect = op.expect();
  auto prepared = [&](const ScratchDir& dir) {
    WriteFile(dir.File("USER.CTL"), pair.ctl);
    WriteFile(dir.File("USER.IDX"), pair.idx);
  };

  // Once to the end: the number of changes, and a pair sound without repair.
  long changes = 0;
  {
    ScratchDir dir;
    prepared(dir);
    const CrashRun whole = RunCrashing(0, false, [&](CrashEnv*, const auto& note) { op.run(dir.path(), note); });
    ASSERT_EQ(whole.status, 0);
    changes = whole.changes;
    ASSERT_GT(changes, 0);
    std::string out;
    EXPECT_EQ(Quietly(CmdCheck, Args{dir.path()}, &out), EXIT_DONE) << out;
    EXPECT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_DONE);
    EXPECT_EQ(out, "sound: nothing to repair\n");
    // talmerk's own runs write records in place; they never make, rename
    // or remove a file, so they never grow the index.
    if (std::string(op.name) == "BatchLoadLine") {
      EXPECT_EQ(whole.by_kind, (std::map<std::string, long>{{"write", whole.changes}}));
    }
  }
  for (int tear = 0; tear <= 1; ++tear) {
    for (long n = 1; n <= changes; ++n) {
      const std::string trace = std::string(op.name) + " crash at " + std::to_string(n) + (tear ? " (torn)" : "");
      ScratchDir dir;
      prepared(dir);
      const CrashRun run = RunCrashing(n, tear != 0, [&](CrashEnv*, const auto& note) { op.run(dir.path(), note); });
      ASSERT_TRUE(run.crashed) << trace << " status " << run.status;
      ExpectRepaired(dir.path(), expect, run.notes, trace);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, ReliabilityCrashTable, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
