// End to end: the logoff and credit runs and the batch load against a user
// file built through the store. Each case compares the whole standard
// output, the exit status, TALMERK.LOG and every byte of USER.CTL (only the
// caller's record may change, and only in the fields the mode changes);
// USER.IDX never changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/user_board.h"

namespace user_e2e {
namespace {

// The number 1 in /rR1,10 appears in the messages as a limit of 1000k and the 10 as a ratio of
// 10.0. The letters of /f work in pairs: under RS a caller at R can fall to S and one at S can
// rise to R, both judged by the rule given for R.
const std::vector<std::string> kRules = {"/rR1,10", "/rP5,10", "/fRSPQ"};

// Takes the base list by value, so kRules itself stays as it is when a case adds /c25 or /s behind
// it. The table below calls this while it is being initialised, which works because kRules stands
// earlier in the same file and is built first.
std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

struct UpdateCase {
  const char* name;
  std::vector<std::string> args;
  char level;            // the caller's level, in ZQUSER.BBS and his record
  // Uploads come first: 100, 1500 is a ratio of 15.0. Swapped numbers would still compile.
  uint16_t up_k, down_k;
  const char* out;
  int status;
  char new_level;        // 0: unchanged
  // An int, so that -1 lies outside the 16-bit field and a case could still demand a written
  // credit of 0.
  int credit;            // -1: unchanged
  // Must not be null, since the test reads its first character to tell the two kinds apart.
  const char* log;       // the entry after the date, or "" for no log at all
};

// The cases sit on both sides of each boundary. At exactly 10.0 nobody moves: R with 1000/100
// stays and so does S with 1000/100, while 1500/100 downgrades R and 990/100 = 9.9 upgrades S.
// Without uploads, 1000k taken is logged as ratio 1000.0, and no traffic at all as 10.0. A credit
// is written even when the level stays, except where the missing /R rule for the new level stops
// the run first.
const UpdateCase kCases[] = {
    {"Downgrade", kRules, 'R', 100, 1500, "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', -1,
     "   JOHN SMITH                 R>S DN  DnK=1500   UpK=100    Ratio=15.0"},
    {"UnderLimit", kRules, 'R', 10, 999,
     "  TALMERK: Caller has taken 999k - Trigger limit is 1000k. Nothing done.\n", 0, 0, -1, ""},
    {"RatioAtTrigger", kRules, 'R', 100, 1000,
     "  TALMERK: Caller's RATIO is 10.0 - Trigger RATIO is 10.0. Nothing done.\n", 0, 0, -1, ""},
    {"NoUploadsDowngrade", kRules, 'R', 0, 1000, "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', -1,
     "   JOHN SMITH                 R>S DN  DnK=1000   UpK=0      Ratio=1000.0"},
    {"Upgrade", kRules, 'S', 100, 990, "  TALMERK: Caller upgraded from S to R and LOGed. \n", 2, 'R', -1,
     "   JOHN SMITH                 S>R UP  DnK=990    UpK=100    Ratio=9.9"},
    {"SecondLetterSilent", kRules, 'S', 100, 1000, "", 0, 0, -1, ""},
    {"NotInList", kRules, 'X', 1, 50000,
     "  TALMERK: Caller's access level (X) was not in /FRSPQ. Nothing done.  \n", 0, 0, -1, ""},
    {"NoTrigger", {"/rR1,10", "/fPQRS"}, 'P', 1, 50000,
     "  TALMERK: Cannot Force downgrade without a ratio in the /R option.\a\n", 0, 0, -1, ""},
    {"EmptyList", {"/rR1,10", "/f"}, 'R', 1, 50000,
     "  TALMERK: Caller's access level (R) was not in /F.      \n", 0, 0, -1, ""},
    {"SpecifyStopsEvenWithCredit", {"/rS1,10", "/fRS", "/c25"}, 'S', 100, 100,
     "  TALMERK: Specify the ratio for the new access level via /R.\a\n", 0, 0, -1, ""},
    {"NoTrafficZeroLimit", {"/rR0,10", "/fRS"}, 'R', 0, 0, "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1,
     'S', -1, "   JOHN SMITH                 R>S DN  DnK=0      UpK=0      Ratio=10.0"},
    {"CreditAlone", {"/c25"}, 'R', 100, 1500, "", 0, 0, 25, ""},
    {"CreditWithForceNothingDone", With(kRules, {"/c25"}), 'R', 10, 999,
     "  TALMERK: Caller has taken 999k - Trigger limit is 1000k. Nothing done.\n", 0, 0, 25, ""},
    {"CreditWithDowngrade", With(kRules, {"/c25"}), 'R', 100, 1500,
     "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', 25,
     "   JOHN SMITH                 R>S DN  DnK=1500   UpK=100    Ratio=15.0"},
    {"BatchBesideForceLeavesCounts", With(kRules, {"/s"}), 'R', 100, 1500,
     "  TALMERK: Caller downgraded from R to S and LOGed. \n", 1, 'S', -1,
     "   JOHN SMITH                 R>S DN  DnK=1500   UpK=100    Ratio=15.0"},
    {"BatchBesideCreditLeavesCounts", {"/s", "/c3"}, 'R', 100, 1500, "", 0, 0, 3, ""},
};

class UserUpdateTest : public testing::TestWithParam<UpdateCase> {};

// The expected user file is the image from before the run with the case's few bytes patched in, so
// comparing whole files also catches a write to a neighbour's record or to another field of the
// caller's.
TEST_P(UserUpdateTest, OutputStatusLogAndRecord) {
  const UpdateCase& c = GetParam();
  Board board;
  board.Write("ZQ.CNF", "HF 14\nOF 10\nWF 7\n");
  board.WriteCaller(std::string(1, c.level) + " JOHN SMITH x 2400 NONE\n");
  // A RATIO.BBS that a single-caller run must never read.
  board.Write("RATIO.BBS", "JOHN SMITH|7|8\n");
  // The caller stands between two other users so that a write at a wrong offset shows, and his
  // later fields are nonzero so that clearing them shows too.
  board.AddUsers({{"ALICE JONES", 'R', 5, 6}, {"JOHN SMITH", c.level, c.up_k, c.down_k, 3, 4, 9}, {"BOB BROWN", 'S'}});
  const uint16_t rec = board.RecordOf("JOHN SMITH");
  // Read after the users are added and before the run; the patches below turn this copy into the
  // expected result.
  std::string ctl = board.Read("USER.CTL");
  const std::string idx = board.Read("USER.IDX");
  const std::string today = TodayText();

  const testing_support::RunResult r = board.Run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  if (c.new_level != 0) PatchByte(&ctl, rec, kPrivelAt, c.new_level);
  // The test for -1 has to come before the cast, which would turn it into 65535.
  if (c.credit >= 0) PatchU16(&ctl, rec, kCreditAt, static_cast<uint16_t>(c.credit));
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
  EXPECT_EQ(board.Read("USER.IDX"), idx);
  // Skips only the dated log comparison; the checks above do not depend on the date and have
  // already counted.
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(board.Read("TALMERK.LOG"), *c.log ? "\n" + today + c.log : "");
}

// The case name becomes part of the test name, so it must be unique in the table and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, UserUpdateTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// The caller's name as the store finds it or not: other letter case, a
// blank more at the end, a deleted record, no record.
struct LookupCase {
  const char* name;
  const char* caller_words;
  bool delete_john;
  bool found;
  // The spelling from the caller's line, not the stored one: "john Smith" is logged that way
  // although the record says JOHN SMITH.
  const char* logged_name;
  bool with_batch;  // /S beside /F: still a single-caller run
};

const LookupCase kLookups[] = {
    {"OtherLetterCaseFound", "R john Smith x 2400 NONE\n", false, true, "john Smith", false},
    {"UnknownCallerNothing", "R JANE DOE x 2400 NONE\n", false, false, "", false},
    {"DeletedRecordNotFound", "R JOHN SMITH x 2400 NONE\n", true, false, "", false},
    {"NameTooLongNotFound", "R JOHNATHANIALBARTHOLOMEW SMITHSONIANS x 2400 NONE\n", false, false, "", false},
    {"UnknownCallerBesideBatchNotLogged", "R JANE DOE x 2400 NONE\n", false, false, "", true},
    {"FoundBesideBatch", "R JOHN SMITH x 2400 NONE\n", false, true, "JOHN SMITH", true},
};

class UserUpdateLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(UserUpdateLookupTest, DowngradeOnlyWhenFound) {
  const LookupCase& c = GetParam();
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller(c.caller_words);
  // Both users have the same level and traffic, so a lookup that landed on ALICE JONES would
  // downgrade her and show up in the file comparison.
  board.AddUsers({{"ALICE JONES", 'R', 100, 1500}, {"JOHN SMITH", 'R', 100, 1500}});
  // The record number is fetched while the user still exists, and the file image is read only
  // after the deletion, so that the deletion itself is not taken for a change made by the run.
  const uint16_t rec = board.RecordOf("JOHN SMITH");
  if (c.delete_john) board.DeleteUser("JOHN SMITH");
  std::string ctl = board.Read("USER.CTL");
  const std::string idx = board.Read("USER.IDX");
  const std::string today = TodayText();

  const testing_support::RunResult r = board.Run(c.with_batch ? With(kRules, {"/s"}) : kRules);
  EXPECT_EQ(r.out, c.found ? "  TALMERK: Caller downgraded from R to S and LOGed. \n" : "");
  EXPECT_EQ(r.status, c.found ? 1 : 0);
  if (c.found) PatchByte(&ctl, rec, kPrivelAt, 'S');
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
  EXPECT_EQ(board.Read("USER.IDX"), idx);
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  std::string log;
  if (c.found) {
    // Pads the name to 26 columns: "john Smith" has 10 letters and gets 16 blanks. A name over 26
    // would wrap the unsigned subtraction, but the long one in the table is not found and never
    // gets here.
    log = "\n" + today + "   " + c.logged_name + std::string(26 - std::string(c.logged_name).size(), ' ') +
          " R>S DN  DnK=1500   UpK=100    Ratio=15.0";
  }
  EXPECT_EQ(board.Read("TALMERK.LOG"), log);
}

INSTANTIATE_TEST_SUITE_P(Table, UserUpdateLookupTest, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// No user is added, so there is no user file to open. Status 1 is also what a downgrade returns,
// so only the message tells the two apart, and the last check makes sure the failed open did not
// leave a new file behind.
TEST(UserUpdateStore, CannotOpenEndsWithOne) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  const testing_support::RunResult r = board.Run(kRules);
  EXPECT_EQ(r.out, "  TALMERK:  Can not open =>  " + board.DosDir() + "\\USER.CTL \a\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(board.Read("TALMERK.LOG"), "");
  EXPECT_FALSE(testing_support::FileExists(board.dir() + "/USER.CTL"));
}

TEST(UserUpdateBatch, FoundMissingAndMalformedLines) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.AddUsers({{"ALICE JONES", 'R', 5, 6, 1, 2, 3}, {"JOHN SMITH", 'R', 100, 1500}, {"BOB BROWN", 'S', 9, 9}});
  // Longer than the 26-column name field of the log, to show that the name is logged whole with
  // one blank after it.
  const std::string long_name(31, 'A');
  board.Write("RATIO.BBS",
              "alice jones|50|60\r\n"
              "NOBODY HERE | 1 | 2\r\n"
              "JOHN SMITH |11|12\r\n"
              "garbage without bars\r\n"
              "BOB BROWN|7|8\r\n" +
                  long_name + "|1|1\r\n");
  std::string ctl = board.Read("USER.CTL");
  const std::string idx = board.Read("USER.IDX");
  const uint16_t alice = board.RecordOf("ALICE JONES");
  const uint16_t bob = board.RecordOf("BOB BROWN");
  const std::string today = TodayText();

  const testing_support::RunResult r = board.Run({"/s"});
  EXPECT_EQ(r.out,
            "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
            "  TALMERK: 1 lines of RATIO.BBS not loaded, the first is line 4.\a\n"
            "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n");
  EXPECT_EQ(r.status, 0);
  // JOHN SMITH gets no patch: his line has a blank before the bar, which makes it a different
  // name, so his 100 and 1500 must stay.
  PatchU16(&ctl, alice, kUploadKAt, 50);
  PatchU16(&ctl, alice, kDownloadKAt, 60);
  PatchU16(&ctl, bob, kUploadKAt, 7);
  PatchU16(&ctl, bob, kDownloadKAt, 8);
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
  EXPECT_EQ(board.Read("USER.IDX"), idx);
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  // Entries follow the order of the input lines, while the count of malformed lines comes once,
  // just before the end marker.
  EXPECT_EQ(board.Read("TALMERK.LOG"),
            "\n********** Start of TALMERK /S Processing ****"
            "\n" + today + "   NOBODY HERE                Not Found in USER.CTL"
            "\n" + today + "   JOHN SMITH                 Not Found in USER.CTL"
            "\n" + today + "   " + long_name + " Not Found in USER.CTL"
            "\n1 lines of RATIO.BBS not loaded, the first is line 4"
            "\n********** End of TALMERK /S Processing ****");
}

}  // namespace
}  // namespace user_e2e

namespace user_e2e {
namespace {

// A log that cannot be opened stops a level change before its record is
// written, and the caller is told only that: never "and LOGed.", which the
// logoff batch file would believe. The status stays 1, a file failure.
TEST(UserUpdateLog, CannotOpenTellsNoChange) {
  for (const char level : {'R', 'S'}) {  // a downgrade and an upgrade
    Board board;
    board.Write("ZQ.CNF", "");
    board.WriteCaller(std::string(1, level) + " JOHN SMITH x 2400 NONE\n");
    // With 100 uploaded, 1500 gives 15.0 and calls for a downgrade of R, and 990 gives 9.9 and
    // calls for an upgrade of S, so both runs reach the point of logging.
    const uint16_t down_k = level == 'R' ? 1500 : 990;
    board.AddUsers({{"JOHN SMITH", level, 100, down_k}});
    // A directory at the log's name makes the open fail even for root, whom file permissions would
    // not stop.
    testing_support::MakeDir(board.dir() + "/TALMERK.LOG");
    const std::string ctl = board.Read("USER.CTL");
    const testing_support::RunResult r = board.Run(kRules);
    EXPECT_EQ(r.out, "  TALMERK:  Can not open =>  TALMERK.LOG \a\n") << level;
    // An upgrade that went through would return 2, so for S this also shows that the failure
    // replaces the usual status.
    EXPECT_EQ(r.status, 1) << level;
    EXPECT_EQ(board.Read("USER.CTL"), ctl) << level;
  }
}

}  // namespace
}  // namespace user_e2e
