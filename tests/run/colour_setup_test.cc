/*
 * Checks that a raw colour setting turns into an ANSI escape prefix and a number from 0 to 15,
 * with 0 used for a number outside that range. The table runs AnsiPrefix on one text at a time;
 * the last test runs SetupColours, which takes its texts from HOST, puts the prefixes in their
 * place and reports a refused number on stderr.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/colour_setup.h"
#include "state/host_state.h"
#include "tests/support/run_state.h"

namespace {

struct ColourCase {
  const char* name;
  const char* raw;
  const char* prefix;
  int16_t number;
  bool out_of_range;
};

// From 8 up the prefix is bold and the rest after taking 8 away picks the hue: 12 is bold plus 4,
// so code 31. Cut to 16 bits, 65538 would pass as 2, so the range must be judged on the full
// number.
const ColourCase kCases[] = {
    {"Green", "2", "\x1b[0m\x1b[32m", 2, false},
    {"BrightCyan", "14", "\x1b[1m\x1b[36m", 14, false},
    {"BrightBlue", "9", "\x1b[1m\x1b[34m", 9, false},
    {"BrightBlack", "8", "\x1b[1m\x1b[30m", 8, false},
    {"EmptyIsBlack", "", "\x1b[0m\x1b[30m", 0, false},
    {"LeadingBlanks", " 12", "\x1b[1m\x1b[31m", 12, false},
    {"CyanThree", "3", "\x1b[0m\x1b[36m", 3, false},
    {"CyanSix", "6", "\x1b[0m\x1b[36m", 6, false},
    {"White", "7", "\x1b[0m\x1b[37m", 7, false},
    {"BrightWhite", "15", "\x1b[1m\x1b[37m", 15, false},
    {"TrailingTextIgnored", "4 red", "\x1b[0m\x1b[31m", 4, false},
    {"SixteenUsesZero", "16", "\x1b[0m\x1b[30m", 0, true},
    {"NegativeUsesZero", "-1", "\x1b[0m\x1b[30m", 0, true},
    {"HugeUsesZero", "99999999999999999999999", "\x1b[0m\x1b[30m", 0, true},
    {"WrapsToValidStillRefused", "65538", "\x1b[0m\x1b[30m", 0, true},
};

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, Prefix) {
  const ColourCase& c = GetParam();
  // Both start at values the case does not expect, so an output left unwritten fails.
  int16_t n = -7;
  bool out = !c.out_of_range;
  EXPECT_EQ(AnsiPrefix(c.raw, &n, &out), c.prefix);
  EXPECT_EQ(n, c.number);
  EXPECT_EQ(out, c.out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Table, ColourTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ColourCase>& i) { return std::string(i.param.name); });

TEST(ColourSetup, SetsAllThreeFromTheirRawValues) {
  testing_support::ResetRunState();
  HOST.HF = "14";
  HOST.OF = "3";
  HOST.WF = "20";
  ::testing::internal::CaptureStderr();
  SetupColours();
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(HOST.HF, "\x1b[1m\x1b[36m");
  EXPECT_EQ(HOST.OF, "\x1b[0m\x1b[36m");
  EXPECT_EQ(HOST.WF, "\x1b[0m\x1b[30m");
  EXPECT_EQ(HOST.ZQ_HF, 14);
  EXPECT_EQ(HOST.ZQ_OF, 3);
  EXPECT_EQ(HOST.ZQ_WF, 0);
  EXPECT_EQ(console, "  TALMERK: Colour WF 20 is not 0 to 15, 0 used.\n");
}

}  // namespace
