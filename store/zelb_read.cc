// The keyed read.

#include <cstring>

#include "platform/ascii.h"
#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

constexpr int kKeySize = static_cast<int>(sizeof(((struct ZELB*)nullptr)->STRING_KEY));

// Whether the record now in DAT_REC is the one the read looks for.
bool ReadMatches(struct ZELB* block, int binary) {
  if (block->DAT_KEYTYPE == 0) {
    UnpackUserRecord(DAT_REC, block->USER_REC);
    if (binary) return block->USER_REC->USER_CALLER_NO == block->BINARY_KEY;
    return StoredNameMatches(block, DAT_REC + USER_NAME_OFFSET, USER_NAME_SIZE);
  }
  if (block->DAT_KEYTYPE == 1) {
    UnpackUserMsgRecord(DAT_REC, block->USER_MSG_REC);
    return block->USER_MSG_REC->USER_MSG_CALLER_NO == block->BINARY_KEY;
  }
  return false;
}

}  // namespace

bool StoredNameMatches(const struct ZELB* block, const uint8_t* name, int width) {
  // Compared as the upper-cased copy of the stored name (at most 79 bytes,
  // up to its NUL) would be, without making the copy; a name of another
  // length fails at once.
  const int limit = width < kKeySize - 1 ? width : kKeySize - 1;
  const void* name_end = limit > 0 ? std::memchr(name, '\0', static_cast<size_t>(limit)) : name;
  const int n = name_end != nullptr ? static_cast<int>(static_cast<const uint8_t*>(name_end) - name) : limit;
  const void* key_end = std::memchr(block->STRING_KEY, '\0', kKeySize);
  const int key_len = key_end != nullptr ? static_cast<int>(static_cast<const char*>(key_end) - block->STRING_KEY)
                                         : kKeySize;
  if (key_len != n) return false;
  for (int i = 0; i < n; ++i) {
    if (platform::AsciiUpper(static_cast<char>(name[i])) != block->STRING_KEY[i]) return false;
  }
  return true;
}

namespace {

// Whether the data file is a regular file. Asked only where a read gave
// nothing or a record of zeros only, so a sound line pays nothing for it;
// the Env looks the kind up once per handle.
bool DataFileIsRegular(struct ZELB* block) {
  platform::FileFacts facts;
  return platform::Current()->HandleFacts(block->DAT_HANDLE, &facts, platform::FACTS_IDENTITY) == 0 &&
         facts.kind == platform::FILE_REGULAR;
}

// Whether a transfer of this call gave up, for a lock or as a failed read.
bool TransferGaveUp() {
  const ZelbFailure failure = ZelbLastFailure();
  return failure == ZELB_FAIL_LOCKED || failure == ZELB_FAIL_READ;
}

// Whether the record just fetched is zeros only.
bool RecordIsZeros(const struct ZELB* block) {
  for (int i = 0; i < block->DAT_RECSIZE; ++i) {
    if (DAT_REC[i] != 0) return false;
  }
  return true;
}

}  // namespace

int FETCH_DAT_REC(struct ZELB* block) {
  block->DATFPOS = static_cast<uint32_t>(block->IDX_REC->HASH_PTR) * static_cast<uint32_t>(block->DAT_RECSIZE);
  if (block->DAT_RECSIZE <= 0 || block->DAT_RECSIZE > DAT_REC_SIZE) return -1;
  // A short read leaves nothing that may be compared or written back. What
  // came back says which file is wrong, at no cost of its own: nothing at
  // all is a slot naming a record past the end of the data file; part of a
  // record is a data file cut short; a handle that cannot be read at a
  // place is no regular file (a FIFO); nothing from a device (/dev/null)
  // is the data file's fault too.
  const int got = AccessOf(block).ReadDat(block->DATFPOS, DAT_REC, block->DAT_RECSIZE);
  if (got == PairAccess::NOT_POSITIONED) return -1;
  if (got == block->DAT_RECSIZE) return 0;
  if (got == 0) {
    ZelbNoteFailure(ZELB_FAIL_DAMAGED, 0, DataFileIsRegular(block) ? 'I' : 'C');
  } else if (got > 0) {
    ZelbNoteFailure(ZELB_FAIL_DAMAGED, 0, 'C');
  } else if (platform::Current()->LastError() == platform::DOS_SEEK_ERROR) {
    ZelbNoteFailure(ZELB_FAIL_DAMAGED, platform::DOS_SEEK_ERROR, 'C');
  }
  return -1;
}

namespace {

// The keyed read. With hold_record, each candidate record is locked before
// its bytes are read, and the lock of the record returned stays held.
int16_t KeyedRead(struct ZELB* block, int binary, bool hold_record) {
  if (block->ZELB_STATUS == 0) return -1;
  LOCK_DAT(block, 0, static_cast<uint32_t>(block->DAT_RECSIZE));
  // A read waits for nobody, but it must not read an index that another
  // process has swapped out since the pair was opened.
  if (RefreshIdxHandle(block) != 0) {
    UNLOCK_DAT(block);
    return -1;
  }
  LOCK_IDX(block, 0, IDX_RECORD_SIZE);
  int16_t result = -1;
  // An index holds a header and at least one slot, in whole slots, and no
  // more slots than a slot number can name; one that does not is told as
  // damaged, and the whole slots it can name are still searched.
  const int64_t idx_length = platform::Current()->Length(block->IDX_HANDLE);
  if (idx_length < 0) {
    ZelbNoteFailure(ZELB_FAIL_READ, platform::Current()->LastError(), 'I');
  } else if (idx_length < 2 * IDX_RECORD_SIZE || idx_length % IDX_RECORD_SIZE != 0 ||
             idx_length > LARGEST_USER_IDX_BYTES) {
    ZelbNoteFailure(ZELB_FAIL_DAMAGED, 0, 'I');
  }
  HASH_MAX = IndexSlotCount(idx_length);
  bool stopped = false;  // by a lock that never came free, or by damage: nothing is returned
  if (HASH_MAX > 0) {
    HASH_CRC = binary ? block->HASH_KEY : CRC_CALC(block);
    const ProbeEnd end = ProbeIndex(block, [&]() {
      const IDX_RECORD& slot = *block->IDX_REC;
      // A given-away slot's record belongs to another slot.
      if (slot.HASH_CODE != HASH_CRC || SlotGivenAway(slot)) return PROBE_GO_ON;
      const uint32_t at = static_cast<uint32_t>(slot.HASH_PTR) * static_cast<uint32_t>(block->DAT_RECSIZE);
      if (hold_record && LockRecord(block, at) != 0) {
        stopped = true;
        return PROBE_STOP;
      }
      const bool fetched = FETCH_DAT_REC(block) == 0;
      if (fetched && ReadMatches(block, binary)) return PROBE_STOP;
      if (hold_record) UnlockRecord(block, at);
      // A record that could not be read (another station's lock past the
      // retries, a failed read) may be the one looked for: that is no
      // absence, so the probe ends with nothing returned.
      if (!fetched && TransferGaveUp()) {
        stopped = true;
        return PROBE_STOP;
      }
      // A device that reads as endless zeros (/dev/zero) gives whole
      // records of zeros that never match; only such a record makes the
      // kind worth asking (another name under the same hash is common).
      if (fetched && RecordIsZeros(block) && !DataFileIsRegular(block)) {
        ZelbNoteFailure(ZELB_FAIL_DAMAGED, 0, 'C');
        stopped = true;
        return PROBE_STOP;
      }
      return PROBE_GO_ON;
    });
    if (end == PROBE_DONE && !stopped) {
      result = DAT_REC[RECORD_DELETED_OFFSET];
      // Only a live record found is handed over locked; the fetch left
      // its place in DATFPOS.
      if (result != 0 && hold_record) UnlockRecord(block, block->DATFPOS);
    }
  }
  UNLOCK_IDX(block);
  UNLOCK_DAT(block);
  return result;
}

}  // namespace

int16_t ZELB_READ(struct ZELB* block, int binary) { return KeyedRead(block, binary, false); }

int16_t ReadHoldingRecord(struct ZELB* block) { return KeyedRead(block, 0, true); }

int16_t ZelbWriteBack(struct ZELB* block) {
  uint8_t bytes[USER_RECORD_SIZE];
  PackUserRecord(*block->USER_REC, bytes);
  if (SEEKFILE(block->DAT_HANDLE, static_cast<int32_t>(block->DATFPOS), 0) != 0) return -1;
  return WRITEFILE(block->DAT_HANDLE, bytes, USER_RECORD_SIZE) == USER_RECORD_SIZE ? 0 : -1;
}
