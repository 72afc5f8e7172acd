/*
 * Loads the two files of a user pair into memory and answers lookup questions from those bytes.
 * Reading goes from an opened handle through a bounded length check to a loop that waits out
 * record locks, and the outcome of each file is kept as a state beside its bytes. The slots
 * unpacked from the index then feed the probe walks, which run on the hash globals shared with the
 * store, so a walk must not be started inside another one. Error codes come from the Env's last
 * error, so they are fetched before a later call can replace them.
 */
#include "store/pair_image.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/env.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/retry.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

std::string DirFile(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

namespace {

constexpr int kLargeRead = 1 << 20;
// The store's own transfer size (file_layer.cc's chunk).
constexpr int kSmallRead = 512;

// Reads up to `count` bytes at the handle's position, waiting out another
// station's lock. The bytes read, or -1.
int ReadRetrying(platform::Env* env, int handle, uint8_t* buf, int count) {
  // The Retry is new for each call, so the waiting spent on one small piece is not charged to the
  // next.
  Retry retry;
  for (;;) {
    const int got = env->Read(handle, buf, count);
    if (got >= 0 || !retry.Again(env->LastError())) return got;
  }
}

}  // namespace

bool ReadFromHandle(int handle, int64_t length, std::vector<uint8_t>* bytes) {
  platform::Env* env = platform::Current();
  // A negative length, as a failed Length call gives, leaves an empty buffer and makes the
  // function return false without reading.
  bytes->assign(length > 0 ? static_cast<size_t>(length) : 0, 0);
  size_t done = 0;
  bool ok = length >= 0;
  while (ok && done < bytes->size()) {
    // For 1,500,000 bytes the first request is 1,048,576 and the next 451,424. After a small
    // locked read succeeds, the loop goes back to asking for the large size.
    const int want = static_cast<int>(std::min<size_t>(bytes->size() - done, kLargeRead));
    int got = env->Read(handle, bytes->data() + done, want);
    if (got < 0 && env->LastError() == platform::DOS_LOCK_VIOLATION) {
      // Where locks are mandatory (an SMB share) a large read nearly always
      // meets some node's record lock: the piece is read in small reads,
      // each waiting out only the lock over its own bytes.
      got = ReadRetrying(env, handle, bytes->data() + done, std::min(want, kSmallRead));
    }
    if (got < 0) ok = false;
    // A read of 0 bytes is the end of the file, not a failure: the result stays true and the
    // buffer is cut to what arrived. A caller that needs the full length must compare sizes
    // itself.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, int pair_head, int* dos_error) {
  platform::Env* env = platform::Current();
  int mode = platform::OPEN_READ | platform::OPEN_DENY_NONE;
  if (pair_head > 0) mode |= platform::OpenGuardingHead(pair_head);
  const int handle = env->Open(path, mode);
  if (handle <= 0) {
    if (dos_error != nullptr) *dos_error = env->LastError();
    return false;
  }
  const bool ok = ReadFromHandle(handle, env->Length(handle), bytes);
  // Fetched before Close, which may set an error of its own.
  if (!ok && dos_error != nullptr) *dos_error = env->LastError();
  env->Close(handle);
  return ok;
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string TooLongLine(const char* name, int64_t length) {
  return std::string(name) + " is " + Counted(static_cast<uint64_t>(length), "byte", "bytes") + ", more than a user file can hold";
}

std::string NotRegularLine(const std::string& path) { return platform::ShownPath(path) + " is not a regular file"; }

namespace {

// How a reading command opens a file of the pair: read-only, shared and
// guarding its head. Like every open it never waits and follows a link
// only under the owner rule.
int ReadingMode(int head) {
  return platform::OPEN_READ | platform::OPEN_DENY_NONE | platform::OpenGuardingHead(head);
}

// Fails *file with the DOS error of the call just made.
void Failed(PairFile* file, int dos_error) {
  file->state = PAIR_FILE_FAILED;
  file->dos_error = dos_error;
  file->bytes.clear();
}

// The file open on the handle into *file, its length asked first: nothing
// is read of one past `bound`, and no more than that length of one that
// grows meanwhile.
void ReadBounded(int handle, int64_t bound, PairFile* file) {
  platform::Env* env = platform::Current();
  file->length = env->Length(handle);
  if (file->length < 0) return Failed(file, env->LastError());
  if (file->length > bound) {
    file->state = PAIR_FILE_TOO_LONG;
    return;
  }
  // ReadFromHandle starts at the current position, and a handle passed in by a caller may stand
  // anywhere, so it is rewound first.
  if (env->Seek(handle, 0, platform::SEEK_FROM_START) != 0 || !ReadFromHandle(handle, file->length, &file->bytes)) {
    return Failed(file, env->LastError());
  }
  file->state = PAIR_FILE_READ;
}

}  // namespace

void ReadClaimedPair(int ctl_handle, const std::string& idx_name, PairBytes* pair) {
  platform::Env* env = platform::Current();
  ReadBounded(ctl_handle, LARGEST_USER_CTL_BYTES, &pair->ctl);
  // Only a failure ends the work here. After a USER.CTL that is too long the index is still
  // examined, so TooLongLines can report both files.
  if (pair->ctl.state == PAIR_FILE_FAILED) return;
  const int idx = env->Open(idx_name, ReadingMode(IDX_RECORD_SIZE));
  if (idx <= 0) {
    const int error = env->LastError();
    // "Not found" alone is not enough: a link whose target is missing can give the same error
    // while the entry itself exists. Such an index is recorded as failed, not absent.
    if (error == platform::DOS_FILE_NOT_FOUND &&
        platform::KindAt(env, idx_name, platform::FACTS_ENTRY) == platform::FILE_ABSENT) {
      pair->idx.state = PAIR_FILE_ABSENT;
    } else {
      Failed(&pair->idx, error);
    }
    return;
  }
  ReadBounded(idx, LARGEST_USER_IDX_BYTES, &pair->idx);
  if (pair->idx.state == PAIR_FILE_READ) pair->idx.mode = platform::ModeOf(env, idx, false);
  env->Close(idx);
}

PairBytes ReadPairUnderClaim(const std::string& dir) {
  platform::Env* env = platform::Current();
  PairBytes pair;
  const int ctl = env->Open(DirFile(dir, "USER.CTL"), ReadingMode(USER_RECORD_SIZE));
  if (ctl <= 0) {
    Failed(&pair.ctl, env->LastError());
    return pair;
  }
  // Only another station's claim is waited for. Where the file system
  // takes no locks at all no change can claim the pair either (it refuses
  // at once), so the pair is read as it stands.
  const bool claimed = ClaimHandle(static_cast<int16_t>(ctl), USER_RECORD_SIZE) == 0;
  if (!claimed && env->LastError() == platform::DOS_LOCK_VIOLATION) {
    pair.in_use = true;
  } else {
    ReadClaimedPair(ctl, DirFile(dir, "USER.IDX"), &pair);
  }
  // Released only if it was taken, and only after both files are read, so no claimed change can
  // fall between the two reads.
  if (claimed) env->UnlockRegion(ctl, 0, USER_RECORD_SIZE);
  env->Close(ctl);
  return pair;
}

std::vector<std::string> TooLongLines(const PairBytes& pair) {
  std::vector<std::string> lines;
  if (pair.ctl.state == PAIR_FILE_TOO_LONG) lines.push_back(TooLongLine("USER.CTL", pair.ctl.length));
  if (pair.idx.state == PAIR_FILE_TOO_LONG) lines.push_back(TooLongLine("USER.IDX", pair.idx.length));
  return lines;
}

std::string TooLongOpenPair(struct ZELB* block) {
  platform::Env* env = platform::Current();
  const struct {
    const char* name;
    int handle;
    int64_t bound;
  } files[] = {
      {"USER.CTL", block->DAT_HANDLE, LARGEST_USER_CTL_BYTES},
      {"USER.IDX", block->IDX_HANDLE, LARGEST_USER_IDX_BYTES},
  };
  std::string lines;
  for (const auto& file : files) {
    const int64_t length = env->Length(file.handle);
    // A failed Length is negative and so never exceeds the bound; it adds no line here.
    if (length > file.bound) lines += (lines.empty() ? "" : "; ") + TooLongLine(file.name, length);
  }
  return lines;
}

std::vector<IDX_RECORD> IndexSlots(const std::vector<uint8_t>& idx, IDX_RECORD* header) {
  if (header != nullptr && idx.size() >= static_cast<size_t>(IDX_RECORD_SIZE)) UnpackIdxRecord(idx.data(), header);
  const size_t count = IndexSlotCount(static_cast<int64_t>(idx.size()));
  std::vector<IDX_RECORD> slots(count);
  // The +1 steps over the header record: slot 0 starts at byte 6, slot 1 at byte 12.
  for (size_t s = 0; s < count; ++s) UnpackIdxRecord(idx.data() + (s + 1) * IDX_RECORD_SIZE, &slots[s]);
  return slots;
}

bool UnpackRecordOf(const std::vector<uint8_t>& ctl, size_t n, USER_RECORD* rec) {
  // Record n must end inside the image. With 400 bytes, record 1 ends at 352 and is unpacked,
  // while record 2 would end at 528 and is refused.
  if ((n + 1) * USER_RECORD_SIZE > ctl.size()) return false;
  UnpackUserRecord(ctl.data() + n * USER_RECORD_SIZE, rec);
  return true;
}

IndexRoom LookAtIndex(struct ZELB* block) {
  IndexRoom room;
  platform::Env* env = platform::Current();
  const int64_t idx_length = env->Length(block->IDX_HANDLE);
  room.dat_length = env->Length(block->DAT_HANDLE);
  // On this return and the next, room.read stays false, so the other flags say nothing about the
  // index.
  if (idx_length < IDX_RECORD_SIZE || room.dat_length < 0 || idx_length > LARGEST_USER_IDX_BYTES) return room;
  std::vector<uint8_t> idx;
  // The store seeks before each of its transfers, so the position may move.
  if (env->Seek(block->IDX_HANDLE, 0, platform::SEEK_FROM_START) != 0 ||
      !ReadFromHandle(block->IDX_HANDLE, idx_length, &idx) || idx.size() != static_cast<size_t>(idx_length)) {
    return room;
  }
  room.read = true;
  for (const IDX_RECORD& slot : IndexSlots(idx, nullptr)) {
    if (SlotEmpty(slot)) {
      room.empty = true;
    } else if (SlotDeleted(slot)) {
      room.deleted = true;
      // A slot pointing at record 5 needs a data file of at least 6 * 176 = 1056 bytes. The sum is
      // widened to 64 bits before multiplying.
      if ((static_cast<int64_t>(slot.HASH_PTR) + 1) * USER_RECORD_SIZE <= room.dat_length) room.reusable = true;
    }
  }
  return room;
}

uint16_t RebuiltIndexSize(uint32_t records, size_t old_slots) {
  uint16_t size = LARGEST_INDEX_SLOTS;
  for (uint16_t p : PRIME) {
    // An index may be three quarters full: a table size of 101 would take 303 >> 2 = 75 records,
    // and a 76th moves on to the next size. If no entry is enough, LARGEST_INDEX_SLOTS stands.
    if (records <= ((static_cast<uint32_t>(p) * 3) >> 2)) {
      size = p;
      break;
    }
  }
  for (uint16_t p : PRIME) {
    // The old size counts only if it is in the table and larger, so a damaged index of some odd
    // length does not set the new size.
    if (p == old_slots && p > size) size = p;
  }
  return size;
}

IndexPlace PlaceOfIndex(const std::string& idx_name, const std::string& base) {
  platform::Env* env = platform::Current();
  IndexPlace place;
  place.idx = idx_name;
  std::string stem = base;
  if (platform::KindAt(env, idx_name, platform::FACTS_ENTRY) == platform::FILE_SYMLINK) {
    const std::string target = env->FinalTarget(idx_name);
    place.idx = target;
    stem = target.empty() ? idx_name : target;
    // The suffix is matched in either case: a target "data/users.idx" gives "data/users.NDX" and
    // "data/users.BAK", while the new index becomes "data/users.idx.NEW".
    if (stem.size() >= 4 && KeyOf(stem.substr(stem.size() - 4)) == ".IDX") stem.resize(stem.size() - 4);
  }
  place.ndx = stem + ".NDX";
  place.bak = stem + ".BAK";
  place.fresh = place.idx + ".NEW";
  return place;
}

std::string KeyOf(const std::string& name) {
  std::string key = name;
  platform::AsciiUpperInPlace(&key);
  return key;
}

uint16_t HashOfName(const std::string& name) { return ZelbKeyHash(name.c_str()); }

// A deleted slot still counts as naming its record until a later add takes that record over.
bool SlotNames(const IDX_RECORD& slot) { return !SlotEmpty(slot) && !SlotGivenAway(slot); }

// RecordBytes checks no bounds, so n must not exceed `records`.
std::string PairImage::NameOf(uint32_t n) const {
  const uint8_t* name = RecordBytes(n) + USER_NAME_OFFSET;
  size_t len = 0;
  while (len < static_cast<size_t>(USER_NAME_SIZE) && name[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(name), len);
}

uint16_t PairImage::StoredHash(uint32_t n) const { return GetU16(RecordBytes(n) + USER_HASH_CODE_OFFSET); }

bool PairImage::OnProbePath(uint32_t s) const {
  bool reached = false;
  WalkProbe(slot[s].HASH_CODE, static_cast<uint16_t>(slot.size()), [&](uint16_t at) {
    // Tested before the empty check, so slot s counts as reached even if it is empty itself.
    if (at == s) {
      reached = true;
      return PROBE_STOP;
    }
    return SlotEmpty(slot[at]) ? PROBE_STOP_EMPTY : PROBE_GO_ON;
  });
  return reached;
}

// `key` must already have passed through KeyOf, since only the stored name is upper-cased here.
// Deleted slots can be found too, and the image needs at least one slot for the walk.
int64_t PairImage::KeyedFind(const std::string& key, uint16_t hash) const {
  int64_t found = -1;
  WalkProbe(hash, static_cast<uint16_t>(slot.size()), [&](uint16_t at) {
    const IDX_RECORD& here = slot[at];
    if (SlotEmpty(here)) return PROBE_STOP_EMPTY;
    if (SlotGivenAway(here) || here.HASH_CODE != hash) return PROBE_GO_ON;
    // This range check must come before NameOf, which would otherwise read outside the image for a
    // damaged pointer.
    if (here.HASH_PTR < 1 || here.HASH_PTR > records) return PROBE_GO_ON;
    if (KeyOf(NameOf(here.HASH_PTR)) != key) return PROBE_GO_ON;
    found = at;
    return PROBE_STOP;
  });
  return found;
}

std::map<uint32_t, uint32_t> PairImage::SlotOfRecord() const {
  std::map<uint32_t, uint32_t> slot_of;
  for (uint32_t s = 0; s < slot.size(); ++s) {
    // emplace leaves an existing entry alone, which keeps the lowest slot for a record. Pointers
    // are not checked against `records`, so a key may lie beyond the data file.
    if (SlotNames(slot[s])) slot_of.emplace(slot[s].HASH_PTR, s);
  }
  return slot_of;
}
