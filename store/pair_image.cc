/*
 * Loads index and record files into memory and works out from those bytes which slot leads to
 * which record. Bytes come in through ReadFromHandle, on a handle opened here or on one already
 * open in a block, and IndexSlots turns index bytes into slots. The PairImage lookups then walk
 * those slots with the shared probe and read names straight from the record bytes. They change
 * nothing and check no record or slot number passed in, so the caller must keep these in range.
 */
#include "store/pair_image.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/env.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/zelb3.h"

std::string DirFile(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

namespace {

constexpr int kLargeRead = 1 << 20;

// Reads up to `count` bytes at the handle's position, waiting out another
// station's lock. The bytes read, or -1.
int ReadRetrying(platform::Env* env, int handle, uint8_t* buf, int count) {
  for (int failures = 0;; ++failures) {
    const int got = env->Read(handle, buf, count);
    // End of file (0) returns at once like data; only a lock is waited out, for up to
    // kTransferRetries waits and one read more than that.
    if (got >= 0 || env->LastError() != platform::DOS_LOCK_VIOLATION || failures >= kTransferRetries) return got;
    env->SleepMs(kTransferWaitMs);
  }
}

}  // namespace

bool ReadFromHandle(int handle, int64_t length, std::vector<uint8_t>* bytes) {
  platform::Env* env = platform::Current();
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
  // A file that ends early still gives true with fewer bytes, so a caller that needs the full
  // length must compare sizes, as LookAtIndex does.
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
  // Taken before Close, which could replace the last error. When Length fails, no read follows and
  // the error is still Length's.
  if (!ok && dos_error != nullptr) *dos_error = env->LastError();
  env->Close(handle);
  return ok;
}

std::vector<IDX_RECORD> IndexSlots(const std::vector<uint8_t>& idx, IDX_RECORD* header) {
  if (header != nullptr && idx.size() >= static_cast<size_t>(IDX_RECORD_SIZE)) UnpackIdxRecord(idx.data(), header);
  const size_t count = IndexSlotCount(static_cast<int64_t>(idx.size()));
  std::vector<IDX_RECORD> slots(count);
  // Slot s sits one record further on because the header comes first. With 6-byte records, 20
  // bytes give 20 / 6 - 1 = 2 slots, at bytes 6 and 12, and the last 2 bytes are ignored.
  for (size_t s = 0; s < count; ++s) UnpackIdxRecord(idx.data() + (s + 1) * IDX_RECORD_SIZE, &slots[s]);
  return slots;
}

bool UnpackRecordOf(const std::vector<uint8_t>& ctl, size_t n, USER_RECORD* rec) {
  if ((n + 1) * USER_RECORD_SIZE > ctl.size()) return false;
  UnpackUserRecord(ctl.data() + n * USER_RECORD_SIZE, rec);
  return true;
}

IndexRoom LookAtIndex(struct ZELB* block) {
  IndexRoom room;
  platform::Env* env = platform::Current();
  const int64_t idx_length = env->Length(block->IDX_HANDLE);
  room.dat_length = env->Length(block->DAT_HANDLE);
  // An early return leaves read false, and then the other flags say nothing about the index. The
  // 16 MiB limit bounds the buffer allocated below.
  if (idx_length < IDX_RECORD_SIZE || room.dat_length < 0 || idx_length > (int64_t{1} << 24)) return room;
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
      // The record's end, not just its start, must lie within the data file. The sum is widened to
      // 64 bits first so a large HASH_PTR cannot wrap.
      if ((static_cast<int64_t>(slot.HASH_PTR) + 1) * USER_RECORD_SIZE <= room.dat_length) room.reusable = true;
    }
  }
  return room;
}

uint16_t RebuiltIndexSize(uint32_t records, size_t old_slots) {
  uint16_t size = LARGEST_INDEX_SLOTS;
  for (uint16_t p : PRIME) {
    // A size fits while records fill at most three quarters of it: 503 * 3 >> 2 is 377, so 377
    // records take 503 and 378 take 2017. Above the last limit the largest size stays.
    if (records <= ((static_cast<uint32_t>(p) * 3) >> 2)) {
      size = p;
      break;
    }
  }
  for (uint16_t p : PRIME) {
    // Only an old size found in the table counts, and it never shrinks the result: 100 records
    // with 2017 old slots keep 2017, with 3000 they get 503.
    if (p == old_slots && p > size) size = p;
  }
  return size;
}

IndexPlace PlaceOfIndex(const std::string& idx_name, const std::string& base) {
  platform::Env* env = platform::Current();
  IndexPlace place;
  place.idx = idx_name;
  std::string stem = base;
  if (env->EntryKind(idx_name) == platform::FILE_SYMLINK) {
    const std::string target = env->FinalTarget(idx_name);
    place.idx = target;
    // With an empty target the stem falls back to the link's own name, but fresh becomes a bare
    // ".NEW", so callers must test idx before using it.
    stem = target.empty() ? idx_name : target;
    // Compared in upper case, so a target "d/a.idx" gives "d/a.NDX" and "d/a.BAK"; any other
    // ending stays in the stem.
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

// Deletion is not tested here, so a deleted slot that was not given away still counts.
bool SlotNames(const IDX_RECORD& slot) { return !SlotEmpty(slot) && !SlotGivenAway(slot); }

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
    // Tested before emptiness, so slot s counts as reached even when it is empty itself.
    if (at == s) {
      reached = true;
      return PROBE_STOP;
    }
    return SlotEmpty(slot[at]) ? PROBE_STOP_EMPTY : PROBE_GO_ON;
  });
  return reached;
}

int64_t PairImage::KeyedFind(const std::string& key, uint16_t hash) const {
  int64_t found = -1;
  WalkProbe(hash, static_cast<uint16_t>(slot.size()), [&](uint16_t at) {
    const IDX_RECORD& here = slot[at];
    if (SlotEmpty(here)) return PROBE_STOP_EMPTY;
    if (SlotGivenAway(here) || here.HASH_CODE != hash) return PROBE_GO_ON;
    // Must come before NameOf, which would read outside the image for a pointer past the last
    // record; record 0 is never a match.
    if (here.HASH_PTR < 1 || here.HASH_PTR > records) return PROBE_GO_ON;
    // Only the stored name is upper-cased here, so key must already come from KeyOf.
    if (KeyOf(NameOf(here.HASH_PTR)) != key) return PROBE_GO_ON;
    found = at;
    return PROBE_STOP;
  });
  return found;
}

std::map<uint32_t, uint32_t> PairImage::SlotOfRecord() const {
  std::map<uint32_t, uint32_t> slot_of;
  for (uint32_t s = 0; s < slot.size(); ++s) {
    // emplace keeps an existing entry, so the lowest slot wins: slots 4 and 9 both naming record 7
    // give 7 -> 4. HASH_PTR is not range-checked, so a key may exceed records.
    if (SlotNames(slot[s])) slot_of.emplace(slot[s].HASH_PTR, s);
  }
  return slot_of;
}
