/*
 * Exercises the option parser through the OPTIONS state it leaves, the text it prints and the code
 * it returns. The table and the ratio tests go through Parse, which resets the shared run state
 * before it calls ParseCommandLine, so options do not carry over. The last two tests call
 * ProcessCommandLine, which ends the process on a refused option but returns after help or an
 * unknown one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "state/run_state.h"
#include "tests/support/run_state.h"

namespace {

// Runs the non-exiting parser on args, returns its result; *out gets what it
// printed.
int16_t Parse(const std::vector<std::string>& args, std::string* out) {
  testing_support::ResetRunState();
  // argv needs writable char pointers, so the strings are copied. The pointers lead into copy,
  // which must not change or go away before the parser returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  std::string program = "talmerk";
  argv.push_back(program.data());
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  const int16_t r = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  *out = ::testing::internal::GetCapturedStdout();
  return r;
}

// Takes the expected help from HELP itself, so new wording there needs no change in the table. No
// other stdout capture may be open during the call.
std::string HelpText() {
  ::testing::internal::CaptureStdout();
  HELP();
  return ::testing::internal::GetCapturedStdout();
}

// Expected OPTIONS after a parse, including one that stopped early, as options read before the
// stop stay applied. In the row DisplayThenStore the 1s are d, s and edit.
struct Flags {
  int16_t c, d, f, n, s, edit, credits;
  const char* force;
  int16_t slashr;
};

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  int16_t result;
  const char* message;  // printed first, then the help when `help` is set
  bool help;
  Flags flags;
};


// Order matters: /S allows editing and a later /D takes that back, while /D then /S leaves it
// allowed. A parse stops at the first bad argument, so in NoPrefix /D counts and /S does not.
// Credits keep their low 16 bits, 65537 giving 1. ForceEleven stores nothing, yet ForceOdd leaves
// its flag and letters set. A sixth /R without a comma gets the comma message, so the comma is
// looked for before the limit of five.
const std::vector<ParseCase>& Cases() {
  static const std::vector<ParseCase> cases = {
      {"Nothing", {}, OPTIONS_ALL_READ, "", false, {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"Credits", {"/c25"}, OPTIONS_ALL_READ, "", false, {1, 0, 0, 0, 0, 1, 25, "", 0}},
      {"CreditsEmpty", {"/C"}, OPTIONS_ALL_READ, "", false, {1, 0, 0, 0, 0, 1, 0, "", 0}},
      {"CreditsBlankAndSign", {"/C -12x"}, OPTIONS_ALL_READ, "", false, {1, 0, 0, 0, 0, 1, -12, "", 0}},
      {"CreditsKeepLow16Bits", {"/C65537"}, OPTIONS_ALL_READ, "", false, {1, 0, 0, 0, 0, 1, 1, "", 0}},
      {"SecondCreditsReplaces", {"/C5", "-c7"}, OPTIONS_ALL_READ, "", false, {1, 0, 0, 0, 0, 1, 7, "", 0}},
      {"DisplayWithTrailingText", {"/Dfoo"}, OPTIONS_ALL_READ, "", false, {0, 1, 0, 0, 0, 0, 0, "", 0}},
      {"StoreThenDisplay", {"/S", "/D"}, OPTIONS_ALL_READ, "", false, {0, 1, 0, 0, 1, 0, 0, "", 0}},
      {"DisplayThenStore", {"-d", "-s"}, OPTIONS_ALL_READ, "", false, {0, 1, 0, 0, 1, 1, 0, "", 0}},
      {"NoUpdate", {"/n"}, OPTIONS_ALL_READ, "", false, {0, 0, 0, 1, 0, 0, 0, "", 0}},
      {"ForcePairs", {"/fRSPQ"}, OPTIONS_ALL_READ, "", false, {0, 0, 1, 0, 0, 0, 0, "RSPQ", 0}},
      {"ForceTenLetters", {"/FABCDEFGHIJ"}, OPTIONS_ALL_READ, "", false, {0, 0, 1, 0, 0, 0, 0, "ABCDEFGHIJ", 0}},
      {"ForceEmptyKeepsEarlier", {"/FRS", "/F"}, OPTIONS_ALL_READ, "", false, {0, 0, 1, 0, 0, 0, 0, "RS", 0}},
      {"ForceEmpty", {"/F"}, OPTIONS_ALL_READ, "", false, {0, 0, 1, 0, 0, 0, 0, "", 0}},
      {"ForceStopsAtBlank", {"/FRS PQ"}, OPTIONS_ALL_READ, "", false, {0, 0, 1, 0, 0, 0, 0, "RS", 0}},
      {"ForceCaseKept", {"/Frs"}, OPTIONS_ALL_READ, "", false, {0, 0, 1, 0, 0, 0, 0, "rs", 0}},
      {"ForceEleven", {"/FABCDEFGHIJK"}, OPTIONS_REFUSED,
       "  TALMERK: The /F can only have 10 alphamerics after it.\a\n", false, {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"ForceOdd", {"/D", "/FRSP"}, OPTIONS_REFUSED, "  TALMERK: The /F option needs an EVEN number of parms.\a\n",
       false, {0, 1, 1, 0, 0, 0, 0, "RSP", 0}},
      {"Exempt", {"/Efile.txt", "/D"}, OPTIONS_REFUSED, "  TALMERK: This option not implemented yet.\a\n", false,
       {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"RatioWithoutComma", {"/rR10"}, OPTIONS_REFUSED,
       "  TALMERK: A comma is missing from /R - /Ral,rr needed  \a\n", false, {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"SixthRatio", {"/rA1,1", "/rB1,1", "/rC1,1", "/rD1,1", "/rE1,1", "/rF1,1"}, OPTIONS_REFUSED,
       "  TALMERK: Only 5 /Rs allowed.         \a\n", false, {0, 0, 0, 0, 0, 0, 0, "", 5}},
      {"SixthRatioWithoutCommaGetsCommaMessage", {"/rA1,1", "/rB1,1", "/rC1,1", "/rD1,1", "/rE1,1", "/rF1"},
       OPTIONS_REFUSED, "  TALMERK: A comma is missing from /R - /Ral,rr needed  \a\n", false,
       {0, 0, 0, 0, 0, 0, 0, "", 5}},
      {"NoPrefix", {"/D", "X", "/S"}, OPTIONS_NO_OPTION, "  TALMERK: Invalid Option ==> X \a\n", true,
       {0, 1, 0, 0, 0, 0, 0, "", 0}},
      {"OnlySlash", {"/"}, OPTIONS_NO_OPTION, "  TALMERK: Invalid Option ==> / \a\n", true,
       {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"OnlyDash", {"-"}, OPTIONS_NO_OPTION, "  TALMERK: Invalid Option ==> - \a\n", true,
       {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"UnknownLetter", {"/Zap"}, OPTIONS_NO_OPTION, "  TALMERK: Invalid Option ==> /Zap \a\n", true,
       {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"EmptyArgument", {""}, OPTIONS_NO_OPTION, "  TALMERK: Invalid Option ==>  \a\n", true,
       {0, 0, 0, 0, 0, 0, 0, "", 0}},
      {"HelpInsideStops", {"/N", "/?", "/D"}, OPTIONS_HELP_SHOWN, "", true, {0, 0, 0, 1, 0, 0, 0, "", 0}},
  };
  return cases;
}

class CommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineTest, AppliesOptions) {
  const ParseCase& c = GetParam();
  std::string out;
  EXPECT_EQ(Parse(c.args, &out), c.result);
  // Parse has closed its capture by now, so HelpText can open its own. Comparing the whole output
  // also shows that accepted options print nothing.
  EXPECT_EQ(out, std::string(c.message) + (c.help ? HelpText() : ""));
  const Flags& f = c.flags;
  EXPECT_EQ(OPTIONS.PARM_C, f.c);
  EXPECT_EQ(OPTIONS.PARM_D, f.d);
  EXPECT_EQ(OPTIONS.PARM_F, f.f);
  EXPECT_EQ(OPTIONS.PARM_N, f.n);
  EXPECT_EQ(OPTIONS.PARM_S, f.s);
  EXPECT_EQ(OPTIONS.EDIT_ALLOWED, f.edit);
  EXPECT_EQ(OPTIONS.CREDITS, f.credits);
  EXPECT_EQ(OPTIONS.FORCE_LEVELS, f.force);
  EXPECT_EQ(OPTIONS.SLASHR_COUNTER, f.slashr);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

struct Slot {
  const char* level;
  double limit;
  double ratio;
};

// The character after /R is the level, its case kept; then come the limit in thousands and the
// ratio, so r1.5,2.5e1 gives level r, 1500 and 25. A missing limit reads as 0. In the last
// argument the comma itself is taken as the level, and both numbers are 0.
TEST(RatioTriggers, FillSlotsInOrder) {
  std::string out;
  ASSERT_EQ(Parse({"/rR1,10", "/rP5,15", "/rR,10", "/rr1.5,2.5e1", "/R,"}, &out), OPTIONS_ALL_READ);
  EXPECT_EQ(out, "");
  const Slot want[RATIO_SLOTS] = {
      {"R", 1000.0, 10.0}, {"P", 5000.0, 15.0}, {"R", 0.0, 10.0}, {"r", 1500.0, 25.0}, {",", 0.0, 0.0}};
  for (int i = 0; i < RATIO_SLOTS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OPTIONS.RATIO_LEVEL[i], want[i].level);
    EXPECT_DOUBLE_EQ(OPTIONS.LIMIT_DFLT_ARRAY[i], want[i].limit);
    EXPECT_DOUBLE_EQ(OPTIONS.RATIO_DFLT_ARRAY[i], want[i].ratio);
  }
  EXPECT_EQ(OPTIONS.SLASHR_COUNTER, 5);
}

// Reading stops at the first character that does not fit a plain decimal: 0x10 gives 0, 1e gives
// 1, and 2x gives 2, so a limit of 2000. The words inf and nan, which strtod would accept, give 0.
// A minus sign is kept.
TEST(RatioTriggers, OnlyTheDecimalFormIsANumber) {
  std::string out;
  ASSERT_EQ(Parse({"/rAinf,nan", "/rB0x10,1e", "/rC 2x,-3"}, &out), OPTIONS_ALL_READ);
  EXPECT_DOUBLE_EQ(OPTIONS.LIMIT_DFLT_ARRAY[0], 0.0);
  EXPECT_DOUBLE_EQ(OPTIONS.RATIO_DFLT_ARRAY[0], 0.0);
  EXPECT_DOUBLE_EQ(OPTIONS.LIMIT_DFLT_ARRAY[1], 0.0);
  EXPECT_DOUBLE_EQ(OPTIONS.RATIO_DFLT_ARRAY[1], 1.0);
  EXPECT_DOUBLE_EQ(OPTIONS.LIMIT_DFLT_ARRAY[2], 2000.0);
  EXPECT_DOUBLE_EQ(OPTIONS.RATIO_DFLT_ARRAY[2], -3.0);
}

TEST(RatioTriggers, NoneLeavesEmptySlots) {
  std::string out;
  ASSERT_EQ(Parse({"/D"}, &out), OPTIONS_ALL_READ);
  for (int i = 0; i < RATIO_SLOTS; ++i) {
    EXPECT_EQ(OPTIONS.RATIO_LEVEL[i], "");
    EXPECT_EQ(OPTIONS.LIMIT_DFLT_ARRAY[i], 0.0);
    EXPECT_EQ(OPTIONS.RATIO_DFLT_ARRAY[i], 0.0);
  }
}

TEST(ProcessCommandLine, ValidationFailureEndsTheRunWithStatusZero) {
  std::string program = "talmerk", arg = "/FRSP";
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The call ends its process, so EXPECT_EXIT runs it in a child. /FRSP is refused for its three
  // letters, yet the exit status is 0.
  EXPECT_EXIT(ProcessCommandLine(2, argv), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessCommandLine, EarlyStopsReturn) {
  std::string program = "talmerk", help = "-?", bad = "D";
  char* argv1[] = {program.data(), help.data(), nullptr};
  char* argv2[] = {program.data(), bad.data(), nullptr};
  ::testing::internal::CaptureStdout();
  // These calls run in the test's own process, so an exit here would end the whole test program.
  // The captured text is dropped, as the table above checks the wording.
  EXPECT_EQ(ProcessCommandLine(2, argv1), OPTIONS_HELP_SHOWN);
  EXPECT_EQ(ProcessCommandLine(2, argv2), OPTIONS_NO_OPTION);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
