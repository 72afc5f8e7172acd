// The force rules over every row of their outcome table and the edge cases
// that decide a caller's level: the printed message, the exit status left,
// the record's new level, and that the dry-run decision agrees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/force_rules.h"
#include "policy/user_update.h"
#include "state/host_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "tests/support/run_state.h"

namespace {

// Runs the force rules over a table and checks the dry-run decision, the real processing and the
// message printed afterwards against the same row. SetUpCase fills the global options and the
// caller's level, looks up the level's trigger, then lets the record step supply the counts and
// ratio that the rules read. That order matters, since each step uses what the one before it left
// in global state. The remaining tests cover the trigger lookup and the stop for an upgrade level
// that has no trigger.
struct Trigger {
  const char* level;
  double limit_k;  // kilobytes
  double ratio;
};

struct ForceCase {
  const char* name;
  std::vector<Trigger> triggers;
  const char* force_levels;
  const char* level;
  uint16_t up_k;
  uint16_t down_k;
  ForceOutcome outcome;
  // Output of the rules and of PrintLevelChange joined, since a given outcome prints from only one
  // of them.
  const char* out;    // the whole of standard output
  int16_t errorl;
  char new_level;     // USER_PRIVEL afterwards ('?' = unchanged)
  int16_t not_in_force_levels;
};

// The level list is read in pairs, the level held before the loss and the one after it. In "RSPQ"
// R drops to S and P to Q, so only R and P need triggers.
const std::vector<Trigger> kRP = {{"R", 1000, 10}, {"P", 5000, 10}};

// For R, 1500/100 is 15, over the trigger ratio of 10, so the caller drops to S; 1000/100 equals
// it and nothing happens. For S, 990/100 is 9.9, under R's ratio, so the caller goes back up. Q at
// 60000/12000 is 5 and rises to P, although 60000 is far past P's limit of 5000. In "RSSQ" the S
// is found first as the lower half of R's pair, so it is never downgraded to Q.
const ForceCase kCases[] = {
    {"RatioOverTriggerDowngrades", kRP, "RSPQ", "R", 100, 1500, FORCE_DOWNGRADE,
     "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', 0},
    {"UnderLimitNothingDone", kRP, "RSPQ", "R", 10, 999, FORCE_UNDER_LIMIT,
     "  TALMERK: Caller has taken 999k - Trigger limit is 1000k. Nothing done.\n", 0, '?', 1},
    {"RatioEqualToTriggerNothingDone", kRP, "RSPQ", "R", 100, 1000, FORCE_RATIO_OK,
     "  TALMERK: Caller's RATIO is 10.0 - Trigger RATIO is 10.0. Nothing done.\n", 0, '?', 1},
    {"NoUploadsAtLimitDowngrades", kRP, "RSPQ", "R", 0, 1000, FORCE_DOWNGRADE,
     "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', 0},
    {"SecondLetterUnderTriggerUpgrades", kRP, "RSPQ", "S", 100, 990, FORCE_UPGRADE,
     "  TALMERK: Caller upgraded from S to R and LOGed. \n", 2, 'R', 0},
    {"SecondLetterAtTriggerSilent", kRP, "RSPQ", "S", 100, 1000, FORCE_SILENT, "", 0, '?', 1},
    {"UpgradeIgnoresDownloads", kRP, "RSPQ", "Q", 12000, 60000, FORCE_UPGRADE,
     "  TALMERK: Caller upgraded from Q to P and LOGed. \n", 2, 'P', 0},
    {"LevelNotInList", kRP, "RSPQ", "X", 1, 50000, FORCE_NOT_IN_LIST,
     "  TALMERK: Caller's access level (X) was not in /FRSPQ. Nothing done.  \n", 0, '?', 1},
    {"LowerCaseLevelIsAnotherLevel", kRP, "RSPQ", "r", 1, 50000, FORCE_NOT_IN_LIST,
     "  TALMERK: Caller's access level (r) was not in /FRSPQ. Nothing done.  \n", 0, '?', 1},
    {"FirstOccurrenceDecides", kRP, "RSSQ", "S", 100, 1500, FORCE_SILENT, "", 0, '?', 1},
    {"FirstLetterWithoutTrigger", {{"R", 1000, 10}}, "PQ", "P", 1, 50000, FORCE_NO_TRIGGER,
     "  TALMERK: Cannot Force downgrade without a ratio in the /R option.\a\n", 0, '?', 1},
    {"EmptyListWithTrigger", kRP, "", "R", 1, 50000, FORCE_EMPTY_LIST,
     "  TALMERK: Caller's access level (R) was not in /F.      \n", 0, '?', 1},
    {"EmptyListWithoutTrigger", kRP, "", "X", 1, 50000, FORCE_NO_TRIGGER,
     "  TALMERK: Cannot Force downgrade without a ratio in the /R option.\a\n", 0, '?', 1},
    {"FirstOfTwoTriggersApplies", {{"R", 1000, 10}, {"R", 100, 2}}, "RSPQ", "R", 100, 500, FORCE_UNDER_LIMIT,
     "  TALMERK: Caller has taken 500k - Trigger limit is 1000k. Nothing done.\n", 0, '?', 1},
    {"NoTrafficZeroLimitDowngrades", {{"R", 0, 10}}, "RS", "R", 0, 0, FORCE_DOWNGRADE,
     "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', 0},
    {"WordLevelMatchesNoLetter", kRP, "RSPQ", "RS", 1, 50000, FORCE_NOT_IN_LIST,
     "  TALMERK: Caller's access level (RS) was not in /FRSPQ. Nothing done.  \n", 0, '?', 1},
    {"EmptyLevelMatchesNoLetter", kRP, "RSPQ", "", 1, 50000, FORCE_NOT_IN_LIST,
     "  TALMERK: Caller's access level () was not in /FRSPQ. Nothing done.  \n", 0, '?', 1},
    {"EmptyLevelMatchesNoUnfilledSlot", kRP, "", "", 1, 50000, FORCE_NO_TRIGGER,
     "  TALMERK: Cannot Force downgrade without a ratio in the /R option.\a\n", 0, '?', 1},
};

void ResetRun() {
  testing_support::ResetRunState();
}

// Sets up a /F run for the case as the run sequence would: options, the
// caller's level, the trigger lookup, then the record step for the ratio.
USER_RECORD SetUpCase(const ForceCase& c) {
  ResetRun();
  OPTIONS.PARM_F = 1;
  OPTIONS.FORCE_LEVELS = c.force_levels;
  for (size_t i = 0; i < c.triggers.size(); ++i) {
    OPTIONS.RATIO_LEVEL[i] = c.triggers[i].level;
    OPTIONS.LIMIT_DFLT_ARRAY[i] = c.triggers[i].limit_k;
    OPTIONS.RATIO_DFLT_ARRAY[i] = c.triggers[i].ratio;
  }
  OPTIONS.SLASHR_COUNTER = static_cast<int16_t>(c.triggers.size());
  HOST.LEVEL = c.level;
  // Needs the triggers and HOST.LEVEL already in place, because it matches one against the other
  // and sets the default ratio from the match.
  CHECK_CALLER_AGAINST_RPARM();
  USER_RECORD rec = {};
  // A marker that no case uses as a level, so an untouched record can be told from a changed one.
  rec.USER_PRIVEL = '?';
  rec.USER_UPLOAD_K = c.up_k;
  rec.USER_DNLOAD_K = c.down_k;
  // Puts the record's counts and the ratio into POLICY, where the dry run and the real rules both
  // take them from.
  DISPLAY_RECORD(&rec, 1);
  return rec;
}

class ForceRulesTest : public testing::TestWithParam<ForceCase> {};

TEST_P(ForceRulesTest, MessageLevelAndStatus) {
  const ForceCase& c = GetParam();
  USER_RECORD rec = SetUpCase(c);
  const ForceDecision dry = DecideForce(c.level, POLICY.D_UP, POLICY.D_DOWN, POLICY.RATIO_DBL);
  EXPECT_EQ(dry.outcome, c.outcome);

  testing::internal::CaptureStdout();
  EXPECT_EQ(DO_FORCE_PROCESSING(&rec, 1), 0);
  const std::string decided = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  PrintLevelChange(true);
  const std::string told = testing::internal::GetCapturedStdout();
  // A change is told only when the user update has stored it, never by the
  // rules themselves.
  const bool change = c.outcome == FORCE_DOWNGRADE || c.outcome == FORCE_UPGRADE;
  EXPECT_EQ(decided + told, c.out);
  EXPECT_EQ(told.empty(), !change);

  EXPECT_EQ(RUN.ERRORL, c.errorl);
  EXPECT_EQ(rec.USER_PRIVEL, c.new_level);
  EXPECT_EQ(POLICY.CALLER_NOT_IN_FORCE_LEVELS, c.not_in_force_levels);
  if (c.outcome == FORCE_DOWNGRADE || c.outcome == FORCE_UPGRADE) {
    EXPECT_EQ(dry.new_level, c.new_level);
    EXPECT_EQ(POLICY.UPORDN, c.outcome == FORCE_DOWNGRADE ? "DN" : "UP");
    // The level-change log line shows the caller's own level as the old one.
    EXPECT_EQ(HOST.LEVEL, c.level);
  } else {
    EXPECT_EQ(POLICY.UPORDN, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ForceRulesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ForceCase>& info) { return std::string(info.param.name); });

// A change whose log entry could not be written keeps the start of its
// message ("Caller downgraded from") but does not claim the entry.
TEST(ForceRulesTold, AChangeIsCalledLoggedOnlyWhenItsEntryWasWritten) {
  const struct {
    size_t row;  // of kCases
    bool logged;
    const char* out;
  } told[] = {
      {0, true, "  TALMERK: Caller downgraded from R to S and LOGed. \n"},
      {0, false, "  TALMERK: Caller downgraded from R to S; the log entry could not be written.\a\n"},
      {4, false, "  TALMERK: Caller upgraded from S to R; the log entry could not be written.\a\n"},
      {1, false, ""},  // no change, nothing to tell either way
  };
  for (const auto& t : told) {
    USER_RECORD rec = SetUpCase(kCases[t.row]);
    testing::internal::CaptureStdout();
    DO_FORCE_PROCESSING(&rec, 1);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    PrintLevelChange(t.logged);
    PrintLevelChange(t.logged);  // told once only
    EXPECT_EQ(testing::internal::GetCapturedStdout(), t.out) << kCases[t.row].name << " logged " << t.logged;
  }
}

TEST(ForceRulesRatio, NoTrafficKeepsStartRatio) {
  // Picked by position: the row with no traffic and a limit of 0. Its ratio stays at 10.0, equal
  // to the trigger's, and the row still downgrades because there are no uploads. A row inserted
  // above it would shift the index.
  SetUpCase(kCases[14]);
  EXPECT_EQ(POLICY.RATIO_DBL, 10.0);
}

TEST(ForceRulesLookup, LowerCaseLevelHasNoTrigger) {
  ResetRun();
  OPTIONS.RATIO_LEVEL[0] = "R";
  OPTIONS.RATIO_DFLT_ARRAY[0] = 10;
  HOST.LEVEL = "r";
  // An arbitrary value that differs from the trigger's 10, so a write without a match would show.
  POLICY.RATIO_DFLT = 3.5;
  EXPECT_EQ(CHECK_CALLER_AGAINST_RPARM(), 0);
  EXPECT_EQ(POLICY.CALLER_LEVEL_MATCHES_SLASHR, 0);
  EXPECT_EQ(POLICY.RATIO_DFLT, 3.5);  // untouched without a match
  HOST.LEVEL = "R";
  EXPECT_EQ(CHECK_CALLER_AGAINST_RPARM(), 1);
  EXPECT_EQ(POLICY.RATIO_DFLT, 10.0);
}

// The upgrade check points the trigger values at the level of the upgrade,
// which the dry run reports as the trigger that decided.
TEST(ForceRulesLookup, UpgradeCheckDescribesBeforeLossLevel) {
  ForceCase c = kCases[5];  // level S, silent
  USER_RECORD rec = SetUpCase(c);
  // The case's ratio is 1000/100 = 10.0. Against the original trigger of 10 it was silent; against
  // 12 it is under, so S now rises to R.
  OPTIONS.RATIO_DFLT_ARRAY[0] = 12;  // R's trigger, distinct from the start
  const ForceDecision dry = DecideForce("S", POLICY.D_UP, POLICY.D_DOWN, POLICY.RATIO_DBL);
  EXPECT_EQ(dry.outcome, FORCE_UPGRADE);
  EXPECT_EQ(dry.ratio_dflt, 12.0);
  testing::internal::CaptureStdout();
  DO_FORCE_PROCESSING(&rec, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(POLICY.RATIO_DFLT, 12.0);
  // S has no trigger of its own, so the match flag can only come from R's.
  EXPECT_EQ(POLICY.CALLER_LEVEL_MATCHES_SLASHR, 1);
}

TEST(ForceRulesDeathTest, UpgradeWithoutTriggerStopsWithZero) {
  ResetRun();
  OPTIONS.PARM_F = 1;
  // The caller at S could rise to R, but only S has a trigger, so there is no ratio to judge the
  // upgrade by.
  OPTIONS.FORCE_LEVELS = "RS";
  OPTIONS.RATIO_LEVEL[0] = "S";
  OPTIONS.LIMIT_DFLT_ARRAY[0] = 1000;
  OPTIONS.RATIO_DFLT_ARRAY[0] = 10;
  HOST.LEVEL = "S";
  CHECK_CALLER_AGAINST_RPARM();
  // Set directly, since this test skips the record step that normally fills them.
  POLICY.D_UP = 100;
  POLICY.D_DOWN = 100;
  POLICY.RATIO_DBL = 1.0;
  EXPECT_EQ(DecideForce("S", 100, 100, 1.0).outcome, FORCE_SPECIFY_RATIO);
  USER_RECORD rec = {};
  // The call ends the process, so it runs in a child, and the test checks the status that child
  // leaves.
  EXPECT_EXIT(DO_FORCE_PROCESSING(&rec, 1), testing::ExitedWithCode(0), "");
}

}  // namespace
