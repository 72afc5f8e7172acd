// Repair: brings the user file pair back to sound without losing a record.
//
// What a crash, a power cut or a full disk can leave, and what the
// check names, is mended here in one pass over an image of both files:
//
//  * a partial last record of USER.CTL is cut off and kept in a file
//    beside the pair (an add writes its record first, so a partial record
//    is an add that never finished), and the user its bytes name is told,
//    to be added again;
//  * a name field without its NUL is cut to its first 30 characters, and
//    its hash field made the new name's, so the record stays live;
//  * a slot that cannot be right (it names a record of zeros, whose add
//    never reached the disk, its hash is not its record's name's, it
//    is off its probe path, or a second slot of one record) is made a
//    given-away slot, which every probe steps over and the next rebuild
//    drops; a slot whose deleted flag disagrees with its record takes the
//    record's, since every change writes the record first;
//  * a live record that no slot names gets the slot where the probe of its
//    name ends, unless a live record of that name is already found there:
//    then it is a second copy and is marked deleted; one whose
//    USER_HASH_CODE is not its name's hash may have been torn by a write
//    cut short over an old record, and is kept deleted, under a deleted
//    slot, for the operator to check and undelete;
//  * a deleted record that no slot names, and whose name nothing answers,
//    gets a deleted slot, so `undelete` finds it again;
//  * the header count is recounted from the data file;
//  * an index that cannot be used at all (not whole slots, no slot, slots
//    past the data file, no empty slot left, so that every probe of a new
//    name loops back to where it began) is
//    rebuilt from USER.CTL in record order, live records first, then the
//    deleted ones under deleted slots.
//
// A USER.CTL of more records than a slot can name (65,535), or a USER.IDX
// of more slots than the store counts, is refused as it is, unread: no
// index could hold it, and a copy of it would fill the disk.
//
// The repair runs in three steps: load (claim the pair, read both files),
// decide (mend an image of the pair in memory, each change one line of the
// report with its kind of damage), write (only when something is to be
// mended and it is no dry run).
//
// Every change is one line on standard output, told only once the write
// that carries it is flushed: USER.CTL for a record or its length, the new
// USER.IDX in its synced directory for a slot or the header. Before the
// pair is touched USER.CTL and USER.IDX are copied to USER.CTL.OLD and
// USER.IDX.OLD (or, where an earlier repair left such copies,
// USER.CTL.OLD.2 and so on: the pair as it was before an interrupted
// repair is never written over), a partial last record to
// USER.CTL.PARTIAL, and their directory is synced, so a power cut at any
// later point leaves the pair as found in whole copies. The copies hold
// every password, so each is made new with the mode of the file it copies
// and never more readable (platform::KeptMode). The new index goes through
// a temporary file that is flushed and renamed over the old one (where a
// USER.IDX link leads), so a crash during the repair leaves a pair that a
// second repair takes up again. A write that fails stops the repair, which
// then says what it left. The pair's claim (the
// lock on record 0 of USER.CTL) and a lock over every record after it are
// held throughout, taken before the pair is read.

#include "store/repair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/string_printf.h"
#include "store/damage.h"
#include "store/file_layer.h"
#include "store/hashing.h"
#include "store/pair_image.h"
#include "store/probe.h"
#include "store/retry.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

using platform::StringPrintf;
using platform::ShownPath;
using platform::TextSafe;

// The pair as repair sees and changes it.
struct Image : PairImage {
  std::set<uint32_t> changed_records;
  bool index_changed = false;
};

std::string Shown(const Image& image, uint32_t n) { return TextSafe(image.NameOf(n)); }

// --- The report ---------------------------------------------------------------

// What carries a change to the disk: the rewrite of USER.CTL alone, or
// the new USER.IDX (with the records it names) in its synced directory.
enum Carrier { BY_RECORDS, BY_INDEX };

class Report {
 public:
  void Add(DamageKind kind, Carrier carrier, const std::string& line) {
    lines_.push_back(Damage{kind, line});
    carriers_.push_back(carrier);
  }
  const std::vector<Damage>& lines() const { return lines_; }
  Carrier CarrierOf(size_t i) const { return carriers_[i]; }
  // Takes back every line after the first n.
  void KeepFirst(size_t n) {
    if (n >= lines_.size()) return;
    lines_.resize(n);
    carriers_.resize(n);
  }

 private:
  std::vector<Damage> lines_;
  std::vector<Carrier> carriers_;
};

// --- Changes to the image -------------------------------------------------------

void SetRecordDeleted(Image* image, uint32_t n) {
  image->RecordBytes(n)[USER_DELETED_OFFSET] = 1;
  image->changed_records.insert(n);
}

void SetStoredHash(Image* image, uint32_t n, uint16_t hash, Report* report) {
  if (image->StoredHash(n) == hash) return;
  report->Add(DAMAGE_RECORD_HASH, BY_RECORDS,
              StringPrintf("record %u (%s): USER_HASH_CODE %u set to %u, the hash of its name", n,
                           Shown(*image, n).c_str(), image->StoredHash(n), hash));
  PutU16(image->RecordBytes(n) + USER_HASH_CODE_OFFSET, hash);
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

// Puts record n under a new slot where the probe of its name ends (the
// first empty slot); the slot, or -1 when the probe meets no empty slot.
int64_t Place(Image* image, uint32_t n, Report* report) {
  const uint16_t hash = HashOfName(image->NameOf(n));
  int64_t empty = -1;
  WalkProbe(hash, static_cast<uint16_t>(image->slot.size()), [&](uint16_t at) {
    if (!SlotEmpty(image->slot[at])) return PROBE_GO_ON;
    empty = at;
    return PROBE_STOP;
  });
  if (empty < 0) return -1;
  IDX_RECORD slot{};
  slot.HASH_DEL_FLG = image->RecordDeleted(n) ? 1 : 0;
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
    uint8_t* name = image->RecordBytes(n) + USER_NAME_OFFSET;
    if (std::memchr(name, 0, USER_NAME_SIZE) != nullptr) continue;
    const std::string before = image->NameOf(n);
    name[USER_NAME_SIZE - 1] = 0;
    image->changed_records.insert(n);
    report->Add(DAMAGE_NAME_WITHOUT_NUL, BY_RECORDS,
                StringPrintf("record %u: name %s has no NUL in its 31 bytes; cut to its first 30 characters, %s", n,
                             TextSafe(before).c_str(), Shown(*image, n).c_str()));
    // The record stays its user's under the name cut short: its hash field
    // follows the new name, so it is not taken for a torn write below.
    SetStoredHash(image, n, HashOfName(image->NameOf(n)), report);
  }
}

// Why an index is rebuilt rather than mended slot by slot.
struct Unfit {
  DamageKind kind;
  std::string why;  // "" when the index can be mended slot by slot
};

Unfit Unusable(const Image& image, size_t idx_length) {
  if (idx_length % IDX_RECORD_SIZE != 0) {
    return {DAMAGE_INDEX_LENGTH, StringPrintf("length %zu is not a whole number of 6-byte slots", idx_length)};
  }
  if (image.slot.empty()) {
    return {DAMAGE_INDEX_NO_SLOT, StringPrintf("length %zu holds no slot", idx_length)};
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
      return {DAMAGE_POINTER_BEYOND, StringPrintf("slot %u points to record %u, beyond the %s of USER.CTL", s,
                                                  slot.HASH_PTR, Counted(image.records, "record", "records").c_str())};
    }
  }
  // Full, every probe for a new name comes back to where it began and no
  // add can go in. A rebuild helps when it drops given-away slots or may
  // choose a larger size; a largest index full of records stays as it is.
  if (!any_empty && (any_given_away || RebuiltIndexSize(image.records, image.slot.size()) > image.slot.size())) {
    return {DAMAGE_INDEX_FULL, "no slot is empty, so no add finds a place"};
  }
  return {DAMAGE_INDEX_FULL, ""};
}

// A slot that cannot be right is given up: it names a record of zeros,
// its hash is not its record's name's, or its probe never reaches it. True when the slot stays.
bool KeepSlot(Image* image, uint32_t s, Report* report) {
  const IDX_RECORD& slot = image->slot[s];
  const uint32_t n = slot.HASH_PTR;
  // Between flushes an add's slot may reach the disk before its record:
  // the record is then zeros, or missing (a pointer past the end, for
  // which the index is rebuilt, as no slot may point there).
  const uint8_t* bytes = image->RecordBytes(n);
  if (std::all_of(bytes, bytes + USER_RECORD_SIZE, [](uint8_t b) { return b == 0; })) {
    report->Add(
        DAMAGE_SLOT_HASH, BY_INDEX,
        StringPrintf("slot %u: names record %u, all zeros (its add never reached the disk); slot given up", s, n));
    GiveUp(image, s);
    return false;
  }
  const uint16_t name_hash = HashOfName(image->NameOf(n));
  if (slot.HASH_CODE != name_hash) {
    report->Add(DAMAGE_SLOT_HASH, BY_INDEX,
                StringPrintf("slot %u: names record %u (%s) under hash %u, but the name hashes to %u; slot given up", s,
                             n, Shown(*image, n).c_str(), slot.HASH_CODE, name_hash));
    GiveUp(image, s);
    return false;
  }
  if (!image->OnProbePath(s)) {
    report->Add(DAMAGE_OFF_PROBE_PATH, BY_INDEX,
                StringPrintf("slot %u: record %u (%s) lies off the probe path of its hash %u; slot given up", s, n,
                             Shown(*image, n).c_str(), slot.HASH_CODE));
    GiveUp(image, s);
    return false;
  }
  return true;
}

// A slot that stays takes its record's side: the stored hash is the
// name's, the slot is not given away, its deleted flag is the record's.
void AgreeWithRecord(Image* image, uint32_t s, Report* report) {
  const IDX_RECORD slot = image->slot[s];
  const uint32_t n = slot.HASH_PTR;
  SetStoredHash(image, n, slot.HASH_CODE, report);
  // Only a deleted slot is given away; on a slot that still names its
  // record the flag would make the next rebuild drop the record.
  if (slot.HASH_RE_USED != 0) {
    IDX_RECORD mended = slot;
    mended.HASH_RE_USED = 0;
    report->Add(DAMAGE_LIVE_GIVEN_AWAY, BY_INDEX,
                StringPrintf("slot %u: given-away flag %u cleared, as the slot is not deleted and names record %u (%s)",
                             s, slot.HASH_RE_USED, n, Shown(*image, n).c_str()));
    SetSlot(image, s, mended);
  }
  const bool deleted = image->RecordDeleted(n);
  if ((image->slot[s].HASH_DEL_FLG != 0) != deleted) {
    IDX_RECORD mended = image->slot[s];
    mended.HASH_DEL_FLG = deleted ? 1 : 0;
    report->Add(
        DAMAGE_DELETED_FLAG, BY_INDEX,
        StringPrintf("slot %u: deleted flag %u set to %u, as record %u (%s) is %s", s, image->slot[s].HASH_DEL_FLG,
                     mended.HASH_DEL_FLG, n, Shown(*image, n).c_str(), deleted ? "deleted" : "live"));
    SetSlot(image, s, mended);
  }
}

// Of the slots of one record, the one the probe of `hash` meets first; -1
// when it meets none.
int64_t FirstOnProbe(const Image& image, uint16_t hash, const std::vector<uint32_t>& slots) {
  int64_t first = -1;
  WalkProbe(hash, static_cast<uint16_t>(image.slot.size()), [&](uint16_t at) {
    if (std::find(slots.begin(), slots.end(), at) == slots.end()) return PROBE_GO_ON;
    first = at;
    return PROBE_STOP;
  });
  return first;
}

// A record named by two slots keeps the one a read meets first.
void GiveUpSecondSlots(Image* image, uint32_t n, const std::vector<uint32_t>& slots, Report* report) {
  const int64_t first = FirstOnProbe(*image, image->slot[slots[0]].HASH_CODE, slots);
  for (uint32_t s : slots) {
    if (static_cast<int64_t>(s) == first) continue;
    report->Add(DAMAGE_TWO_SLOTS, BY_INDEX,
                StringPrintf("slot %u: a second slot of record %u (%s), beside slot %lld; slot given up", s, n,
                             Shown(*image, n).c_str(), static_cast<long long>(first)));
    GiveUp(image, s);
  }
}

// Slot by slot: every slot that names a record is made right or given up.
void MendSlots(Image* image, Report* report) {
  std::map<uint32_t, std::vector<uint32_t>> slots_of;  // record -> its slots
  for (uint32_t s = 0; s < image->slot.size(); ++s) {
    if (!SlotNames(image->slot[s]) || !KeepSlot(image, s, report)) continue;
    AgreeWithRecord(image, s, report);
    slots_of[image->slot[s].HASH_PTR].push_back(s);
  }
  for (const auto& entry : slots_of) {
    if (entry.second.size() > 1) GiveUpSecondSlots(image, entry.first, entry.second, report);
  }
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
    report->Add(
        DAMAGE_SAME_NAME_TWICE, BY_INDEX,
        StringPrintf("record %u (%s), slot %u: a second live record of the name beside record %u; marked deleted", n,
                     Shown(*image, n).c_str(), static_cast<uint32_t>(s), keeper));
  } else {
    report->Add(DAMAGE_SAME_NAME_TWICE, BY_RECORDS,
                StringPrintf("record %u (%s): a second live record of the name beside record %u; marked deleted", n,
                             Shown(*image, n).c_str(), keeper));
  }
}

// The live records by name, in the order their names first come; a live
// record that cannot be anyone's is marked deleted on the way.
struct LiveNames {
  std::vector<std::string> keys;                        // in record order of first use
  std::map<std::string, std::vector<uint32_t>> of_key;  // key -> live records in record order
};

LiveNames GatherLiveNames(Image* image, const std::map<uint32_t, uint32_t>& slot_of, Report* report) {
  LiveNames live;
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (image->RecordDeleted(n)) continue;
    const std::string name = image->NameOf(n);
    if (name.empty()) {
      // A record of zeros is no one's: what an add that never wrote its
      // record, or a file stretched past its end, leaves.
      const int64_t s = MarkDeleted(image, n, slot_of);
      report->Add(DAMAGE_NAMELESS_RECORD, s >= 0 ? BY_INDEX : BY_RECORDS,
                  StringPrintf("record %u: live but without a name; marked deleted", n));
      continue;
    }
    // A record that no slot names and whose USER_HASH_CODE is not its
    // name's hash was never written whole (the add writes both at once):
    // a write cut off halfway over an old record, whose level or credit
    // may be another caller's. It is kept, deleted, under a deleted slot
    // (below) so that undelete finds it once its fields are checked.
    if (slot_of.count(n) == 0 && image->StoredHash(n) != HashOfName(name)) {
      SetRecordDeleted(image, n);
      report->Add(DAMAGE_RECORD_UNREACHED, BY_RECORDS,
                  StringPrintf("record %u (%s): its hash field is not its name's, a write may have been cut short; "
                               "kept as deleted: check its fields, then undelete it",
                               n, Shown(*image, n).c_str()));
      continue;
    }
    const std::string key = KeyOf(name);
    if (live.of_key.find(key) == live.of_key.end()) live.keys.push_back(key);
    live.of_key[key].push_back(n);
  }
  return live;
}

// A deleted record of the name comes first on the probe path, at slot
// `found`, and would hide the live record `keeper`: that slot names the
// live record instead, and the live record's own slot is given up.
void UncoverBehindDeleted(Image* image, uint32_t keeper, int64_t found, uint16_t hash,
                          std::map<uint32_t, uint32_t>* slot_of, Report* report) {
  const uint32_t old = image->slot[found].HASH_PTR;
  auto own = slot_of->find(keeper);
  if (own != slot_of->end()) {
    report->Add(DAMAGE_HIDDEN_BY_DELETED, BY_INDEX,
                StringPrintf("slot %u: record %u (%s) is hidden behind deleted record %u of the name; slot given up",
                             own->second, keeper, Shown(*image, keeper).c_str(), old));
    GiveUp(image, own->second);
    slot_of->erase(own);
  }
  IDX_RECORD slot = image->slot[found];
  slot.HASH_DEL_FLG = 0;
  slot.HASH_PTR = static_cast<uint16_t>(keeper);
  SetSlot(image, static_cast<uint32_t>(found), slot);
  (*slot_of)[keeper] = static_cast<uint32_t>(found);
  slot_of->erase(old);
  SetStoredHash(image, keeper, hash, report);
  report->Add(DAMAGE_HIDDEN_BY_DELETED, BY_INDEX,
              StringPrintf("slot %lld: now names live record %u (%s) in place of deleted record %u of the name",
                           static_cast<long long>(found), keeper, Shown(*image, keeper).c_str(), old));
}

// One name's live records: the one a read of the name finds (or the first,
// given a slot) stays live; the others are marked deleted. False when the
// one kept finds no empty slot on its probe path.
bool MendOneName(Image* image, const std::string& key, const std::vector<uint32_t>& live,
                 std::map<uint32_t, uint32_t>* slot_of, Report* report) {
  const uint16_t hash = ZelbKeyHash(key.c_str());
  const int64_t found = image->KeyedFind(key, hash);
  uint32_t keeper = live.front();
  if (found >= 0 && !image->RecordDeleted(image->slot[found].HASH_PTR)) {
    keeper = image->slot[found].HASH_PTR;
  } else if (found >= 0) {
    UncoverBehindDeleted(image, keeper, found, hash, slot_of, report);
  } else {
    const int64_t s = Place(image, keeper, report);
    if (s < 0) return false;
    (*slot_of)[keeper] = static_cast<uint32_t>(s);
    report->Add(DAMAGE_RECORD_UNREACHED, BY_INDEX,
                StringPrintf("record %u (%s): live, but no slot named it; now slot %lld", keeper,
                             Shown(*image, keeper).c_str(), static_cast<long long>(s)));
  }
  for (uint32_t n : live) {
    if (n != keeper) MarkDuplicate(image, n, keeper, report, *slot_of);
  }
  return true;
}

// One live record per name, and that one found by a read of the name.
// False when a record finds no empty slot on its probe path.
bool MendLiveRecords(Image* image, Report* report) {
  std::map<uint32_t, uint32_t> slot_of = image->SlotOfRecord();
  const LiveNames live = GatherLiveNames(image, slot_of, report);
  for (const std::string& key : live.keys) {
    if (!MendOneName(image, key, live.of_key.at(key), &slot_of, report)) return false;
  }
  return true;
}

// A deleted record that nothing names and whose name nothing answers gets
// a deleted slot back, so that undelete finds it. Where no empty slot is
// on its path it stays as it is: a deleted record without a slot is sound.
void MendDeletedRecords(Image* image, Report* report) {
  const std::map<uint32_t, uint32_t> slot_of = image->SlotOfRecord();
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (!image->RecordDeleted(n) || slot_of.count(n) != 0) continue;
    const std::string name = image->NameOf(n);
    if (name.empty()) continue;
    const std::string key = KeyOf(name);
    if (image->KeyedFind(key, ZelbKeyHash(key.c_str())) >= 0) continue;
    const int64_t s = Place(image, n, report);
    if (s >= 0) {
      report->Add(DAMAGE_RECORD_UNREACHED, BY_INDEX,
                  StringPrintf("record %u (%s): deleted, and no slot named it; now deleted slot %lld", n,
                               Shown(*image, n).c_str(), static_cast<long long>(s)));
    }
  }
}

void MendHeader(Image* image, Report* report) {
  if (image->header.HASH_CODE == image->records) return;
  report->Add(
      DAMAGE_HEADER_COUNT, BY_INDEX,
      StringPrintf("header: count %u set to %u, the records of USER.CTL", image->header.HASH_CODE, image->records));
  image->header.HASH_CODE = static_cast<uint16_t>(image->records);
  image->index_changed = true;
}

// The live records under new slots in record order, one per name: a
// nameless record or a second one of a name is marked deleted. False when
// one finds no slot left.
bool PlaceLive(Image* image, DamageKind why, std::set<std::string>* placed, Report* report) {
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (image->RecordDeleted(n)) continue;
    const std::string name = image->NameOf(n);
    if (name.empty()) {
      SetRecordDeleted(image, n);
      report->Add(DAMAGE_NAMELESS_RECORD, BY_RECORDS,
                  StringPrintf("record %u: live but without a name; marked deleted", n));
      continue;
    }
    if (!placed->insert(KeyOf(name)).second) {
      SetRecordDeleted(image, n);
      report->Add(DAMAGE_SAME_NAME_TWICE, BY_RECORDS,
                  StringPrintf("record %u (%s): a second live record of the name; marked deleted", n,
                               Shown(*image, n).c_str()));
      continue;
    }
    const int64_t s = Place(image, n, report);
    if (s < 0) {
      report->Add(DAMAGE_BEYOND_LARGEST_INDEX, BY_INDEX,
                  StringPrintf("record %u (%s): no slot left in the largest index", n, Shown(*image, n).c_str()));
      return false;
    }
    report->Add(
        why, BY_INDEX,
        StringPrintf("slot %lld: record %u (%s), live", static_cast<long long>(s), n, Shown(*image, n).c_str()));
  }
  return true;
}

// Then the deleted ones under deleted slots, so that none hides a live
// record of its name; one that finds no room stays without a slot, which
// is sound for a deleted record.
void PlaceDeleted(Image* image, DamageKind why, std::set<std::string>* placed, Report* report) {
  for (uint32_t n = 1; n <= image->records; ++n) {
    if (!image->RecordDeleted(n)) continue;
    const std::string name = image->NameOf(n);
    if (name.empty() || !placed->insert(KeyOf(name)).second) continue;
    const int64_t s = Place(image, n, report);
    if (s < 0) continue;
    report->Add(
        why, BY_INDEX,
        StringPrintf("slot %lld: record %u (%s), deleted", static_cast<long long>(s), n, Shown(*image, n).c_str()));
  }
}

// A new index from the data file alone. False when the live records do not
// fit the largest index.
bool Rebuild(Image* image, size_t old_slots, const Unfit& why, Report* report) {
  const uint16_t m = RebuiltIndexSize(image->records, old_slots);
  report->Add(why.kind, BY_INDEX,
              StringPrintf("USER.IDX: %s; rebuilt from the %s of USER.CTL, %u slots", why.why.c_str(),
                           Counted(image->records, "record", "records").c_str(), m));
  image->slot.assign(m, IDX_RECORD{});
  image->index_changed = true;
  std::set<std::string> placed;  // the keys under a slot
  if (!PlaceLive(image, why.kind, &placed, report)) return false;
  PlaceDeleted(image, why.kind, &placed, report);
  image->header = IDX_RECORD{};
  image->header.HASH_CODE = static_cast<uint16_t>(image->records);
  return true;
}

// --- Load -------------------------------------------------------------------

std::string Why(const std::string& what) {
  platform::Env* env = platform::Current();
  return what + ": " + platform::DosErrorText(env->LastError());
}

std::string Why(const std::string& what, int dos_error) {
  return what + ": " + platform::DosErrorText(dos_error);
}

// The same of the file `name`, which may be no regular file at all.
std::string WhyOf(const std::string& what, const std::string& name, int dos_error) {
  if (dos_error == platform::DOS_NOT_REGULAR_FILE) return what + ": " + NotRegularLine(name);
  return Why(what, dos_error);
}

// The lock over every record of USER.CTL: from record 1 as far as a lock
// reaches, so to the end of the file whatever its length.
constexpr uint32_t kRecordsSpan = 0x7FFFFFFFu - USER_RECORD_SIZE;

// USER.CTL's handle, its locks let go and then closed however the repair
// ends: a close that forwards locks to a server need not drop them, and a
// lock left there would refuse every later check until the share is
// unmounted.
class OpenFile {
 public:
  OpenFile(const std::string& name, int mode) : handle_(platform::Current()->Open(name, mode)) {}
  ~OpenFile() {
    if (handle_ <= 0) return;
    platform::Current()->UnlockRegion(handle_, USER_RECORD_SIZE, kRecordsSpan);
    platform::Current()->UnlockRegion(handle_, 0, USER_RECORD_SIZE);
    platform::Current()->Close(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int16_t handle() const { return static_cast<int16_t>(handle_); }
  bool open() const { return handle_ > 0; }

 private:
  int handle_;
};

// The pair as it was read, and what repair keeps of it.
struct Loaded {
  std::string dir, ctl_name, idx_name;
  std::vector<uint8_t> ctl_bytes, idx_bytes;
  bool idx_present = false;
  platform::KeptMode ctl_mode;  // for the copies of USER.CTL
  platform::KeptMode idx_mode;  // for its copy and the new index
};

// Another station holds the pair: its claim, or a record a node rewrites.
std::string InUse(const Loaded& files) {
  return "the user files in " + ShownPath(files.dir) +
         " are in use by another station; nothing written; stop the host and the other nodes, then run repair again";
}

// Locks every record of USER.CTL on the handle repair writes them through
// (so its own writes are never refused), waiting as a transfer waits; 0,
// or -1 with LastError telling why. The claim keeps out adds, deletes and
// rebuilds, but a node's logoff, credit or batch line locks only the
// record it rewrites: without this lock its write could fall between the
// read of the image and repair's write of that record, and be undone. A
// node that meets it waits with its usual retries and, past them, gives up
// writing nothing.
int LockRecords(int16_t handle) {
  platform::Env* env = platform::Current();
  Retry retry;
  for (;;) {
    if (env->LockRegion(handle, USER_RECORD_SIZE, kRecordsSpan) == 0) return 0;
    if (!retry.Again(env->LastError())) return -1;
  }
}

// The refusal of a pair a file of which is longer than the store can
// address; "" when neither is.
std::string TooLong(const PairBytes& pair) {
  std::string refusal;
  for (const std::string& line : TooLongLines(pair)) refusal += (refusal.empty() ? "" : "; ") + line;
  return refusal;
}

// Claims the pair on the open USER.CTL, locks its records and reads both
// files. "" or why not.
std::string LoadPair(const OpenFile& ctl, Loaded* files) {
  if (!ctl.open()) {
    // No regular file is told as the read of one that opened would tell it.
    const int error = platform::Current()->LastError();
    const char* verb = error == platform::DOS_NOT_REGULAR_FILE ? "cannot read " : "cannot open ";
    return WhyOf(verb + ShownPath(files->ctl_name), files->ctl_name, error);
  }
  if (ClaimHandle(ctl.handle(), USER_RECORD_SIZE) != 0) {
    if (platform::Current()->LastError() != platform::DOS_LOCK_VIOLATION) {
      return Why("cannot lock record 0 of " + ShownPath(files->ctl_name)) + "; run repair where the files are local";
    }
    return InUse(*files);
  }
  if (LockRecords(ctl.handle()) != 0) {
    if (platform::Current()->LastError() != platform::DOS_LOCK_VIOLATION) {
      return Why("cannot lock the records of " + ShownPath(files->ctl_name)) + "; run repair where the files are local";
    }
    return InUse(*files);
  }
  PairBytes pair;
  ReadClaimedPair(ctl.handle(), files->idx_name, &pair);
  if (pair.ctl.state == PAIR_FILE_FAILED) {
    return WhyOf("cannot read " + ShownPath(files->ctl_name), files->ctl_name, pair.ctl.dos_error);
  }
  if (pair.idx.state == PAIR_FILE_FAILED) {
    return WhyOf("cannot read " + ShownPath(files->idx_name), files->idx_name, pair.idx.dos_error);
  }
  const std::string too_long = TooLong(pair);
  if (!too_long.empty()) return too_long;
  // A file that ends early is not read: another writer cut it meanwhile.
  if (pair.ctl.bytes.size() != static_cast<size_t>(pair.ctl.length)) {
    return Why("cannot read " + ShownPath(files->ctl_name));
  }
  files->ctl_bytes = std::move(pair.ctl.bytes);
  // A missing index is an index that cannot be used: it is made anew.
  files->idx_present = pair.idx.state == PAIR_FILE_READ;
  files->idx_bytes = std::move(pair.idx.bytes);
  files->ctl_mode = platform::ModeOf(platform::Current(), ctl.handle(), true);
  // The new index takes the mode and group of the file read, the one it
  // replaces (where a link leads); one made where there was none takes
  // USER.CTL's.
  files->idx_mode = pair.idx.mode;
  if (!files->idx_present) {
    files->idx_mode = files->ctl_mode;
    files->idx_mode.copy = false;
  }
  return "";
}

// --- Decide -----------------------------------------------------------------

// What repair is to write.
struct Plan {
  Image image;
  Report report;
  std::vector<uint8_t> partial;  // a partial last record, cut off
  std::string partial_name;
  size_t users_lost = 0;     // the partial record holds a name ...
  std::string partial_user;  // ... this one
  bool stretch = false;      // USER.CTL was shorter than record 0
  IndexPlace place;
  bool stale_ndx = false;
  std::string ctl_copy, idx_copy;  // the names of this repair's copies of the pair
};

// A name for the saved partial record that no file has yet.
std::string FreeName(const std::string& dir, const std::string& base) {
  platform::Env* env = platform::Current();
  std::string name = base;
  for (int n = 2;
       platform::KindAt(env, DirFile(dir, name), platform::FACTS_ENTRY) != platform::FILE_ABSENT && n < 1000; ++n) {
    name = base + "." + std::to_string(n);
  }
  return name;
}

// The names of this repair's copies of the pair: USER.CTL.OLD and
// USER.IDX.OLD, else the first USER.CTL.OLD.n and USER.IDX.OLD.n of which
// neither is there, so that the copies of one repair share their number.
void NameCopies(const std::string& dir, Plan* plan) {
  platform::Env* env = platform::Current();
  std::string suffix;
  for (int n = 2; n < 1000; ++n) {
    if (platform::KindAt(env, DirFile(dir, "USER.CTL.OLD" + suffix), platform::FACTS_ENTRY) == platform::FILE_ABSENT &&
        platform::KindAt(env, DirFile(dir, "USER.IDX.OLD" + suffix), platform::FACTS_ENTRY) == platform::FILE_ABSENT) {
      break;
    }
    suffix = "." + std::to_string(n);
  }
  plan->ctl_copy = "USER.CTL.OLD" + suffix;
  plan->idx_copy = "USER.IDX.OLD" + suffix;
}

// The name the bytes of a record cut short hold, as far as they reach.
std::string PartialName(const std::vector<uint8_t>& partial) {
  std::string name;
  for (size_t at = USER_NAME_OFFSET; at < partial.size() && at < USER_NAME_OFFSET + USER_NAME_SIZE; ++at) {
    if (partial[at] == 0) break;
    name += static_cast<char>(partial[at]);
  }
  return name;
}

// A partial last record goes to a file of its own; its bytes name the user
// whose add never finished.
void KeepPartial(const Loaded& files, Plan* plan) {
  const Image& image = plan->image;
  plan->partial_name = FreeName(files.dir, "USER.CTL.PARTIAL");
  const std::string name = PartialName(plan->partial);
  if (name.empty()) {
    plan->report.Add(DAMAGE_DATA_LENGTH, BY_RECORDS,
                     StringPrintf("record %u was cut short, %s holding no name: kept in %s", image.records + 1,
                                  Counted(plan->partial.size(), "byte", "bytes").c_str(), plan->partial_name.c_str()));
  } else {
    ++plan->users_lost;
    plan->partial_user = name;
    plan->report.Add(DAMAGE_DATA_LENGTH, BY_RECORDS,
                     StringPrintf("record %u (%s) was cut short: kept in %s; add the user again", image.records + 1,
                                  TextSafe(name).c_str(), plan->partial_name.c_str()));
  }
}

// Takes whole records only; a partial last record is kept aside.
void TakeRecords(const Loaded& files, Plan* plan) {
  Image& image = plan->image;
  image.ctl = files.ctl_bytes;
  if (image.ctl.size() < static_cast<size_t>(USER_RECORD_SIZE)) {
    plan->report.Add(DAMAGE_RECORD_0_MISSING, BY_RECORDS,
                     StringPrintf("record 0: USER.CTL is %s long; made 176, record 0 zero",
                                  Counted(image.ctl.size(), "byte", "bytes").c_str()));
    image.ctl.resize(USER_RECORD_SIZE, 0);
    plan->stretch = true;
  } else if (image.ctl.size() % USER_RECORD_SIZE != 0) {
    const size_t whole = image.ctl.size() / USER_RECORD_SIZE * USER_RECORD_SIZE;
    plan->partial.assign(image.ctl.begin() + static_cast<long>(whole), image.ctl.end());
    image.ctl.resize(whole);
  }
  // No more records than a slot can name: the read stopped at the bound.
  image.records = static_cast<uint32_t>(image.ctl.size() / USER_RECORD_SIZE - 1);
  image.slot = IndexSlots(files.idx_bytes, &image.header);
  if (!plan->partial.empty()) KeepPartial(files, plan);
}

// Slot by slot where the index can be used; else, or when a record finds
// no place in it, a new index from the data file. "" or why not.
std::string MendIndex(const Loaded& files, Plan* plan) {
  Image& image = plan->image;
  const size_t old_slots = image.slot.size();
  const Image before_slots = image;
  const size_t lines_before = plan->report.lines().size();
  Unfit why = files.idx_present ? Unusable(image, files.idx_bytes.size()) : Unfit{DAMAGE_INDEX_MISSING, "missing"};
  if (why.why.empty()) {
    MendSlots(&image, &plan->report);
    if (MendLiveRecords(&image, &plan->report)) {
      MendDeletedRecords(&image, &plan->report);
      MendHeader(&image, &plan->report);
    } else {
      why = {DAMAGE_INDEX_FULL, "a live record finds no empty slot on its probe path"};
    }
  }
  if (why.why.empty()) return "";
  image = before_slots;
  plan->report.KeepFirst(lines_before);
  if (!Rebuild(&image, old_slots, why, &plan->report)) {
    return "the records of USER.CTL do not fit the largest index; nothing written";
  }
  return "";
}

// True when a live record of USER.CTL has that name.
bool HasLiveUser(const Image& image, const std::string& name) {
  const std::string key = KeyOf(name);
  for (uint32_t n = 1; n <= image.records; ++n) {
    if (!image.RecordDeleted(n) && KeyOf(image.NameOf(n)) == key) return true;
  }
  return false;
}

// True for USER.CTL.PARTIAL and its numbered variants.
bool IsPartialCopy(const std::string& name) {
  const std::string base = "USER.CTL.PARTIAL";
  const std::string key = KeyOf(name);
  if (key.compare(0, base.size(), base) != 0) return false;
  if (key.size() == base.size()) return true;
  return key[base.size()] == '.' && key.size() > base.size() + 1 &&
         key.find_first_not_of("0123456789", base.size() + 1) == std::string::npos;
}

// The bytes of a file an earlier repair kept a partial record in (a
// record's length at most); false when it is no regular file or cannot be
// read.
bool ReadPartialCopy(const std::string& name, std::vector<uint8_t>* bytes) {
  platform::Env* env = platform::Current();
  if (platform::KindAt(env, name, platform::FACTS_ENTRY) != platform::FILE_REGULAR) return false;
  const int handle = env->Open(name, platform::OPEN_READ | platform::OPEN_DENY_NONE);
  if (handle <= 0) return false;
  const bool read = ReadFromHandle(handle, USER_RECORD_SIZE, bytes);
  env->Close(handle);
  return read;
}

// The users whose records an earlier repair cut short and kept aside, and
// who are not in USER.CTL again: a repair stopped after it cut USER.CTL
// never told of them, so every repair tells until they are added again
// (or the file is removed). The record this repair cuts is told once, by
// its own line.
std::vector<std::string> CutEarlier(const Loaded& files, const Plan& plan) {
  std::vector<std::string> notes;
  std::vector<std::string> names;
  if (platform::Current()->ListNames(files.dir.empty() ? "." : files.dir, &names) != 0) return notes;
  for (const std::string& entry : names) {
    std::vector<uint8_t> bytes;
    if (!IsPartialCopy(entry) || !ReadPartialCopy(DirFile(files.dir, entry), &bytes)) continue;
    const std::string user = PartialName(bytes);
    if (user.empty() || bytes == plan.partial || HasLiveUser(plan.image, user)) continue;
    notes.push_back(entry + ": " + TextSafe(user) +
                    ", cut short by an earlier repair, is not in USER.CTL: add the user again");
  }
  return notes;
}

std::string DecideMends(const Loaded& files, Plan* plan) {
  TakeRecords(files, plan);
  EndNames(&plan->image, &plan->report);
  const std::string trouble = MendIndex(files, plan);
  if (!trouble.empty()) return trouble;
  NameCopies(files.dir, plan);
  plan->place = PlaceOfIndex(files.idx_name, DirFile(files.dir, "USER"));
  if (plan->place.idx.empty()) plan->place.idx = files.idx_name;  // a link that leads nowhere is replaced
  plan->place.fresh = plan->place.idx + ".NEW";
  const platform::FileKind ndx_kind = platform::KindAt(platform::Current(), plan->place.ndx, platform::FACTS_ENTRY);
  plan->stale_ndx = ndx_kind == platform::FILE_REGULAR || ndx_kind == platform::FILE_SYMLINK;
  if (plan->stale_ndx) {
    plan->report.Add(DAMAGE_STALE_NDX, BY_INDEX,
                     StringPrintf("USER.NDX: a temporary index left by an interrupted rebuild or growth; removed"));
  }
  return "";
}

// --- Write ------------------------------------------------------------------

// Why a durable write of `shown` failed, for the operator.
std::string DurableFailure(const platform::DurableResult& result, const std::string& shown) {
  switch (result.step) {
    case platform::DURABLE_DONE:
      return "";
    case platform::DURABLE_CREATE:
      return Why("cannot create " + shown, result.dos_error);
    case platform::DURABLE_WRITE:
      return Why("cannot write " + shown, result.dos_error);
    case platform::DURABLE_FLUSH:
      return Why("cannot flush " + shown, result.dos_error);
    case platform::DURABLE_CLOSE:
      return Why("cannot close " + shown, result.dos_error);
    case platform::DURABLE_RENAME:
      return Why("cannot put the new index in place of USER.IDX", result.dos_error);
  }
  return "";
}

// Removes what stands at a name (never following a link) so a new file
// can be made there. "" or why not.
std::string ClearName(const std::string& name, const std::string& shown) {
  platform::Env* env = platform::Current();
  const platform::FileKind kind = platform::KindAt(env, name, platform::FACTS_ENTRY);
  if (kind == platform::FILE_DIRECTORY || kind == platform::FILE_OTHER) return shown + " is in the way";
  if (kind != platform::FILE_ABSENT && env->Remove(name) != 0) return Why("cannot remove the old " + shown);
  return "";
}

// Writes bytes into a new file of that name, flushed to disk, with the
// mode of the file it copies; what stands at the name already is neither
// written over nor followed. "" or why not.
std::string WriteCopy(const std::string& name, const std::string& shown, const std::vector<uint8_t>& bytes,
                      platform::KeptMode mode) {
  mode.copy = true;
  return DurableFailure(platform::WriteNewFile(platform::Current(), name, bytes.data(), bytes.size(), mode), shown);
}

std::vector<uint8_t> IndexBytes(const Image& image) {
  std::vector<uint8_t> bytes((image.slot.size() + 1) * IDX_RECORD_SIZE);
  PackIdxRecord(image.header, bytes.data());
  for (size_t s = 0; s < image.slot.size(); ++s) PackIdxRecord(image.slot[s], bytes.data() + (s + 1) * IDX_RECORD_SIZE);
  return bytes;
}

// How far the writes got. A step counts as done only once what it wrote
// is flushed and named in a synced directory; a change is made once the
// step that carries it is done.
enum WriteStep {
  WROTE_NOTHING,
  WROTE_COPIES,   // the copies of the pair and the partial record's file
  WROTE_RECORDS,  // USER.CTL rewritten
  WROTE_ALL,      // USER.NDX removed, the new USER.IDX in place
};

struct Written {
  WriteStep done = WROTE_NOTHING;
  std::string failed;  // why the next step failed ("" when none did)
  std::string left;    // what that failure left of the pair
};

// True when USER.CTL itself is to change: records, or its length.
bool RecordsChange(const Plan& plan) {
  return !plan.image.changed_records.empty() || plan.stretch || !plan.partial.empty();
}

// The pair as it was, and a partial record cut off, each in a new file,
// then their directory synced, so that they are there before anything of
// the pair changes. On failure the copies made are taken back: the pair is
// then as it was, and a full disk gets its room back.
std::string WriteCopies(const Loaded& files, const Plan& plan) {
  struct Copy {
    const std::string& name;
    const std::vector<uint8_t>& bytes;
    const platform::KeptMode& mode;
  };
  std::vector<Copy> copies = {{plan.ctl_copy, files.ctl_bytes, files.ctl_mode}};
  if (files.idx_present) copies.push_back({plan.idx_copy, files.idx_bytes, files.idx_mode});
  if (!plan.partial.empty()) copies.push_back({plan.partial_name, plan.partial, files.ctl_mode});
  std::vector<std::string> made;
  std::string failed;
  for (const Copy& copy : copies) {
    failed = WriteCopy(DirFile(files.dir, copy.name), copy.name, copy.bytes, copy.mode);
    if (!failed.empty()) break;
    made.push_back(DirFile(files.dir, copy.name));
  }
  platform::Env* env = platform::Current();
  if (failed.empty() && env->SyncDirectory(DirFile(files.dir, plan.ctl_copy)) != 0) {
    failed = Why("cannot flush the directory " + ShownPath(files.dir.empty() ? "." : files.dir));
  }
  if (failed.empty()) return "";
  for (const std::string& name : made) env->Remove(name);
  return failed;
}

// The changed records in place, USER.CTL cut or stretched to its whole
// records, then flushed.
std::string WriteRecords(const OpenFile& ctl, const Plan& plan) {
  platform::Env* env = platform::Current();
  const Image& image = plan.image;
  for (uint32_t n : image.changed_records) {
    if (SEEKFILE(ctl.handle(), static_cast<int32_t>(n * USER_RECORD_SIZE), 0) != 0 ||
        WRITEFILE(ctl.handle(), image.RecordBytes(n), USER_RECORD_SIZE) != USER_RECORD_SIZE) {
      return Why("cannot write record " + std::to_string(n) + " of USER.CTL");
    }
  }
  if ((plan.stretch || !plan.partial.empty()) &&
      env->Truncate(ctl.handle(), static_cast<int64_t>(image.ctl.size())) != 0) {
    return Why("cannot cut USER.CTL to its whole records");
  }
  if (env->Sync(ctl.handle()) != 0) return Why("cannot flush USER.CTL");
  return "";
}

// A stale USER.NDX goes, then the new index through a flushed temporary
// file renamed over the old one, where a USER.IDX link leads. *replaced
// tells whether the rename was made.
std::string WriteIndex(const Loaded& files, const Plan& plan, bool* replaced) {
  platform::Env* env = platform::Current();
  *replaced = false;
  if (plan.stale_ndx && env->Remove(plan.place.ndx) != 0) return Why("cannot remove USER.NDX");
  if (!plan.image.index_changed) return "";
  const std::string failed = ClearName(plan.place.fresh, "the new index");
  if (!failed.empty()) return failed;
  const std::vector<uint8_t> bytes = IndexBytes(plan.image);
  const platform::DurableResult result =
      platform::ReplaceFile(env, plan.place.fresh, plan.place.idx, bytes.data(), bytes.size(), files.idx_mode);
  if (result.step != platform::DURABLE_DONE) return DurableFailure(result, "the new index");
  *replaced = true;
  return "";
}

// The names changed in the index's directory, made durable: a flush that
// fails leaves them in place but not told as made.
std::string SyncIndexDirectory(const Plan& plan) {
  if (!plan.image.index_changed && !plan.stale_ndx) return "";
  if (platform::Current()->SyncDirectory(plan.place.idx) != 0) return Why("cannot flush the directory of USER.IDX");
  return "";
}

// Copies first, so that nothing repair does can lose a byte of the pair
// as it was; then the records, the data file's length, and the index. Each
// step starts only once the one before is durable.
Written WriteMends(const OpenFile& ctl, const Loaded& files, const Plan& plan) {
  Written w;
  const bool records = RecordsChange(plan);
  w.failed = WriteCopies(files, plan);
  if (!w.failed.empty()) {
    w.left = "nothing of the pair was changed";
    return w;
  }
  w.done = WROTE_COPIES;
  if (records) w.failed = WriteRecords(ctl, plan);
  if (!w.failed.empty()) {
    w.left = "USER.CTL may be partly rewritten, USER.IDX was not changed";
    return w;
  }
  w.done = WROTE_RECORDS;
  const std::string rewritten = records ? "USER.CTL was rewritten, " : "";
  bool replaced = false;
  w.failed = WriteIndex(files, plan, &replaced);
  if (!w.failed.empty()) {
    w.left = records ? rewritten + "USER.IDX was not changed" : "nothing of the pair was changed";
    return w;
  }
  w.failed = SyncIndexDirectory(plan);
  if (!w.failed.empty()) {
    w.left = rewritten + (replaced ? "USER.IDX was replaced" : "USER.NDX was removed") +
             ", but its directory may not keep the change";
    return w;
  }
  w.done = WROTE_ALL;
  return w;
}

// The changes the writes have made, in the order found.
std::vector<Damage> MadeChanges(const Report& report, const std::vector<Damage>& changes, WriteStep done) {
  std::vector<Damage> made;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Carrier carrier = report.CarrierOf(i);
    if (done == WROTE_ALL || (carrier == BY_RECORDS && done >= WROTE_RECORDS)) made.push_back(changes[i]);
  }
  return made;
}

}  // namespace

std::string FoundIn(const RepairReport& report) {
  std::string text = "the pair as this repair found it is in ";
  for (size_t i = 0; i < report.copies.size(); ++i) text += (i == 0 ? "" : " and ") + report.copies[i];
  if (!report.partial_copy.empty()) text += ", its partial last record in " + report.partial_copy;
  return text;
}

RepairReport RepairPair(const std::string& dir, bool dry_run) {
  RepairReport result;
  Loaded files;
  files.dir = dir;
  files.ctl_name = DirFile(dir, "USER.CTL");
  files.idx_name = DirFile(dir, "USER.IDX");
  result.outcome = REPAIR_REFUSED;
  // A link the owner rule refuses is not read either, so nothing of the
  // file it leads to is copied or takes the new index's mode.
  const OpenFile ctl(files.ctl_name, (dry_run ? platform::OPEN_READ : platform::OPEN_READWRITE) |
                                         platform::OPEN_DENY_NONE);
  result.trouble = LoadPair(ctl, &files);
  if (!result.trouble.empty()) return result;
  Plan plan;
  result.trouble = DecideMends(files, &plan);
  result.changes = plan.report.lines();
  result.users_lost = plan.users_lost;
  for (Damage& change : result.changes) {
    LocateDamage(plan.image, &change);
    // The record cut off is no longer in the image; its kept bytes name it.
    if (change.kind == DAMAGE_DATA_LENGTH && !plan.partial_user.empty()) {
      change.named = true;
      change.name = plan.partial_user;
    }
  }
  result.cut_earlier = CutEarlier(files, plan);
  if (!result.trouble.empty()) return result;
  if (result.changes.empty()) {
    result.outcome = REPAIR_SOUND;
    return result;
  }
  if (dry_run) {
    result.outcome = REPAIR_DRY_RUN;
    return result;
  }
  const Written written = WriteMends(ctl, files, plan);
  result.made = MadeChanges(plan.report, result.changes, written.done);
  if (written.done >= WROTE_COPIES) {
    result.copies.push_back(plan.ctl_copy);
    if (files.idx_present) result.copies.push_back(plan.idx_copy);
    result.partial_copy = plan.partial_name;
  }
  if (!written.failed.empty()) {
    result.trouble = "repair stopped: " + written.failed + "; " + written.left;
    // Only copies that were made are named: before them nothing was changed.
    if (written.done >= WROTE_COPIES) result.trouble += "; " + FoundIn(result);
    result.trouble += "; run repair again once that is cleared";
    return result;
  }
  result.outcome = REPAIR_DONE;
  return result;
}
