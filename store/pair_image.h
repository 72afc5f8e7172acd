// The user file pair as check and repair see it: both files read whole,
// the slots unpacked, and the questions a keyed read answers asked of that
// image with the store's own hash and probe, so "on the probe path" means
// exactly what a read of the pair would find.

#ifndef TALMERK_STORE_PAIR_IMAGE_H_
#define TALMERK_STORE_PAIR_IMAGE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "store/records.h"

struct ZELB;

// The host path of a file in DIR: DIR, a "/" unless DIR is empty or ends
// in a separator, then the name (the store joins its own names alike).
std::string DirFile(const std::string& dir, const std::string& name);

// Reads a whole file in large reads, opened read-only; a read that another
// station's lock refuses is retried as the store's transfers retry. A file
// of the pair names its head (176 for USER.CTL, 6 for USER.IDX): then
// another station's claim on it refuses reads there, as for the store.
// False when it cannot be opened or read; *dos_error (when given) then
// holds the DOS error of the step that failed.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, int pair_head = 0, int* dos_error = nullptr);
// Reads `length` bytes from the handle's position into *bytes (cut to what was
// read when the file ends sooner). False when a read failed.
bool ReadFromHandle(int handle, int64_t length, std::vector<uint8_t>* bytes);

// A count with its noun, as every message of the tools writes one: plain
// digits, which a script can read, and the noun's singular for 1:
// "1 record", "32117 records".
std::string Counted(uint64_t n, const char* one, const char* many);

// --- Reading the pair as one state -------------------------------------------
// A command that reads the pair whole reads it through ReadPairUnderClaim
// (repair, which writes through its own handle of USER.CTL, through
// ReadClaimedPair): USER.CTL is opened read-only, guarding its head, and
// the pair's claim is taken on it (ClaimHandle, waiting as a change waits;
// on a read-only handle it is shared where the platform allows it, so
// readers never keep each other out but every add, growth, rebuild and
// repair does); only then is USER.IDX opened, since a rebuild swaps it
// under the claim; both are read, and the claim goes before USER.CTL is
// closed. A FIFO, a device or a directory is never read, nor a link the
// owner rule refuses (the Env names it on the console), nor a file longer
// than the store can address (LARGEST_USER_CTL_BYTES and
// LARGEST_USER_IDX_BYTES): its length is looked at before a byte is read.

// How the read of one file of the pair ended.
enum PairFileState {
  PAIR_FILE_READ,      // bytes hold the file, `length` bytes
  PAIR_FILE_ABSENT,    // no file of that name (only USER.IDX is looked for so)
  PAIR_FILE_TOO_LONG,  // longer than the store can address; nothing read
  PAIR_FILE_FAILED,    // cannot be opened or read; dos_error says why
};
struct PairFile {
  PairFileState state = PAIR_FILE_FAILED;
  std::vector<uint8_t> bytes;
  int64_t length = -1;    // as asked under the claim
  int dos_error = 0;      // PAIR_FILE_FAILED: DOS_NOT_REGULAR_FILE for no regular file
  platform::KeptMode mode;  // of the file read, for a file that replaces it
};
struct PairBytes {
  bool in_use = false;  // the claim never came free: nothing read
  PairFile ctl, idx;
};

// The pair of DIR read as one state (see above).
PairBytes ReadPairUnderClaim(const std::string& dir);
// The same under a claim the caller holds on ctl_handle (USER.CTL open
// guarding its head): both files read into *pair, USER.IDX by its name
// idx_name; pair->ctl.mode is left to the caller, who holds the handle.
void ReadClaimedPair(int ctl_handle, const std::string& idx_name, PairBytes* pair);

// The TooLongLine of each file of the pair as read that is too long, USER.CTL's first.
std::vector<std::string> TooLongLines(const PairBytes& pair);
// The TooLongLine of each file of the pair open in a block that is longer
// than the store can address, "; " between them; "" when neither is. (A
// file that is no regular file never opens.)
std::string TooLongOpenPair(struct ZELB* block);

// "USER.CTL is 2,147,483,648 bytes, more than a user file can hold", of the
// file `name` ("USER.CTL" or "USER.IDX") of that length.
std::string TooLongLine(const char* name, int64_t length);
// "BOARD/USER.IDX is not a regular file", of the path as a message shows it.
std::string NotRegularLine(const std::string& path);

// The slots of a USER.IDX image, unpacked: as many as the store uses
// (IndexSlotCount). The header record into *header (when given) if the
// image holds one; else *header is left as it is.
std::vector<IDX_RECORD> IndexSlots(const std::vector<uint8_t>& idx, IDX_RECORD* header);

// Record n of a USER.CTL image unpacked into *rec; false (rec untouched)
// when the image holds no whole record n.
bool UnpackRecordOf(const std::vector<uint8_t>& ctl, size_t n, USER_RECORD* rec);

// What one read of the index open in a block shows of its room.
struct IndexRoom {
  bool read = false;      // the index could be read whole
  bool empty = false;     // an empty slot
  bool deleted = false;   // a deleted slot not given away
  bool reusable = false;  // ... whose record lies in the data file
  int64_t dat_length = 0;
};
IndexRoom LookAtIndex(struct ZELB* block);

// The size of an index rebuilt for `records`: the smallest of the table
// that the add would not grow at once, or the size the old index had
// already grown to.
uint16_t RebuiltIndexSize(uint32_t records, size_t old_slots);

// Where an index is replaced: the file a USER.IDX link finally names (the
// name itself when it is no link), and beside it the rebuild's temporary
// index, its backup and repair's new index. *idx empty for a link that
// leads nowhere.
struct IndexPlace {
  std::string idx, ndx, bak, fresh;
};
IndexPlace PlaceOfIndex(const std::string& idx_name, const std::string& base);

// USER.CTL (whole records, record 0 included) and USER.IDX, unpacked.
struct PairImage {
  std::vector<uint8_t> ctl;
  uint32_t records = 0;  // R: whole records after record 0
  std::vector<IDX_RECORD> slot;
  IDX_RECORD header = {};

  uint8_t* RecordBytes(uint32_t n) { return ctl.data() + static_cast<size_t>(n) * USER_RECORD_SIZE; }
  const uint8_t* RecordBytes(uint32_t n) const { return ctl.data() + static_cast<size_t>(n) * USER_RECORD_SIZE; }
  bool RecordDeleted(uint32_t n) const { return RecordBytes(n)[USER_DELETED_OFFSET] != 0; }
  // USER_NAME up to its NUL, at most its 31 bytes.
  std::string NameOf(uint32_t n) const;
  // USER_HASH_CODE as stored.
  uint16_t StoredHash(uint32_t n) const;
  // Whether the probe of slot s's hash reaches s before an empty slot.
  bool OnProbePath(uint32_t s) const;
  // The slot a keyed read for `key` (hash `hash`) finds; -1 when none.
  int64_t KeyedFind(const std::string& key, uint16_t hash) const;
  // Record -> the slot that names it (not empty, not given away), the
  // first such slot when several do.
  std::map<uint32_t, uint32_t> SlotOfRecord() const;
};

// The key a keyed read compares: the name with a to z upper-cased.
std::string KeyOf(const std::string& name);
// The hash the store files a name under.
uint16_t HashOfName(const std::string& name);
// A slot that names a record: not empty, not given away.
bool SlotNames(const IDX_RECORD& slot);

#endif  // TALMERK_STORE_PAIR_IMAGE_H_
