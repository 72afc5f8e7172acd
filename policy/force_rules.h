// Ratio triggers and force rules.

#ifndef TALMERK_POLICY_FORCE_RULES_H_
#define TALMERK_POLICY_FORCE_RULES_H_

#include <cstdint>
#include <string>

#include "store/records.h"

// Picks the ratio-trigger slot for HOST.LEVEL: 1 (and POLICY.RATIO_DFLT,
// POLICY.LIMIT_DFLT set) when a slot matched, else 0. Sets
// POLICY.CALLER_LEVEL_MATCHES_SLASHR to the same value.
int16_t CHECK_CALLER_AGAINST_RPARM();
// Applies the force rules to the caller's record. Always returns 0; the
// results are in POLICY, RUN.ERRORL and up->USER_PRIVEL. May end the process
// (an upgrade towards a level without a trigger).
// The upgrade and downgrade messages are kept, not printed: see
// PrintLevelChange.
int16_t DO_FORCE_PROCESSING(USER_RECORD* up, uint16_t rp);
// Prints the upgrade or downgrade message the force rules kept (nothing
// when they changed no level): "... and LOGed." when its log entry was
// written, else that the entry could not be written. The user update calls
// it once the change is logged (or its entry lost) and the record stored.
void PrintLevelChange(bool logged);

// What the force rules would do to a caller, worked out without printing
// or changing any run state (the logoff run's DO_FORCE_PROCESSING and the
// operator's dry run share it). Reads OPTIONS only.
enum ForceOutcome {
  FORCE_NOT_IN_LIST,    // level not in the /F list: not-in-list message
  FORCE_SPECIFY_RATIO,  // upgrade level has no /R trigger: the run stops
  FORCE_UPGRADE,        // raised to new_level
  FORCE_SILENT,         // second letter, ratio at or over the trigger
  FORCE_NO_TRIGGER,     // first letter without a /R trigger
  FORCE_EMPTY_LIST,     // "/F" without letters, level with a trigger
  FORCE_UNDER_LIMIT,    // downloads below the limit
  FORCE_DOWNGRADE,      // lowered to new_level
  FORCE_RATIO_OK,       // ratio not over the trigger, some uploads
};
struct ForceDecision {
  ForceOutcome outcome = FORCE_NOT_IN_LIST;
  char new_level = 0;        // for FORCE_UPGRADE and FORCE_DOWNGRADE
  bool trigger_found = false;
  double ratio_dflt = 0.0;   // the trigger that decided (own level, or the
  double limit_dflt = 0.0;   // first letter of the pair for an upgrade check)
};
// The trigger slot for a level (the first slot whose level equals it).
bool LookupTrigger(const std::string& level, double* ratio_dflt, double* limit_dflt);
ForceDecision DecideForce(const std::string& level, double d_up, double d_down, double ratio_dbl);

#endif  // TALMERK_POLICY_FORCE_RULES_H_
