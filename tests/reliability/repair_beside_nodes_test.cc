// A repair (or a rebuild) beside running nodes, on real files: a node's
// /F, /C or /S either writes before the repair takes its lock, and its
// change is still there after the repair, or it is refused with its
// message and writes nothing; the repair never undoes a node's change.
//
// The repair runs in this process; at its first create (its copy
// USER.CTL.OLD, made after it has read the pair and decided, before it
// writes a record) a node runs in a child process on the fake clock, so
// its record lock's retries take no time. The caller's record is given a
// wrong USER_HASH_CODE, so the repair rewrites that very record.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

constexpr int kPrivelAt = 134;
constexpr int kCreditAt = 62;
constexpr int kUploadKAt = 142;
constexpr int kDownloadKAt = 146;
constexpr int kHashAt = 154;

// Runs `at_create` once, just before the first file the wrapped command
// creates.
class FirstCreateEnv : public platform::EnvWrapper {
 public:
  explicit FirstCreateEnv(std::function<void()> at_create)
      : EnvWrapper(platform::Posix()), at_create_(std::move(at_create)) {}
  int CreateNew(const std::string& p) override {
    Fire();
    return EnvWrapper::CreateNew(p);
  }
  int Open(const std::string& p, int mode) override {
    if (platform::OpenIsExclusive(mode)) Fire();
    return EnvWrapper::Open(p, mode);
  }
  bool fired() const { return at_create_ == nullptr; }

 private:
  void Fire() {
    if (at_create_ == nullptr) return;
    std::function<void()> f = std::move(at_create_);
    at_create_ = nullptr;
    f();
  }
  std::function<void()> at_create_;
};

struct NodeRun {
  int status = -1;
  std::string out;
};

// Runs talmerk with these arguments in a child process on the board, over
// a fault Env with its fake clock.
NodeRun RunNode(const std::string& board, const std::vector<std::string>& args) {
  ScratchDir out_dir;
  const std::string out_file = out_dir.File("out");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    if (chdir(board.c_str()) != 0) _exit(127);
    auto* env = new testing_support::FaultEnv;
    env->env_vars["ZQPATH"] = board + "/";
    platform::SetCurrent(env);
    std::vector<std::string> words = {"talmerk"};
    words.insert(words.end(), args.begin(), args.end());
    testing_support::RunProgram(words);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  NodeRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out_file);
  return r;
}

struct NodeCase {
  const char* name;
  std::vector<std::string> args;
  // The whole output when the node wrote, and when its lock never came.
  const char* wrote;
  int wrote_status;
  const char* refused;
  int refused_status;
  // What the node's change sets in JOHN SMITH's record.
  std::function<void(std::string* record)> change;
};

// @ stands for the user file's path as talmerk names it: ZQPATH in
// capitals, the backslash it ends a path with, and \USER.CTL.
std::string Filled(const std::string& text, const std::string& board) {
  std::string out = text;
  std::string path = board + "/";
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t at = out.find('@');
  if (at != std::string::npos) out.replace(at, 1, path + "\\\\USER.CTL");
  return out;
}

void SetU16(std::string* record, int at, uint16_t v) {
  (*record)[at] = static_cast<char>(v & 0xFF);
  (*record)[at + 1] = static_cast<char>(v >> 8);
}

const NodeCase kNodes[] = {
    {"Force", {"/rR1,10", "/fRS"}, "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1,
     "  TALMERK: Unable to update @ for JOHN SMITH \a\n", 1, [](std::string* r) { (*r)[kPrivelAt] = 'S'; }},
    {"Credit", {"/c25"}, "", 0, "  TALMERK: Unable to update @ for JOHN SMITH \a\n", 1,
     [](std::string* r) { SetU16(r, kCreditAt, 25); }},
    {"Batch", {"/s"},
     "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
     "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n",
     0,
     "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
     "  TALMERK: Unable to update @ for JOHN SMITH \a\n",
     1,
     [](std::string* r) {
       SetU16(r, kUploadKAt, 200);
       SetU16(r, kDownloadKAt, 1600);
     }},
};

class RepairBesideNodes : public testing::TestWithParam<NodeCase> {
 protected:
  void SetUp() override {
    platform::SetCurrent(nullptr);
    ASSERT_EQ(Quietly(CmdCreate, Args{dir()}), EXIT_DONE);
    ASSERT_EQ(Quietly(CmdAdd, Args{dir(), "JOHN SMITH", "--level", "R", "--up-k", "100", "--down-k", "1500"}),
              EXIT_DONE);
    ASSERT_EQ(Quietly(CmdAdd, Args{dir(), "MARY JONES", "--level", "P"}), EXIT_DONE);
    WriteFile(board_.File("ZQ.CNF"), "HF 14\nLR \nLO \n");
    WriteFile(board_.File("ZQUSER.BBS"), "R JOHN SMITH x 9600 NONE\n");
    WriteFile(board_.File("RATIO.BBS"), "JOHN SMITH|200|1600\n");
    // A torn hash: repair rewrites JOHN SMITH's record.
    std::string ctl = ReadFile(board_.File("USER.CTL"));
    sound_ctl_ = ctl;
    ctl[USER_RECORD_SIZE + kHashAt] ^= 0x5A;
    WriteFile(board_.File("USER.CTL"), ctl);
  }
  const std::string& dir() const { return board_.path(); }
  std::string Record(const std::string& ctl) const { return ctl.substr(USER_RECORD_SIZE, USER_RECORD_SIZE); }

  ScratchDir board_;
  std::string sound_ctl_;  // the pair before its hash was torn
};

// The node first: its change is kept by the repair after it.
TEST_P(RepairBesideNodes, ANodeBeforeTheRepairKeepsItsChange) {
  const NodeCase& c = GetParam();
  const NodeRun node = RunNode(dir(), c.args);
  EXPECT_EQ(node.out, Filled(c.wrote, dir()));
  EXPECT_EQ(node.status, c.wrote_status);
  ASSERT_EQ(Quietly(CmdRepair, Args{dir()}), EXIT_DONE);
  std::string want = Record(sound_ctl_);
  c.change(&want);
  EXPECT_EQ(Record(ReadFile(board_.File("USER.CTL"))), want);
  EXPECT_EQ(Quietly(CmdCheck, Args{dir()}), EXIT_DONE);
}

// The node while the repair works: refused, nothing of it written, and the
// repair's mend in place.
TEST_P(RepairBesideNodes, ANodeDuringTheRepairIsRefusedAndWritesNothing) {
  const NodeCase& c = GetParam();
  const std::string log_before = ReadFile(board_.File("TALMERK.LOG"));
  NodeRun node;
  FirstCreateEnv env([&] { node = RunNode(dir(), c.args); });
  platform::SetCurrent(&env);
  const int status = Quietly(CmdRepair, Args{dir()});
  platform::SetCurrent(nullptr);
  ASSERT_TRUE(env.fired());
  EXPECT_EQ(status, EXIT_DONE);
  EXPECT_EQ(node.out, Filled(c.refused, dir()));
  EXPECT_EQ(node.status, c.refused_status);
  EXPECT_EQ(ReadFile(board_.File("USER.CTL")), sound_ctl_);
  // No log entry claims a change (a batch load logs its start and end).
  const std::string log = ReadFile(board_.File("TALMERK.LOG"));
  EXPECT_EQ(log.find("R>S"), std::string::npos) << log;
  EXPECT_EQ(log.find("JOHN SMITH"), std::string::npos) << log;
  EXPECT_EQ(Quietly(CmdCheck, Args{dir()}), EXIT_DONE);
}

// A rebuild rewrites no record and takes no record's lock: the node's
// change made while it works stays.
TEST_P(RepairBesideNodes, ANodeDuringARebuildKeepsItsChange) {
  const NodeCase& c = GetParam();
  WriteFile(board_.File("USER.CTL"), sound_ctl_);
  NodeRun node;
  FirstCreateEnv env([&] { node = RunNode(dir(), c.args); });
  platform::SetCurrent(&env);
  const int status = Quietly(CmdRebuild, Args{dir()});
  platform::SetCurrent(nullptr);
  ASSERT_TRUE(env.fired());
  EXPECT_EQ(status, EXIT_DONE);
  EXPECT_EQ(node.out, Filled(c.wrote, dir()));
  EXPECT_EQ(node.status, c.wrote_status);
  std::string want = Record(sound_ctl_);
  c.change(&want);
  EXPECT_EQ(Record(ReadFile(board_.File("USER.CTL"))), want);
  EXPECT_EQ(Quietly(CmdCheck, Args{dir()}), EXIT_DONE);
}

// A node that holds its record's lock past repair's retries: repair says
// the files are in use and writes nothing (on the in-memory Env, whose
// clock only the waits move).
TEST(RepairBesideANode, ALockThatNeverComesFreeStopsTheRepairBeforeAnyWrite) {
  platform::MemEnv mem;
  mem.MakeDir("/bbs");
  platform::SetCurrent(&mem);
  ASSERT_EQ(Quietly(CmdCreate, Args{"/bbs"}), EXIT_DONE);
  ASSERT_EQ(Quietly(CmdAdd, Args{"/bbs", "JOHN SMITH", "--level", "R"}), EXIT_DONE);
  ASSERT_EQ(Quietly(CmdAdd, Args{"/bbs", "MARY JONES", "--level", "P"}), EXIT_DONE);
  std::string ctl = mem.ReadFile("/bbs/USER.CTL");
  ctl[2 * USER_RECORD_SIZE + kHashAt] ^= 0x5A;
  mem.PutFile("/bbs/USER.CTL", ctl);
  const std::vector<std::string> names_before = mem.ListDir("/bbs");
  const std::string idx = mem.ReadFile("/bbs/USER.IDX");
  // A node in the middle of MARY JONES's update.
  const int node = mem.Open("/bbs/USER.CTL", platform::OPEN_READWRITE);
  ASSERT_GT(node, 0);
  ASSERT_EQ(mem.LockRegion(node, 2 * USER_RECORD_SIZE, USER_RECORD_SIZE), 0);
  const int64_t start = mem.MonotonicMs();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // DIR typed as a DOS path: the message shows it as typed, one backslash.
  EXPECT_EQ(CmdRepair(Args{"\\BBS"}), EXIT_REFUSED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "talmerk-admin: the user files in \\BBS are in use by another station; nothing written; stop the host "
            "and the other nodes, then run repair again\n");
  EXPECT_EQ(mem.MonotonicMs() - start, kTransferRetries * kTransferWaitMs);
  EXPECT_EQ(mem.ReadFile("/bbs/USER.CTL"), ctl);
  EXPECT_EQ(mem.ReadFile("/bbs/USER.IDX"), idx);
  EXPECT_EQ(mem.ListDir("/bbs"), names_before);
  // Let go, and the same repair goes through.
  mem.Close(node);
  EXPECT_EQ(Quietly(CmdRepair, Args{"/bbs"}), EXIT_DONE);
  EXPECT_EQ(Quietly(CmdCheck, Args{"/bbs"}), EXIT_DONE);
  platform::SetCurrent(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Nodes, RepairBesideNodes, testing::ValuesIn(kNodes),
                         [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

}  // namespace
