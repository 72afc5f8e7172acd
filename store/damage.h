// The kinds of damage a user file pair can carry: one catalogue for the
// check, which names them, and the repair, which mends them. Each kind
// says whether repair mends it, so a check's findings also say what a
// repair would do with the pair.

#ifndef TALMERK_STORE_DAMAGE_H_
#define TALMERK_STORE_DAMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

enum DamageKind {
  DAMAGE_DATA_LENGTH,           // USER.CTL ends in a partial record
  DAMAGE_RECORD_0_MISSING,      // USER.CTL is shorter than record 0
  DAMAGE_INDEX_LENGTH,          // USER.IDX is not whole slots
  DAMAGE_INDEX_NO_SLOT,         // USER.IDX holds no slot
  DAMAGE_INDEX_MISSING,         // no USER.IDX at all
  DAMAGE_INDEX_FULL,            // no empty slot: no add finds a place
  DAMAGE_HEADER_COUNT,          // the header's count is not the records'
  DAMAGE_POINTER_BEYOND,        // a slot names a record past USER.CTL
  DAMAGE_LIVE_GIVEN_AWAY,       // a live slot carries the given-away flag
  DAMAGE_SLOT_HASH,             // a slot's hash is not its record's name's
  DAMAGE_RECORD_HASH,           // USER_HASH_CODE is not the name's hash
  DAMAGE_DELETED_FLAG,          // slot and record disagree on deleted
  DAMAGE_OFF_PROBE_PATH,        // a slot its hash's probe never reaches
  DAMAGE_TWO_SLOTS,             // two slots name one record
  DAMAGE_NAME_WITHOUT_NUL,      // USER_NAME fills its 31 bytes
  DAMAGE_RECORD_UNREACHED,      // a record that no slot names
  DAMAGE_NAMELESS_RECORD,       // a live record without a name
  DAMAGE_SAME_NAME_TWICE,       // two live records of one name
  DAMAGE_HIDDEN_BY_DELETED,     // a deleted record of the name is found first
  DAMAGE_STALE_NDX,             // USER.NDX left by an interrupted rebuild
  DAMAGE_TOO_MANY_RECORDS,      // more records than a slot can name: USER.CTL past its bound
  DAMAGE_BEYOND_LARGEST_INDEX,  // the live records overfill the largest index
  DAMAGE_INDEX_TOO_LONG,        // USER.IDX past the slots the store can count
};

struct DamageInfo {
  DamageKind kind;
  const char* name;  // a stable lower-case word, for machine-read reports
  bool mended;       // repair mends it; otherwise repair refuses the pair
};

// The entry of one kind.
const DamageInfo& AboutDamage(DamageKind kind);
// Every kind, in the order of the enum.
const std::vector<DamageInfo>& DamageCatalogue();

// One line of a check or a repair, with the kind of damage it is about
// and, for machine-read reports, the slot and record it names (-1: none)
// and that record's name.
struct Damage {
  Damage() = default;
  Damage(DamageKind k, const std::string& l) : kind(k), line(l) {}
  DamageKind kind = DAMAGE_DATA_LENGTH;
  std::string line;
  int64_t slot = -1;
  int64_t record = -1;
  bool named = false;  // `name` holds the record's name
  std::string name;
};

struct PairImage;
// Fills in the slot and the record a line names (the first "slot N" or
// "slots N" at its start, the first "record N" in it) and, where the
// image holds that record, its name.
void LocateDamage(const PairImage& image, Damage* damage);

#endif  // TALMERK_STORE_DAMAGE_H_
