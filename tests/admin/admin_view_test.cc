// show, list and report: whole outputs, text and JSON; the password never
// shows; report changes no byte and writes no log.

#include <sstream>

#include "gtest/gtest.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The bytes here each need care in some output: one above 0x7F, two double quotes, a backslash and
// a control byte. Text output is expected to write the backslash as two and the first and last
// kinds as \xHH, while the quotes stay as they are; JSON then has to escape that result once more.
const std::string kOddName = std::string("Zo\xE9 \"Q\"\\\x01", 10);

// Two users, one with a name of awkward bytes, and a password in each
// record that no output may show.
class AdminView : public testing::Test {
 protected:
  // The order of the two adds matters: it makes JOHN SMITH record 1 and the odd name record 2, and
  // the expected outputs hold those numbers. A failed ASSERT leaves SetUp early, and gtest then
  // skips the test body, so no test compares output from a half-built board.
  void SetUp() override {
    ASSERT_EQ(0, Admin({"create", d_.path()}).status);
    ASSERT_EQ(0, Admin({"add", d_.path(), "JOHN SMITH", "--level", "R", "--up-k", "100", "--down-k", "1500",
                        "--up-files", "4", "--down-files", "31", "--credit", "12", "--caller-no", "812"})
                     .status);
    ASSERT_EQ(0, Admin({"add", d_.path(), kOddName, "--level", "S", "--banned", "--deleted"}).status);
    std::string ctl = ReadFile(d_.File("USER.CTL"));
    // The password is put straight into the file. Records are 176 bytes long and counting starts
    // at 1, so the block before record 1 is left alone; the field is at offset 113, which gives 1
    // * 176 + 113 = 289 and 2 * 176 + 113 = 465. The text is as long as the 8 bytes it replaces,
    // so nothing after it moves.
    for (int n = 1; n <= 2; ++n) ctl.replace(n * 176 + 113, 8, "SECRETPW");
    WriteFile(d_.File("USER.CTL"), ctl);
  }
  // Compares standard output as a whole, so a change of spacing or a missing line end fails too.
  // The search for the password is a check of its own: it still fails if someone pastes leaked
  // output into the expected text. On a bad status the failure message carries what the command
  // wrote to standard error.
  void ExpectOutput(const std::vector<std::string>& args, const std::string& out) {
    RunResult r = Admin(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(std::string::npos, r.out.find("SECRETPW"));
  }
  ScratchDir d_;
};

TEST_F(AdminView, ShowAndListAsTextAndJson) {
  // The name is given in lower case and must still find JOHN SMITH, so the lookup ignores case,
  // and the output shows the stored spelling. The ratio is downloaded over uploaded: 1500 / 100 =
  // 15.0.
  ExpectOutput({"show", d_.path(), "john smith"},
               "record      1\n"
               "name        JOHN SMITH\n"
               "level       R\n"
               "credit      12\n"
               "uploaded    100k in 4 files\n"
               "downloaded  1500k in 31 files\n"
               "ratio       15.0\n"
               "banned      no\n"
               "deleted     no\n"
               "caller no   812\n");
  // With nothing moved in either direction there is nothing to divide, and the ratio is expected
  // to be 10.0, not 0 or an error. A user who is both banned and deleted can still be shown.
  ExpectOutput({"show", d_.path(), kOddName},
               "record      2\n"
               "name        Zo\\xE9 \"Q\"\\\\\\x01\n"
               "level       S\n"
               "credit      0\n"
               "uploaded    0k in 0 files\n"
               "downloaded  0k in 0 files\n"
               "ratio       10.0\n"
               "banned      yes\n"
               "deleted     yes\n"
               "caller no   0\n");
  // Kept as one string because show and list must give the same object for a user, byte for byte.
  // Counts, ratio and flags are bare JSON values, and a whole ratio has no decimals: 15 here, 15.0
  // in text.
  const std::string john =
      "{\"record\":1,\"name\":\"JOHN SMITH\",\"level\":\"R\",\"credit\":12,\"upload_k\":100,\"upload_files\":4,"
      "\"download_k\":1500,\"download_files\":31,\"ratio\":15,\"banned\":false,\"deleted\":false,\"caller_no\":812}";
  const std::string odd =
      // The name as the text shows it, \xHH and all, in a JSON string.
      R"({"record":2,"name":"Zo\\xE9 \"Q\"\\\\\\x01","level":"S","credit":0,"upload_k":0,)"
      "\"upload_files\":0,\"download_k\":0,\"download_files\":0,\"ratio\":10,\"banned\":true,\"deleted\":true,"
      "\"caller_no\":0}";
  ExpectOutput({"show", d_.path(), "JOHN SMITH", "--json"}, john + "\n");
  // The escaped form of the odd name is what fills the 30 columns: it is 16 characters wide, so 14
  // blanks pad it and the columns after it stay in line. The flags are B for banned and D for
  // deleted, and a dash when neither is set.
  ExpectOutput({"list", d_.path()},
               "  No. Name                           Lvl  Credit   UpK   UpF  DownK   DnF    Ratio Flags     Caller\n"
               "    1 JOHN SMITH                     R        12   100     4   1500    31     15.0 -            812\n"
               "    2 Zo\\xE9 \"Q\"\\\\\\x01               S         0     0     0      0     0     10.0 BD             0\n");
  // In a JSON list each object has its own line and the comma goes at the end of that line, with
  // none after the last object.
  ExpectOutput({"list", d_.path(), "--json"}, "[\n" + john + ",\n" + odd + "\n]\n");
}

// Two kinds of failure must stay apart for scripts: status 1 means the command was understood but
// the user was not found, status 2 means the command line itself was wrong.
TEST_F(AdminView, UnknownNamesAndBadArguments) {
  RunResult r = Admin({"show", d_.path(), "NOBODY"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: NOBODY not found\n", r.err);
  // These 34 characters are more than the 30 columns of a name. The answer is the same status as
  // for an absent user, not a usage error.
  r = Admin({"show", d_.path(), "A NAME FAR TOO LONG TO BE ANY USER"});
  EXPECT_EQ(1, r.status);
  // The four usage errors are an unknown option, a missing name, an unknown command and no command
  // at all.
  EXPECT_EQ(2, Admin({"list", d_.path(), "--xml"}).status);
  EXPECT_EQ(2, Admin({"show", d_.path()}).status);
  EXPECT_EQ(2, Admin({"frobnicate", d_.path()}).status);
  EXPECT_EQ(2, Admin({}).status);
}

TEST(AdminEmptyLevel, WarnsAtTheAddAndShowsTheSameEverywhere) {
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  // Leaving out --level is allowed: the user is added and the status stays 0, and the warning on
  // standard error is the one sign of it.
  RunResult r = Admin({"add", d.path(), "NO LEVEL", "--down-k", "5"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("talmerk-admin: warning: NO LEVEL has an empty level (no --level given)\n", r.err);
  // The label is still padded to its 12 columns, so the line ends in blanks; trimming them would
  // break this search.
  EXPECT_NE(std::string::npos, Admin({"show", d.path(), "NO LEVEL"}).out.find("\nlevel       \ncredit"));
  // The name in its 30 columns, then a blank level column of 4.
  const std::string row = "    1 NO LEVEL" + std::string(22 + 1 + 4 + 1, ' ');
  // The credit column is 6 wide, so five blanks and the 0 follow the separator that ends the row
  // text. A level printed without its padding would shift the 0 and fail here.
  EXPECT_NE(std::string::npos, Admin({"list", d.path()}).out.find(row + "     0 "));
  // In JSON an empty level is an empty string, not null and not a missing key. The report is also
  // run without any /R or /F option here, which it must accept.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"show", d.path(), "NO LEVEL", "--json"}, {"list", d.path(), "--json"}, {"report", d.path(), "--json"}}) {
    EXPECT_NE(std::string::npos, Admin(args).out.find(",\"level\":\"\","));
  }
  EXPECT_NE(std::string::npos, Admin({"report", d.path()}).out.find(row + "     5 "));
  // Calling rfind with position 0 can match just at the start, so this asks whether the export
  // begins with the record. The two tabs in a row hold the empty level between them, and the 5 is
  // the --down-k from the add.
  EXPECT_EQ(0u, Admin({"export", d.path()}).out.rfind("NO LEVEL\t\t0\t5\t", 0));
}

// A board where every outcome of the force rules shows under one of three
// sets of options.
class AdminReport : public testing::Test {
 protected:
  void SetUp() override {
    RunResult r = Admin({"demo", d_.path()});
    ASSERT_EQ(0, r.status) << r.err;
    // The snapshot has to come after the demo board is built, or the building itself would count
    // as a change.
    before_ = Snapshot(d_.path());
  }
  // Runs after each test of this fixture and of the fixtures derived from it, so runs that end in
  // a usage error are held to the same rule. Comparing inside EXPECT_TRUE keeps the file contents
  // out of the failure message.
  void TearDown() override { EXPECT_TRUE(before_ == Snapshot(d_.path())); }
  // Puts the options after the directory in the order given. Nothing is asserted here, so a caller
  // has to check the status itself.
  RunResult Report(std::vector<std::string> options) {
    std::vector<std::string> args = {"report", d_.path()};
    args.insert(args.end(), options.begin(), options.end());
    return AdminIn(d_.path(), args);
  }
  ScratchDir d_;
  std::map<std::string, std::string> before_;
};

const char kHeader[] = "  No. Name                           Lvl   DownK    UpK    Ratio  At logoff\n";
// The summary of /rR1,10 /rP5,10 /fRSPQ: S and Q are judged by the trigger
// of the level they go back to; a user at the trigger (ANNA, LISA, SUE) is
// neither over nor under it; X has no trigger.
const std::string kLevels =
    "\n"
    "Level   Users   Over  Under Downgrade Upgrade  Trigger\n"
    "P           3      1      1         1       0     10.0\n"
    "Q           1      0      1         0       1     10.0\n"
    "R           4      3      0         2       0     10.0\n"
    "S           2      0      1         0       1     10.0\n"
    "X           1      -      -         0       0        -\n";
// The three outcomes add up to the users: 3 + 2 + 6 = 11. This holds for the same options as the
// level summary above it.
const char kTotals[] = "users 11, would downgrade 3, would upgrade 2, unchanged 6\n";

TEST_F(AdminReport, EveryOutcomeWithItsHeadroom) {
  // /rR1,10 gives level R a limit of 1000k and a trigger ratio of 10, and /fRSPQ pairs R with S
  // and P with Q. A downgrade needs both the limit reached and the ratio over the trigger: MARY,
  // at exactly 1000k, goes down, while PETER at 999k needs 1k more. Over in the summary looks at
  // the ratio alone, so PETER counts there and R shows 3 over but 2 downgrades.
  RunResult r = Report({"/rR1,10", "/rP5,10", "/fRSPQ"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string(kHeader) +
                "    1 JOHN SMITH                     R      1500    100     15.0  downgrade to S\n"
                "    2 MARY JONES                     R      1000      0   1000.0  downgrade to S\n"
                "    3 PETER BROWN                    R       999     10     99.9  nothing: under the 1000k limit; "
                "downgraded after 1k more down\n"
                "    4 ANNA WHITE                     R      1000    100     10.0  nothing: ratio not over 10.0; "
                "downgraded after 1k more down\n"
                "    5 TOM GREEN                      S       990    100      9.9  upgrade to R\n"
                "    6 LISA BLACK                     S      1000    100     10.0  nothing: ratio not under 10.0; "
                "upgraded after 1k more up\n"
                "    7 MIKE GRAY                      X      5000     10    500.0  nothing: level not in /FRSPQ\n"
                "    8 SUE KING                       P         0      0     10.0  nothing: under the 5000k limit; "
                "downgraded after 5000k more down\n"
                "    9 BOB HILL                       P         0    200      0.0  nothing: under the 5000k limit; "
                "downgraded after 5000k more down\n"
                "   10 KATE LONG                      Q       100    160      0.6  upgrade to P\n"
                "   11 EVE FOX                        P      6000    100     60.0  downgrade to Q\n" +
                kLevels +
                "users 11, would downgrade 3, would upgrade 2, unchanged 6\n",
            r.out);

  // Without a trigger for P: P has none to be judged by, and Q none to
  // go back to; a higher trigger for S's pair makes "upload more" wait.
  r = Report({"/rR1,100", "/fRSPQ"});
  // The headroom is the first whole k that passes the trigger. JOHN has 100k up, so he must exceed
  // 100 * 100 = 10000k, and 10001 - 1500 = 8501. PETER needs 2k, not 1k: 1000 / 10 is exactly
  // 100.0 and not over, 1001 / 10 is. KATE, whose row says the run stops, still counts as
  // unchanged, which makes that total 8.
  EXPECT_EQ(std::string(kHeader) +
                "    1 JOHN SMITH                     R      1500    100     15.0  nothing: ratio not over 100.0; "
                "downgraded after 8501k more down\n"
                "    2 MARY JONES                     R      1000      0   1000.0  downgrade to S\n"
                "    3 PETER BROWN                    R       999     10     99.9  nothing: under the 1000k limit; "
                "downgraded after 2k more down\n"
                "    4 ANNA WHITE                     R      1000    100     10.0  nothing: ratio not over 100.0; "
                "downgraded after 9001k more down\n"
                "    5 TOM GREEN                      S       990    100      9.9  upgrade to R\n"
                "    6 LISA BLACK                     S      1000    100     10.0  upgrade to R\n"
                "    7 MIKE GRAY                      X      5000     10    500.0  nothing: level not in /FRSPQ\n"
                "    8 SUE KING                       P         0      0     10.0  nothing: no /R ratio for the level\n"
                "    9 BOB HILL                       P         0    200      0.0  nothing: no /R ratio for the level\n"
                "   10 KATE LONG                      Q       100    160      0.6  run stops: no /R ratio for the "
                "level to upgrade to\n"
                "   11 EVE FOX                        P      6000    100     60.0  nothing: no /R ratio for the level\n"
                "\n"
                "Level   Users   Over  Under Downgrade Upgrade  Trigger\n"
                "P           3      -      -         0       0        -\n"
                "Q           1      -      -         0       0        -\n"
                "R           4      1      3         1       0    100.0\n"
                "S           2      0      2         0       2    100.0\n"
                "X           1      -      -         0       0        -\n"
                "users 11, would downgrade 1, would upgrade 2, unchanged 8\n",
            r.out);

  // An /F without levels is accepted and leaves no pairs. JOHN is past both the 1000k limit and
  // the trigger of 10, so the missing pair is what keeps him from a downgrade.
  r = Report({"/rS1,0", "/F", "/rR1,10"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string::npos, r.out.find("downgrade to"));
  EXPECT_NE(std::string::npos,
            r.out.find("    1 JOHN SMITH                     R      1500    100     15.0  nothing: /F holds no pairs\n"));
}

TEST_F(AdminReport, JsonGivesTheSameAsData) {
  RunResult r = Report({"--json", "/rR1,10", "/rP5,10", "/fRSPQ"});
  EXPECT_EQ(0, r.status);
  // Null stands for what does not apply: no new level when nothing changes, no headroom when a
  // change is already due, no trigger or limit for level X. KATE in Q has limit_k 5000, taken from
  // P, the level she would go back to. Ratios are not rounded as in text: hers is 0.625 here and
  // 0.6 there.
  EXPECT_EQ(
      "{\"users\":[\n"
      "{\"record\":1,\"name\":\"JOHN SMITH\",\"level\":\"R\",\"download_k\":1500,\"upload_k\":100,\"ratio\":15,\"outcome\":\"downgrade\",\"new_level\":\"S\",\"trigger_ratio\":10,\"limit_k\":1000,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":2,\"name\":\"MARY JONES\",\"level\":\"R\",\"download_k\":1000,\"upload_k\":0,\"ratio\":1000,\"outcome\":\"downgrade\",\"new_level\":\"S\",\"trigger_ratio\":10,\"limit_k\":1000,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":3,\"name\":\"PETER BROWN\",\"level\":\"R\",\"download_k\":999,\"upload_k\":10,\"ratio\":99.9,\"outcome\":\"under_limit\",\"new_level\":null,\"trigger_ratio\":10,\"limit_k\":1000,\"downgrade_after_download_k\":1,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":4,\"name\":\"ANNA WHITE\",\"level\":\"R\",\"download_k\":1000,\"upload_k\":100,\"ratio\":10,\"outcome\":\"ratio_ok\",\"new_level\":null,\"trigger_ratio\":10,\"limit_k\":1000,\"downgrade_after_download_k\":1,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":5,\"name\":\"TOM GREEN\",\"level\":\"S\",\"download_k\":990,\"upload_k\":100,\"ratio\":9.9,\"outcome\":\"upgrade\",\"new_level\":\"R\",\"trigger_ratio\":10,\"limit_k\":1000,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":6,\"name\":\"LISA BLACK\",\"level\":\"S\",\"download_k\":1000,\"upload_k\":100,\"ratio\":10,\"outcome\":\"silent\",\"new_level\":null,\"trigger_ratio\":10,\"limit_k\":1000,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":1},\n"
      "{\"record\":7,\"name\":\"MIKE GRAY\",\"level\":\"X\",\"download_k\":5000,\"upload_k\":10,\"ratio\":500,\"outcome\":\"not_in_list\",\"new_level\":null,\"trigger_ratio\":null,\"limit_k\":null,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":8,\"name\":\"SUE KING\",\"level\":\"P\",\"download_k\":0,\"upload_k\":0,\"ratio\":10,\"outcome\":\"under_limit\",\"new_level\":null,\"trigger_ratio\":10,\"limit_k\":5000,\"downgrade_after_download_k\":5000,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":9,\"name\":\"BOB HILL\",\"level\":\"P\",\"download_k\":0,\"upload_k\":200,\"ratio\":0,\"outcome\":\"under_limit\",\"new_level\":null,\"trigger_ratio\":10,\"limit_k\":5000,\"downgrade_after_download_k\":5000,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":10,\"name\":\"KATE LONG\",\"level\":\"Q\",\"download_k\":100,\"upload_k\":160,\"ratio\":0.625,\"outcome\":\"upgrade\",\"new_level\":\"P\",\"trigger_ratio\":10,\"limit_k\":5000,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":null},\n"
      "{\"record\":11,\"name\":\"EVE FOX\",\"level\":\"P\",\"download_k\":6000,\"upload_k\":100,\"ratio\":60,\"outcome\":\"downgrade\",\"new_level\":\"Q\",\"trigger_ratio\":10,\"limit_k\":5000,\"downgrade_after_download_k\":null,\"upgrade_after_upload_k\":null}\n"
      "],\n"
      "\"levels\":[\n"
      "{\"level\":\"P\",\"users\":3,\"over_trigger\":1,\"under_trigger\":1,\"downgrade\":1,\"upgrade\":0,\"trigger_ratio\":10},\n"
      "{\"level\":\"Q\",\"users\":1,\"over_trigger\":0,\"under_trigger\":1,\"downgrade\":0,\"upgrade\":1,\"trigger_ratio\":10},\n"
      "{\"level\":\"R\",\"users\":4,\"over_trigger\":3,\"under_trigger\":0,\"downgrade\":2,\"upgrade\":0,\"trigger_ratio\":10},\n"
      "{\"level\":\"S\",\"users\":2,\"over_trigger\":0,\"under_trigger\":1,\"downgrade\":0,\"upgrade\":1,\"trigger_ratio\":10},\n"
      "{\"level\":\"X\",\"users\":1,\"over_trigger\":null,\"under_trigger\":null,\"downgrade\":0,\"upgrade\":0,\"trigger_ratio\":null}\n"
      "],\n"
      "\"totals\":{\"users\":11,\"downgrade\":3,\"upgrade\":2,\"unchanged\":6}}\n",
      r.out);
}

// --only lists the users of one kind of verdict, and leaves the summary
// and the totals, which count every user, as they are.
TEST_F(AdminReport, OnlyListsOneKindAndSumsUpEveryUser) {
  // The three lists together name each of the records 1 to 11 once, so no verdict is left out or
  // counted under two kinds.
  const struct {
    const char* only;
    std::vector<int> records;
  } cases[] = {
      {"downgrade", {1, 2, 11}},
      {"upgrade", {5, 10}},
      {"unchanged", {3, 4, 6, 7, 8, 9}},
  };
  // These must stay the options behind the shared level summary and totals, since both are part of
  // the expected text below.
  const std::vector<std::string> options = {"/rR1,10", "/rP5,10", "/fRSPQ"};
  // The rows of the whole report by record: its lines after the header.
  std::stringstream all(Report(options).out);
  // Starts with one empty entry so that record n is found at index n. The header is read and
  // dropped next, and the loop stops at 11 rows, before the blank line and the summary. As getline
  // removes the line end, it is put back on each row.
  std::vector<std::string> row_of(1);
  std::string line;
  std::getline(all, line);
  while (row_of.size() <= 11 && std::getline(all, line)) row_of.push_back(line + "\n");
  for (const auto& c : cases) {
    std::vector<std::string> with = options;
    with.push_back(std::string("--only=") + c.only);
    const RunResult r = Report(with);
    EXPECT_EQ(0, r.status) << c.only;
    std::string rows;
    for (int n : c.records) rows += row_of[static_cast<size_t>(n)];
    // The full report supplies the expected rows, so this test checks which rows are picked and
    // their order, and the test of every outcome checks their text.
    EXPECT_EQ(std::string(kHeader) + rows + kLevels + kTotals, r.out) << c.only;
    with.push_back("--json");
    const RunResult j = Report(with);
    std::string records;
    // Collects the record numbers from the JSON. The key text is 10 characters long, so the number
    // starts at at + 10 and runs to the next comma. With the first record at position 11 and its
    // comma at 22, the length is 22 - 11 - 10 = 1.
    for (size_t at = j.out.find("{\"record\":"); at != std::string::npos; at = j.out.find("{\"record\":", at + 1)) {
      records += j.out.substr(at + 10, j.out.find(',', at) - at - 10) + " ";
    }
    std::string want;
    for (int n : c.records) want += std::to_string(n) + " ";
    EXPECT_EQ(want, records) << c.only;
    EXPECT_NE(std::string::npos, j.out.find("\"totals\":{\"users\":11,\"downgrade\":3,\"upgrade\":2,\"unchanged\":6}}"))
        << j.out;
  }
}

// One wrong command line and its answer. The name becomes part of the gtest test name, so it may
// hold just letters, digits and underscores and must differ from the others. The err text leaves
// out the program prefix and the hint line, which the test adds.
struct OptionError {
  const char* name;
  std::vector<std::string> options;
  int status;
  const char* err;
};

// Deriving from AdminReport brings the demo board and the unchanged-files check along.
// WithParamInterface adds just the parameter; TestWithParam would bring in testing::Test a second
// time.
class AdminReportOptions : public AdminReport, public testing::WithParamInterface<OptionError> {};

TEST_P(AdminReportOptions, AreUsageErrorsOnStandardError) {
  const OptionError& c = GetParam();
  RunResult r = Report(c.options);
  EXPECT_EQ(c.status, r.status);
  // Nothing may reach standard output, not even the header, so the options have to be judged
  // before the report starts to print.
  EXPECT_EQ("", r.out);
  EXPECT_EQ(std::string("talmerk-admin: report: ") + c.err + "\nTry 'talmerk-admin report --help'.\n", r.err);
}

// The message repeats the option as typed, so the user sees which one is meant. The long list has
// 11 levels, which is both odd and too many, and the length is what gets reported. The dash case
// shows that -r is read like /r, and with six triggers it is the sixth that is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminReportOptions,
    testing::Values(
        OptionError{"odd_force_list", {"/rR1,10", "/FRSP"}, 2, "/FRSP: /F needs an even number of levels, a pair for each change"},
        OptionError{"long_force_list", {"/FRSPQABCDEFG"}, 2, "/FRSPQABCDEFG: /F takes at most 10 levels"},
        OptionError{"no_comma", {"-rR1"}, 2, "-rR1: /R needs a comma: /Ral,nn"},
        OptionError{"six_triggers", {"/rA1,1", "/rB1,1", "/rC1,1", "/rD1,1", "/rE1,1", "/rF1,1"}, 2,
                    "/rF1,1: at most 5 /R options"},
        OptionError{"display_option", {"/rR1,10", "/D"}, 2, "/D: only the /R and /F options of talmerk mean something here"},
        OptionError{"credit_option", {"/C10"}, 2, "/C10: only the /R and /F options of talmerk mean something here"},
        OptionError{"no_prefix", {"fRS"}, 2, "fRS: only the /R and /F options of talmerk mean something here"},
        OptionError{"bare_slash", {"/"}, 2, "/: only the /R and /F options of talmerk mean something here"}),
    [](const testing::TestParamInfo<OptionError>& p) { return std::string(p.param.name); });

// list --sort and --level on six records: two ratios tie at 50.0 (one of
// them with nothing uploaded) and two at 10.0 (one with neither count), a
// name in each case, an empty level, and a deleted record, which is listed.
class AdminListOrder : public testing::TestWithParam<std::pair<std::vector<std::string>, std::vector<int>>> {
 protected:
  // Runs once for each suite that uses this fixture, not for each test, so the tests share one
  // directory and must not change it. The loop order sets the record numbers 1 to 6. The first
  // number after the level is the upload and the second the download, and a level of 0 is stored
  // as an empty one.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    RefPair ref(dir_->path());
    for (const USER_RECORD& rec : {Rec("AMY", 'R', 100, 1000), Rec("bob", 'S', 0, 50), Rec("Cal", 'R'),
                                   Rec("DAN", 'P', 200, 100), Rec("eve", 'R', 10, 500), Rec("FLO", 0, 7, 7)}) {
      ASSERT_EQ(0, ref.Add(rec));
    }
    // Deleting eve marks the record and does not move it: it keeps number 5 and is listed with the
    // flag D.
    ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "eve"));
  }
  static void TearDownTestSuite() { delete dir_; }
  static ScratchDir* dir_;
};
ScratchDir* AdminListOrder::dir_ = nullptr;

// Index 0 is the header and index n the row of record n, so an expected list can be built from
// record numbers alone. With nothing uploaded, bob's ratio equals his download, 50.0, while Cal
// with neither count has 10.0.
const char* const kListRows[] = {
    "  No. Name                           Lvl  Credit   UpK   UpF  DownK   DnF    Ratio Flags     Caller\n",
    "    1 AMY                            R         0   100     0   1000     0     10.0 -              0\n",
    "    2 bob                            S         0     0     0     50     0     50.0 -              0\n",
    "    3 Cal                            R         0     0     0      0     0     10.0 -              0\n",
    "    4 DAN                            P         0   200     0    100     0      0.5 -              0\n",
    "    5 eve                            R         0    10     0    500     0     50.0 D              0\n",
    "    6 FLO                                      0     7     0      7     0      1.0 -              0\n",
};

// An empty list of records leaves the header alone as the expected output, with status 0: a level
// that matches nobody is not an error.
TEST_P(AdminListOrder, ListsTheRecordsInThatOrder) {
  std::vector<std::string> args = {"list", dir_->path()};
  args.insert(args.end(), GetParam().first.begin(), GetParam().first.end());
  std::string expected = kListRows[0];
  for (int n : GetParam().second) expected += kListRows[n];
  const RunResult r = Admin(args);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(expected, r.out);
}

// Ratio and down-k sort from high to low, name and level from low to high, and ties keep record
// order: 50.0 gives 2, 5 and 10.0 gives 1, 3. By plain byte values the names would come out as 1,
// 3, 4, 6, 2, 5, so the name case proves that letter case is ignored. The level filter does mind
// case, as r matches nothing, the empty level sorts first, and a second --sort replaces the first.
INSTANTIATE_TEST_SUITE_P(
    Orders, AdminListOrder,
    testing::Values(std::make_pair(std::vector<std::string>{}, std::vector<int>{1, 2, 3, 4, 5, 6}),
                    std::make_pair(std::vector<std::string>{"--sort", "ratio"}, std::vector<int>{2, 5, 1, 3, 6, 4}),
                    std::make_pair(std::vector<std::string>{"--sort=down-k"}, std::vector<int>{1, 5, 4, 2, 6, 3}),
                    std::make_pair(std::vector<std::string>{"--sort", "name"}, std::vector<int>{1, 2, 3, 4, 5, 6}),
                    std::make_pair(std::vector<std::string>{"--sort", "level"}, std::vector<int>{6, 4, 1, 3, 5, 2}),
                    std::make_pair(std::vector<std::string>{"--level", "R"}, std::vector<int>{1, 3, 5}),
                    std::make_pair(std::vector<std::string>{"--level", "R", "--sort", "ratio"},
                                   std::vector<int>{5, 1, 3}),
                    std::make_pair(std::vector<std::string>{"--sort", "ratio", "--level", "r"}, std::vector<int>{}),
                    std::make_pair(std::vector<std::string>{"--sort", "level", "--sort", "down-k"},
                                   std::vector<int>{1, 5, 4, 2, 6, 3})));

// A plain TEST_F on a fixture with a parameter: it has no parameter value, so it must not call
// GetParam.
TEST_F(AdminListOrder, JsonTakesTheSameOrderAndLevel) {
  // The filter leaves records 1, 3 and 5, and their downloads of 1000, 0 and 500 put them in the
  // order 1, 5, 3.
  const RunResult r = Admin({"list", dir_->path(), "--json", "--sort", "down-k", "--level", "R"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("[\n"
            "{\"record\":1,\"name\":\"AMY\",\"level\":\"R\",\"credit\":0,\"upload_k\":100,\"upload_files\":0,"
            "\"download_k\":1000,\"download_files\":0,\"ratio\":10,\"banned\":false,\"deleted\":false,\"caller_no\":0},\n"
            "{\"record\":5,\"name\":\"eve\",\"level\":\"R\",\"credit\":0,\"upload_k\":10,\"upload_files\":0,"
            "\"download_k\":500,\"download_files\":0,\"ratio\":50,\"banned\":false,\"deleted\":true,\"caller_no\":0},\n"
            "{\"record\":3,\"name\":\"Cal\",\"level\":\"R\",\"credit\":0,\"upload_k\":0,\"upload_files\":0,"
            "\"download_k\":0,\"download_files\":0,\"ratio\":10,\"banned\":false,\"deleted\":false,\"caller_no\":0}\n"
            "]\n",
            r.out);
  // With no match the brackets stand together on one line, unlike the list with entries, where
  // each bracket has its own.
  EXPECT_EQ("[]\n", Admin({"list", dir_->path(), "--json", "--level", "X"}).out);
}

}  // namespace
}  // namespace admin_test
