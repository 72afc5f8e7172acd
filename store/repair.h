// Repair of the user file pair: what a crash, a power cut or a full disk
// left is mended on the store's own rules, without losing a record (see
// the top of repair.cc for what is mended and how).

#ifndef TALMERK_STORE_REPAIR_H_
#define TALMERK_STORE_REPAIR_H_

#include <string>
#include <vector>

#include "store/damage.h"

enum RepairOutcome {
  REPAIR_SOUND,    // nothing to mend
  REPAIR_DRY_RUN,  // the changes were found; nothing written
  REPAIR_DONE,     // every change written and flushed
  REPAIR_REFUSED,  // nothing done, or stopped part way; `trouble` says why and what
};

struct RepairReport {
  RepairOutcome outcome = REPAIR_SOUND;
  std::vector<Damage> changes;  // one line per change, as found
  // The changes written, flushed and named in a synced directory, in the
  // order found: all of them once done, some or none when a write failed.
  std::vector<Damage> made;
  std::string trouble;  // the operator's message when refused or stopped
  // The copies of the pair as it was found (USER.CTL's, then USER.IDX's
  // where there was one), and of a partial last record ("" when none):
  // files of the pair's directory, named only once all are made and their
  // directory synced.
  std::vector<std::string> copies;
  std::string partial_copy;
  size_t users_lost = 0;  // records cut short that named a user, to be added again
  // One line for each user an earlier repair cut short and kept aside who
  // is not in USER.CTL again.
  std::vector<std::string> cut_earlier;
};

// "the pair as this repair found it is in USER.CTL.OLD and USER.IDX.OLD"
// (and where the partial record went), of a repair that made its copies.
std::string FoundIn(const RepairReport& report);

// Repairs DIR's USER.CTL and USER.IDX (with dry_run, finds what it would
// change and writes nothing), holding the pair's claim throughout.
RepairReport RepairPair(const std::string& dir, bool dry_run);

#endif  // TALMERK_STORE_REPAIR_H_
