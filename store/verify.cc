// The check of the user file pair: reads nothing but the two images and
// names every problem, one line each, as a kind of the damage catalogue.
// The probe and the hash are the store's own, so "on the probe path"
// means exactly what a keyed read would find. Beside it, the warning of a
// shared board's files that the board's group cannot write looks at the
// directory through the Env.
//
// Load: the lengths of the two files, and the image unpacked from them.
// Decide: each slot against its record and its probe, each record against
// the slots, each name against the others. The findings are the report.

#include "store/verify.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/string_printf.h"
#include "store/damage.h"
#include "store/hashing.h"
#include "store/pair_image.h"
#include "store/probe.h"

using platform::StringPrintf;
using platform::TextSafe;

namespace {

// The pair as the check reads it; records counts whole ones only.
struct Checked : PairImage {
  size_t idx_length = 0;
  uint16_t slots = 0;  // M
};

class Findings {
 public:
  void Add(DamageKind kind, const std::string& line) { found_.push_back(Damage{kind, line}); }
  std::vector<Damage> Take() { return std::move(found_); }

 private:
  std::vector<Damage> found_;
};

// --- Load ---------------------------------------------------------------------

void CheckLengths(const Checked& pair, Findings* found) {
  const size_t ctl_len = pair.ctl.size(), idx_len = pair.idx_length;
  if (ctl_len % USER_RECORD_SIZE != 0) {
    found->Add(DAMAGE_DATA_LENGTH,
               StringPrintf("USER.CTL: length %zu is not a whole number of 176-byte records", ctl_len));
  }
  if (ctl_len < USER_RECORD_SIZE) {
    found->Add(DAMAGE_RECORD_0_MISSING, StringPrintf("USER.CTL: length %zu, record 0 is missing", ctl_len));
  }
  if (idx_len % IDX_RECORD_SIZE != 0) {
    found->Add(DAMAGE_INDEX_LENGTH,
               StringPrintf("USER.IDX: length %zu is not a whole number of 6-byte slots", idx_len));
  }
}

// The image of the two files, whole records only; what their lengths
// show is found on the way.
Checked LoadImage(const std::vector<uint8_t>& ctl, const std::vector<uint8_t>& idx, Findings* found) {
  Checked pair;
  pair.ctl = ctl;
  pair.idx_length = idx.size();
  CheckLengths(pair, found);
  // A slot may name record 0: the image always holds it, zero where the
  // file is shorter, so that nothing is read past the file's bytes.
  if (pair.ctl.size() < USER_RECORD_SIZE) pair.ctl.resize(USER_RECORD_SIZE, 0);
  pair.records = ctl.size() >= USER_RECORD_SIZE ? static_cast<uint32_t>(ctl.size() / USER_RECORD_SIZE - 1) : 0;
  pair.slot = IndexSlots(idx, &pair.header);
  pair.slots = static_cast<uint16_t>(pair.slot.size());
  if (pair.slots == 0) found->Add(DAMAGE_INDEX_NO_SLOT, StringPrintf("USER.IDX: length %zu holds no slot", idx.size()));
  return pair;
}

// --- Decide: the slots ---------------------------------------------------------

void CheckHeader(const Checked& pair, Findings* found) {
  if (pair.idx_length < IDX_RECORD_SIZE) return;
  if (pair.header.HASH_CODE != pair.records) {
    found->Add(DAMAGE_HEADER_COUNT,
               StringPrintf("header: count %u, but USER.CTL holds %s", pair.header.HASH_CODE,
                            Counted(pair.records, "record", "records").c_str()));
  }
}

// Where the probe for `hash` stops before reaching slot `target`: the
// first empty slot met, or slots when it came back home. target when the
// probe gets there.
uint32_t ProbeStopBefore(const Checked& pair, uint16_t hash, uint32_t target) {
  uint32_t stop = pair.slots;
  WalkProbe(hash, pair.slots, [&](uint16_t slot) {
    if (slot == target || SlotEmpty(pair.slot[slot])) {
      stop = slot;
      return PROBE_STOP;
    }
    return PROBE_GO_ON;
  });
  return stop;
}

// The slot's hash against its record's name and USER_HASH_CODE, its
// deleted flag against the record's.
void CheckSlotAgainstRecord(const Checked& pair, uint32_t s, Findings* found) {
  const IDX_RECORD& slot = pair.slot[s];
  const uint32_t n = slot.HASH_PTR;
  const uint16_t name_hash = HashOfName(pair.NameOf(n));
  if (slot.HASH_CODE != name_hash) {
    found->Add(DAMAGE_SLOT_HASH, StringPrintf("slot %u: hash %u, but the name of record %u hashes to %u", s,
                                              slot.HASH_CODE, n, name_hash));
  }
  if (slot.HASH_CODE != pair.StoredHash(n)) {
    found->Add(DAMAGE_RECORD_HASH, StringPrintf("slot %u: hash %u, but record %u holds USER_HASH_CODE %u", s,
                                                slot.HASH_CODE, n, pair.StoredHash(n)));
  }
  const uint8_t deleted = pair.RecordBytes(n)[USER_DELETED_OFFSET];
  if ((slot.HASH_DEL_FLG != 0) != (deleted != 0)) {
    found->Add(DAMAGE_DELETED_FLAG, StringPrintf("slot %u: deleted flag %u, but record %u has USER_DELETED %u", s,
                                                 slot.HASH_DEL_FLG, n, deleted));
  }
}

void CheckProbePath(const Checked& pair, uint32_t s, Findings* found) {
  const uint16_t hash = pair.slot[s].HASH_CODE;
  const uint32_t stop = ProbeStopBefore(pair, hash, s);
  if (stop == pair.slots) {
    found->Add(DAMAGE_OFF_PROBE_PATH, StringPrintf("slot %u: not on the probe path of its hash %u", s, hash));
  } else if (stop != s) {
    found->Add(DAMAGE_OFF_PROBE_PATH,
               StringPrintf("slot %u: off the probe path of its hash %u (empty slot %u comes first)", s, hash, stop));
  }
}

void CheckSlot(const Checked& pair, uint32_t s, Findings* found) {
  const IDX_RECORD& slot = pair.slot[s];
  if (slot.HASH_PTR > pair.records) {
    found->Add(DAMAGE_POINTER_BEYOND, StringPrintf("slot %u: points to record %u, beyond the %s of USER.CTL", s,
                                                   slot.HASH_PTR, Counted(pair.records, "record", "records").c_str()));
    return;
  }
  // Only a deleted slot is ever given away; the next rebuild drops a slot
  // with the flag, so a live one would lose its record.
  if (slot.HASH_RE_USED != 0 && slot.HASH_DEL_FLG == 0) {
    found->Add(DAMAGE_LIVE_GIVEN_AWAY,
               StringPrintf("slot %u: given away (flag %u) but not deleted", s, slot.HASH_RE_USED));
  }
  // A given-away slot's record now carries another key; nothing of it is
  // expected to agree.
  if (SlotGivenAway(slot)) return;
  CheckSlotAgainstRecord(pair, s, found);
  CheckProbePath(pair, s, found);
}

// A name field with no NUL in its 31 bytes: the host's readers run past it.
void CheckNameField(const Checked& pair, uint32_t s, Findings* found) {
  const IDX_RECORD& slot = pair.slot[s];
  const uint8_t* name = pair.RecordBytes(slot.HASH_PTR) + USER_NAME_OFFSET;
  if (std::find(name, name + USER_NAME_SIZE, 0) == name + USER_NAME_SIZE) {
    found->Add(DAMAGE_NAME_WITHOUT_NUL,
               StringPrintf("slot %u: record %u has a name field of 31 bytes without its NUL", s, slot.HASH_PTR));
  }
}

// Every slot that is not empty; record -> the first slot that names it.
std::map<uint32_t, uint32_t> CheckSlots(const Checked& pair, Findings* found) {
  std::map<uint32_t, uint32_t> first_slot_of;  // not given away
  for (uint32_t s = 0; s < pair.slots; ++s) {
    const IDX_RECORD& slot = pair.slot[s];
    if (SlotEmpty(slot)) continue;
    CheckSlot(pair, s, found);
    if (SlotGivenAway(slot)) continue;
    auto seen = first_slot_of.emplace(slot.HASH_PTR, s);
    if (!seen.second) {
      found->Add(DAMAGE_TWO_SLOTS,
                 StringPrintf("slots %u and %u: both point to record %u", seen.first->second, s, slot.HASH_PTR));
    } else if (slot.HASH_PTR >= 1 && slot.HASH_PTR <= pair.records) {
      CheckNameField(pair, s, found);
    }
  }
  return first_slot_of;
}

// --- Decide: the records --------------------------------------------------------

void CheckUnreached(const Checked& pair, const std::map<uint32_t, uint32_t>& first_slot_of, Findings* found) {
  for (uint32_t n = 1; n <= pair.records; ++n) {
    if (first_slot_of.count(n) != 0 || pair.RecordDeleted(n)) continue;
    found->Add(DAMAGE_RECORD_UNREACHED, StringPrintf("record %u: live, but no slot points to it", n));
  }
}

// Upper-cased name -> the slots that name its live records.
std::map<std::string, std::vector<uint32_t>> LiveSlotsByKey(const Checked& pair,
                                                            const std::map<uint32_t, uint32_t>& first_slot_of) {
  std::map<std::string, std::vector<uint32_t>> slots_of;
  for (const auto& entry : first_slot_of) {
    if (entry.first < 1 || entry.first > pair.records) continue;
    if (pair.slot[entry.second].HASH_DEL_FLG != 0 || pair.RecordDeleted(entry.first)) continue;
    slots_of[KeyOf(pair.NameOf(entry.first))].push_back(entry.second);
  }
  return slots_of;
}

// Orders slots as the probe of `key` meets them.
void SortInProbeOrder(const Checked& pair, const std::string& key, std::vector<uint32_t>* slots) {
  std::map<uint32_t, uint32_t> step_of;
  uint32_t step = 0;
  WalkProbe(ZelbKeyHash(key.c_str()), pair.slots, [&](uint16_t slot) {
    step_of.emplace(slot, step++);
    return PROBE_GO_ON;
  });
  std::sort(slots->begin(), slots->end(), [&](uint32_t a, uint32_t b) { return step_of[a] < step_of[b]; });
}

// Two live records of one name (case aside): a look-up stops at the one
// first on the name's probe path, so the others can never be reached.
void CheckSameNames(const Checked& pair, const std::map<uint32_t, uint32_t>& first_slot_of, Findings* found) {
  for (auto& group : LiveSlotsByKey(pair, first_slot_of)) {
    std::vector<uint32_t>& slots = group.second;
    if (slots.size() < 2) continue;
    SortInProbeOrder(pair, group.first, &slots);
    const uint32_t reached = slots[0];
    for (size_t i = 1; i < slots.size(); ++i) {
      const uint32_t hidden = pair.slot[slots[i]].HASH_PTR;
      found->Add(
          DAMAGE_SAME_NAME_TWICE,
          StringPrintf("slots %u and %u: records %u and %u are both live as %s (case aside); record %u cannot "
                       "be reached",
                       reached, slots[i], pair.slot[reached].HASH_PTR, hidden, TextSafe(group.first).c_str(), hidden));
    }
  }
}

}  // namespace

VerifyReport VerifyPair(const std::vector<uint8_t>& ctl, const std::vector<uint8_t>& idx) {
  Findings found;
  const Checked pair = LoadImage(ctl, idx, &found);
  CheckHeader(pair, &found);
  const std::map<uint32_t, uint32_t> first_slot_of = CheckSlots(pair, &found);
  CheckUnreached(pair, first_slot_of, &found);
  CheckSameNames(pair, first_slot_of, &found);
  VerifyReport report;
  report.problems = found.Take();
  for (Damage& problem : report.problems) LocateDamage(pair, &problem);
  report.records = pair.records;
  report.slots = pair.slots;
  return report;
}

bool VerifyReport::Mendable() const {
  for (const Damage& problem : problems) {
    if (!AboutDamage(problem.kind).mended) return false;
  }
  return true;
}

std::vector<std::string> GroupAccessWarnings(const std::string& dir) {
  platform::Env* env = platform::Current();
  std::vector<std::string> lines;
  platform::FileFacts place;
  if (env->FactsOf(dir, &place, platform::FACTS_NAMES) != 0 || place.kind != platform::FILE_DIRECTORY ||
      (place.permissions & 020) == 0) {
    return lines;
  }
  // A file another node's user cannot write shuts that node out: the pair
  // refuses every change, and a log or counter it cannot write makes its
  // runs fail.
  // A link the programs would not follow is told as such; who owns what it
  // leads to is none of the board's business.
  for (const char* name : {"USER.CTL", "USER.IDX", "TALMERK.LOG", "CALLS.BBS"}) {
    platform::FileFacts file;
    const std::string path = DirFile(dir, name);
    if (!env->RefusedLink(path).empty()) continue;
    if (env->FactsOf(path, &file, platform::FACTS_NAMES) != 0 || file.kind != platform::FILE_REGULAR) continue;
    if (file.group == place.group && (file.permissions & 020) != 0) continue;
    lines.push_back(StringPrintf("%s: owner %s, group %s, mode %04o; the directory's group %s cannot write it", name,
                                 TextSafe(file.owner_name).c_str(), TextSafe(file.group_name).c_str(),
                                 static_cast<unsigned>(file.permissions), TextSafe(place.group_name).c_str()));
  }
  return lines;
}
