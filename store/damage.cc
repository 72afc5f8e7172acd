// The catalogue of damage kinds, as a table in the enum's order.

#include "store/damage.h"

#include <cstdlib>

#include "store/pair_image.h"

namespace {

const std::vector<DamageInfo> CATALOGUE = {
    {DAMAGE_DATA_LENGTH, "data_length", true},
    {DAMAGE_RECORD_0_MISSING, "record_0_missing", true},
    {DAMAGE_INDEX_LENGTH, "index_length", true},
    {DAMAGE_INDEX_NO_SLOT, "index_no_slot", true},
    {DAMAGE_INDEX_MISSING, "index_missing", true},
    {DAMAGE_INDEX_FULL, "index_full", true},
    {DAMAGE_HEADER_COUNT, "header_count", true},
    {DAMAGE_POINTER_BEYOND, "pointer_beyond", true},
    {DAMAGE_LIVE_GIVEN_AWAY, "live_given_away", true},
    {DAMAGE_SLOT_HASH, "slot_hash", true},
    {DAMAGE_RECORD_HASH, "record_hash", true},
    {DAMAGE_DELETED_FLAG, "deleted_flag", true},
    {DAMAGE_OFF_PROBE_PATH, "off_probe_path", true},
    {DAMAGE_TWO_SLOTS, "two_slots", true},
    {DAMAGE_NAME_WITHOUT_NUL, "name_without_nul", true},
    {DAMAGE_RECORD_UNREACHED, "record_unreached", true},
    {DAMAGE_NAMELESS_RECORD, "nameless_record", true},
    {DAMAGE_SAME_NAME_TWICE, "same_name_twice", true},
    {DAMAGE_HIDDEN_BY_DELETED, "hidden_by_deleted", true},
    {DAMAGE_STALE_NDX, "stale_ndx", true},
    // A slot holds a record number in 16 bits, and the largest index has
    // PRIME[5] slots: past either, no index the host can read names them all.
    {DAMAGE_TOO_MANY_RECORDS, "too_many_records", false},
    {DAMAGE_BEYOND_LARGEST_INDEX, "beyond_largest_index", false},
    // Neither file is read past what the store can address, so neither is
    // mended: what lies past that is no part of the pair the host sees.
    {DAMAGE_INDEX_TOO_LONG, "index_too_long", false},
};

}  // namespace

const DamageInfo& AboutDamage(DamageKind kind) { return CATALOGUE[static_cast<size_t>(kind)]; }

const std::vector<DamageInfo>& DamageCatalogue() { return CATALOGUE; }

namespace {

// The number after `word` at `at` in line, or -1.
int64_t NumberAfter(const std::string& line, size_t at, const std::string& word) {
  if (at == std::string::npos || line.compare(at, word.size(), word) != 0) return -1;
  size_t digits = at + word.size();
  if (digits >= line.size() || line[digits] < '0' || line[digits] > '9') return -1;
  return std::strtoll(line.c_str() + digits, nullptr, 10);
}

}  // namespace

void LocateDamage(const PairImage& image, Damage* damage) {
  const std::string& line = damage->line;
  damage->slot = NumberAfter(line, 0, "slot ");
  if (damage->slot < 0) damage->slot = NumberAfter(line, 0, "slots ");
  damage->record = NumberAfter(line, line.find("record "), "record ");
  damage->named = damage->record >= 1 && damage->record <= static_cast<int64_t>(image.records);
  damage->name = damage->named ? image.NameOf(static_cast<uint32_t>(damage->record)) : "";
}
