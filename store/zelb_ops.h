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
//   zelb_change.cc  what every change shares
//   file_layer.cc   transfers, locks, names, slots (with hashing.cc,
//                   records.cc, crc.cc and futil.cc beside it)
//   zelb_status.cc  why the last call failed, what the last swap came to
//   repair.cc, verify.cc
//                   talmerk-admin's repair and check, over pair_image.cc
//                   (the image of both files read whole)

#ifndef TALMERK_STORE_ZELB_OPS_H_
#define TALMERK_STORE_ZELB_OPS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/file_layer.h"
#include "store/records.h"
#include "store/zelb3.h"

constexpr int ZELB_NAME_SIZE = 80;     // full file names: 79 characters and a NUL
constexpr int ZELB_BASE_MAX = 75;      // path, separator and base name
constexpr int ZELB_FNAME_MAX = 15;     // base name
constexpr int DAT_REC_SIZE = 256;      // the largest record the store handles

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

// --- file_layer.cc (with the transfers and locks of file_layer.h) ----------
extern char DAT_FILE[ZELB_NAME_SIZE];
extern char IDX_FILE[ZELB_NAME_SIZE];
extern uint8_t DAT_REC[DAT_REC_SIZE];
extern const char ZELB_TAG[];

// Fills DAT_FILE and IDX_FILE from ZELB_PATH and ZELB_FNAME. -1 (names
// untouched) when the path, separator and base name exceed 75 characters
// or the base name exceeds 15.
int BUILD_FILENAMES(struct ZELB* block);
// DAT_FILE and IDX_FILE as the last BUILD_FILENAMES built them, as the
// strings an open takes.
const std::string& DatFileName();
const std::string& IdxFileName();
// The pair's name with another extension (".NDX", ".BAK") into out; -1
// when the names do not fit, as for BUILD_FILENAMES.
int BuildPairName(const struct ZELB* block, const char* ext, char out[ZELB_NAME_SIZE]);
// Reads or writes one 6-byte slot at a byte offset of the index; 0, or -1
// when the positioning or the transfer did not complete.
int ReadIdxSlot(int16_t handle, uint32_t offset, IDX_RECORD* slot);
int WriteIdxSlot(int16_t handle, uint32_t offset, const IDX_RECORD& slot);
// Writes `slots` zero slots from the handle's position; 0 when all went.
int WriteZeroSlots(int16_t handle, int32_t slots);
// Reads or writes `size` bytes at a byte offset in as few transfers as
// the Env takes, with READFILE's and WRITEFILE's waits for another
// station's lock; 0, or -1 when the transfer did not complete (a file
// shorter than offset + size included).
int ReadSpan(int16_t handle, uint32_t offset, void* buf, uint32_t size);
int WriteSpan(int16_t handle, uint32_t offset, const void* buf, uint32_t size);
// CREATEFILE's retries and message, for a file that must be made new
// (the temporary index), its last part as spelled (a new file of the
// store's own, so no directory listing looks for another spelling): fails
// at once and without a message, with DOS_FILE_EXISTS, when the name is
// taken, so a file or link of another's is never cut or followed and the
// caller decides what to do about it. The DOS error of the last attempt
// goes to *dos_error (nullptr allowed). The new file takes `mode`
// (platform::ApplyMode): the mode and group of the file it is to replace.
int16_t CreateNewFile(const char* name, int* dos_error, const platform::KeptMode& mode);
// The slot count of the open index (IndexSlotCount of its length).
uint16_t IdxSlotCount(int16_t handle);
// The mode every file of the pair is opened with: read/write, shared
// (O_MODE), and guarding its head of head_length bytes, the range a client
// locks to claim the pair (DAT_RECSIZE of the data file, IDX_RECORD_SIZE of
// an index), so another station's claim holds its transfers back there.
int PairOpenMode(int head_length);

// --- zelb_status.cc (with the accessors of zelb3.h) ------------------------
// Forgets the last failure; the entry point calls it first.
void ZelbClearFailure();

// --- The probe of an open index --------------------------------------------
// The slots one probe reads. The first few go one 6-byte read each: most
// probes end there. A probe that goes on reads the index past its head in
// pieces of PIECE_SLOTS slots, each piece once, as its slots are first
// asked for, and takes the rest from them; on a share a miss at a full
// index is then a handful of round trips, not one a slot.
//
// Why a piece is as good as the single reads it saves: it is read after
// the probe began, so every slot it gives holds what that slot held at
// some moment of the probe, as a single read's does; within one index a
// slot is only ever filled, flagged or given away in place, never emptied,
// and every writer writes a record before the slot that names it, which
// the probe's visitors read afresh. Under RECORD_LOCKING the probe runs
// under the head locks, and an add or delete under the pair's claim, so
// nobody changes the index while the pieces are held. The pieces live for
// one probe only: the operation's own writes come after it. The head
// (bytes 0 to 5, which another station's claim locks) is never in a piece.
class ProbeSlots {
 public:
  static constexpr int SINGLE_READS = 8;
  static constexpr uint32_t PIECE_SLOTS = 2048;  // 12 KiB

  ProbeSlots(int16_t handle, uint16_t slots) : handle_(handle), slots_(slots) {}
  // Slot `slot` (0 to slots - 1) into *out, as ReadIdxSlot at its offset
  // would give it; 0, or -1 when the read failed.
  int Read(uint16_t slot, IDX_RECORD* out);

 private:
  int16_t handle_;
  uint16_t slots_;
  int single_reads_ = 0;
  // Sized at the first piece; a piece's bytes stay unset until it is read.
  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
};

// Walks the key's probe sequence from HASH_CRC over HASH_MAX (at least 1)
// slots, reading each occupied slot into IDX_REC with IDXFPOS at its
// offset, and hands it to visit(), which says whether to go on.
template <typename Visit>
ProbeEnd ProbeIndex(struct ZELB* block, Visit visit) {
  ProbeSlots slots(block->IDX_HANDLE, HASH_MAX);
  return WalkProbe(HASH_CRC, HASH_MAX, [&](uint16_t slot) {
    block->IDXFPOS = (static_cast<uint32_t>(slot) + 1) * IDX_RECORD_SIZE;
    if (slots.Read(slot, block->IDX_REC) != 0) return PROBE_ERROR;
    if (SlotEmpty(*block->IDX_REC)) return PROBE_STOP_EMPTY;
    return static_cast<ProbeStep>(visit());
  });
}

#endif  // TALMERK_STORE_ZELB_OPS_H_
