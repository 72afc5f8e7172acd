// The keyed record store: fixed-length records in a data file (".CTL"),
// found by key through a CRC-hashed, open-addressed index (".IDX").
//
// A client works on one pair through one control block ZELB and reaches
// every operation through the single entry point ZELB(code, block). The
// store's working variables (hash state, file names, the 256-byte record
// buffer) are shared by all blocks, so one operation runs at a time.

#ifndef TALMERK_STORE_ZELB3_H_
#define TALMERK_STORE_ZELB3_H_

#include <cstdint>

#include "store/records.h"

// The control block of one open pair. Fields marked (client) are filled in
// by the client; the store keeps the others.
struct ZELB {
  int16_t ZELB_STATUS;      // 1 while the pair is open through this block
  int16_t RECORD_LOCKING;   // (client) non-zero: take region locks
  int16_t DAT_HANDLE;
  uint32_t DATFPOS;         // offset of the data record last fetched or written
  int16_t DAT_LOCK_ACTIVE;
  uint32_t DAT_LOCK_OFFSET;
  uint32_t DAT_LOCK_LGTH;
  int16_t IDX_HANDLE;
  uint32_t IDXFPOS;         // offset of the index record last read or written
  int16_t IDX_LOCK_ACTIVE;
  uint32_t IDX_LOCK_OFFSET;
  uint32_t IDX_LOCK_LGTH;
  int16_t DAT_RECSIZE;      // (client) 176 for key type 0, 16 for key type 1
  int16_t DAT_KEYPOS;       // (client) 1 for key type 0, 5 for key type 1
  int16_t DAT_KEYTYPE;      // (client) 0 string key, 1 binary key
  char STRING_KEY[80];      // (client) upper-cased in place when hashed
  uint32_t BINARY_KEY;      // (client)
  uint16_t HASH_KEY;        // (client) hash to probe with in the binary read
  char ZELB_PATH[80];       // (client) directory of the pair
  char ZELB_FNAME[16];      // (client) base name of the pair
  USER_RECORD* USER_REC;          // owned by the block
  USER_MSG_RECORD* USER_MSG_REC;  // owned by the block
  IDX_RECORD* IDX_REC;            // owned by the block
};

// Function codes of the entry point.
enum ZelbCode : uint16_t {
  ZELB_CODE_CREATE = 0,
  ZELB_CODE_OPEN = 1,
  ZELB_CODE_CLOSE = 2,
  ZELB_CODE_ADD = 3,
  ZELB_CODE_READ = 4,
  ZELB_CODE_REORG = 5,
  ZELB_CODE_ADD_NOSEARCH = 7,
  ZELB_CODE_READ_BINARY = 9,
  ZELB_CODE_DELETE = 10,
  ZELB_CODE_UNDELETE = 11,
};

// A new block with every field 0 and its three buffers allocated; nullptr
// when memory runs out. RELEASE_FCB frees a block and its buffers (it does
// not close the pair); nullptr is allowed.
ZELB* ALLOCATE_FCB();
void RELEASE_FCB(ZELB* block);

// The entry point: runs operation `code` on the block and returns its
// status (see the function-code table of the store).
int16_t ZELB(uint16_t code, struct ZELB* block);

// Code 4 for a read-modify-write of the record found: each record the probe
// meets under the key's hash is locked (LockRecord) before its bytes are
// read, so the copy returned was read under the lock, which stays held when
// 0 is returned (UnlockRecord at HASH_PTR x DAT_RECSIZE, or the close,
// lets it go).
// -1 with ZELB_FAIL_LOCKED noted when a record's lock never came free.
int16_t ZelbReadForUpdate(struct ZELB* block);

// Makes everything written to the open pair so far durable (fsync): the
// data file first, then the index, so a durable slot never names a record
// that is not. The store's changes do not flush by themselves (an import
// of thousands of adds would wait for the disk at every one); a client
// flushes once before it reports its changes done. 0, or -1 with
// ZELB_FAIL_WRITE noted, as for a write that failed.
int16_t ZelbFlush(struct ZELB* block);

// --- A batch of adds --------------------------------------------------------
// An import adds thousands of records; one by one, each add reads its probe
// of the index a slot at a time and writes its record, slot and header,
// round trips that dominate on a share. Between ZelbBeginBatch and
// ZelbEndBatch the adds on the block (codes 3 and 7, the same add) run over
// an image of the pair in memory instead: the first of them claims the
// pair for the whole batch (waiting as every change waits; refused, that
// add fails as one would) and reads both files once, within the store's
// bounds. No other code may run on the block meanwhile (-1), the close
// drops the batch.
//
// ZelbEndBatch writes what the adds changed and nothing else, in large
// writes: the appended and taken-over records, then (the data file
// flushed) the changed slots and the header last, then the index flushed;
// an index the batch grew is written whole as the temporary index and
// swapped in as a growth is, after the records are on the disk. Records
// the batch did not add or take over are never written: nodes rewrite
// their callers' records beside it without the claim. 0 when every add of
// the batch is on the disk (also for a batch that added nothing); -1 when
// a write, a flush or the swap failed: everything it wrote is then taken
// back (best effort; what fails there is left for `repair`), so that none
// of the batch's adds is in the pair, and the failure is noted (the swap's
// in ZelbLastSwap()). The claim goes either way.
void ZelbBeginBatch(struct ZELB* block);
int16_t ZelbEndBatch(struct ZELB* block);
// The length of the data file as the block's adds see it: a batch's image
// while one is open, else the file's; -1 when it cannot be told.
int64_t ZelbDataLength(struct ZELB* block);

// Bounded setters for the client's text fields: 0, or -1 when the text does
// not fit its field (the field is then left as it was).
int ZelbSetKey(struct ZELB* block, const char* key);
int ZelbSetPath(struct ZELB* block, const char* path);
int ZelbSetFname(struct ZELB* block, const char* fname);

// --- Why the last operation failed ------------------------------------------
// The entry point keeps its results as the host's store gives them (0, -1,
// 1 to 4). Beside them it keeps why the last call failed, for clients that
// must tell the operator the truth; ZELB() clears it at every call.
enum ZelbFailure : int {
  ZELB_FAIL_NONE = 0,
  ZELB_FAIL_FULL,     // the index is full or no record number is left
  ZELB_FAIL_LOCKED,   // another station held a lock on the pair past the retries
  ZELB_FAIL_WRITE,    // a write failed or came short (a full disk); nothing torn is left
  ZELB_FAIL_READ,     // a read failed
  ZELB_FAIL_DAMAGED,  // the pair is not what it claims (see ZelbFailureFile)
  ZELB_FAIL_NO_LOCK,  // the pair's claim was refused, not by another station (no locks there)
  ZELB_FAIL_EXISTS,   // an add found a live record of its key; nothing written
};
ZelbFailure ZelbLastFailure();
// The DOS error code behind the last failure (0 when none was seen).
int ZelbLastFailureError();
// Which file of the pair the failure concerns: 'C' USER.CTL, 'I' USER.IDX,
// 0 when neither in particular.
char ZelbFailureFile();
// Records a failure; the first one recorded in a call wins (a later note
// of the same failure may still name the file when the first did not).
void ZelbNoteFailure(ZelbFailure failure, int dos_error, char file);

// --- The outcome of the last index swap ----------------------------------------
// A rebuild (code 5) returns 0 whatever happened, and an add that grows the
// index reports only the add; the swap's own outcome is kept here.
enum SwapResult : int {
  SWAP_NOT_TRIED = 0,  // no swap was tried since the process started
  SWAP_MADE = 1,       // the new index is in place, the old one is ".BAK"
  SWAP_NOT_MADE = 2,   // the old index is still the index; `why` says why
  // The rename was refused and the index taken away meanwhile (an SMB
  // client removes the target to rename over it, and a file another open
  // holds goes only when that open lets go), and nothing could be put in
  // its place: the new index is left as ".NDX", the old one is ".BAK".
  SWAP_INDEX_TAKEN = 3,
};
struct SwapOutcome {
  SwapResult result = SWAP_NOT_TRIED;
  int dos_error = 0;  // the DOS error of the step that failed
  char why[120] = {};  // "cannot create USER.NDX: No space left on device", ...
};
const SwapOutcome& ZelbLastSwap();
// Records the outcome of a swap just tried (why may be nullptr when made).
void ZelbNoteSwap(SwapResult result, int dos_error, const char* why);

// --- The store's limits --------------------------------------------------
// The table of index sizes; an index grows to the next, never past the last.
extern const uint16_t PRIME[6];
constexpr uint16_t LARGEST_INDEX_SLOTS = 32117;  // PRIME[5]
// A slot names its record in 16 bits: no record past this can be reached.
constexpr uint32_t LARGEST_RECORD_NUMBER = 65535;
// The slot count is worked out into 16 bits too: slots past this are never probed.
constexpr uint32_t LARGEST_SLOT_COUNT = 65535;
// The most bytes of the user file pair the store can address, record 0 and
// the header included: no read of either file needs more.
constexpr int64_t LARGEST_USER_CTL_BYTES = (int64_t{LARGEST_RECORD_NUMBER} + 1) * USER_RECORD_SIZE;
constexpr int64_t LARGEST_USER_IDX_BYTES = (int64_t{LARGEST_SLOT_COUNT} + 1) * IDX_RECORD_SIZE;
// How a transfer, a record lock and a claim on the pair wait for another
// station: tried again this often, this long apart (on the Env's clock,
// through store/retry.h).
constexpr int kTransferRetries = 20;
constexpr int kTransferWaitMs = 500;

// A lock over one record of the data file (DAT_RECSIZE bytes from offset),
// held from the read of the record to its write-back, so that two of our
// runs changing one record never lose each other's change. It waits for
// another holder as a transfer waits (20 retries, 500 ms apart). 0 when
// held (or when the file takes no locks at all, so there is no holder to
// wait for); -1 when it never came free (ZELB_FAIL_LOCKED is noted).
// UnlockRecord lets it go; so does the close of the pair.
int16_t LockRecord(struct ZELB* block, uint32_t offset);
void UnlockRecord(struct ZELB* block, uint32_t offset);

// Code 4 for update, then this: writes USER_REC back in place, at DATFPOS
// where the read fetched it, under the record lock the read took (which
// stays held). 0, or -1 when the positioning failed or the write came
// short.
int16_t ZelbWriteBack(struct ZELB* block);

#endif  // TALMERK_STORE_ZELB3_H_
