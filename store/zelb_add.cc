// The add, and the search for a deleted record to hand over.

#include <cstring>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

constexpr uint32_t kMaxRecordNumber = 65535;  // HASH_PTR is 16 bits wide
constexpr int kRunSlots = 128;

// The data record and slot that a new key may take over.
struct Candidate {
  bool set = false;
  uint16_t record = 0;
  uint32_t slot_offset = 0;
};

// Whether record number `record` lies wholly inside a data file of
// `dat_length` bytes. A damaged slot may point far past the end; taking such
// a place over would stretch the file by hundreds of records.
bool RecordInFile(uint32_t record, uint32_t recsize, int64_t dat_length) {
  return record >= 1 && (static_cast<int64_t>(record) + 1) * recsize <= dat_length;
}

// Whether the record in DAT_REC carries the key being added.
bool StoredKeyMatches(const struct ZELB* block) {
  const int keypos = block->DAT_KEYPOS;
  if (block->DAT_KEYTYPE == 0) {
    const int room = block->DAT_RECSIZE - keypos;
    if (keypos < 0 || room <= 0) return false;
    return StoredNameMatches(block, DAT_REC + keypos, room < USER_NAME_SIZE ? room : USER_NAME_SIZE);
  }
  if (keypos < 0 || keypos + 4 > block->DAT_RECSIZE) return false;
  return GetU32(DAT_REC + keypos) == block->BINARY_KEY;
}

// Writes the client's record at DATFPOS and returns the new slot's deleted
// flag through *deleted; 0, or -1 when it did not go to the file whole.
int WriteNewRecord(struct ZELB* block, uint8_t* deleted) {
  if (SEEKFILE(block->DAT_HANDLE, static_cast<int32_t>(block->DATFPOS), 0) != 0) return -1;
  if (block->DAT_KEYTYPE == 0) {
    uint8_t bytes[USER_RECORD_SIZE];
    block->USER_REC->USER_HASH_CODE = HASH_CRC;
    PackUserRecord(*block->USER_REC, bytes);
    *deleted = block->USER_REC->USER_DELETED;
    return WRITEFILE(block->DAT_HANDLE, bytes, USER_RECORD_SIZE) == USER_RECORD_SIZE ? 0 : -1;
  }
  uint8_t bytes[USER_MSG_RECORD_SIZE];
  block->USER_MSG_REC->USER_MSG_HASH_CODE = HASH_CRC;
  PackUserMsgRecord(*block->USER_MSG_REC, bytes);
  *deleted = block->USER_MSG_REC->USER_MSG_DELETED;
  return WRITEFILE(block->DAT_HANDLE, bytes, USER_MSG_RECORD_SIZE) == USER_MSG_RECORD_SIZE ? 0 : -1;
}

// The body of the add, under the locks; the result of the add.
int16_t AddUnderLocks(struct ZELB* block, int nosearch) {
  const uint32_t recsize = static_cast<uint32_t>(block->DAT_RECSIZE);
  const int64_t dat_length = platform::Current()->Length(block->DAT_HANDLE);
  HASH_MAX = IdxSlotCount(block->IDX_HANDLE);
  if (HASH_MAX == 0 || dat_length < 0) return -1;
  const uint32_t limit = (static_cast<uint32_t>(HASH_MAX) * 3) >> 2;

  // The header: where a second station's add waits for the first.
  if (ReadIdxSlot(block->IDX_HANDLE, 0, block->IDX_REC) != 0) return -1;
  uint16_t count = block->IDX_REC->HASH_CODE;

  Candidate candidate;
  HASH_CRC = CRC_CALC(block);
  bool exists = false;
  const ProbeEnd end = ProbeIndex(block, [&]() {
    const IDX_RECORD& slot = *block->IDX_REC;
    // A given-away slot's record belongs to another slot: probe past it.
    if (SlotGivenAway(slot)) return PROBE_GO_ON;
    if (slot.HASH_CODE != HASH_CRC) {
      if (SlotDeleted(slot) && !candidate.set && RecordInFile(slot.HASH_PTR, recsize, dat_length)) {
        candidate = Candidate{true, slot.HASH_PTR, block->IDXFPOS};
      }
      return PROBE_GO_ON;
    }
    if (FETCH_DAT_REC(block) != 0) return PROBE_ERROR;
    if (!StoredKeyMatches(block)) return PROBE_GO_ON;
    if (slot.HASH_DEL_FLG == 0) {
      exists = true;
    } else {
      candidate = Candidate{true, slot.HASH_PTR, block->IDXFPOS};
    }
    return PROBE_STOP;
  });
  if (end == PROBE_FAILED || exists) return -1;

  uint32_t slot_offset = 0;
  if (candidate.set) {
    block->DATFPOS = static_cast<uint32_t>(candidate.record) * recsize;
    slot_offset = candidate.slot_offset;
  } else {
    // Without an empty slot there is nowhere to file the key.
    if (end != PROBE_EMPTY) return -1;
    slot_offset = block->IDXFPOS;
    uint32_t handed_over = 0;
    if (!nosearch) {
      bool failed = false;
      handed_over = SRCH_DEL(block, &failed);
      if (failed) return -1;
    }
    if (handed_over != 0) {
      block->DATFPOS = handed_over;
    } else {
      // Appended at the end (a partial last record counts as whole), never over record 0.
      uint64_t record = (static_cast<uint64_t>(dat_length) + recsize - 1) / recsize;
      if (record == 0) record = 1;
      if (record > kMaxRecordNumber) return -1;
      block->DATFPOS = static_cast<uint32_t>(record) * recsize;
      ++count;
    }
  }

  uint8_t deleted = 0;
  if (WriteNewRecord(block, &deleted) != 0) return -1;
  IDX_RECORD slot{};
  slot.HASH_DEL_FLG = deleted;
  slot.HASH_RE_USED = 0;
  slot.HASH_CODE = HASH_CRC;
  slot.HASH_PTR = static_cast<uint16_t>(block->DATFPOS / recsize);
  *block->IDX_REC = slot;
  block->IDXFPOS = slot_offset;
  if (WriteIdxSlot(block->IDX_HANDLE, block->IDXFPOS, slot) != 0) return -1;

  // The header is rewritten on every add that gets this far; IDXFPOS keeps
  // the new slot's offset, IDX_REC the header.
  IDX_RECORD header{};
  header.HASH_CODE = count;
  *block->IDX_REC = header;
  if (WriteIdxSlot(block->IDX_HANDLE, 0, header) != 0) return -1;

  if (count > limit) IDX_EXPAND(block);
  return 0;
}

}  // namespace

int16_t ZELB_ADD(struct ZELB* block, int nosearch) {
  if (block->ZELB_STATUS == 0) return -1;
  if (BeginChange(block) != 0) return -1;
  const int16_t result = AddUnderLocks(block, nosearch);
  EndChange(block);
  return result;
}

uint32_t SRCH_DEL(struct ZELB* block, bool* failed) {
  *failed = false;
  HASH_MAX = IdxSlotCount(block->IDX_HANDLE);
  const uint32_t recsize = static_cast<uint32_t>(block->DAT_RECSIZE);
  const int64_t dat_length = platform::Current()->Length(block->DAT_HANDLE);
  uint8_t run[kRunSlots * IDX_RECORD_SIZE];
  // Index records 1 to M - 1; the last slot is never handed over.
  for (uint32_t first = 1; first < HASH_MAX; first += kRunSlots) {
    uint32_t slots = HASH_MAX - first;
    if (slots > static_cast<uint32_t>(kRunSlots)) slots = kRunSlots;
    const int16_t bytes = static_cast<int16_t>(slots * IDX_RECORD_SIZE);
    block->IDXFPOS = first * IDX_RECORD_SIZE;
    if (SEEKFILE(block->IDX_HANDLE, static_cast<int32_t>(block->IDXFPOS), 0) != 0 ||
        READFILE(block->IDX_HANDLE, run, bytes) != bytes) {
      *failed = true;
      return 0;
    }
    for (uint32_t i = 0; i < slots; ++i) {
      IDX_RECORD slot;
      UnpackIdxRecord(run + i * IDX_RECORD_SIZE, &slot);
      if (!SlotDeleted(slot) || SlotEmpty(slot)) continue;
      if (!RecordInFile(slot.HASH_PTR, recsize, dat_length)) continue;
      slot.HASH_RE_USED = 1;
      block->IDXFPOS = (first + i) * IDX_RECORD_SIZE;
      if (WriteIdxSlot(block->IDX_HANDLE, block->IDXFPOS, slot) != 0) {
        *failed = true;
        return 0;
      }
      return static_cast<uint32_t>(slot.HASH_PTR) * static_cast<uint32_t>(block->DAT_RECSIZE);
    }
  }
  return 0;
}
