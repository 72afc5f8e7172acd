// The start-up test for working byte-range locks.

#include "log/share_test.h"

#include "platform/env.h"
#include "state/log_state.h"

const char* const SHARE_TEST = "@@$work$.{x}";

namespace {
constexpr int kShareVersion = 310;  // DOS 3.10, the first with file sharing
constexpr uint32_t kWholeFile = 0x7FFFFFFF;
}  // namespace

void IS_SHARE_LOADED() {
  platform::Env* env = platform::Current();
  LOG.DOSSHARE = 0;
  if (env->DosVersion() < kShareVersion) return;
  const int h = env->Create(SHARE_TEST);
  if (h <= 0) return;
  if (env->LockRegion(h, 0, kWholeFile) == 0) {
    LOG.DOSSHARE = 1;
    env->UnlockRegion(h, 0, kWholeFile);
  } else if (env->LastError() == platform::DOS_LOCK_VIOLATION) {
    // Another run starting in this directory holds its trial lock: locks
    // work, and the log must be locked.
    LOG.DOSSHARE = 1;
  }
  env->Close(h);
  env->Remove(SHARE_TEST);
}
