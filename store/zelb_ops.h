// The store's operations behind the entry point, and the working state
// they share. Clients go through ZELB(code, block) in zelb3.h; this header
// is for the store's own files, its tests and its benchmark.
//
// The files form floors, each calling only those below it:
//   zelb.cc         the entry point and the control block
//   zelb_open.cc, zelb_read.cc, zelb_add.cc, zelb_delete.cc, zelb_reorg.cc
//                   the operations (add may grow the index through
//                   zelb_reorg.cc; add and delete fetch records through
//                   zelb_read.cc)
//   zelb_batch.cc   the files and a batch's image of them, as the add,
//                   the probe and the fetch reach them (pair_access.h);
//                   a batch grows and swaps through zelb_reorg.cc
//   zelb_change.cc  what every change shares
//   file_layer.cc   transfers, locks, names, slots (file_layer.h; with
//                   retry.cc, hashing.cc, records.cc, crc.cc and futil.cc
//                   beside it)
//   zelb_status.cc  why the last call failed, what the last swap came to
//   repair.cc, verify.cc
//                   talmerk-admin's repair and check, over pair_image.cc
//                   (the image of both files read whole)

#ifndef TALMERK_STORE_ZELB_OPS_H_
#define TALMERK_STORE_ZELB_OPS_H_

#include <cstdint>
#include <vector>

#include "store/file_layer.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/pair_access.h"
#include "store/records.h"
#include "store/zelb3.h"

// --- zelb_open.cc --------------------------------------------------------
int16_t ZELB_CREATE(struct ZELB* block);
int16_t ZELB_OPEN(struct ZELB* block);
int16_t ZELB_CLOSE(struct ZELB* block);

// --- zelb_read.cc --------------------------------------------------------
// binary 0: code 4 (by STRING_KEY); 1: code 9 (by BINARY_KEY and HASH_KEY).
int16_t ZELB_READ(struct ZELB* block, int binary);
// The string-keyed read with the record lock of the record it returns
// held (see ZelbReadForUpdate).
int16_t ReadHoldingRecord(struct ZELB* block);
// Reads the record that IDX_REC points to into DAT_REC; 0, or -1 when the
// positioning failed or fewer than DAT_RECSIZE bytes came back.
int FETCH_DAT_REC(struct ZELB* block);
// True when the stored name (at most `width` bytes, up to its NUL) equals
// STRING_KEY after its letters a to z are upper-cased.
bool StoredNameMatches(const struct ZELB* block, const uint8_t* name, int width);

// --- zelb_add.cc ---------------------------------------------------------
// nosearch 0: code 3; 1: code 7.
int16_t ZELB_ADD(struct ZELB* block, int nosearch);
// Hands over the first deleted, not given-away data record of slots 0 to
// M - 2, marking its slot given away: its byte offset, or 0 when there is
// none. The slot as it was before the mark goes to *given. *failed is set
// when a transfer failed (nothing handed over).
uint32_t SRCH_DEL(struct ZELB* block, bool* failed, IDX_RECORD* given);

// --- zelb_delete.cc ------------------------------------------------------
int16_t ZELB_DELETE(struct ZELB* block);
int16_t ZELB_UNDELETE(struct ZELB* block);
// Copies DAT_REC into rec; 1 when its USER_NAME is the name in STRING_KEY.
int MOV_TEST(struct ZELB* block, USER_RECORD* rec);

// --- zelb_reorg.cc -------------------------------------------------------
void RE_ORG(struct ZELB* block);
// Called by the add, under its claim where RECORD_LOCKING is set, with the
// index handle just checked against the name and HASH_MAX its slot count.
void IDX_EXPAND(struct ZELB* block);
// The slot count an index of m slots grows to: the first of PRIME past m
// (the last one for m past it).
uint16_t GrownSlotCount(uint16_t m);
// The growth of the index image *idx of old_m slots to new_m, as IDX_EXPAND
// builds it (HASH_MAX left new_m); false, *idx untouched, when the entries
// do not fit.
bool GrowIndexBytes(struct ZELB* block, uint16_t old_m, uint16_t new_m, std::vector<uint8_t>* idx);
// Swaps in the index of new_m slots whose bytes are given for the open
// index of old_m, as a growth does (the data file flushed first, the new
// index flushed before the rename); ZelbLastSwap() tells how it ended.
void SwapInIndexBytes(struct ZELB* block, uint16_t old_m, uint16_t new_m, const std::vector<uint8_t>& idx);

// --- zelb_batch.cc (with the batch calls of zelb3.h) -----------------------
// Whether a batch of adds is open on the block.
bool BatchOpenOn(const struct ZELB* block);
// Called by an add in a batch: the first one claims the pair for the whole
// batch (BeginChange) and reads both files into the image; 0, or -1 with
// the failure noted and nothing held.
int16_t ClaimBatch(struct ZELB* block);
// The close of a block with a batch open drops the batch: nothing of it
// is written.
void DropBatch(struct ZELB* block);

// --- zelb_change.cc ------------------------------------------------------
// With RECORD_LOCKING set, the changes to a pair (add, delete, undelete,
// rebuild, expansion) must not overlap another process's: the index may be
// swapped under them. ClaimPair takes the data file's record-0 lock,
// waiting for it as a transfer waits (20 retries, 500 ms apart), and
// records it like LOCK_DAT; -1 (nothing recorded) when it never came free.
// Without RECORD_LOCKING it does nothing and gives 0.
int16_t ClaimPair(struct ZELB* block);
// The same claim on a data file open on `handle` without a block (repair):
// the lock on its first `length` bytes; 0, or -1 with ZELB_FAIL_LOCKED
// (never free) or ZELB_FAIL_NO_LOCK (refused for another reason, at once)
// noted, LastError() the lock's.
int16_t ClaimHandle(int16_t handle, uint32_t length);
// With RECORD_LOCKING set: when the index file's name no longer names the
// file open on IDX_HANDLE (another process swapped in a new index), opens
// the new one in its place; with or without it, opens the index where a
// swap left IDX_HANDLE not open. 0, or -1 with ZELB_FAIL_READ noted when it
// cannot be opened (the old handle is then kept).
int16_t RefreshIdxHandle(struct ZELB* block);
// How an add, delete or undelete begins and ends: ClaimPair,
// RefreshIdxHandle and LOCK_IDX of the index header (0, or -1 with
// nothing held); then UNLOCK_IDX and UNLOCK_DAT.
int16_t BeginChange(struct ZELB* block);
void EndChange(struct ZELB* block);
// fsync of the data file; of the data file and then the index. 0, or -1
// with ZELB_FAIL_WRITE noted on the file that failed.
int16_t FlushDataFile(struct ZELB* block);
int16_t FlushPair(struct ZELB* block);

// --- zelb_status.cc (with the accessors of zelb3.h) ------------------------
// Forgets the last failure; the entry point calls it first.
void ZelbClearFailure();

// --- The probe of an open index --------------------------------------------
// Walks the key's probe sequence from HASH_CRC over HASH_MAX (at least 1)
// slots, reading each occupied slot into IDX_REC with IDXFPOS at its
// offset, and hands it to visit(), which says whether to go on.
template <typename Visit>
ProbeEnd ProbeIndex(struct ZELB* block, Visit visit) {
  PairAccess& pair = AccessOf(block);
  // A batch's image is in memory already; the files are read ahead.
  const bool image = BatchOpenOn(block);
  ProbeSlots slots(block->IDX_HANDLE, HASH_MAX);
  return WalkProbe(HASH_CRC, HASH_MAX, [&](uint16_t slot) {
    block->IDXFPOS = (static_cast<uint32_t>(slot) + 1) * IDX_RECORD_SIZE;
    const int read = image ? pair.ReadSlot(block->IDXFPOS, block->IDX_REC) : slots.Read(slot, block->IDX_REC);
    if (read != 0) return PROBE_ERROR;
    if (SlotEmpty(*block->IDX_REC)) return PROBE_STOP_EMPTY;
    return static_cast<ProbeStep>(visit());
  });
}

#endif  // TALMERK_STORE_ZELB_OPS_H_
