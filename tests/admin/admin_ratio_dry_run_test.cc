// report --ratio-file: the whole text and JSON of a dry run over a file of
// every kind of line, and, for several files, a real talmerk /S on the same
// board and file afterwards: its message, its log and every byte of
// USER.CTL are what the dry run said, line by line. The dry run itself
// changes no byte and writes no log.

#include <ctime>
#include <sstream>

#include "gtest/gtest.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// ALPHA and BRAVO live, CHARLIE deleted; the host's files for a /S run.
void MakeBoard(const std::string& dir, const std::string& ratio) {
  {
    // The order of the adds fixes the record numbers the tests expect: ALPHA is 1, BRAVO 2 and
    // CHARLIE 3.
    RefPair ref(dir);
    ASSERT_EQ(0, ref.Add(Rec("ALPHA", 'R', 100, 1500)));
    ASSERT_EQ(0, ref.Add(Rec("BRAVO", 'S', 10, 999)));
    ASSERT_EQ(0, ref.Add(Rec("CHARLIE", 'R', 1, 2)));
    // CHARLIE's record stays in the file with its mark, so a line that names him gets "deleted in
    // USER.CTL" as its reason, apart from NOBODY, who was never there.
    ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "CHARLIE"));
  }
  WriteFile(dir + "/ZQ.CNF", "");
  WriteFile(dir + "/ZQUSER.BBS", "R JOHN SMITH x 2400 NONE\n");
  // The text is written as it stands, with no line end added, so a case decides for itself about
  // CR LF, Ctrl-Z and a file without a byte in it.
  WriteFile(dir + "/RATIO.BBS", ratio);
}

// 26 letters, a space and 4 letters make 31 characters, one over the longest name a record holds.
// kEveryKind is put together from this string at start-up, so this one must stay defined before
// it.
const std::string kName31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCD";

// Every kind of line, CR LF ends, and a Ctrl-Z before a line that is never
// read.
const std::string kEveryKind =
    "ALPHA|10|20\r\n"
    "BRAVO|abc|12x\r\n"
    "\r\n"
    "NOBODY|1|2\r\n"
    "CHARLIE|5|5\r\n"
    "alpha| 030 | 40 |extra\r\n"
    "BRAVO|65536|1\r\n" +
    kName31 + "|1|2\r\n"
    "BRAVO\r\n"
    "BRAVO|7|8" + std::string(94, ' ') + "ALPHA|1|1\r\n"
    "BRAVO|1|" + std::string(5000, '9') + "\r\n"
    "|1|2\r\n"
    "BRAVO |5|5\r\n"
    "\x1a"
    "ALPHA|9|9\r\n";

RunResult DryRun(const std::string& dir, bool json) {
  std::vector<std::string> args = {"report", dir, "--ratio-file", dir + "/RATIO.BBS"};
  if (json) args.push_back("--json");
  return Admin(args);
}

TEST(AdminRatioDryRun, ShowsEveryLineAsTextAndJson) {
  ScratchDir d;
  MakeBoard(d.path(), kEveryKind);
  const auto before = Snapshot(d.path());
  RunResult r = DryRun(d.path(), false);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      " Line Name                             Rec  Before up/dn   After up/dn\n"
      "    1 ALPHA                              1      100/1500         10/20  set again by line 6\n"
      "    2 -                                  -             -             -  not loaded: the upload count is not a "
      "number: \"BRAVO|abc|12x\"\n"
      "    4 NOBODY                             -             -             -  not in USER.CTL\n"
      "    5 CHARLIE                            -             -             -  deleted in USER.CTL\n"
      "    6 alpha                              1         10/20         30/40\n"
      "    7 -                                  -             -             -  not loaded: the upload count is over "
      "65535: \"BRAVO|65536|1\"\n"
      "    8 ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCD     -             -             -  not in USER.CTL: longer than 30 "
      "characters\n"
      "    9 -                                  -             -             -  not loaded: no bar after the name: "
      "\"BRAVO\"\n"
      "   10 BRAVO                              2        10/999           7/8\n"
      "   11 -                                  -             -             -  not loaded: longer than 4096 bytes: "
      "\"BRAVO|1|" + std::string(91, '9') + "\"\n"
      "   12 -                                  -             -             -  not loaded: no name before the first "
      "bar: \"|1|2\"\n"
      "   13 BRAVO                              -             -             -  not in USER.CTL: the name ends in "
      "white space\n"
      "12 lines: 3 would set a user's counts, 4 not found in USER.CTL, 5 not loaded (the first is line 2); nothing "
      "written\n",
      r.out);
  r = DryRun(d.path(), true);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // The fields that are null alike for every line that sets nothing. The string stops after the
  // key "why", so the reason must follow it directly.
  const std::string none =
      ",\"record\":null,\"upload_k_before\":null,\"download_k_before\":null,\"upload_k\":null,\"download_k\":null,"
      "\"set_again_by\":null,\"why\":";
  EXPECT_EQ(
      "{\"lines\":[\n"
      "{\"line\":1,\"outcome\":\"set\",\"name\":\"ALPHA\",\"text\":\"ALPHA|10|20\",\"record\":1,"
      "\"upload_k_before\":100,\"download_k_before\":1500,\"upload_k\":10,\"download_k\":20,\"set_again_by\":6,"
      "\"why\":null},\n"
      "{\"line\":2,\"outcome\":\"not_loaded\",\"name\":null,\"text\":\"BRAVO|abc|12x\"" + none +
      "\"the upload count is not a number\"},\n"
      "{\"line\":4,\"outcome\":\"not_found\",\"name\":\"NOBODY\",\"text\":\"NOBODY|1|2\"" + none +
      "\"not in USER.CTL\"},\n"
      "{\"line\":5,\"outcome\":\"not_found\",\"name\":\"CHARLIE\",\"text\":\"CHARLIE|5|5\"" + none +
      "\"deleted in USER.CTL\"},\n"
      "{\"line\":6,\"outcome\":\"set\",\"name\":\"alpha\",\"text\":\"alpha| 030 | 40 |extra\",\"record\":1,"
      "\"upload_k_before\":10,\"download_k_before\":20,\"upload_k\":30,\"download_k\":40,\"set_again_by\":null,"
      "\"why\":null},\n"
      "{\"line\":7,\"outcome\":\"not_loaded\",\"name\":null,\"text\":\"BRAVO|65536|1\"" + none +
      "\"the upload count is over 65535\"},\n"
      "{\"line\":8,\"outcome\":\"not_found\",\"name\":\"" + kName31 + "\",\"text\":\"" + kName31 + "|1|2\"" + none +
      "\"not in USER.CTL: longer than 30 characters\"},\n"
      "{\"line\":9,\"outcome\":\"not_loaded\",\"name\":null,\"text\":\"BRAVO\"" + none +
      "\"no bar after the name\"},\n"
      "{\"line\":10,\"outcome\":\"set\",\"name\":\"BRAVO\",\"text\":\"BRAVO|7|8" + std::string(90, ' ') +
      "\",\"record\":2,\"upload_k_before\":10,\"download_k_before\":999,\"upload_k\":7,\"download_k\":8,"
      "\"set_again_by\":null,\"why\":null},\n"
      "{\"line\":11,\"outcome\":\"not_loaded\",\"name\":null,\"text\":\"BRAVO|1|" + std::string(91, '9') + "\"" +
      none + "\"longer than 4096 bytes\"},\n"
      "{\"line\":12,\"outcome\":\"not_loaded\",\"name\":null,\"text\":\"|1|2\"" + none +
      "\"no name before the first bar\"},\n"
      "{\"line\":13,\"outcome\":\"not_found\",\"name\":\"BRAVO \",\"text\":\"BRAVO |5|5\"" + none +
      "\"not in USER.CTL: the name ends in white space\"}\n"
      "],\n"
      "\"totals\":{\"lines\":12,\"set\":3,\"not_found\":4,\"not_loaded\":5,\"first_not_loaded\":2}}\n",
      r.out);
  // One comparison at the end covers both the text run and the JSON run.
  EXPECT_TRUE(before == Snapshot(d.path()));
}

TEST(AdminRatioDryRun, AFileOrPairThatCannotBeReadIsStatusOne) {
  ScratchDir d;
  MakeBoard(d.path(), "ALPHA|1|2\n");
  RunResult r = Admin({"report", d.path(), "--ratio-file", d.File("NOSUCH.BBS")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: cannot read " + d.File("NOSUCH.BBS") + ": No such file or directory\n", r.err);
  // The board's own directory is given as the ratio file, a path that exists but holds no lines to
  // read.
  r = Admin({"report", d.path(), "--ratio-file", d.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: cannot read " + d.path() + ": it is a directory\n", r.err);
  ScratchDir empty;
  r = Admin({"report", empty.path(), "--ratio-file", d.File("RATIO.BBS")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  // The message is compared up to the colon alone; the reason after it is left open.
  EXPECT_EQ(0u, r.err.rfind("talmerk-admin: cannot open " + empty.File("USER.CTL") + " and USER.IDX: ", 0)) << r.err;
}

// What the JSON of a dry run says, read back line by line.
struct Said {
  struct Line {
    std::string outcome, name;
    // 0 stands for null. It can't be taken for a user, as the first record is number 1, and the
    // test uses the number for lines with the outcome "set" alone.
    uint32_t record = 0;
    uint16_t up = 0, dn = 0;
  };
  std::vector<Line> lines;
  unsigned not_loaded = 0, first_not_loaded = 0;
};

// Gives the text between the first key and the next `end`, or an empty string when the key is
// missing, as for a name that is null. Without an `end` it gives the rest of the text. Escapes are
// not undone, so a value with a quote in it would be cut short.
std::string After(const std::string& text, const std::string& key, char end) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return text.substr(from, text.find(end, from) - from);
}

// The number after the key; 0 for null.
unsigned Number(const std::string& text, const std::string& key) {
  const std::string n = After(text, key, ',');
  // The last number of the totals has no comma after it, so n is then "2}}"; stoul stops at the
  // first brace and gives 2.
  return n.empty() || n[0] < '0' || n[0] > '9' ? 0 : static_cast<unsigned>(std::stoul(n));
}

Said ReadJson(const std::string& json) {
  Said said;
  std::stringstream in(json);
  std::string line;
  while (std::getline(in, line)) {
    // This is no general JSON reader: it counts on the report putting each line's object, and the
    // totals, on a row of their own.
    if (line.rfind("{\"line\":", 0) == 0) {
      Said::Line l;
      l.outcome = After(line, "\"outcome\":\"", '"');
      l.name = After(line, "\"name\":\"", '"');
      l.record = Number(line, "\"record\":");
      // The quote that opens the key matters: it keeps "upload_k" from matching inside
      // "upload_k_before", and "not_loaded" below from matching inside "first_not_loaded".
      l.up = static_cast<uint16_t>(Number(line, "\"upload_k\":"));
      l.dn = static_cast<uint16_t>(Number(line, "\"download_k\":"));
      said.lines.push_back(l);
    }
    if (line.rfind("\"totals\":", 0) == 0) {
      said.not_loaded = Number(line, "\"not_loaded\":");
      said.first_not_loaded = Number(line, "\"first_not_loaded\":");
    }
  }
  return said;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  char text[40];
  // The month is padded with a space and the day with a zero. tm_year counts from 1900 and is
  // printed whole, so 7 March 2025 is " 3-07-125", with three digits for the year.
  std::snprintf(text, sizeof text, "%2d-%02d-%2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year);
  return text;
}

struct FileCase {
  const char* name;
  std::string ratio;
};

class AdminRatioDryRunAgainstS : public testing::TestWithParam<FileCase> {};

// The dry run comes first and must leave the board untouched, or the real run would start from
// other counts. The output, log and records expected of /S are then built from the dry run's JSON,
// so a mistake in either program shows as a difference between them.
TEST_P(AdminRatioDryRunAgainstS, NamesWhatTheBatchLoadThenDoes) {
  ScratchDir d;
  MakeBoard(d.path(), GetParam().ratio);
  const auto before = Snapshot(d.path());
  const RunResult dry = DryRun(d.path(), true);
  ASSERT_EQ(0, dry.status) << dry.err;
  EXPECT_TRUE(before == Snapshot(d.path()));
  const Said said = ReadJson(dry.out);

  // What /S must then do, from what the dry run said alone.
  const std::string today = Today();
  std::string out = "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n";
  std::string log = "\n********** Start of TALMERK /S Processing ****";
  std::string ctl = ReadFile(d.File("USER.CTL"));
  for (const Said::Line& l : said.lines) {
    if (l.outcome == "not_found") {
      std::string name = l.name;
      // Short names are filled up to 26 characters and longer ones stay whole: NOBODY gets 20
      // spaces, and the name of 31 characters is not cut.
      if (name.size() < 26) name.resize(26, ' ');
      log += "\n" + today + "   " + name + " Not Found in USER.CTL";
    }
    if (l.outcome == "set") {
      USER_RECORD rec;
      // The record is read from the copy being changed and not from the file, so the lines build
      // on one another and the last line for a user wins. Record n is at n * USER_RECORD_SIZE with
      // nothing taken off, as a place of that size comes before record 1.
      UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + l.record * USER_RECORD_SIZE, &rec);
      rec.USER_UPLOAD_K = l.up;
      rec.USER_DNLOAD_K = l.dn;
      uint8_t bytes[USER_RECORD_SIZE];
      // Unpacking, setting two fields and packing again means that any other field /S changed
      // would show in the comparison of USER.CTL.
      PackUserRecord(rec, bytes);
      ctl.replace(l.record * USER_RECORD_SIZE, USER_RECORD_SIZE, reinterpret_cast<const char*>(bytes),
                  USER_RECORD_SIZE);
    }
  }
  // With no bad line, neither the output nor the log may have this message. On the screen it ends
  // in a full stop and a bell, which the log does not get.
  if (said.not_loaded != 0) {
    const std::string told = std::to_string(said.not_loaded) + " lines of RATIO.BBS not loaded, the first is line " +
                             std::to_string(said.first_not_loaded);
    out += "  TALMERK: " + told + ".\a\n";
    log += "\n" + told;
  }
  out += "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n";
  log += "\n********** End of TALMERK /S Processing ****";

  RunOptions opts;
  opts.args = {"/s"};
  opts.env["ZQPATH"] = d.path();
  opts.cwd = d.path();
  const RunResult s = testing_support::Run(TALMERK_BIN, opts);
  EXPECT_EQ(0, s.status);
  EXPECT_EQ(out, s.out);
  EXPECT_TRUE(ctl == ReadFile(d.File("USER.CTL")));
  // The log has the date in it, so a run over midnight can't be compared. Status, output and
  // USER.CTL hold no date and have been checked by then.
  if (Today() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(log, ReadFile(d.File("TALMERK.LOG")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, AdminRatioDryRunAgainstS,
    testing::Values(FileCase{"every_kind", kEveryKind},
                    FileCase{"counts_of_a_user_twice", "BRAVO|1|2\nALPHA|3|4\nbravo|5|6\nBRAVO|7|8\n"},
                    FileCase{"bad_lines_among_blank_ones", "\n\nA|x|1\nALPHA|7|8\nALPHA|1\n \t\nB\n\nALPHA|-2|2\n"},
                    FileCase{"numbers_at_the_edges", "ALPHA|65535|0\nBRAVO|0000000|00065535\nALPHA|065536|1\n"},
                    FileCase{"long_lines",
                             "BRAVO|5|6" + std::string(94, ' ') + "ALPHA|1|1\nALPHA|" + std::string(97, '0') +
                                 "7|1\n" + std::string(120, ' ') + "\n"},
                    FileCase{"blank_lines_and_ctrl_z_only", "\r\n \r\n\x1a" "ALPHA|1|1\n"},
                    FileCase{"empty", ""}),
    [](const testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace admin_test
