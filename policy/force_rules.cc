// Ratio triggers and force rules.

#include "policy/force_rules.h"

int16_t CHECK_CALLER_AGAINST_RPARM() { return 0; }

int16_t DO_FORCE_PROCESSING(USER_RECORD*, uint16_t) { return 0; }

bool LOOKUP_TRIGGER(const std::string&, double*, double*) { return false; }

ForceDecision DECIDE_FORCE(const std::string&, double, double, double) {
  return ForceDecision();
}
