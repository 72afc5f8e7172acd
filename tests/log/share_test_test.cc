/*
 * Runs IS_SHARE_LOADED against a platform environment whose DOS version, lock results and create
 * results the tests choose. The function takes no arguments, so a test installs its environment
 * with platform::SetCurrent, makes the call, then reads the answer from the global LOG.DOSSHARE.
 * Lock and unlock counters and the state of the scratch name on disk show how far the probe got.
 * Later tables vary the version, the kind of entry already at that name, and how often another
 * node wins the race to create it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Holds 3.10 as 310. The default lies above that threshold, so tests that leave it alone reach
  // the trial lock.
  int version = 500;
  int Open(const std::string& p, int mode) override { return FaultEnv::Open(In(p), mode); }
  int Create(const std::string& p) override { return FaultEnv::Create(In(p)); }
  int CreateNew(const std::string& p) override { return FaultEnv::CreateNew(In(p)); }
  int Remove(const std::string& p) override { return FaultEnv::Remove(In(p)); }
  int FactsOf(const std::string& p, platform::FileFacts* facts, int wanted) override {
    return FaultEnv::FactsOf(In(p), facts, wanted);
  }
  int DosVersion() override { return version; }

 private:
  std::string In(const std::string& p) const {
    // Rooted names and names with a drive colon pass unchanged, so "C:\X" stays as it is while
    // "@@$work$.{x}" becomes dir_ + "/@@$work$.{x}".
    if (p.empty() || p[0] == '/' || p[0] == '\\' || p.find(':') != std::string::npos) return p;
    return dir_ + "/" + p;
  }
  std::string dir_;
};

class ShareTest : public ::testing::Test {
 protected:
  ShareTest() : env_(dir_.path()) { platform::SetCurrent(&env_); }
  // Uninstalls the environment before env_ is destroyed, so the current pointer never outlives its
  // object.
  ~ShareTest() override { platform::SetCurrent(nullptr); }
  std::string scratch() const { return dir_.File("@@$work$.{x}"); }
  // Must stay declared before env_: members are built in declaration order, and env_ is
  // constructed from this directory's path.
  ScratchDir dir_;
  ScratchCwdEnv env_;
};

TEST_F(ShareTest, WorkingLocksSetDosshareAndLeaveNoFile) {
  // A value that is neither 0 nor 1 proves that the call itself stored the result.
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
  // The error code matters: this one means locking does not work, while DOS_LOCK_VIOLATION in a
  // later test counts as working locks.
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

// 309 and 310 sit on either side of the threshold, so an off-by-one comparison fails here.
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
  // The expected result doubles as the expected lock count: 310 gives one lock, 309 gives none.
  EXPECT_EQ(env_.locks, GetParam().dosshare);
  EXPECT_EQ(FileExists(scratch()), GetParam().dosshare == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ShareVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

TEST_F(ShareTest, AnotherRunHoldingTheTrialLockStillMeansLocksWork) {
  WriteFile(scratch(), "");
  // Goes through platform::Posix() rather than env_, so the other run's open and lock stay out of
  // env_'s counters.
  const int other = platform::Posix()->Open(scratch(), platform::OPEN_READWRITE);
  ASSERT_GT(other, 0);
  ASSERT_EQ(platform::Posix()->LockRegion(other, 0, 0x7FFFFFFF), 0);
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 1);
  // The other run's file lost its name; this run locked a new file of its own.
  EXPECT_EQ(env_.unlocks, 1);
  EXPECT_FALSE(FileExists(scratch()));
  platform::Posix()->Close(other);
}

TEST_F(ShareTest, TrialLockRefusedByAnotherHolderMeansLocksWork) {
  env_.fail_locks = 1;
  env_.fail_error = platform::DOS_LOCK_VIOLATION;
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, 1);
  // The refused lock was never held by this run, so there is nothing to unlock.
  EXPECT_EQ(env_.unlocks, 0);
  EXPECT_FALSE(FileExists(scratch()));
}

namespace share_links {

using testing_support::MakeDir;

// What stands at the scratch name before the probe, and what the probe
// must leave: sharing found or not, the name cleared or kept.
struct EntryCase {
  const char* name;
  // Puts an entry at the scratch name; elsewhere is an existing file in another directory, whose
  // bytes must survive the probe.
  void (*make)(const std::string& at, const std::string& elsewhere);
  int dosshare;
  bool name_kept;
};

void Symlink(const std::string& at, const std::string& elsewhere) {
  ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
}
void HardLink(const std::string& at, const std::string& elsewhere) {
  ASSERT_EQ(link(elsewhere.c_str(), at.c_str()), 0);
}
void DanglingLink(const std::string& at, const std::string& elsewhere) {
  ASSERT_EQ(symlink((elsewhere + ".none").c_str(), at.c_str()), 0);
}
void Directory(const std::string& at, const std::string&) { MakeDir(at); }
void Fifo(const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }

// Links are cleared and the probe goes on to lock its own file; a directory or FIFO stays, and the
// probe reports 0.
const EntryCase kEntryCases[] = {
    {"SymlinkToAFileElsewhere", Symlink, 1, false},
    {"HardLinkToAFileElsewhere", HardLink, 1, false},
    {"DanglingSymlink", DanglingLink, 1, false},
    {"Directory", Directory, 0, true},
    {"Fifo", Fifo, 0, true},
};

class ShareEntryTest : public ShareTest, public ::testing::WithParamInterface<EntryCase> {};

// The name is never followed: what a link points to keeps its bytes, and
// only a file or link of that name is removed.
TEST_P(ShareEntryTest, NeverFollowsWhatStandsAtTheName) {
  ScratchDir elsewhere_dir;
  const std::string elsewhere = elsewhere_dir.File("precious.dat");
  WriteFile(elsewhere, "precious bytes");
  GetParam().make(scratch(), elsewhere);
  IS_SHARE_LOADED();
  EXPECT_EQ(LOG.DOSSHARE, GetParam().dosshare);
  EXPECT_EQ(ReadFile(elsewhere), "precious bytes");
  struct stat st;
  // lstat examines the name itself, so a dangling link left behind would still count as present.
  EXPECT_EQ(lstat(scratch().c_str(), &st) == 0, GetParam().name_kept);
  if (GetParam().dosshare == 0) {
    EXPECT_EQ(env_.locks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShareEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

// Another node makes its scratch file between this one's clearing of the
// name and its create: the create is tried once more.
class RacingNodeEnv : public ScratchCwdEnv {
 public:
  explicit RacingNodeEnv(const std::string& dir, int races) : ScratchCwdEnv(dir), dir_(dir), races_(races) {}
  int Open(const std::string& p, int mode) override {
    // Only exclusive opens count as creates and can lose a race; other opens pass straight
    // through.
    if ((mode & platform::OPEN_EXCLUSIVE) != 0) {
      ++creates;
      if (races_ > 0) {
        --races_;
        // The rival file appears just before the exclusive open below, which therefore finds the
        // name taken.
        WriteFile(dir_ + "/" + p, "");
      }
    }
    return ScratchCwdEnv::Open(p, mode);
  }
  int creates = 0;

 private:
  std::string dir_;
  int races_;
};

struct RaceCase {
  const char* name;
  int races;
  int dosshare;
  int creates;
  bool others_file_stays;  // a node that gives up leaves the other's file alone
};

// With one race the first create fails, races_ drops to 0 and the second succeeds. With two, both
// fail, no third is tried, and the second rival file remains.
const RaceCase kRaceCases[] = {
    {"OneRaceIsTriedAgain", 1, 1, 2, false},
    {"TwoRacesGiveUp", 2, 0, 2, true},
};

// Does not derive from ShareTest because each case installs its own RacingNodeEnv.
class ShareRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ShareRaceTest, CreateTriedOnceMore) {
  ScratchDir dir;
  RacingNodeEnv env(dir.path(), GetParam().races);
  platform::SetCurrent(&env);
  IS_SHARE_LOADED();
  platform::SetCurrent(nullptr);
  EXPECT_EQ(LOG.DOSSHARE, GetParam().dosshare);
  EXPECT_EQ(env.creates, GetParam().creates);
  EXPECT_EQ(FileExists(dir.File("@@$work$.{x}")), GetParam().others_file_stays);
}

INSTANTIATE_TEST_SUITE_P(Table, ShareRaceTest, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& i) { return std::string(i.param.name); });

}  // namespace share_links

}  // namespace
