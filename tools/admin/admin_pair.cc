// Opening the user pair through the store, and reading its files whole.

#include <algorithm>
#include <cstring>

#include "platform/env.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

struct ZELB* NewUserBlock(const std::string& dir) {
  struct ZELB* block = ALLOCATE_FCB();
  if (block == nullptr) {
    Complain("out of memory");
    return nullptr;
  }
  block->RECORD_LOCKING = 1;  // the host and other stations may be at work
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = USER_KEY_OFFSET;
  block->DAT_KEYTYPE = 0;
  if (ZelbSetPath(block, dir.c_str()) != 0 || ZelbSetFname(block, "USER") != 0) {
    Complain("directory name too long for the user files: " + ShownPath(dir));
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

const char kIndexTaken[] =
    "USER.IDX was taken away meanwhile, and goes once that open lets go: the new index is USER.NDX, the old one "
    "USER.BAK; rename USER.NDX to USER.IDX then";

std::string ErrorWhy(int dos_error) {
  // The lock's own text ("Resource temporarily unavailable") says nothing
  // an operator can act on; the changes say it so too.
  if (dos_error == platform::DOS_LOCK_VIOLATION) return "locked by another station";
  return platform::DosErrorText(dos_error);
}

namespace {

// Why the pair of DIR did not open: a file that is no regular file is
// named, since the error alone cannot say which of the two it is.
std::string OpenFailure(const std::string& dir, int dos_error) {
  if (dos_error != platform::DOS_NOT_REGULAR_FILE) return ErrorWhy(dos_error);
  platform::FileFacts facts;
  const std::string ctl = DirFile(dir, "USER.CTL");
  const bool ctl_regular = platform::Current()->FactsOf(ctl, &facts, platform::FACTS_PLAIN) == 0 && facts.kind == platform::FILE_REGULAR;
  return NotRegularLine(ctl_regular ? DirFile(dir, "USER.IDX") : ctl);
}

}  // namespace

struct ZELB* OpenUserPair(const std::string& dir) {
  struct ZELB* block = NewUserBlock(dir);
  if (block == nullptr) return nullptr;
  if (ZELB(ZELB_CODE_OPEN, block) != 0) {
    Complain("cannot open " + ShownPath(DirFile(dir, "USER.CTL")) + " and USER.IDX: " +
             OpenFailure(dir, platform::Current()->LastError()));
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

struct ZELB* OpenWholePair(const std::string& dir) {
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return nullptr;
  const std::string too_long = TooLongOpenPair(block);
  if (too_long.empty()) return block;
  Complain(too_long);
  CloseUserPair(block);
  return nullptr;
}

void CloseUserPair(struct ZELB* block) {
  if (block == nullptr) return;
  ZELB(ZELB_CODE_CLOSE, block);
  RELEASE_FCB(block);
}

std::string ReadFailure(const std::string& dir, const std::string& why) {
  platform::Env* env = platform::Current();
  if (!dir.empty()) {
    const platform::FileKind kind = platform::KindAt(env, dir, platform::FACTS_ENTRY);
    if (kind == platform::FILE_ABSENT) return ShownPath(dir) + " does not exist";
    if (kind != platform::FILE_DIRECTORY && kind != platform::FILE_SYMLINK) return ShownPath(dir) + " is not a directory";
  }
  return why;
}

std::string CannotRead(const std::string& dir, const std::string& name, int dos_error) {
  const std::string path = DirFile(dir, name);
  const std::string why =
      dos_error == platform::DOS_NOT_REGULAR_FILE ? NotRegularLine(path) : ReadFailure(dir, ErrorWhy(dos_error));
  return "cannot read " + ShownPath(path) + ": " + why;
}

bool ReadUserPair(const std::string& dir, bool need_index, bool too_long_ok, PairBytes* pair) {
  *pair = ReadPairUnderClaim(dir);
  if (pair->in_use) {
    Complain("cannot read the user files in " + ShownPath(dir) + ": in use by another station");
    return false;
  }
  const struct {
    const char* name;
    const PairFile& file;
  } files[] = {{"USER.CTL", pair->ctl}, {"USER.IDX", pair->idx}};
  for (const auto& f : files) {
    if (f.file.state == PAIR_FILE_FAILED) {
      Complain(CannotRead(dir, f.name, f.file.dos_error));
      return false;
    }
    if (f.file.state == PAIR_FILE_ABSENT && need_index) {
      Complain(CannotRead(dir, f.name, platform::DOS_FILE_NOT_FOUND));
      return false;
    }
  }
  if (too_long_ok) return true;
  const std::vector<std::string> too_long = TooLongLines(*pair);
  for (const std::string& line : too_long) Complain(line);
  return too_long.empty();
}

std::string ReadTrouble() {
  const ZelbFailure failure = ZelbLastFailure();
  if (failure != ZELB_FAIL_LOCKED && failure != ZELB_FAIL_READ) return "";
  return "cannot read the user files: " + ErrorWhy(failure == ZELB_FAIL_LOCKED ? platform::DOS_LOCK_VIOLATION
                                                                              : ZelbLastFailureError());
}

std::string StoreTrouble() {
  const char* text = platform::DosErrorText(ZelbLastFailureError());
  switch (ZelbLastFailure()) {
    case ZELB_FAIL_LOCKED: return "the user files are locked by another station; nothing was written";
    case ZELB_FAIL_WRITE: return std::string("cannot write the user files: ") + text;
    case ZELB_FAIL_READ: return std::string("cannot read the user files: ") + text;
    case ZELB_FAIL_DAMAGED: return "the user files are damaged; see talmerk-admin check";
    case ZELB_FAIL_NO_LOCK: return std::string("cannot lock the user files: ") + text;
    default: return "";
  }
}

namespace {

// The users in the data file open in the block (records after record 0),
// as "32117 users".
std::string StoredUsers(struct ZELB* block) {
  const int64_t length = ZelbDataLength(block);
  const int64_t records = length / USER_RECORD_SIZE - 1;
  return Counted(records > 0 ? static_cast<uint64_t>(records) : 0, "user", "users");
}

// Whether the open index has no room for a new key: no empty slot and no
// deleted place to take over (the probe visits every slot, so that is all
// an add could use), or no record number left for an appended record.
bool IndexHasNoRoom(struct ZELB* block) {
  const IndexRoom room = LookAtIndex(block);
  if (!room.read || room.reusable) return false;
  return !room.empty || room.dat_length / USER_RECORD_SIZE > LARGEST_RECORD_NUMBER;
}

}  // namespace

bool IndexHoldsDeletedPlace(struct ZELB* block) {
  const IndexRoom room = LookAtIndex(block);
  return !room.read || room.deleted;
}

AddResult AddUserWith(struct ZELB* block, const USER_RECORD& rec, const std::string& name, uint16_t code) {
  AddResult r;
  if (ZelbSetKey(block, name.c_str()) != 0) return AddResult{ADD_REFUSED, "name does not fit the key"};
  *block->USER_REC = rec;
  ZelbNoteSwap(SWAP_NOT_TRIED, 0, nullptr);  // so that a growth this add tried can be told
  if (ZELB(code, block) == 0) return r;
  const ZelbFailure failure = ZelbLastFailure();
  const std::string trouble = StoreTrouble();
  if (failure == ZELB_FAIL_FULL) return AddResult{ADD_FULL, "user file full at " + StoredUsers(block)};
  if (failure == ZELB_FAIL_LOCKED) return AddResult{ADD_LOCKED, trouble};
  if (failure == ZELB_FAIL_EXISTS) return AddResult{ADD_REFUSED, "a live user of that name exists"};
  if (!trouble.empty()) return AddResult{ADD_FAILED, trouble};
  // The store's result does not tell the refusals apart: look.
  ZelbSetKey(block, name.c_str());
  if (ZELB(ZELB_CODE_READ, block) == 0) return AddResult{ADD_REFUSED, "a live user of that name exists"};
  if (IndexHasNoRoom(block)) return AddResult{ADD_FULL, "user file full at " + StoredUsers(block)};
  return AddResult{ADD_REFUSED, "the store refused the add"};
}

std::string AddUser(struct ZELB* block, const USER_RECORD& rec, const std::string& name) {
  return AddUserWith(block, rec, name, ZELB_CODE_ADD).why;
}

std::vector<USER_RECORD> UserRecords(const std::vector<uint8_t>& ctl) {
  std::vector<USER_RECORD> records;
  USER_RECORD rec;
  for (size_t n = 1; UnpackRecordOf(ctl, n, &rec); ++n) {
    std::memset(rec.USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
    records.push_back(rec);
  }
  return records;
}
