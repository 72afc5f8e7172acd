// The record step: the ratio worked out from the counts as read, and the
// /C and /S changes made to the record.

#include <gtest/gtest.h>

#include "policy/user_update.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "tests/support/run_state.h"

namespace {

// Runs DISPLAY_RECORD once per table row and compares the policy state and the record with the
// row. The ratio is worked out from the counts the record arrives with: 500 down over 200 up gives
// 2.5, even where /S then stores 30 and 40. The new counts are stored only when S is the sole
// option. Options and state are globals, so each case resets them before setting its own.
struct RecordCase {
  const char* name;
  const char* mode;  // letters of the options given: C, F, S
  uint16_t up_k, down_k;
  double ratio_before;
  double ratio_after;
  uint16_t credit_after, up_after, down_after;
};

// With no uploads the ratio is the download count itself, and with no traffic the earlier ratio
// stands.
const RecordCase kCases[] = {
    {"RatioOfCounts", "F", 200, 500, 10.0, 2.5, 7, 200, 500},
    {"NoUploadsRatioIsDownloads", "F", 0, 500, 10.0, 500.0, 7, 0, 500},
    {"NoDownloadsRatioZero", "F", 200, 0, 10.0, 0.0, 7, 200, 0},
    {"NoTrafficKeepsRatio", "F", 0, 0, 10.0, 10.0, 7, 0, 0},
    {"NoTrafficKeepsEarlierRatio", "S", 0, 0, 2.5, 2.5, 7, 30, 40},
    {"CreditReplaced", "C", 200, 500, 10.0, 2.5, 25, 200, 500},
    {"BatchReplacesCountsRatioFromOld", "S", 200, 500, 10.0, 2.5, 7, 30, 40},
    {"BatchBesideForceLeavesCounts", "SF", 200, 500, 10.0, 2.5, 7, 200, 500},
    {"BatchBesideCreditLeavesCounts", "SC", 200, 500, 10.0, 2.5, 25, 200, 500},
};

class DisplayRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(DisplayRecordTest, RatioAndChanges) {
  const RecordCase& c = GetParam();
  testing_support::ResetRunState();
  const std::string mode = c.mode;
  OPTIONS.PARM_C = mode.find('C') != std::string::npos;
  OPTIONS.PARM_F = mode.find('F') != std::string::npos;
  OPTIONS.PARM_S = mode.find('S') != std::string::npos;
  // The replacement values differ from the record's starting 7 and the rows' counts, so each
  // replacement is visible.
  OPTIONS.CREDITS = 25;
  RUN.RAT_UP = 30;
  RUN.RAT_DN = 40;
  POLICY.RATIO_DBL = c.ratio_before;
  USER_RECORD rec = {};
  rec.USER_CREDIT = 7;
  rec.USER_UPLOAD_K = c.up_k;
  rec.USER_DNLOAD_K = c.down_k;
  DISPLAY_RECORD(&rec, 3);
  EXPECT_EQ(POLICY.RATIO_DBL, c.ratio_after);
  // These keep the counts as read, even when the record's own are replaced.
  EXPECT_EQ(POLICY.D_UP, c.up_k);
  EXPECT_EQ(POLICY.D_DOWN, c.down_k);
  EXPECT_EQ(rec.USER_CREDIT, c.credit_after);
  EXPECT_EQ(rec.USER_UPLOAD_K, c.up_after);
  EXPECT_EQ(rec.USER_DNLOAD_K, c.down_after);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayRecordTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
