// Ratio triggers and force rules.
//
// The decision (DecideForce) is kept apart from its effects so that the
// logoff run and the operator's dry run can never disagree: the run prints
// the messages and changes the record from exactly the decision the dry run
// shows.
//
// Levels are whole strings. The host gives one letter; anything else (an
// empty level, a word of two letters) matches no trigger slot and no /F
// letter, so it is never forced anywhere.

#include "policy/force_rules.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/string_printf.h"
#include "state/host_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"

namespace {

// Where the /F scan stops for a level: the position of the first letter
// equal to it, or -1. Only a one-letter level can equal a letter.
int FindInForceList(const std::string& level) {
  const std::string& list = OPTIONS.FORCE_LEVELS;
  if (level.size() != 1) return -1;
  for (size_t ix = 0; ix < list.size(); ++ix) {
    if (list[ix] == level[0]) return static_cast<int>(ix);
  }
  return -1;
}

// The letter after position `at`, or 0 when the list ends there (the parser
// only lets even lists through, so a pair always has its second letter).
char PartnerAfter(int at) {
  const std::string& list = OPTIONS.FORCE_LEVELS;
  const size_t next = static_cast<size_t>(at) + 1;
  return next < list.size() ? list[next] : 0;
}

// A change is not told here: the caller hears of it only once it is logged
// and stored (PrintLevelChange), so a log that cannot be opened or a record
// that fails leaves him with the failure's message alone. Only the part up
// to the new level is kept; how it ends depends on whether its log entry
// was written.
void PrintDecision(const ForceDecision& d, const std::string& own_level) {
  switch (d.outcome) {
    case FORCE_NOT_IN_LIST:
      std::printf("  TALMERK: Caller's access level (%s) was not in /F%s. Nothing done.  \n", own_level.c_str(),
                  OPTIONS.FORCE_LEVELS.c_str());
      break;
    case FORCE_SPECIFY_RATIO:
      std::printf("  TALMERK: Specify the ratio for the new access level via /R.%c\n", platform::ASCII_BEL);
      break;
    case FORCE_UPGRADE:
      POLICY.CHANGE_TOLD =
          platform::StringPrintf("  TALMERK: Caller upgraded from %s to %c", own_level.c_str(), d.new_level);
      break;
    case FORCE_SILENT:
      break;
    case FORCE_NO_TRIGGER:
      std::printf("  TALMERK: Cannot Force downgrade without a ratio in the /R option.%c\n", platform::ASCII_BEL);
      break;
    case FORCE_EMPTY_LIST:
      std::printf("  TALMERK: Caller's access level (%s) was not in /F.      \n", own_level.c_str());
      break;
    case FORCE_UNDER_LIMIT:
      std::printf("  TALMERK: Caller has taken %.0fk - Trigger limit is %.0fk. Nothing done.\n", POLICY.D_DOWN,
                  d.limit_dflt);
      break;
    case FORCE_DOWNGRADE:
      POLICY.CHANGE_TOLD =
          platform::StringPrintf("  TALMERK: Caller downgraded from %s to %c", own_level.c_str(), d.new_level);
      break;
    case FORCE_RATIO_OK:
      std::printf("  TALMERK: Caller's RATIO is %.1f - Trigger RATIO is %.1f. Nothing done.\n", POLICY.RATIO_DBL,
                  d.ratio_dflt);
      break;
  }
}

}  // namespace

bool LookupTrigger(const std::string& level, double* ratio_dflt, double* limit_dflt) {
  // An empty level would equal every slot that no /R filled.
  if (level.empty()) return false;
  for (int slot = 0; slot < RATIO_SLOTS; ++slot) {
    if (OPTIONS.RATIO_LEVEL[slot] == level) {
      *ratio_dflt = OPTIONS.RATIO_DFLT_ARRAY[slot];
      *limit_dflt = OPTIONS.LIMIT_DFLT_ARRAY[slot];
      return true;
    }
  }
  return false;
}

int16_t CHECK_CALLER_AGAINST_RPARM() {
  POLICY.CALLER_LEVEL_MATCHES_SLASHR = 0;
  double ratio = 0.0, limit = 0.0;
  if (!LookupTrigger(HOST.LEVEL, &ratio, &limit)) return 0;
  POLICY.RATIO_DFLT = ratio;
  POLICY.LIMIT_DFLT = limit;
  POLICY.CALLER_LEVEL_MATCHES_SLASHR = 1;
  return 1;
}

ForceDecision DecideForce(const std::string& level, double d_up, double d_down, double ratio_dbl) {
  ForceDecision d;
  d.trigger_found = LookupTrigger(level, &d.ratio_dflt, &d.limit_dflt);
  const int ix = FindInForceList(level);
  const bool list_empty = OPTIONS.FORCE_LEVELS.empty();
  if (ix < 0 && !list_empty) {
    d.outcome = FORCE_NOT_IN_LIST;
    return d;
  }
  if (ix >= 0 && (ix + 1) % 2 == 0) {
    // The caller stands at the second letter of a pair: the upgrade check,
    // against the trigger of the first letter.
    const char before_loss = OPTIONS.FORCE_LEVELS[static_cast<size_t>(ix) - 1];
    d.ratio_dflt = 0.0;
    d.limit_dflt = 0.0;
    d.trigger_found = LookupTrigger(std::string(1, before_loss), &d.ratio_dflt, &d.limit_dflt);
    if (!d.trigger_found) {
      d.outcome = FORCE_SPECIFY_RATIO;
    } else if (ratio_dbl >= d.ratio_dflt) {
      d.outcome = FORCE_SILENT;
    } else {
      d.outcome = FORCE_UPGRADE;
      d.new_level = before_loss;
    }
    return d;
  }
  // The first letter of a pair, or an empty list: the downgrade check.
  if (!d.trigger_found) {
    d.outcome = FORCE_NO_TRIGGER;
    return d;
  }
  const char after_loss = ix >= 0 ? PartnerAfter(ix) : 0;
  if (after_loss == 0) {
    d.outcome = list_empty ? FORCE_EMPTY_LIST : FORCE_NOT_IN_LIST;
    return d;
  }
  if (d_down < d.limit_dflt) {
    d.outcome = FORCE_UNDER_LIMIT;
  } else if (ratio_dbl > d.ratio_dflt || d_up == 0) {
    d.outcome = FORCE_DOWNGRADE;
    d.new_level = after_loss;
  } else {
    d.outcome = FORCE_RATIO_OK;
  }
  return d;
}

void PrintLevelChange(bool logged) {
  if (POLICY.CHANGE_TOLD.empty()) return;  // every batch line comes here
  // A batch file or a reader keeps the "Caller downgraded from" start
  // either way; only a written entry is called LOGed.
  if (logged) {
    std::printf("%s and LOGed. \n", POLICY.CHANGE_TOLD.c_str());
  } else {
    std::printf("%s; the log entry could not be written.%c\n", POLICY.CHANGE_TOLD.c_str(), platform::ASCII_BEL);
  }
  POLICY.CHANGE_TOLD.clear();
}

int16_t DO_FORCE_PROCESSING(USER_RECORD* up, uint16_t /*rp*/) {
  const std::string own_level = HOST.LEVEL;
  const ForceDecision d = DecideForce(own_level, POLICY.D_UP, POLICY.D_DOWN, POLICY.RATIO_DBL);
  const bool upgrade_check = d.outcome == FORCE_SPECIFY_RATIO || d.outcome == FORCE_SILENT ||
                             d.outcome == FORCE_UPGRADE;
  if (upgrade_check) {
    // From here on the trigger values describe the level of the upgrade.
    HOST.LEVEL = std::string(1, OPTIONS.FORCE_LEVELS[static_cast<size_t>(FindInForceList(own_level)) - 1]);
    CHECK_CALLER_AGAINST_RPARM();
  }
  PrintDecision(d, own_level);
  switch (d.outcome) {
    case FORCE_SPECIFY_RATIO:
      // A configuration error: nothing of the record is kept.
      std::exit(0);
    case FORCE_UPGRADE:
      POLICY.UPORDN = "UP";
      up->USER_PRIVEL = static_cast<int8_t>(d.new_level);
      HOST.LEVEL = own_level;
      RUN.ERRORL = 2;
      POLICY.CALLER_NOT_IN_FORCE_LEVELS = 0;
      break;
    case FORCE_DOWNGRADE:
      POLICY.UPORDN = "DN";
      up->USER_PRIVEL = static_cast<int8_t>(d.new_level);
      RUN.ERRORL = 1;
      POLICY.CALLER_NOT_IN_FORCE_LEVELS = 0;
      break;
    default:
      POLICY.CALLER_NOT_IN_FORCE_LEVELS = 1;
      break;
  }
  return 0;
}
