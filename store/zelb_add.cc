// The add, and the search for a deleted record to hand over.

#include <cstring>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

constexpr int kRunSlots = 128;

// The data record and slot that a new key may take over, with the slot as
// the probe read it.
struct Candidate {
  bool set = false;
  uint16_t record = 0;
  uint32_t slot_offset = 0;
  IDX_RECORD slot{};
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

// The client's record in its file form, with its hash set; its length.
int PackNewRecord(struct ZELB* block, uint8_t* bytes, uint8_t* deleted) {
  if (block->DAT_KEYTYPE == 0) {
    block->USER_REC->USER_HASH_CODE = HASH_CRC;
    PackUserRecord(*block->USER_REC, bytes);
    *deleted = block->USER_REC->USER_DELETED;
    return USER_RECORD_SIZE;
  }
  block->USER_MSG_REC->USER_MSG_HASH_CODE = HASH_CRC;
  PackUserMsgRecord(*block->USER_MSG_REC, bytes);
  *deleted = block->USER_MSG_REC->USER_MSG_DELETED;
  return USER_MSG_RECORD_SIZE;
}

// What the add has changed so far, so that a step that fails can be taken
// back at once: the pair is then as it was before the add, never torn.
struct Undo {
  bool handed_over = false;  // SRCH_DEL marked a slot given away
  uint32_t handed_offset = 0;
  IDX_RECORD handed_slot{};  // as it was
  // The record's write: cut back when it goes past the old end, else what
  // it writes over is put back (old_record_size is 0 until that is kept).
  bool appended = false;
  int64_t dat_length = 0;  // the data file's length before the add
  uint8_t old_record[DAT_REC_SIZE] = {};
  int old_record_size = 0;
  bool slot_written = false;
  uint32_t slot_offset = 0;
  IDX_RECORD old_slot{};
};

// Takes back, newest first, what the add wrote. Best effort: what fails
// here is left for `repair`.
void TakeBack(struct ZELB* block, PairAccess& pair, const Undo& undo) {
  if (undo.slot_written) pair.WriteSlot(undo.slot_offset, undo.old_slot);
  if (undo.appended) {
    pair.CutDat(undo.dat_length);
  } else if (undo.old_record_size > 0) {
    pair.WriteDat(block->DATFPOS, undo.old_record, undo.old_record_size);
  }
  if (undo.handed_over) pair.WriteSlot(undo.handed_offset, undo.handed_slot);
}

// A step of the add that did not go, a read or a write: noted as the
// failure it is.
int16_t Failed(struct ZELB* block, PairAccess& pair, const Undo& undo, ZelbFailure failure, char file) {
  const int error = platform::Current()->LastError();
  ZelbNoteFailure(failure, error, file);
  TakeBack(block, pair, undo);
  return -1;
}

// The body of the add, under the locks; the result of the add.
//
// The order of the writes is what makes a crash harmless: the record
// first, then its slot, then the header count. Killed between them, the
// pair holds at worst a live record that no slot names and a count one
// too low (which `talmerk-admin repair` mends), never a slot that names a
// record that is not there. (In a batch the same order is kept when the
// image is written back.)
int16_t AddUnderLocks(struct ZELB* block, int nosearch) {
  PairAccess& pair = AccessOf(block);
  const uint32_t recsize = static_cast<uint32_t>(block->DAT_RECSIZE);
  const int64_t dat_length = pair.DatLength();
  // An index longer than a slot number can reach is damage, which an add
  // would only hide: the slots past the last it can name are never read.
  const int64_t idx_length = pair.IdxLength();
  if (idx_length > LARGEST_USER_IDX_BYTES) {
    ZelbNoteFailure(ZELB_FAIL_DAMAGED, 0, 'I');
    return -1;
  }
  HASH_MAX = IndexSlotCount(idx_length);
  if (HASH_MAX == 0 || dat_length < 0) return -1;
  const uint32_t limit = (static_cast<uint32_t>(HASH_MAX) * 3) >> 2;

  // The header: where a second station's add waits for the first.
  if (pair.ReadSlot(0, block->IDX_REC) != 0) return -1;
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
        candidate = Candidate{true, slot.HASH_PTR, block->IDXFPOS, slot};
      }
      return PROBE_GO_ON;
    }
    if (FETCH_DAT_REC(block) != 0) return PROBE_ERROR;
    if (!StoredKeyMatches(block)) return PROBE_GO_ON;
    if (slot.HASH_DEL_FLG == 0) {
      exists = true;
    } else {
      candidate = Candidate{true, slot.HASH_PTR, block->IDXFPOS, slot};
    }
    return PROBE_STOP;
  });
  if (end == PROBE_FAILED) return -1;
  if (exists) {
    ZelbNoteFailure(ZELB_FAIL_EXISTS, 0, 0);
    return -1;
  }

  // The slot the key goes into is kept as the probe read it (nothing has
  // written to the index since), to be put back if a later step fails.
  Undo undo;
  undo.dat_length = dat_length;
  if (candidate.set) {
    block->DATFPOS = static_cast<uint32_t>(candidate.record) * recsize;
    undo.slot_offset = candidate.slot_offset;
    undo.old_slot = candidate.slot;
  } else {
    // Without an empty slot there is nowhere to file the key.
    if (end != PROBE_EMPTY) {
      ZelbNoteFailure(ZELB_FAIL_FULL, 0, 'I');
      return -1;
    }
    // The empty slot the probe ended at.
    undo.slot_offset = block->IDXFPOS;
    undo.old_slot = *block->IDX_REC;
    uint32_t handed_over = 0;
    if (!nosearch) {
      bool failed = false;
      handed_over = SRCH_DEL(block, &failed, &undo.handed_slot);
      if (failed) return -1;
      if (handed_over != 0) {
        // SRCH_DEL left IDXFPOS at the slot it gave away.
        undo.handed_over = true;
        undo.handed_offset = block->IDXFPOS;
      }
    }
    if (handed_over != 0) {
      block->DATFPOS = handed_over;
    } else {
      // Appended at the end (a partial last record counts as whole), never over record 0.
      uint64_t record = (static_cast<uint64_t>(dat_length) + recsize - 1) / recsize;
      if (record == 0) record = 1;
      if (record > LARGEST_RECORD_NUMBER) {
        ZelbNoteFailure(ZELB_FAIL_FULL, 0, 'C');
        return -1;
      }
      block->DATFPOS = static_cast<uint32_t>(record) * recsize;
      ++count;
    }
  }

  // The record first. What it writes over is kept, to be put back if a
  // later step fails.
  uint8_t bytes[DAT_REC_SIZE];
  uint8_t deleted = 0;
  const int size = PackNewRecord(block, bytes, &deleted);
  if (static_cast<int64_t>(block->DATFPOS) >= dat_length) {
    undo.appended = true;
  } else {
    if (pair.ReadDat(block->DATFPOS, undo.old_record, size) != size) {
      return Failed(block, pair, undo, ZELB_FAIL_READ, 'C');
    }
    undo.old_record_size = size;
  }
  if (pair.WriteDat(block->DATFPOS, bytes, size) != 0) return Failed(block, pair, undo, ZELB_FAIL_WRITE, 'C');

  // Then its slot.
  IDX_RECORD slot{};
  slot.HASH_DEL_FLG = deleted;
  slot.HASH_RE_USED = 0;
  slot.HASH_CODE = HASH_CRC;
  slot.HASH_PTR = static_cast<uint16_t>(block->DATFPOS / recsize);
  *block->IDX_REC = slot;
  block->IDXFPOS = undo.slot_offset;
  undo.slot_written = true;
  if (pair.WriteSlot(block->IDXFPOS, slot) != 0) return Failed(block, pair, undo, ZELB_FAIL_WRITE, 'I');

  // Then the header, rewritten on every add that gets this far; IDXFPOS
  // keeps the new slot's offset, IDX_REC the header.
  IDX_RECORD header{};
  header.HASH_CODE = count;
  *block->IDX_REC = header;
  if (pair.WriteSlot(0, header) != 0) return Failed(block, pair, undo, ZELB_FAIL_WRITE, 'I');

  if (count > limit) pair.Grow(block);
  return 0;
}

}  // namespace

int16_t ZELB_ADD(struct ZELB* block, int nosearch) {
  if (block->ZELB_STATUS == 0) return -1;
  // In a batch the claim taken by its first add stays until its end.
  if (BatchOpenOn(block)) return ClaimBatch(block) == 0 ? AddUnderLocks(block, nosearch) : -1;
  if (BeginChange(block) != 0) return -1;
  const int16_t result = AddUnderLocks(block, nosearch);
  EndChange(block);
  return result;
}

uint32_t SRCH_DEL(struct ZELB* block, bool* failed, IDX_RECORD* given) {
  *failed = false;
  PairAccess& pair = AccessOf(block);
  HASH_MAX = IndexSlotCount(pair.IdxLength());
  const uint32_t recsize = static_cast<uint32_t>(block->DAT_RECSIZE);
  const int64_t dat_length = pair.DatLength();
  uint8_t run[kRunSlots * IDX_RECORD_SIZE];
  // Index records 1 to M - 1; the last slot is never handed over.
  for (uint32_t first = 1; first < HASH_MAX; first += kRunSlots) {
    uint32_t slots = HASH_MAX - first;
    if (slots > static_cast<uint32_t>(kRunSlots)) slots = kRunSlots;
    const int16_t bytes = static_cast<int16_t>(slots * IDX_RECORD_SIZE);
    block->IDXFPOS = first * IDX_RECORD_SIZE;
    if (pair.ReadIdx(block->IDXFPOS, run, bytes) != 0) {
      *failed = true;
      return 0;
    }
    for (uint32_t i = 0; i < slots; ++i) {
      IDX_RECORD slot;
      UnpackIdxRecord(run + i * IDX_RECORD_SIZE, &slot);
      if (!SlotDeleted(slot) || SlotEmpty(slot)) continue;
      if (!RecordInFile(slot.HASH_PTR, recsize, dat_length)) continue;
      *given = slot;
      slot.HASH_RE_USED = 1;
      block->IDXFPOS = (first + i) * IDX_RECORD_SIZE;
      if (pair.WriteSlot(block->IDXFPOS, slot) != 0) {
        *failed = true;
        return 0;
      }
      return static_cast<uint32_t>(slot.HASH_PTR) * static_cast<uint32_t>(block->DAT_RECSIZE);
    }
  }
  return 0;
}
