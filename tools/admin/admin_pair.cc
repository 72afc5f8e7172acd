// Opening the user pair through the store, and reading its files whole.

#include <algorithm>
#include <cstring>

#include "platform/env.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

std::string DirFile(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct ZELB* NewUserBlock(const std::string& dir) {
  struct ZELB* block = ALLOCATE_FCB();
  if (block == nullptr) {
    Complain("out of memory");
    return nullptr;
  }
  block->RECORD_LOCKING = 1;  // the host and other stations may be at work
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = 1;
  block->DAT_KEYTYPE = 0;
  if (ZelbSetPath(block, dir.c_str()) != 0 || ZelbSetFname(block, "USER") != 0) {
    Complain("directory name too long for the user files: " + TextSafe(dir));
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

struct ZELB* OpenUserPair(const std::string& dir) {
  struct ZELB* block = NewUserBlock(dir);
  if (block == nullptr) return nullptr;
  if (ZELB(ZELB_CODE_OPEN, block) != 0) {
    platform::Env* env = platform::Current();
    Complain("cannot open " + TextSafe(DirFile(dir, "USER.CTL")) + " and USER.IDX: " +
             env->ErrorText(env->LastError()));
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

void CloseUserPair(struct ZELB* block) {
  if (block == nullptr) return;
  ZELB(ZELB_CODE_CLOSE, block);
  RELEASE_FCB(block);
}

namespace {

constexpr int kLargeRead = 1 << 20;

// Reads up to `count` bytes at the handle's position, waiting out another
// station's lock. The bytes read, or -1.
int ReadRetrying(platform::Env* env, int handle, uint8_t* buf, int count) {
  for (int failures = 0;; ++failures) {
    const int got = env->Read(handle, buf, count);
    if (got >= 0 || env->LastError() != platform::DOS_LOCK_VIOLATION || failures >= kLockRetries) return got;
    env->SleepMs(kLockWaitMs);
  }
}

// Reads `length` bytes from the handle's position in large reads, into
// *bytes (cut to what was read when the file ends sooner). False when a
// read failed.
bool ReadFromHandle(platform::Env* env, int handle, int64_t length, std::vector<uint8_t>* bytes) {
  bytes->assign(length > 0 ? static_cast<size_t>(length) : 0, 0);
  size_t done = 0;
  bool ok = length >= 0;
  while (ok && done < bytes->size()) {
    const int want = static_cast<int>(std::min<size_t>(bytes->size() - done, kLargeRead));
    const int got = ReadRetrying(env, handle, bytes->data() + done, want);
    if (got < 0) ok = false;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, int pair_head, std::string* why) {
  platform::Env* env = platform::Current();
  int mode = platform::OPEN_READ | platform::OPEN_DENY_NONE;
  if (pair_head > 0) mode |= platform::OpenGuardingHead(pair_head);
  const int handle = env->Open(path, mode);
  if (handle <= 0) {
    if (why != nullptr) *why = env->ErrorText(env->LastError());
    return false;
  }
  const bool ok = ReadFromHandle(env, handle, env->Length(handle), bytes);
  if (!ok && why != nullptr) *why = env->ErrorText(env->LastError());
  env->Close(handle);
  return ok;
}

std::string ReadFailure(const std::string& dir, const std::string& why) {
  platform::Env* env = platform::Current();
  if (!dir.empty()) {
    const platform::FileKind kind = env->EntryKind(dir);
    if (kind == platform::FILE_ABSENT) return TextSafe(dir) + " does not exist";
    if (kind != platform::FILE_DIRECTORY && kind != platform::FILE_SYMLINK) return TextSafe(dir) + " is not a directory";
  }
  return why;
}

bool ReadPairFile(const std::string& dir, const std::string& name, int head, std::vector<uint8_t>* bytes) {
  const std::string path = DirFile(dir, name);
  std::string why;
  if (ReadWholeFile(path, bytes, head, &why)) return true;
  Complain("cannot read " + TextSafe(path) + ": " + ReadFailure(dir, why));
  return false;
}

std::string StoreTrouble() {
  const char* text = platform::Current()->ErrorText(ZelbLastFailureError());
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

// The number of users in the data file open in the block (records after
// record 0), as "32,117".
std::string StoredUsers(struct ZELB* block) {
  const int64_t length = platform::Current()->Length(block->DAT_HANDLE);
  const int64_t records = length / USER_RECORD_SIZE - 1;
  return Thousands(records > 0 ? static_cast<uint64_t>(records) : 0);
}

// What one read of the open index shows of its room.
struct IndexRoom {
  bool read = false;        // the index could be read whole
  bool empty = false;       // an empty slot
  bool deleted = false;     // a deleted slot not given away
  bool reusable = false;    // ... whose record lies in the data file
  int64_t dat_length = 0;
};

IndexRoom LookAtIndex(struct ZELB* block) {
  IndexRoom room;
  platform::Env* env = platform::Current();
  const int64_t idx_length = env->Length(block->IDX_HANDLE);
  room.dat_length = env->Length(block->DAT_HANDLE);
  if (idx_length < IDX_RECORD_SIZE || room.dat_length < 0 || idx_length > (int64_t{1} << 24)) return room;
  std::vector<uint8_t> idx;
  // The store seeks before each of its transfers, so the position may move.
  if (env->Seek(block->IDX_HANDLE, 0, platform::SEEK_FROM_START) != 0 ||
      !ReadFromHandle(env, block->IDX_HANDLE, idx_length, &idx) || idx.size() != static_cast<size_t>(idx_length)) {
    return room;
  }
  room.read = true;
  for (const IDX_RECORD& slot : IndexSlots(idx, nullptr)) {
    if (SlotEmpty(slot)) {
      room.empty = true;
    } else if (SlotDeleted(slot)) {
      room.deleted = true;
      if ((static_cast<int64_t>(slot.HASH_PTR) + 1) * USER_RECORD_SIZE <= room.dat_length) room.reusable = true;
    }
  }
  return room;
}

// Whether the open index has no room for a new key: no empty slot and no
// deleted place to take over (the probe visits every slot, so that is all
// an add could use), or no record number left for an appended record.
bool IndexHasNoRoom(struct ZELB* block) {
  const IndexRoom room = LookAtIndex(block);
  if (!room.read || room.reusable) return false;
  return !room.empty || room.dat_length / USER_RECORD_SIZE > 65535;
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
  if (failure == ZELB_FAIL_FULL) return AddResult{ADD_FULL, "user file full at " + StoredUsers(block) + " users"};
  if (failure == ZELB_FAIL_LOCKED) return AddResult{ADD_LOCKED, trouble};
  if (!trouble.empty()) return AddResult{ADD_FAILED, trouble};
  // The store's result does not tell the refusals apart: look.
  ZelbSetKey(block, name.c_str());
  if (ZELB(ZELB_CODE_READ, block) == 0) return AddResult{ADD_REFUSED, "a live user of that name exists"};
  if (IndexHasNoRoom(block)) return AddResult{ADD_FULL, "user file full at " + StoredUsers(block) + " users"};
  return AddResult{ADD_REFUSED, "the store refused the add"};
}

std::string AddUser(struct ZELB* block, const USER_RECORD& rec, const std::string& name) {
  return AddUserWith(block, rec, name, ZELB_CODE_ADD).why;
}

std::vector<USER_RECORD> UserRecords(const std::vector<uint8_t>& ctl) {
  std::vector<USER_RECORD> records;
  const size_t count = ctl.size() / USER_RECORD_SIZE;
  for (size_t n = 1; n < count; ++n) {
    USER_RECORD rec;
    UnpackUserRecord(ctl.data() + n * USER_RECORD_SIZE, &rec);
    std::memset(rec.USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
    records.push_back(rec);
  }
  return records;
}

std::vector<IDX_RECORD> IndexSlots(const std::vector<uint8_t>& idx, IDX_RECORD* header) {
  if (header != nullptr && idx.size() >= static_cast<size_t>(IDX_RECORD_SIZE)) UnpackIdxRecord(idx.data(), header);
  const size_t count = IndexSlotCount(static_cast<int64_t>(idx.size()));
  std::vector<IDX_RECORD> slots(count);
  for (size_t s = 0; s < count; ++s) UnpackIdxRecord(idx.data() + (s + 1) * IDX_RECORD_SIZE, &slots[s]);
  return slots;
}
