#include <gtest/gtest.h>

#include <string>

#include "log/share_test.h"
#include "platform/env.h"
#include "state/log_state.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Puts the current directory of the names without a directory into a
// scratch directory, so that tests running side by side never share one.
class ScratchCwdEnv : public testing_support::FaultEnv {
 public:
  explicit ScratchCwdEnv(const std::string& dir) : dir_(dir) {}
  int version = 500;
  int Open(const std::string& p, int mode) override { return FaultEnv::Open(In(p), mode); }
  int Create(const std::string& p) override { return FaultEnv::Create(In(p)); }
  int Remove(const std::string& p) override { return FaultEnv::Remove(In(p)); }
  int DosVersion() override { return version; }

 private:
  std::string In(const std::string& p) const {
    if (p.empty() || p[0] == '/' || p[0] == '\\' || p.find(':') != std::string::npos) return p;
    return dir_ + "/" + p;
  }
  std::string dir_;
};

class ShareTest : public ::testing::Test {
 protected:
  ShareTest() : env_(dir_.path()) { platform::SetCurrent(&env_); }
  ~ShareTest() override { platform::SetCurrent(nullptr); }
  std::string scratch() const { return dir_.File("@@$work$.{x}"); }
  ScratchDir dir_;
  ScratchCwdEnv env_;
};

TEST_F(ShareTest, WorkingLocksSetDosshareAndLeaveNoFile) {
  LOG.DOSSHARE = 7;
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 1);
  EXPECT_EQ(env_.locks, 1);
  EXPECT_EQ(env_.unlocks, 1);
  EXPECT_FALSE(FileExists(scratch()));
}

TEST_F(ShareTest, ExistingScratchFileIsRemoved) {
  WriteFile(scratch(), "left over");
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 1);
  EXPECT_FALSE(FileExists(scratch()));
}

TEST_F(ShareTest, RefusedLockLeavesDosshareZero) {
  env_.fail_locks = 1;
  env_.fail_error = platform::DOS_INVALID_ARGUMENT;
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 0);
  EXPECT_EQ(env_.unlocks, 0);
  EXPECT_FALSE(FileExists(scratch()));
}

TEST_F(ShareTest, UncreatableScratchFileLeavesDosshareZero) {
  env_.fail_creates = 1;
  env_.fail_error = platform::DOS_ACCESS_DENIED;
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 0);
  EXPECT_EQ(env_.locks, 0);
}

TEST_F(ShareTest, OldDosTouchesNothing) {
  env_.version = 300;
  WriteFile(scratch(), "kept");
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 0);
  EXPECT_EQ(env_.locks, 0);
  EXPECT_EQ(ReadFile(scratch()), "kept");
}

struct VersionCase {
  const char* name;
  int version;
  int dosshare;  // with working locks
};

const VersionCase kVersionCases[] = {
    {"Dos220", 220, 0}, {"Dos300", 300, 0}, {"Dos309", 309, 0},
    {"Dos310", 310, 1}, {"Dos330", 330, 1}, {"Dos400", 400, 1}, {"Dos500", 500, 1},
};

class ShareVersionTest : public ShareTest, public ::testing::WithParamInterface<VersionCase> {};

// From 3.10 on the trial lock decides; below it no file is touched.
TEST_P(ShareVersionTest, TrialLockFromDos310On) {
  env_.version = GetParam().version;
  WriteFile(scratch(), "old");
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, GetParam().dosshare);
  EXPECT_EQ(env_.locks, GetParam().dosshare);
  EXPECT_EQ(FileExists(scratch()), GetParam().dosshare == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ShareVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

TEST_F(ShareTest, AnotherRunHoldingTheTrialLockStillMeansLocksWork) {
  WriteFile(scratch(), "");
  const int other = platform::Posix()->Open(scratch(), platform::OPEN_READWRITE);
  ASSERT_GT(other, 0);
  ASSERT_EQ(platform::Posix()->LockRegion(other, 0, 0x7FFFFFFF), 0);
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 1);
  EXPECT_EQ(env_.unlocks, 0);
  platform::Posix()->Close(other);
}

}  // namespace
