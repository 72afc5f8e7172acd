// What every change to a pair shares: the claim on the pair, an index
// handle that follows another process's swap, and the locks around the
// change.

#include "platform/env.h"
#include "store/retry.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

int16_t ClaimHandle(int16_t handle, uint32_t length) {
  platform::Env* env = platform::Current();
  // A change to the pair waits for another block's claim as a transfer
  // waits for a locked range. The claim must be had: a lock refused for any
  // other reason (a file system without locks) refuses the change at once.
  Retry retry;
  for (;;) {
    if (env->LockRegion(handle, 0, length) == 0) return 0;
    const int error = env->LastError();
    if (error != platform::DOS_LOCK_VIOLATION) {
      ZelbNoteFailure(ZELB_FAIL_NO_LOCK, error, 'C');
      return -1;
    }
    if (!retry.Again(error)) {
      ZelbNoteFailure(ZELB_FAIL_LOCKED, error, 'C');
      return -1;
    }
  }
}

int16_t ClaimPair(struct ZELB* block) {
  if (block->RECORD_LOCKING == 0) return 0;
  const uint32_t length = static_cast<uint32_t>(block->DAT_RECSIZE);
  if (ClaimHandle(block->DAT_HANDLE, length) != 0) return -1;
  block->DAT_LOCK_ACTIVE = 1;
  block->DAT_LOCK_OFFSET = 0;
  block->DAT_LOCK_LGTH = length;
  return 0;
}

int16_t RefreshIdxHandle(struct ZELB* block) {
  // A swap whose index could not be opened again left no index handle:
  // it is opened now, with or without record locking.
  const bool open = block->IDX_HANDLE > 0;
  if (open && block->RECORD_LOCKING == 0) return 0;
  char idx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) != 0) return -1;
  platform::Env* env = platform::Current();
  if (open && platform::NamesOpenFile(env, block->IDX_HANDLE, idx)) return 0;
  // Another process swapped in a new index since this block opened it; the
  // handle still reads the old one, now only the backup.
  const int handle = env->Open(idx, PairOpenMode(IDX_RECORD_SIZE));
  if (handle <= 0) {
    ZelbNoteFailure(ZELB_FAIL_READ, env->LastError(), 'I');
    return -1;
  }
  if (open) {
    UNLOCK_IDX(block);
    env->Close(block->IDX_HANDLE);
  }
  block->IDX_HANDLE = static_cast<int16_t>(handle);
  return 0;
}

int16_t BeginChange(struct ZELB* block) {
  if (ClaimPair(block) != 0) return -1;
  if (RefreshIdxHandle(block) != 0) {
    UNLOCK_DAT(block);
    return -1;
  }
  LOCK_IDX(block, 0, IDX_RECORD_SIZE);
  return 0;
}

void EndChange(struct ZELB* block) {
  UNLOCK_IDX(block);
  UNLOCK_DAT(block);
}

namespace {

int16_t Flush(int16_t handle, char file) {
  platform::Env* env = platform::Current();
  if (env->Sync(handle) == 0) return 0;
  ZelbNoteFailure(ZELB_FAIL_WRITE, env->LastError(), file);
  return -1;
}

}  // namespace

int16_t FlushDataFile(struct ZELB* block) { return Flush(block->DAT_HANDLE, 'C'); }

int16_t FlushPair(struct ZELB* block) {
  if (FlushDataFile(block) != 0) return -1;
  // An index a swap left unopened is opened to be flushed, or said why not.
  if (block->IDX_HANDLE <= 0 && RefreshIdxHandle(block) != 0) return -1;
  return Flush(block->IDX_HANDLE, 'I');
}
