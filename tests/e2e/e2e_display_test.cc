// End to end: the statistics screen of a logon run, in both layouts, for
// each kind of ratio and note. The whole standard output is compared; the
// run advances CALLS.BBS and changes nothing else.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/user_board.h"

namespace user_e2e {
namespace {

// In these three settings a number of 8 or more is bold with 8 taken off: 14 becomes colour 36 and
// 10 becomes 32, while 7 resets the bold and gives 37. They must match the ZQ.CNF that
// WholeScreenAndFiles writes.
const std::string kH = "\x1b[1m\x1b[36m";  // HF 14
const std::string kO = "\x1b[1m\x1b[32m";  // OF 10
const std::string kW = "\x1b[0m\x1b[37m";  // WF 7
const std::string kPrompt = "\n\nPress any key to continue. Y)our info at MAIN MENU has more details.\n";

// FIXED_LIMIT and LIMIT differ by one leading space, and in the plain layout alone.
enum Note { EXEMPT, FIXED_LIMIT, LIMIT, LIMIT_AND_WARNING };

struct DisplayCase {
  const char* name;
  const char* trigger;  // the /R option
  char level;
  uint16_t up_k, down_k;
  const char* ratio;    // as shown
  Note note;
  // The first number of /R times 1000: 0.5 shows as 500 and 0.9 as 900.
  const char* limit;    // as shown in the note
  const char* trigger_ratio;
};

// A warning needs both marks reached: 300 down over 100 up is a ratio of 3, past 2, but 300 is
// below 500k, so MoreDownThanUp gets the limit line alone. The expected ratios are written out
// rather than computed, rounding included: 160 up over 100 down is 1.6 and shows as 1:2.
const DisplayCase kCases[] = {
    {"NoTraffic", "/rR0.5,2", 'R', 0, 0, "0:0", FIXED_LIMIT, "500", "2.0"},
    {"DownloadsOnly", "/rR0.5,2", 'R', 0, 700, "700:0", LIMIT_AND_WARNING, "500", "2.0"},
    {"MoreDownThanUp", "/rR0.5,2", 'R', 100, 300, "3:1", LIMIT, "500", "2.0"},
    {"UploadsOnly", "/rR0.5,2", 'R', 200, 0, "0:200", LIMIT, "500", "2.0"},
    {"MoreUpThanDown", "/rR0.5,2", 'R', 160, 100, "1:2", LIMIT, "500", "2.0"},
    {"Exempt", "/rR0.5,2", 'X', 1, 900, "900:1", EXEMPT, "", ""},
    {"WarningAtEquality", "/rR0.9,3", 'R', 300, 900, "3:1", LIMIT_AND_WARNING, "900", "3.0"},
    {"WorkedExample", "/rR0.5,2", 'R', 300, 900, "3:1", LIMIT_AND_WARNING, "500", "2.0"},
};

std::string Right(const std::string& text, size_t width) {
  // Text as wide as the column or wider comes back whole; the check also keeps the unsigned width
  // - size from wrapping.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The file counts 45 and 12 and the call number 812 are constants here, so they must agree with
// the record and the counter that WholeScreenAndFiles sets up.
std::string PlainScreen(const DisplayCase& c) {
  std::string s = "Welcome JOHN. Here are some pertinent details:\n\n"
                  "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n"
                  "     Level     Number        45 Files       12 Files   Ratio\n";
  s += Right(std::string(1, c.level), 8) + "          812     " + Right(std::to_string(c.down_k), 5) + " Kb       " +
       Right(std::to_string(c.up_k), 5) + " Kb      " + c.ratio + "\n";
  const std::string limit = std::string(c.limit) + "k and when your ratio exceeds " + c.trigger_ratio + ":1";
  switch (c.note) {
    case EXEMPT: s += "\nYou are exempt from RATIO monitoring."; break;
    case FIXED_LIMIT: s += "\n Download authority is lost after " + limit; break;
    case LIMIT: s += "\nDownload authority is lost after " + limit; break;
    case LIMIT_AND_WARNING:
      s += "\nDownload authority is lost after " + limit +
           "\nYour ratio is excessive, please redress the imbalance this session";
      break;
  }
  return s + kPrompt;
}

// The wording and column widths are the plain screen's, with colour changes between: figures in
// OF, units in HF, the rest mostly in WF.
std::string ColourScreen(const DisplayCase& c) {
  const std::string &h = kH, &o = kO, &w = kW;
  std::string s = w + "Welcome " + h + "JOHN. " + w + "Here are some pertinent details:\n\n" +
                  "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n" + "     Level     Number     " + w +
                  o + "   45 " + h + "Files    " + w + o + "   12 " + h + "Files" + w + "   Ratio\n";
  // The gap after the level is split around a colour change: 3 spaces, then 7 before 812, add up
  // to the plain layout's 10.
  s += w + o + Right(std::string(1, c.level), 8) + "   " + w + o + "       812     " + w + o +
       Right(std::to_string(c.down_k), 5) + " " + h + "Kb" + w + "       " + o + Right(std::to_string(c.up_k), 5) +
       " " + h + "Kb      " + w + o + c.ratio + "\n";
  const std::string limit = "Download authority is lost after " + o + c.limit + "k" + w +
                            " and when your ratio exceeds " + o + c.trigger_ratio + ":1" + w;
  switch (c.note) {
    case EXEMPT: s += "\n" + w + "You are " + h + "exempt" + w + " from RATIO monitoring."; break;
    case FIXED_LIMIT:
    case LIMIT: s += "\n" + w + limit; break;
    // The warning ends in HF, not WF, so the prompt after it appears in that colour.
    case LIMIT_AND_WARNING:
      s += "\n" + w + limit + "\n" + o + "Your ratio is excessive, please redress the imbalance this session" + h;
      break;
  }
  return s + kPrompt;
}

struct Layout {
  const char* name;
  const char* terminal;  // sixth word of ZQUSER.BBS
  std::string (*screen)(const DisplayCase&);
};
const Layout kLayouts[] = {{"Plain", "NONE", PlainScreen}, {"Colour", "ANSI", ColourScreen}};

class DisplayTest : public testing::TestWithParam<std::tuple<DisplayCase, Layout>> {};

TEST_P(DisplayTest, WholeScreenAndFiles) {
  const DisplayCase& c = std::get<0>(GetParam());
  const Layout& layout = std::get<1>(GetParam());
  Board board;
  // The colours are set for both layouts, so the plain run shows that the terminal word alone
  // turns them on.
  board.Write("ZQ.CNF", "HF 14\nOF 10\nWF 7\n");
  board.WriteCaller(std::string(1, c.level) + " JOHN SMITH x 2400 " + layout.terminal + "\n");
  // The line end must not upset the count: it is read as 811 and written back as a bare 812, which
  // is checked below.
  board.Write("CALLS.BBS", "811\r\n");
  // John is the second user added, so a run that took the first one's record would show Alice's
  // figures.
  board.AddUsers({{"ALICE JONES", 'R', 5, 6}, {"JOHN SMITH", c.level, c.up_k, c.down_k, 12, 45, 9}});
  const std::string ctl = board.Read("USER.CTL");
  const std::string idx = board.Read("USER.IDX");

  const testing_support::RunResult r = board.Run({c.trigger, "/d"});
  EXPECT_EQ(r.out, layout.screen(c));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(board.Read("CALLS.BBS"), "812");
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
  EXPECT_EQ(board.Read("USER.IDX"), idx);
  EXPECT_FALSE(testing_support::FileExists(board.dir() + "/TALMERK.LOG"));
}

// Eight cases in two layouts make sixteen tests; joining both names keeps each test name unique,
// which GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, DisplayTest, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kLayouts)),
                         [](const testing::TestParamInfo<std::tuple<DisplayCase, Layout>>& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The example screen exactly as a caller sees it, independent of the
// builders above.
TEST(DisplayExample, JohnAtLevelR) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.Write("CALLS.BBS", "811");
  board.AddUsers({{"JOHN SMITH", 'R', 300, 900, 12, 45}});
  const testing_support::RunResult r = board.Run({"/rR0.5,2", "/d"});
  EXPECT_EQ(r.out,
            "Welcome JOHN. Here are some pertinent details:\n"
            "\n"
            "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n"
            "     Level     Number        45 Files       12 Files   Ratio\n"
            "       R          812       900 Kb         300 Kb      3:1\n"
            "\n"
            "Download authority is lost after 500k and when your ratio exceeds 2.0:1\n"
            "Your ratio is excessive, please redress the imbalance this session\n"
            "\n"
            "Press any key to continue. Y)our info at MAIN MENU has more details.\n");
  EXPECT_EQ(r.status, 0);
}

TEST(DisplayExample, CallerNotFoundSeesNothing) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JANE DOE x 2400 NONE\n");
  board.Write("CALLS.BBS", "811");
  board.AddUsers({{"JOHN SMITH", 'R', 300, 900}});
  const std::string ctl = board.Read("USER.CTL");
  const testing_support::RunResult r = board.Run({"/rR0.5,2", "/d"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The call is counted although no record matches the caller: the counter moves from 811 to 812
  // with no screen and a status of 0.
  EXPECT_EQ(board.Read("CALLS.BBS"), "812");
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
}

}  // namespace
}  // namespace user_e2e
