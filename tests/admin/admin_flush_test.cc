// The commands that change the pair flush it before they say so: a flush
// that fails is told as a failed write, with exit status 1 and without the
// message of a change done.

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "tests/support/admin_command.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::Captured;
using testing_support::Outcome;
using testing_support::Quietly;

// Records which files are flushed; with `fail`, every flush fails as a
// disk that reports an I/O error.
class FlushEnv : public platform::EnvWrapper {
 public:
  explicit FlushEnv(platform::Env* target) : EnvWrapper(target) {}
  bool fail = false;
  std::vector<std::string> flushed;

  int Open(const std::string& p, int mode) override { return Named(EnvWrapper::Open(p, mode), p); }
  int CreateNew(const std::string& p) override { return Named(EnvWrapper::CreateNew(p), p); }
  int Sync(int h) override {
    failed_ = fail;
    if (fail) return -1;
    flushed.push_back(names_[h]);
    return EnvWrapper::Sync(h);
  }
  int LastError() override { return failed_ ? platform::DOS_GENERAL_FAILURE : EnvWrapper::LastError(); }

 private:
  int Named(int h, const std::string& p) {
    failed_ = false;
    if (h > 0) names_[h] = p.substr(p.find_last_of("\\/") + 1);
    return h;
  }
  std::map<int, std::string> names_;
  bool failed_ = false;
};

struct FlushCase {
  const char* name;
  int (*command)(const Args&);
  Args args;
  const char* out;   // when the flush works
  const char* err;   // when it fails, after "talmerk-admin: "
};

const char kFailedWrite[] = "cannot write the user files: Input/output error";
// An import's writes go together, and are taken back together.
const char kImportNotWritten[] = "cannot write the user files: Input/output error; none of the 2 users was added";

class AdminFlush : public testing::TestWithParam<FlushCase> {
 protected:
  // /bbs holds ALPHA (live) and BRAVO (deleted); /new is empty.
  void SetUp() override {
    mem_.MakeDir("/bbs");
    mem_.MakeDir("/new");
    mem_.PutFile("/in/users.txt", "CHARLIE\tR\nDELTA\tR\n");
    platform::SetCurrent(&mem_);
    ASSERT_EQ(Quietly(CmdCreate, {"/bbs"}), EXIT_DONE);
    ASSERT_EQ(Quietly(CmdAdd, {"/bbs", "ALPHA", "--level", "R"}), EXIT_DONE);
    ASSERT_EQ(Quietly(CmdAdd, {"/bbs", "BRAVO", "--level", "R"}), EXIT_DONE);
    ASSERT_EQ(Quietly(CmdDelete, {"/bbs", "BRAVO"}), EXIT_DONE);
  }
  void TearDown() override { platform::SetCurrent(nullptr); }

  Outcome Run(FlushEnv* env) {
    const FlushCase& c = GetParam();
    platform::SetCurrent(env);
    const Outcome o = Captured(c.command, c.args);
    platform::SetCurrent(&mem_);
    return o;
  }

  platform::MemEnv mem_;
};

TEST_P(AdminFlush, FlushesTheDataFileThenTheIndexBeforeItSaysDone) {
  FlushEnv env(&mem_);
  const Outcome o = Run(&env);
  EXPECT_EQ(o.status, EXIT_DONE) << o.err;
  EXPECT_EQ(o.out, GetParam().out);
  // The last two flushes of the run are the pair's, records first.
  ASSERT_GE(env.flushed.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(env.flushed.end() - 2, env.flushed.end())),
            (std::vector<std::string>{"USER.CTL", "USER.IDX"}));
}

TEST_P(AdminFlush, AFailedFlushIsAFailedWrite) {
  FlushEnv env(&mem_);
  env.fail = true;
  const Outcome o = Run(&env);
  EXPECT_EQ(o.status, EXIT_REFUSED);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, std::string("talmerk-admin: ") + GetParam().err + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AdminFlush,
    testing::Values(
        // A create that fails takes back the pair it made.
        FlushCase{"create", CmdCreate, {"/new"},
                  "created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in /new\n",
                  "cannot write the user files: Input/output error; nothing was left"},
        // CHARLIE takes over BRAVO's deleted place.
        FlushCase{"add", CmdAdd, {"/bbs", "CHARLIE", "--level", "R"}, "added CHARLIE as record 2\n",
                  "CHARLIE: cannot write the user files: Input/output error"},
        FlushCase{"import", CmdImport, {"/bbs", "/in/users.txt"}, "added 2 users, 0 bad lines\n",
                  kImportNotWritten},
        FlushCase{"delete", CmdDelete, {"/bbs", "ALPHA"}, "deleted ALPHA\n", kFailedWrite},
        FlushCase{"undelete", CmdUndelete, {"/bbs", "BRAVO"}, "undeleted BRAVO\n", kFailedWrite}),
    [](const testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// A rebuild flushes the records before the new index, and a flush that
// fails leaves the old index in place.
TEST(AdminFlushRebuild, RecordsFirstAndAFailedFlushKeepsTheOldIndex) {
  platform::MemEnv mem;
  mem.MakeDir("/bbs");
  platform::SetCurrent(&mem);
  ASSERT_EQ(Quietly(CmdCreate, {"/bbs"}), EXIT_DONE);
  ASSERT_EQ(Quietly(CmdAdd, {"/bbs", "ALPHA", "--level", "R"}), EXIT_DONE);
  const std::string idx = mem.ReadFile("/bbs/USER.IDX");

  FlushEnv failing(&mem);
  failing.fail = true;
  platform::SetCurrent(&failing);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(CmdRebuild({"/bbs"}), EXIT_REFUSED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "talmerk-admin: USER.IDX in /bbs not rebuilt: cannot write the user files: Input/output error; the old "
            "index is still the index\n");
  EXPECT_EQ(mem.ReadFile("/bbs/USER.IDX"), idx);
  EXPECT_EQ(mem.ListDir("/bbs"), (std::vector<std::string>{"USER.CTL", "USER.IDX"}));

  FlushEnv working(&mem);
  platform::SetCurrent(&working);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CmdRebuild({"/bbs"}), EXIT_DONE);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(working.flushed, (std::vector<std::string>{"USER.CTL", "USER.NDX"}));
  platform::SetCurrent(nullptr);
}

}  // namespace
}  // namespace admin_test
