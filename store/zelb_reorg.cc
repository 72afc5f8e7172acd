// Index rebuild and expansion: a whole new index is written into a
// temporary ".NDX" file and then put in the place of the old one.
//
// The pair is never left without a complete index: the old index stays in
// use, untouched, until the new one is made and filled, and the swap is one
// atomic rename of the ".NDX" over the ".IDX" (the old index is kept as
// ".BAK" first, through a hard link or a copy). No command processor runs:
// a command line built from file names could be made to do anything.

#include <cstdio>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

constexpr uint16_t kLargestSize = 32117;

// Records a swap that was not made: "<what> USER<ext>: <error text>" of
// the error just seen.
void SwapNotMade(const struct ZELB* block, const char* what, const char* ext) {
  platform::Env* env = platform::Current();
  const int error = env->LastError();
  char why[120];
  std::snprintf(why, sizeof why, "%s %.15s%s: %s", what, block->ZELB_FNAME, ext, env->ErrorText(error));
  ZelbNoteSwap(SWAP_NOT_MADE, error, why);
}

// Places one carried entry in the new index of HASH_MAX slots, at the
// first empty slot of its probe; 0, or -1 on a failed transfer or when
// every slot is taken.
int PlaceEntry(int16_t handle, const IDX_RECORD& entry) {
  int placed = -1;
  WalkProbe(entry.HASH_CODE, HASH_MAX, [&](uint16_t slot_number) {
    const uint32_t offset = (static_cast<uint32_t>(slot_number) + 1) * IDX_RECORD_SIZE;
    IDX_RECORD slot;
    if (ReadIdxSlot(handle, offset, &slot) != 0) return PROBE_ERROR;
    if (!SlotEmpty(slot)) return PROBE_GO_ON;
    placed = WriteIdxSlot(handle, offset, entry);
    return PROBE_STOP;
  });
  return placed;
}

// Copies the header and the live and deleted slots of the open index into
// the open new index of new_m slots.
int FillNewIndex(struct ZELB* block, int16_t handle, uint16_t old_m, uint16_t new_m) {
  if (ReadIdxSlot(block->IDX_HANDLE, 0, block->IDX_REC) != 0) return -1;
  if (WriteIdxSlot(handle, 0, *block->IDX_REC) != 0) return -1;
  for (uint32_t i = 1; i <= old_m; ++i) {
    if (ReadIdxSlot(block->IDX_HANDLE, i * IDX_RECORD_SIZE, block->IDX_REC) != 0) return -1;
    const IDX_RECORD entry = *block->IDX_REC;
    if (SlotEmpty(entry) || entry.HASH_RE_USED != 0) continue;
    HASH_MAX = new_m;
    if (PlaceEntry(handle, entry) != 0) return -1;
  }
  HASH_MAX = new_m;
  return 0;
}

// Makes the temporary index of new_m empty slots and fills it; 0, or -1
// with the temporary file removed.
int BuildNewIndex(struct ZELB* block, uint16_t old_m, uint16_t new_m, const char* ndx) {
  platform::Env* env = platform::Current();
  const int16_t created = CREATEFILE(ndx);
  if (created <= 0) {
    SwapNotMade(block, "cannot create", ".NDX");
    env->Remove(ndx);
    return -1;
  }
  const bool zeroed = WriteZeroSlots(created, static_cast<int32_t>(new_m) + 1) == 0;
  const bool closed = CLOSEFILE(created, ndx) >= 0;
  int handle = -1;
  if (zeroed && closed) handle = env->Open(ndx, platform::OPEN_READWRITE | platform::OpenGuardingHead(IDX_RECORD_SIZE));
  bool filled = false;
  if (handle > 0) {
    filled = FillNewIndex(block, static_cast<int16_t>(handle), old_m, new_m) == 0;
    filled = env->Close(handle) == 0 && filled;
  }
  if (!filled) {
    SwapNotMade(block, "cannot write", ".NDX");
    env->Remove(ndx);
    return -1;
  }
  return 0;
}

// Closes the index handle and opens the index again by its name. A lock
// recorded on the old handle died with it, so the record is cleared.
void ReopenIndex(struct ZELB* block, const char* idx) {
  platform::Env* env = platform::Current();
  env->Close(block->IDX_HANDLE);
  block->IDX_LOCK_ACTIVE = 0;
  block->IDX_HANDLE = static_cast<int16_t>(env->Open(idx, PairOpenMode(IDX_RECORD_SIZE)));
}

// Builds and swaps in an index of new_m slots from the open index of old_m.
void RewriteIndex(struct ZELB* block, uint16_t old_m, uint16_t new_m) {
  char idx[ZELB_NAME_SIZE];
  char ndx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) != 0 || BuildPairName(block, ".NDX", ndx) != 0) return;
  if (BuildNewIndex(block, old_m, new_m, ndx) != 0) return;
  platform::Current()->Close(block->IDX_HANDLE);
  block->IDX_LOCK_ACTIVE = 0;
  if (BACKUP_IDX(block) == 0) ZelbNoteSwap(SWAP_MADE, 0, nullptr);
  block->IDX_HANDLE = static_cast<int16_t>(platform::Current()->Open(idx, PairOpenMode(IDX_RECORD_SIZE)));
}

}  // namespace

void RE_ORG(struct ZELB* block) {
  if (block->ZELB_STATUS == 0) return;
  if (ClaimPair(block) != 0) return;
  if (RefreshIdxHandle(block) != 0) {
    UNLOCK_DAT(block);
    return;
  }
  const uint16_t m = IdxSlotCount(block->IDX_HANDLE);
  HASH_MAX = m;
  if (m > 0) RewriteIndex(block, m, m);
  UNLOCK_DAT(block);
}

void IDX_EXPAND(struct ZELB* block) {
  if (block->ZELB_STATUS == 0) return;
  LOCK_DAT(block, 0, static_cast<uint32_t>(block->DAT_RECSIZE));
  char idx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) == 0) {
    ReopenIndex(block, idx);
    const uint16_t m = IdxSlotCount(block->IDX_HANDLE);
    HASH_MAX = m;
    if (m > 0 && m < kLargestSize) {
      uint16_t new_m = kLargestSize;
      for (uint16_t size : PRIME) {
        if (size > m) {
          new_m = size;
          break;
        }
      }
      RewriteIndex(block, m, new_m);
    }
  }
  UNLOCK_DAT(block);
}

int BACKUP_IDX(struct ZELB* block) {
  platform::Env* env = platform::Current();
  char idx[ZELB_NAME_SIZE];
  char ndx[ZELB_NAME_SIZE];
  char bak[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) != 0 || BuildPairName(block, ".NDX", ndx) != 0 ||
      BuildPairName(block, ".BAK", bak) != 0) {
    return -1;
  }
  if (FEXIST(bak)) env->Remove(bak);
  if (env->LinkOrCopy(idx, bak) != 0) {
    SwapNotMade(block, "cannot keep the old index as", ".BAK");
    env->Remove(ndx);
    return -1;
  }
  if (env->Rename(ndx, idx) != 0) {
    SwapNotMade(block, "cannot put the new index in place of", ".IDX");
    env->Remove(ndx);
    return -1;
  }
  return 0;
}

int FEXIST(const char* name) { return platform::Current()->FileExists(name) ? 1 : 0; }
