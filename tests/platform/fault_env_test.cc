// The fault-injecting Env's own guard: a handle closed while it holds a
// region lock fails the test that closed it; one whose locks were all let
// go (or cut away piece by piece) does not.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::FaultEnv;
using testing_support::ScratchDir;

int OpenScratch(FaultEnv* env, const ScratchDir& dir) {
  testing_support::WriteFile(dir.File("LOCKED.DAT"), std::string(400, 'x'));
  return env->Open(dir.File("LOCKED.DAT"), platform::OPEN_READWRITE);
}

TEST(FaultEnvGuard, ACloseWithALockHeldFailsTheTest) {
  ScratchDir dir;
  EXPECT_NONFATAL_FAILURE(
      {
        FaultEnv env;
        const int h = OpenScratch(&env, dir);
        ASSERT_GT(h, 0);
        ASSERT_EQ(env.LockRegion(h, 0, 176), 0);
        ASSERT_EQ(env.LockRegion(h, 200, 10), 0);
        ASSERT_EQ(env.UnlockRegion(h, 0, 176), 0);
        env.Close(h);
      },
      "closed holding a region lock over bytes 200 to 209");
}

TEST(FaultEnvGuard, LocksLetGoBeforeTheCloseAreNoFault) {
  ScratchDir dir;
  FaultEnv env;
  const int h = OpenScratch(&env, dir);
  ASSERT_GT(h, 0);
  ASSERT_EQ(env.LockRegion(h, 0, 176), 0);
  ASSERT_EQ(env.LockRegion(h, 100, 100), 0);  // overlaps and joins the first
  ASSERT_EQ(env.UnlockRegion(h, 0, 150), 0);
  ASSERT_EQ(env.UnlockRegion(h, 150, 50), 0);
  env.fail_locks = 1;  // a refused lock holds nothing
  ASSERT_EQ(env.LockRegion(h, 0, 176), -1);
  EXPECT_EQ(env.Close(h), 0);
}

}  // namespace
