// End to end: which RATIO.BBS lines the batch load takes. A line that does
// not read as "name|up|down" (numbers of digits only, at most 65535) must
// change no record, not even with the values of the line before it; the
// load tells how many such lines there were and the first one's number,
// once on the screen and once in the log, and still ends with 0. Blank
// lines and a final Ctrl-Z are passed over silently. Each case compares
// the whole standard output, the exit status, TALMERK.LOG and every byte
// of USER.CTL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/user_board.h"

namespace user_e2e {
namespace {

constexpr int kUnchanged = -1;

struct LineCase {
  const char* name;
  std::string ratio;   // RATIO.BBS after the line "MARY JONES|10|20"
  int a_up, a_dn;      // A's counts afterwards (he has 1 and 2 before)
  unsigned not_loaded, first;
  const char* logged;  // the not-found entry's name, or ""
};

const LineCase kCases[] = {
    // Lines that load.
    {"Plain", "A|10|20\n", 10, 20, 0, 0, ""},
    {"ZerosAndBlanks", "A| 007 | 20 \n", 7, 20, 0, 0, ""},
    {"MoreFields", "A|10|20|x\n", 10, 20, 0, 0, ""},
    {"TextAfterTheSecondNumber", "A|10|12x\n", 10, 12, 0, 0, ""},
    {"Largest", "A|65535|0\r\n", 65535, 0, 0, 0, ""},
    {"NoLineEndAtTheEnd", "A|5|6", 5, 6, 0, 0, ""},
    // Lines that do not: A keeps his counts and MARY's never reach him.
    {"UploadNotANumber", "A|abc|1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"BothNotNumbers", "A|abc|12x\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"Minus", "A|-1|1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"Plus", "A|+5|1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"OneOverTheField", "A|65536|1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"DownloadOverTheField", "A|1|70000\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"EightDigits", "A|99999999|1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"DownloadMissing", "A|1|\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"UploadEmpty", "A||1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"OneBar", "A|1\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"NoBars", "A\n", kUnchanged, kUnchanged, 1, 2, ""},
    {"NoName", "|10|20\n", kUnchanged, kUnchanged, 1, 2, ""},
    // Counting: every line read has a number, blank ones too; only the
    // lines not loaded are counted.
    {"BlankLinesAndCtrlZSilent", "\n \t\r\n\nA|5|6\r\n\n\x1a", 5, 6, 0, 0, ""},
    {"BlankLinesNumbered", "\n\nA|x|1\nA|7|8\n", 7, 8, 1, 4, ""},
    {"SeveralCountedOnce", "A|1\nA|9|9\nB\n\nA|-2|2\n", 9, 9, 3, 2, ""},
    {"CtrlZEndsTheFile", "A|5|6\n\x1a" "A|x|1\n", 5, 6, 0, 0, ""},
    // A name longer than the field is looked up and not found, as always.
    {"NameOverThirty", "ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDE|1|1\n", kUnchanged, kUnchanged, 0, 0,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDE"},
    // A line past the 99-character buffer is decided by its first piece:
    // what follows its numbers is ignored, never loaded as a line.
    {"LongLineTailIgnored", "A|5|6" + std::string(94, ' ') + "MARY JONES|1|1\n", 5, 6, 0, 0, ""},
    {"LongLineCutBeforeItsNumbers", "A|" + std::string(97, '0') + "7|1\n", kUnchanged, kUnchanged, 1, 2, ""},
};

class RatioLinesTest : public testing::TestWithParam<LineCase> {};

TEST_P(RatioLinesTest, OnlyWholeLinesLoad) {
  const LineCase& c = GetParam();
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.AddUsers({{"MARY JONES", 'R', 3, 4}, {"A", 'R', 1, 2}});
  board.Write("RATIO.BBS", "MARY JONES|10|20\n" + c.ratio);
  std::string ctl = board.Read("USER.CTL");
  const std::string idx = board.Read("USER.IDX");
  const std::string today = TodayText();

  const testing_support::RunResult r = board.Run({"/s"});
  std::string out = "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n";
  std::string log = "\n********** Start of TALMERK /S Processing ****";
  if (*c.logged) {
    log += "\n" + today + "   " + c.logged + " Not Found in USER.CTL";
  }
  if (c.not_loaded != 0) {
    const std::string told = std::to_string(c.not_loaded) + " lines of RATIO.BBS not loaded, the first is line " +
                             std::to_string(c.first);
    out += "  TALMERK: " + told + ".\a\n";
    log += "\n" + told;
  }
  out += "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n";
  log += "\n********** End of TALMERK /S Processing ****";
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, 0);
  PatchU16(&ctl, board.RecordOf("MARY JONES"), kUploadKAt, 10);
  PatchU16(&ctl, board.RecordOf("MARY JONES"), kDownloadKAt, 20);
  if (c.a_up != kUnchanged) {
    PatchU16(&ctl, board.RecordOf("A"), kUploadKAt, static_cast<uint16_t>(c.a_up));
    PatchU16(&ctl, board.RecordOf("A"), kDownloadKAt, static_cast<uint16_t>(c.a_dn));
  }
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
  EXPECT_EQ(board.Read("USER.IDX"), idx);
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(board.Read("TALMERK.LOG"), log);
}

INSTANTIATE_TEST_SUITE_P(Table, RatioLinesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace user_e2e
