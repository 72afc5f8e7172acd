// Ratio triggers and force rules.

#ifndef TALMERK_POLICY_FORCE_RULES_H_
#define TALMERK_POLICY_FORCE_RULES_H_

#include <cstdint>

#include "store/records.h"

// Picks the ratio-trigger slot for HOST.LEVEL: 1 (and RATIO_DFLT,
// LIMIT_DFLT set) when a slot matched, else 0.
int16_t CHECK_CALLER_AGAINST_RPARM();
// Applies the force rules to the caller's record. Always returns 0; the
// results are in POLICY, RUN.ERRORL and up->USER_PRIVEL. May end the process.
int16_t DO_FORCE_PROCESSING(USER_RECORD* up, uint16_t rp);

#endif  // TALMERK_POLICY_FORCE_RULES_H_
