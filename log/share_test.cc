// The start-up test for working byte-range locks.
//
// The scratch name lies in the current directory, which other nodes and
// other programs share, so whatever stands there is never followed or
// emptied: a file or symbolic link left there is removed (the name, never
// what it points to) and the scratch file is made new, exclusively, which
// does not follow a link either. A directory or anything else at the name
// is left alone, and the run goes on as without file sharing.

#include "log/share_test.h"

#include "platform/env.h"
#include "state/log_state.h"

const char* const SHARE_TEST = "@@$work$.{x}";

namespace {

constexpr int kShareVersion = 310;  // DOS 3.10, the first with file sharing
constexpr uint32_t kWholeFile = 0x7FFFFFFF;

// Clears the name of a file or link that stands at it. False when
// something else stands there, which is not ours to remove.
bool ClearScratchName(platform::Env* env) {
  switch (platform::KindAt(env, SHARE_TEST, platform::FACTS_ENTRY)) {
    case platform::FILE_ABSENT:
      return true;
    case platform::FILE_REGULAR:
    case platform::FILE_SYMLINK:
      // Another node may have removed it first: what matters is the create.
      env->Remove(SHARE_TEST);
      return true;
    default:
      return false;
  }
}

// A new scratch file of our own, made by its exact name (the name is the
// program's own: no directory is listed for it); when something stands at
// the name, it is cleared and the create tried once more. What stands there
// after that is another node's scratch file, in use: it is left alone. The
// handle, or -1.
int CreateScratchFile(platform::Env* env) {
  constexpr int kMode = platform::OPEN_READWRITE | platform::OPEN_CREATE | platform::OPEN_EXCLUSIVE |
                        platform::OPEN_EXACT_NAME;
  const int h = env->Open(SHARE_TEST, kMode);
  if (h > 0) return h;
  if (env->LastError() != platform::DOS_FILE_EXISTS || !ClearScratchName(env)) return -1;
  const int again = env->Open(SHARE_TEST, kMode);
  return again > 0 ? again : -1;
}

}  // namespace

void IS_SHARE_LOADED() {
  platform::Env* env = platform::Current();
  LOG.DOSSHARE = 0;
  if (env->DosVersion() < kShareVersion) return;
  const int h = CreateScratchFile(env);
  if (h <= 0) return;
  if (env->LockRegion(h, 0, kWholeFile) == 0) {
    LOG.DOSSHARE = 1;
    env->UnlockRegion(h, 0, kWholeFile);
  } else if (env->LastError() == platform::DOS_LOCK_VIOLATION) {
    // Another holder refused it: locks work, and the log must be locked.
    LOG.DOSSHARE = 1;
  }
  env->Close(h);
  env->Remove(SHARE_TEST);
}
