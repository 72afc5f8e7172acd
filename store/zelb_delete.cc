// Delete and undelete: they only set the deleted flags of a record and of
// its slot.

#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

// Finds the record of STRING_KEY into USER_REC, its slot into IDX_REC:
// 1 found, 0 not found, -1 a transfer or a lock failed.
//
// A run of talmerk may be changing a record (a logoff, a credit, a batch
// line), holding its lock from its read to its write-back. So each
// candidate record is locked, waiting as a transfer waits, before its
// bytes are read: the record found is read once, under its lock, which
// then stays held; with any other result nothing is held.
int FindUserRecord(struct ZELB* block) {
  HASH_MAX = IdxSlotCount(block->IDX_HANDLE);
  if (HASH_MAX == 0) return 0;
  HASH_CRC = CRC_CALC(block);
  const ProbeEnd end = ProbeIndex(block, [&]() {
    const IDX_RECORD& slot = *block->IDX_REC;
    if (slot.HASH_CODE != HASH_CRC || SlotGivenAway(slot)) return PROBE_GO_ON;
    const uint32_t at = static_cast<uint32_t>(slot.HASH_PTR) * static_cast<uint32_t>(block->DAT_RECSIZE);
    if (LockRecord(block, at) != 0) return PROBE_ERROR;
    if (FETCH_DAT_REC(block) != 0) {
      UnlockRecord(block, at);
      return PROBE_ERROR;
    }
    if (MOV_TEST(block, block->USER_REC)) return PROBE_STOP;
    UnlockRecord(block, at);
    return PROBE_GO_ON;
  });
  if (end == PROBE_FAILED) return -1;
  return end == PROBE_DONE ? 1 : 0;
}

// The record's deleted flag, then its slot's, both under the record's lock
// (the record goes back as a read for update writes it back).
int16_t DeleteUnderLocks(struct ZELB* block) {
  if (FindUserRecord(block) != 1) return -1;
  const uint32_t at = block->DATFPOS;
  int16_t result = 0;
  if (block->USER_REC->USER_BANNED != 0) {
    result = 1;
  } else {
    block->USER_REC->USER_DELETED = 1;
    if (ZelbWriteBack(block) != 0) {
      result = -1;
    } else {
      block->IDX_REC->HASH_DEL_FLG = 1;
      if (WriteIdxSlot(block->IDX_HANDLE, block->IDXFPOS, *block->IDX_REC) != 0) result = -1;
    }
  }
  UnlockRecord(block, at);
  return result;
}

int16_t UndeleteUnderLocks(struct ZELB* block) {
  if (FindUserRecord(block) != 1) return -1;
  const uint32_t at = block->DATFPOS;
  int16_t result = 0;
  if (block->USER_REC->USER_DELETED != 0) {
    block->USER_REC->USER_DELETED = 0;
    if (ZelbWriteBack(block) != 0) result = -1;
  }
  if (result == 0 && block->IDX_REC->HASH_DEL_FLG != 0) {
    block->IDX_REC->HASH_DEL_FLG = 0;
    if (WriteIdxSlot(block->IDX_HANDLE, block->IDXFPOS, *block->IDX_REC) != 0) result = -1;
  }
  UnlockRecord(block, at);
  return result;
}

}  // namespace

int MOV_TEST(struct ZELB* block, USER_RECORD* rec) {
  UnpackUserRecord(DAT_REC, rec);
  return StoredNameMatches(block, DAT_REC + USER_NAME_OFFSET, USER_NAME_SIZE) ? 1 : 0;
}

namespace {

// A delete or undelete of an open user pair: `flags` runs inside the change.
int16_t ChangeFlags(struct ZELB* block, int16_t (*flags)(struct ZELB*)) {
  if (block->ZELB_STATUS == 0 || block->DAT_KEYTYPE != 0) return -1;
  if (BeginChange(block) != 0) return -1;
  const int16_t result = flags(block);
  EndChange(block);
  return result;
}

}  // namespace

int16_t ZELB_DELETE(struct ZELB* block) { return ChangeFlags(block, DeleteUnderLocks); }

int16_t ZELB_UNDELETE(struct ZELB* block) { return ChangeFlags(block, UndeleteUnderLocks); }
