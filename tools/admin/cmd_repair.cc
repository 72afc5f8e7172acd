// repair: brings the user file pair back to sound without losing a record.
//
// What a crash, a power cut or a full disk can leave, and what `check`
// names, is mended here in one pass over an image of both files:
//
//  * a partial last record of USER.CTL is cut off and kept in a file
//    beside the pair (an add writes its record first, so a partial record
//    is an add that never finished);
//  * a name field without its NUL is cut to its first 30 characters;
//  * a slot that cannot be right (its hash is not its record's name's, it
//    is off its probe path, or a second slot of one record) is made a
//    given-away slot, which every probe steps over and the next rebuild
//    drops; a slot whose deleted flag disagrees with its record takes the
//    record's, since every change writes the record first;
//  * a live record that no slot names gets the slot where the probe of its
//    name ends, unless a live record of that name is already found there:
//    then it is a second copy and is marked deleted; one whose
//    USER_HASH_CODE is not its name's hash was torn by a write cut short
//    over an old record, and is marked deleted too;
//  * a deleted record that no slot names, and whose name nothing answers,
//    gets a deleted slot, so `undelete` finds it again;
//  * the header count is recounted from the data file;
//  * an index that cannot be used at all (not whole slots, no slot, slots
//    past the data file, no empty slot left, so that every probe of a new
//    name loops back to where it began) is
//    rebuilt from USER.CTL in record order, live records first, then the
//    deleted ones under deleted slots.
//
// A USER.CTL of more records than a slot can name (65,535) is refused as
// it is: no index could hold it.
//
// Every change is one line on standard output. Before anything is written
// USER.CTL and USER.IDX are copied to USER.CTL.OLD and USER.IDX.OLD; the new
// index goes through a temporary file that is flushed and renamed over the
// old one (where a USER.IDX link leads), so a crash during the repair
// leaves a pair that a second repair takes up again. The pair's claim (the
// lock on record 0 of USER.CTL) is held throughout.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"
#include "store/hashing.h"
#include "store/probe.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

constexpr int kNameOffset = 1;
constexpr int kHashOffset = 154;
constexpr uint16_t kLargestSize = 32117;
constexpr uint32_t kLargestRecordNumber = 65535;

// The pair as repair sees and changes it.
struct Image {
  std::vector<uint8_t> ctl;  // whole records only, record 0 included
  uint32_t records = 0;      // R: records after record 0
  std::vector<IDX_RECORD> slot;
  IDX_RECORD header = {};
  std::set<uint32_t> changed_records;
  bool index_changed = false;
};

// --- Records of the image ---------------------------------------------------

uint8_t* RecordBytes(Image* image, uint32_t n) { return image->ctl.data() + static_cast<size_t>(n) * USER_RECORD_SIZE; }
const uint8_t* RecordBytes(const Image& image, uint32_t n) {
  return image.ctl.data() + static_cast<size_t>(n) * USER_RECORD_SIZE;
}
bool RecordDeleted(const Image& image, uint32_t n) { return RecordBytes(image, n)[0] != 0; }

// USER_NAME up to its NUL, at most its 31 bytes.
std::string NameOf(const Image& image, uint32_t n) {
  const uint8_t* name = RecordBytes(image, n) + kNameOffset;
  size_t len = 0;
  while (len < static_cast<size_t>(USER_NAME_SIZE) && name[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(name), len);
}

// The key a keyed read compares: the name with a to z upper-cased.
std::string KeyOf(const std::string& name) {
  std::string key = name;
  platform::AsciiUpperInPlace(&key);
  return key;
}

uint16_t HashOfName(const std::string& name) { return ZelbKeyHash(name.c_str()); }

uint16_t StoredHash(const Image& image, uint32_t n) { return GetU16(RecordBytes(image, n) + kHashOffset); }

std::string Shown(const Image& image, uint32_t n) { return TextSafe(NameOf(image, n)); }

// --- The report ---------------------------------------------------------------

class Report {
 public:
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    lines_.emplace_back(line);
  }
  const std::vector<std::string>& lines() const { return lines_; }
  // Takes back every line after the first n.
  void KeepFirst(size_t n) {
    if (n < lines_.size()) lines_.resize(n);
  }

 private:
  std::vector<std::string> lines_;
};

// --- Changes to the image -------------------------------------------------------

void SetRecordDeleted(Image* image, uint32_t n) {
  RecordBytes(image, n)[0] = 1;
  image->changed_records.insert(n);
}

void SetStoredHash(Image* image, uint32_t n, uint16_t hash, Report* report) {
  if (StoredHash(*image, n) == hash) return;
  report->Add("record %u (%s): USER_HASH_CODE %u set to %u, the hash of its name", n, Shown(*image, n).c_str(),
              StoredHash(*image, n), hash);
  PutU16(RecordBytes(image, n) + kHashOffset, hash);
  image->changed_records.insert(n);
}

void SetSlot(Image* image, uint32_t s, const IDX_RECORD& value) {
  image->slot[s] = value;
  image->index_changed = true;
}

// Makes slot s a given-away slot: it stays in every probe chain that runs
// through it, names nothing any more, and the next rebuild drops it.
void GiveUp(Image* image, uint32_t s) {
  IDX_RECORD slot = image->slot[s];
  slot.HASH_DEL_FLG = 1;
  slot.HASH_RE_USED = 1;
  SetSlot(image, s, slot);
}

// A slot that names a record: not empty, not given away.
bool Names(const IDX_RECORD& slot) { return !SlotEmpty(slot) && !SlotGivenAway(slot); }

// Whether the probe of slot s's hash reaches s before an empty slot.
bool OnProbePath(const Image& image, uint32_t s) {
  bool reached = false;
  WalkProbe(image.slot[s].HASH_CODE, static_cast<uint16_t>(image.slot.size()), [&](uint16_t at) {
    if (at == s) {
      reached = true;
      return PROBE_STOP;
    }
    return SlotEmpty(image.slot[at]) ? PROBE_STOP_EMPTY : PROBE_GO_ON;
  });
  return reached;
}

// The slot a keyed read for `key` (hash `hash`) finds; -1 when none.
int64_t KeyedFind(const Image& image, const std::string& key, uint16_t hash) {
  int64_t found = -1;
  WalkProbe(hash, static_cast<uint16_t>(image.slot.size()), [&](uint16_t at) {
    const IDX_RECORD& slot = image.slot[at];
    if (SlotEmpty(slot)) return PROBE_STOP_EMPTY;
    if (SlotGivenAway(slot) || slot.HASH_CODE != hash) return PROBE_GO_ON;
    if (slot.HASH_PTR < 1 || slot.HASH_PTR > image.records) return PROBE_GO_ON;
    if (KeyOf(NameOf(image, slot.HASH_PTR)) != key) return PROBE_GO_ON;
    found = at;
    return PROBE_STOP;
  });
  return found;
}

// Puts record n under a new slot where the probe of its name ends (the
// first empty slot); the slot, or -1 when the probe meets no empty slot.
int64_t Place(Image* image, uint32_t n, Report* report) {
  const uint16_t hash = HashOfName(NameOf(*image, n));
  int64_t empty = -1;
  WalkProbe(hash, static_cast<uint16_t>(image->slot.size()), [&](uint16_t at) {
    if (!SlotEmpty(image->slot[at])) return PROBE_GO_ON;
    empty = at;
    return PROBE_STOP;
  });
  if (empty < 0) return -1;
  IDX_RECORD slot{};
  slot.HASH_DEL_FLG = RecordDeleted(*image, n) ? 1 : 0;
  slot.HASH_CODE = hash;
  slot.HASH_PTR = static_cast<uint16_t>(n);
  SetSlot(image, static_cast<uint32_t>(empty), slot);
  SetStoredHash(image, n, hash, report);
  return empty;
}

// --- The passes -------------------------------------------------------------------

// Cuts every name field that lacks its NUL to its first 30 characters: the
// host reads a name up to its NUL and would run into the next field.
void EndNames(Image* image, Report* report) {
  for (uint32_t n = 1; n <= image->records; ++n) {
    uint8_t* name = RecordBytes(image, n) + kNameOffset;
    if (std::memchr(name, 0, USER_NAME_SIZE) != nullptr) continue;
    const std::string before = NameOf(*image, n);
    name[USER_NAME_SIZE - 1] = 0;
    image->changed_records.insert(n);
    report->Add("record %u: name %s has no NUL in its 31 bytes; cut to its first 30 characters, %s", n,
                TextSafe(before).c_str(), Shown(*image, n).c_str());
  }
}

// The size of an index rebuilt for `records`: the smallest of the table
// that the add would not grow at once, or the size the old index had
// already grown to.
uint16_t RebuildSize(uint32_t records, size_t old_slots) {
  uint16_t size = kLargestSize;
  for (uint16_t p : PRIME) {
    if (records <= ((static_cast<uint32_t>(p) * 3) >> 2)) {
      size = p;
      break;
    }
  }
  for (uint16_t p : PRIME) {
    if (p == old_slots && p > size) size = p;
  }
  return size;
}

// Why the index cannot be mended slot by slot; "" when it can.
std::string Unusable(const Image& image, size_t idx_length) {
  char why[160];
  if (idx_length % IDX_RECORD_SIZE != 0) {
    std::snprintf(why, sizeof why, "length %zu is not a whole number of 6-byte slots", idx_length);
    return why;
  }
  if (image.slot.empty()) {
    std::snprintf(why, sizeof why, "length %zu holds no slot", idx_length);
    return why;
  }
  bool any_empty = false, any_given_away = false;
  for (uint32_t s = 0; s < image.slot.size(); ++s) {
    const IDX_RECORD& slot = image.slot[s];
    if (SlotEmpty(slot)) {
      any_empty = true;
      continue;
    }
    any_given_away = any_given_away || SlotGivenAway(slot);
    if (slot.HASH_PTR > image.records) {
      std::snprintf(why, sizeof why, "slot %u points to record %u, beyond the %u records of USER.CTL", s, slot.HASH_PTR,
                    image.records);
      return why;
    }
  }
  // Full, every probe for a new name comes back to where it began and no
  // add can go in. A rebuild helps when it drops given-away slots or may
  // choose a larger size; a largest index full of records stays as it is.
  if (!any_empty && (any_given_away || RebuildSize(image.records, image.slot.size()) > image.slot.size())) {
    return "no slot is empty, so no add finds a place";
  }
  return "";
}

// Slot by slot: every slot that names a record is made right or given up.
void MendSlots(Image* image, Report* report) {
  std::map<uint32_t, std::vector<uint32_t>> slots_of;  // record -> its slots
  for (uint32_t s = 0; s < image->slot.size(); ++s) {
    const IDX_RECORD slot = image->slot[s];
    if (!Names(slot)) continue;
    const uint32_t n = slot.HASH_PTR;
    const uint16_t name_hash = HashOfName(NameOf(*image, n));
    if (slot.HASH_CODE != name_hash) {
      report->Add("slot %u: names record %u (%s) under hash %u, but the name hashes to %u; slot given up", s, n,
                  Shown(*image, n).c_str(), slot.HASH_CODE, name_hash);
      GiveUp(image, s);
      continue;
    }
    if (!OnProbePath(*image, s)) {
      report->Add("slot %u: record %u (%s) lies off the probe path of its hash %u; slot given up", s, n,
                  Shown(*image, n).c_str(), slot.HASH_CODE);
      GiveUp(image, s);
      continue;
    }
    SetStoredHash(image, n, name_hash, report);
    // Only a deleted slot is given away; on a slot that still names its
    // record the flag would make the next rebuild drop the record.
    if (slot.HASH_RE_USED != 0) {
      IDX_RECORD mended = slot;
      mended.HASH_RE_USED = 0;
      report->Add("slot %u: given-away flag %u cleared, as the slot is not deleted and names record %u (%s)", s,
                  slot.HASH_RE_USED, n, Shown(*image, n).c_str());
      SetSlot(image, s, mended);
    }
    const bool deleted = RecordDeleted(*image, n);
    if ((image->slot[s].HASH_DEL_FLG != 0) != deleted) {
      IDX_RECORD mended = image->slot[s];
      mended.HASH_DEL_FLG = deleted ? 1 : 0;
      report->Add("slot %u: deleted flag %u set to %u, as record %u (%s) is %s", s, image->slot[s].HASH_DEL_FLG,
                  mended.HASH_DEL_FLG, n, Shown(*image, n).c_str(), deleted ? "deleted" : "live");
      SetSlot(image, s, mended);
    }
    slots_of[n].push_back(s);
  }
  // A record named by two slots keeps the one a read meets first.
  for (const auto& entry : slots_of) {
    const uint32_t n = entry.first;
    const std::vector<uint32_t>& slots = entry.second;
    if (slots.size() < 2) continue;
    int64_t first = -1;
    WalkProbe(image->slot[slots[0]].HASH_CODE, static_cast<uint16_t>(image->slot.size()), [&](uint16_t at) {
      for (uint32_t s : slots) {
        if (s == at) {
          first = at;
          return PROBE_STOP;
        }
      }
      return PROBE_GO_ON;
    });
    for (uint32_t s : slots) {
      if (static_cast<int64_t>(s) == first) continue;
      report->Add("slot %u: a second slot of record %u (%s), beside slot %lld; slot given up", s, n,
                  Shown(*image, n).c_str(), static_cast<long long>(first));
      GiveUp(image, s);
    }
  }
}

// The slots that name each record, after MendSlots.
std::map<uint32_t, uint32_t> SlotOfRecord(const Image& image) {
  std::map<uint32_t, uint32_t> slot_of;
  for (uint32_t s = 0; s < image.slot.size(); ++s) {
    if (Names(image.slot[s])) slot_of.emplace(image.slot[s].HASH_PTR, s);
  }
  return slot_of;
}

// Marks record n deleted, and the slot that names it (in slot_of) too; the
// slot, or -1 when none names it.
int64_t MarkDeleted(Image* image, uint32_t n, const std::map<uint32_t, uint32_t>& slot_of) {
  SetRecordDeleted(image, n);
  const auto it = slot_of.find(n);
  if (it == slot_of.end()) return -1;
  IDX_RECORD slot = image->slot[it->second];
  slot.HASH_DEL_FLG = 1;
  SetSlot(image, it->second, slot);
  return it->second;
}

void MarkDuplicate(Image* image, uint32_t n, uint32_t keeper, Report* report,
                   const std::map<uint32_t, uint32_t>& slot_of) {
  const int64_t s = MarkDeleted(image, n, slot_of);
  if (s >= 0) {
    report->Add("record %u (%s), slot %u: a second live record of the name beside record %u; marked deleted", n,
                Shown(*image, n).c_str(), static_cast<uint32_t>(s), keeper);
  } else {
    report->Add("record %u (%s): a second live record of the name beside record %u; marked deleted", n,
                Shown(*image, n).c_str(), keeper);
  }
}

// One live record per name, and that one found by a read of the name.
// False when a record finds no empty slot on its probe path.
bool MendLiveRecords(Image* image, Report* report) {
  std::map<uint32_t, uint32_t> slot_of = SlotOfRecord(*image);
  std::map<std::string, std::vector<uint32_t>> live_of;  // key -> live records in record order
  std::vector<std::string> keys;
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (RecordDeleted(*image, n)) continue;
    const std::string name = NameOf(*image, n);
    if (name.empty()) {
      // A record of zeros is no one's: what an add that never wrote its
      // record, or a file stretched past its end, leaves.
      MarkDeleted(image, n, slot_of);
      report->Add("record %u: live but without a name; marked deleted", n);
      continue;
    }
    // A record that no slot names and whose USER_HASH_CODE is not its
    // name's hash was never written whole (the add writes both at once):
    // a write cut off halfway over an old record. It is kept, deleted.
    if (slot_of.count(n) == 0 && StoredHash(*image, n) != HashOfName(name)) {
      SetRecordDeleted(image, n);
      report->Add("record %u (%s): live, but no slot names it and its USER_HASH_CODE %u is not its name's %u, "
                  "a write that did not finish; marked deleted", n, Shown(*image, n).c_str(), StoredHash(*image, n),
                  HashOfName(name));
      continue;
    }
    const std::string key = KeyOf(name);
    if (live_of.find(key) == live_of.end()) keys.push_back(key);
    live_of[key].push_back(n);
  }
  for (const std::string& key : keys) {
    const std::vector<uint32_t>& live = live_of[key];
    const uint16_t hash = ZelbKeyHash(key.c_str());
    const int64_t found = KeyedFind(*image, key, hash);
    uint32_t keeper = live.front();
    if (found >= 0 && !RecordDeleted(*image, image->slot[found].HASH_PTR)) {
      keeper = image->slot[found].HASH_PTR;
    } else if (found >= 0) {
      // A deleted record of the name comes first on the probe path and
      // would hide the live one: its slot names the live record instead.
      const uint32_t old = image->slot[found].HASH_PTR;
      auto own = slot_of.find(keeper);
      if (own != slot_of.end()) {
        report->Add("slot %u: record %u (%s) is hidden behind deleted record %u of the name; slot given up",
                    own->second, keeper, Shown(*image, keeper).c_str(), old);
        GiveUp(image, own->second);
        slot_of.erase(own);
      }
      IDX_RECORD slot = image->slot[found];
      slot.HASH_DEL_FLG = 0;
      slot.HASH_PTR = static_cast<uint16_t>(keeper);
      SetSlot(image, static_cast<uint32_t>(found), slot);
      slot_of[keeper] = static_cast<uint32_t>(found);
      slot_of.erase(old);
      SetStoredHash(image, keeper, hash, report);
      report->Add("slot %lld: now names live record %u (%s) in place of deleted record %u of the name",
                  static_cast<long long>(found), keeper, Shown(*image, keeper).c_str(), old);
    } else {
      const int64_t s = Place(image, keeper, report);
      if (s < 0) return false;
      slot_of[keeper] = static_cast<uint32_t>(s);
      report->Add("record %u (%s): live, but no slot named it; now slot %lld", keeper, Shown(*image, keeper).c_str(),
                  static_cast<long long>(s));
    }
    for (uint32_t n : live) {
      if (n != keeper) MarkDuplicate(image, n, keeper, report, slot_of);
    }
  }
  return true;
}

// A deleted record that nothing names and whose name nothing answers gets
// a deleted slot back, so that undelete finds it. Where no empty slot is
// on its path it stays as it is: a deleted record without a slot is sound.
void MendDeletedRecords(Image* image, Report* report) {
  const std::map<uint32_t, uint32_t> slot_of = SlotOfRecord(*image);
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (!RecordDeleted(*image, n) || slot_of.count(n) != 0) continue;
    const std::string name = NameOf(*image, n);
    if (name.empty()) continue;
    const std::string key = KeyOf(name);
    if (KeyedFind(*image, key, ZelbKeyHash(key.c_str())) >= 0) continue;
    const int64_t s = Place(image, n, report);
    if (s >= 0) {
      report->Add("record %u (%s): deleted, and no slot named it; now deleted slot %lld", n, Shown(*image, n).c_str(),
                  static_cast<long long>(s));
    }
  }
}

void MendHeader(Image* image, Report* report) {
  if (image->header.HASH_CODE == image->records) return;
  report->Add("header: count %u set to %u, the records of USER.CTL", image->header.HASH_CODE, image->records);
  image->header.HASH_CODE = static_cast<uint16_t>(image->records);
  image->index_changed = true;
}

// A new index from the data file alone. False when the live records do not
// fit the largest index.
bool Rebuild(Image* image, size_t old_slots, const std::string& why, Report* report) {
  const uint16_t m = RebuildSize(image->records, old_slots);
  report->Add("USER.IDX: %s; rebuilt from the %u records of USER.CTL, %u slots", why.c_str(), image->records, m);
  image->slot.assign(m, IDX_RECORD{});
  image->index_changed = true;
  std::set<std::string> placed;
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (RecordDeleted(*image, n)) continue;
    const std::string name = NameOf(*image, n);
    if (name.empty()) {
      SetRecordDeleted(image, n);
      report->Add("record %u: live but without a name; marked deleted", n);
      continue;
    }
    if (!placed.insert(KeyOf(name)).second) {
      SetRecordDeleted(image, n);
      report->Add("record %u (%s): a second live record of the name; marked deleted", n, Shown(*image, n).c_str());
      continue;
    }
    const int64_t s = Place(image, n, report);
    if (s < 0) {
      report->Add("record %u (%s): no slot left in the largest index", n, Shown(*image, n).c_str());
      return false;
    }
    report->Add("slot %lld: record %u (%s), live", static_cast<long long>(s), n, Shown(*image, n).c_str());
  }
  // Then the deleted ones, so that none hides a live record of its name.
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (!RecordDeleted(*image, n)) continue;
    const std::string name = NameOf(*image, n);
    if (name.empty() || !placed.insert(KeyOf(name)).second) continue;
    const int64_t s = Place(image, n, report);
    if (s < 0) continue;  // no room: a deleted record without a slot is sound
    report->Add("slot %lld: record %u (%s), deleted", static_cast<long long>(s), n, Shown(*image, n).c_str());
  }
  image->header = IDX_RECORD{};
  image->header.HASH_CODE = static_cast<uint16_t>(image->records);
  return true;
}

// --- Files ----------------------------------------------------------------------

std::string Why(const std::string& what) {
  platform::Env* env = platform::Current();
  return what + ": " + env->ErrorText(env->LastError());
}

// Writes bytes into a new file of that name (a file or link there is
// removed first, never followed), flushed to disk. "" or why not.
std::string WriteNewFile(const std::string& name, const std::string& shown, const std::vector<uint8_t>& bytes) {
  platform::Env* env = platform::Current();
  const platform::FileKind kind = env->EntryKind(name);
  if (kind == platform::FILE_DIRECTORY || kind == platform::FILE_OTHER) return shown + " is in the way";
  if (kind != platform::FILE_ABSENT && env->Remove(name) != 0) return Why("cannot remove the old " + shown);
  const int handle = env->CreateNew(name);
  if (handle <= 0) return Why("cannot create " + shown);
  size_t done = 0;
  std::string why;
  while (why.empty() && done < bytes.size()) {
    const int want = static_cast<int>(std::min<size_t>(bytes.size() - done, 16384));
    const int put = WRITEFILE(static_cast<int16_t>(handle), bytes.data() + done, static_cast<int16_t>(want));
    if (put != want) why = Why("cannot write " + shown);
    done += want;
  }
  if (why.empty() && env->Sync(handle) != 0) why = Why("cannot flush " + shown);
  if (env->Close(handle) != 0 && why.empty()) why = Why("cannot close " + shown);
  if (!why.empty()) env->Remove(name);
  return why;
}

// A name for the saved partial record that no file has yet.
std::string FreeName(const std::string& dir, const std::string& base) {
  platform::Env* env = platform::Current();
  std::string name = base;
  for (int n = 2; env->EntryKind(DirFile(dir, name)) != platform::FILE_ABSENT && n < 1000; ++n) {
    name = base + "." + std::to_string(n);
  }
  return name;
}

std::vector<uint8_t> IndexBytes(const Image& image) {
  std::vector<uint8_t> bytes((image.slot.size() + 1) * IDX_RECORD_SIZE);
  PackIdxRecord(image.header, bytes.data());
  for (size_t s = 0; s < image.slot.size(); ++s) PackIdxRecord(image.slot[s], bytes.data() + (s + 1) * IDX_RECORD_SIZE);
  return bytes;
}

// Where the index is to be replaced: the file a USER.IDX link leads to, and
// beside it the temporary names the store and repair use.
struct IndexPlace {
  std::string idx, ndx, fresh;
};

IndexPlace PlaceOfIndex(const std::string& dir) {
  platform::Env* env = platform::Current();
  IndexPlace place;
  place.idx = DirFile(dir, "USER.IDX");
  std::string base = DirFile(dir, "USER");
  if (env->EntryKind(place.idx) == platform::FILE_SYMLINK) {
    const std::string target = env->FinalTarget(place.idx);
    if (!target.empty()) place.idx = target;
    base = place.idx;
    if (base.size() >= 4 && KeyOf(base.substr(base.size() - 4)) == ".IDX") base.resize(base.size() - 4);
  }
  place.ndx = base + ".NDX";
  place.fresh = place.idx + ".NEW";
  return place;
}

// Reads the whole file open on a handle from its start.
bool ReadHandle(int handle, std::vector<uint8_t>* bytes) {
  platform::Env* env = platform::Current();
  const int64_t length = env->Length(handle);
  if (length < 0 || env->Seek(handle, 0, platform::SEEK_FROM_START) != 0) return false;
  bytes->assign(static_cast<size_t>(length), 0);
  size_t done = 0;
  while (done < bytes->size()) {
    const size_t want = std::min<size_t>(bytes->size() - done, 16384);
    const int16_t got = READFILE(static_cast<int16_t>(handle), bytes->data() + done, static_cast<int16_t>(want));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The pair's claim, as the store's changes take it: the lock on record 0
// of USER.CTL, waited for as a transfer waits. False when never free.
bool Claim(int handle) {
  platform::Env* env = platform::Current();
  for (int failures = 0;; ++failures) {
    if (env->LockRegion(handle, 0, USER_RECORD_SIZE) == 0) return true;
    if (failures >= kLockRetries) return false;
    env->SleepMs(kLockWaitMs);
  }
}

}  // namespace

int CmdRepair(const CommandLine& line) {
  const bool dry_run = line.Has("--dry-run");
  const std::string& dir = line.operands[0];
  platform::Env* env = platform::Current();
  const std::string ctl_name = DirFile(dir, "USER.CTL");
  const std::string idx_name = DirFile(dir, "USER.IDX");

  const int ctl = env->Open(ctl_name, (dry_run ? platform::OPEN_READ : platform::OPEN_READWRITE) | platform::OPEN_DENY_NONE);
  if (ctl <= 0) {
    Complain(Why("cannot open " + TextSafe(ctl_name)));
    return EXIT_REFUSED;
  }
  if (!Claim(ctl)) {
    Complain("another process holds USER.CTL in " + TextSafe(dir) +
             "; stop the host and the other nodes, then run repair again");
    env->Close(ctl);
    return EXIT_REFUSED;
  }
  std::vector<uint8_t> ctl_bytes, idx_bytes;
  if (!ReadHandle(ctl, &ctl_bytes)) {
    Complain(Why("cannot read " + TextSafe(ctl_name)));
    env->Close(ctl);
    return EXIT_REFUSED;
  }
  // A missing index is an index that cannot be used: it is made anew.
  const bool idx_present = env->EntryKind(idx_name) != platform::FILE_ABSENT;
  if (idx_present && !ReadWholeFile(idx_name, &idx_bytes)) {
    Complain(Why("cannot read " + TextSafe(idx_name)));
    env->Close(ctl);
    return EXIT_REFUSED;
  }

  Report report;
  Image image;
  image.ctl = ctl_bytes;
  std::vector<uint8_t> partial;
  bool stretch = false;
  if (image.ctl.size() < static_cast<size_t>(USER_RECORD_SIZE)) {
    report.Add("record 0: USER.CTL is %zu bytes long; made 176, record 0 zero", image.ctl.size());
    image.ctl.resize(USER_RECORD_SIZE, 0);
    stretch = true;
  } else if (image.ctl.size() % USER_RECORD_SIZE != 0) {
    const size_t whole = image.ctl.size() / USER_RECORD_SIZE * USER_RECORD_SIZE;
    partial.assign(image.ctl.begin() + static_cast<long>(whole), image.ctl.end());
    image.ctl.resize(whole);
  }
  image.records = static_cast<uint32_t>(image.ctl.size() / USER_RECORD_SIZE - 1);
  // A slot holds a record number in 16 bits: a record past 65535 would be
  // named as another one.
  if (image.records > kLargestRecordNumber) {
    Complain("USER.CTL holds more records than an index can name (65,535); nothing written");
    env->Close(ctl);
    return EXIT_REFUSED;
  }
  image.slot = IndexSlots(idx_bytes, &image.header);
  const size_t old_slots = image.slot.size();
  const std::string partial_name = partial.empty() ? "" : FreeName(dir, "USER.CTL.PARTIAL");
  if (!partial.empty()) {
    report.Add("record %u: partial, %zu bytes at offset %zu; cut off and kept in %s", image.records + 1, partial.size(),
               image.ctl.size(), partial_name.c_str());
  }
  EndNames(&image, &report);

  // Slot by slot where the index can be used; else, or when a record finds
  // no place in it, a new index from the data file.
  const Image before_slots = image;
  const size_t lines_before = report.lines().size();
  std::string why = idx_present ? Unusable(image, idx_bytes.size()) : "missing";
  if (why.empty()) {
    MendSlots(&image, &report);
    if (MendLiveRecords(&image, &report)) {
      MendDeletedRecords(&image, &report);
      MendHeader(&image, &report);
    } else {
      why = "a live record finds no empty slot on its probe path";
    }
  }
  if (!why.empty()) {
    image = before_slots;
    report.KeepFirst(lines_before);
    if (!Rebuild(&image, old_slots, why, &report)) {
      for (const std::string& line : report.lines()) std::printf("%s\n", line.c_str());
      Complain("the records of USER.CTL do not fit the largest index; nothing written");
      env->Close(ctl);
      return EXIT_REFUSED;
    }
  }

  const IndexPlace place = PlaceOfIndex(dir);
  const platform::FileKind ndx_kind = env->EntryKind(place.ndx);
  const bool stale_ndx = ndx_kind == platform::FILE_REGULAR || ndx_kind == platform::FILE_SYMLINK;
  if (stale_ndx) report.Add("USER.NDX: a temporary index left by an interrupted rebuild or growth; removed");

  for (const std::string& line : report.lines()) std::printf("%s\n", line.c_str());
  const size_t changes = report.lines().size();
  if (changes == 0) {
    std::printf("sound: nothing to repair\n");
    env->Close(ctl);
    return EXIT_DONE;
  }
  if (dry_run) {
    std::printf("%zu change%s to make; nothing written (--dry-run)\n", changes, changes == 1 ? "" : "s");
    env->Close(ctl);
    return EXIT_REFUSED;
  }

  // Copies first, so that nothing repair does can lose a byte of the pair
  // as it was.
  std::string failed = WriteNewFile(DirFile(dir, "USER.CTL.OLD"), "USER.CTL.OLD", ctl_bytes);
  if (failed.empty() && idx_present) failed = WriteNewFile(DirFile(dir, "USER.IDX.OLD"), "USER.IDX.OLD", idx_bytes);
  if (failed.empty() && !partial.empty()) failed = WriteNewFile(DirFile(dir, partial_name), partial_name, partial);
  // Then the records, then the data file's length, then the index.
  for (uint32_t n : image.changed_records) {
    if (!failed.empty()) break;
    if (SEEKFILE(static_cast<int16_t>(ctl), static_cast<int32_t>(n * USER_RECORD_SIZE), 0) != 0 ||
        WRITEFILE(static_cast<int16_t>(ctl), RecordBytes(image, n), USER_RECORD_SIZE) != USER_RECORD_SIZE) {
      failed = Why("cannot write record " + std::to_string(n) + " of USER.CTL");
    }
  }
  if (failed.empty() && (stretch || !partial.empty()) &&
      env->Truncate(ctl, static_cast<int64_t>(image.ctl.size())) != 0) {
    failed = Why("cannot cut USER.CTL to its whole records");
  }
  if (failed.empty() && env->Sync(ctl) != 0) failed = Why("cannot flush USER.CTL");
  if (failed.empty() && image.index_changed) {
    failed = WriteNewFile(place.fresh, "the new index", IndexBytes(image));
    if (failed.empty() && env->Rename(place.fresh, place.idx) != 0) {
      failed = Why("cannot put the new index in place of USER.IDX");
      env->Remove(place.fresh);
    }
    if (failed.empty()) env->SyncDirectory(place.idx);
  }
  if (failed.empty() && stale_ndx && env->Remove(place.ndx) != 0) failed = Why("cannot remove USER.NDX");
  env->Close(ctl);
  if (!failed.empty()) {
    Complain(failed + "; run repair again once that is cleared (the pair as it was is in USER.CTL.OLD and USER.IDX.OLD)");
    return EXIT_REFUSED;
  }
  std::printf("repaired: %zu change%s; the pair as it was is in USER.CTL.OLD%s\n", changes, changes == 1 ? "" : "s",
              idx_present ? " and USER.IDX.OLD" : "");
  return EXIT_DONE;
}
