// The file-system calls of the index swaps, counted through the Env and at
// the host table, and held to swap_call_budget.txt beside this file: a
// rebuild, and an import of one line whose add grows the index, on a small
// board of the in-memory Env, each run as a fresh process runs it. A swap costs the same calls at any size (the index goes in whole
// reads and writes), so a change that adds a call to it shows here, not
// only in bench/rebuild.sh.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "store/zelb3.h"
#include "tests/support/admin_command.h"
#include "tests/support/call_budget.h"
#include "tests/support/counting_env.h"
#include "tests/support/counting_host.h"
#include "tests/support/run_state.h"
#include "tools/admin/admin.h"

namespace {

using platform::MemEnv;
using testing_support::CountingEnv;
using testing_support::Quietly;

constexpr char kBudget[] = TALMERK_SOURCE_DIR "/tests/reliability/swap_call_budget.txt";
constexpr char kBoard[] = "/srv/bbs";

// Import lines for callers first..last.
std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "CALLER" + std::to_string(i) + " SMITH\tR\t" + std::to_string(i) + "\t0\t0\t0\t0\n";
  return text;
}

// The Env calls of a run and the host calls under them: the DOS layer of a
// fresh process over the board's disk.
class Counted {
 public:
  explicit Counted(MemEnv* mem) : host_(mem->disk()), station_(mem->AnotherStation(&host_)), env_(station_.get()) {}
  platform::Env* env() { return &env_; }
  void ExpectWithinBudget(const std::string& run) const {
    testing_support::ExpectWithinCallBudget(kBudget, run, env_.counts());
    testing_support::ExpectWithinCallBudget(kBudget, "host-" + run, host_.counts());
  }

 private:
  testing_support::CountingHost host_;
  std::unique_ptr<platform::Env> station_;
  CountingEnv env_;
};

class SwapCallBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetRunState();
    mem_.MakeDir(kBoard);
    platform::SetCurrent(&mem_);
    ASSERT_EQ(Quietly(CmdCreate, Args{kBoard}), EXIT_DONE);
  }
  void TearDown() override { platform::SetCurrent(nullptr); }

  // Imports the lines (through the in-memory Env, uncounted).
  void Import(const std::string& lines) {
    mem_.PutFile("/srv/users.tsv", lines);
    std::string out;
    ASSERT_EQ(Quietly(CmdImport, Args{kBoard, "/srv/users.tsv"}, &out), EXIT_DONE) << out;
  }
  size_t Slots() { return mem_.ReadFile("/srv/bbs/USER.IDX").size() / IDX_RECORD_SIZE - 1; }

  MemEnv mem_;
};

TEST_F(SwapCallBudget, ARebuild) {
  Import(Lines(1, 40));
  ASSERT_EQ(Quietly(CmdDelete, Args{kBoard, "CALLER7 SMITH"}), EXIT_DONE);
  Import(Lines(41, 41));  // takes the deleted place over: a slot to drop
  const std::string before = mem_.ReadFile("/srv/bbs/USER.IDX");
  Counted counted(&mem_);
  platform::SetCurrent(counted.env());
  std::string out;
  EXPECT_EQ(Quietly(CmdRebuild, Args{kBoard}, &out), EXIT_DONE) << out;
  platform::SetCurrent(&mem_);
  // Only a rebuild that did its work counts.
  EXPECT_EQ(before, mem_.ReadFile("/srv/bbs/USER.BAK"));
  EXPECT_NE(before, mem_.ReadFile("/srv/bbs/USER.IDX"));
  counted.ExpectWithinBudget("rebuild");
}

TEST_F(SwapCallBudget, AnImportWhoseAddGrowsTheIndex) {
  const uint32_t grows_past = (static_cast<uint32_t>(PRIME[0]) * 3) >> 2;
  Import(Lines(1, static_cast<int>(grows_past)));
  ASSERT_EQ(static_cast<size_t>(PRIME[0]), Slots());
  mem_.PutFile("/srv/one.tsv", Lines(static_cast<int>(grows_past) + 1, static_cast<int>(grows_past) + 1));
  Counted counted(&mem_);
  platform::SetCurrent(counted.env());
  std::string out;
  EXPECT_EQ(Quietly(CmdImport, Args{kBoard, "/srv/one.tsv"}, &out), EXIT_DONE) << out;
  platform::SetCurrent(&mem_);
  EXPECT_EQ(static_cast<size_t>(PRIME[1]), Slots());
  counted.ExpectWithinBudget("growth");
}

}  // namespace
