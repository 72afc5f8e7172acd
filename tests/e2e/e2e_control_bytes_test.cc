// End to end: control bytes in a caller's name (ZQUSER.BBS) or a RATIO.BBS
// name reach TALMERK.LOG and the screen as "?", one for one, so no escape
// sequence, backspace or CR drives the terminal the log or the screen is
// read on. TAB, line feed and bytes of 0x80 and above stay as they are.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/user_board.h"

namespace user_e2e {
namespace {

// ESC [2J clears a terminal, BS rubs out, DEL and 0x01 are no text.
const std::string kFirst = "JO\x1b[2JHN";
const std::string kLast = "SM\bITH\x7f";

std::string Right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string Left(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

TEST(ControlBytes, CallerNameInTheForceLogLine) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R " + kFirst + " " + kLast + " x 2400 NONE\n");
  board.AddUsers({{kFirst + " " + kLast, 'R', 100, 1500}});
  const std::string today = TodayText();
  const testing_support::RunResult r = board.Run({"/rR1,10", "/fRS"});
  EXPECT_EQ(r.out, "  TALMERK: Caller downgraded from R to S and LOGed. \n");
  EXPECT_EQ(r.status, 1);
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(board.Read("TALMERK.LOG"),
            "\n" + today + "   " + Left("JO?[2JHN SM?ITH?", 26) + " R>S DN  DnK=1500   UpK=100    Ratio=15.0");
}

TEST(ControlBytes, CallerNameAndLevelOnTheScreen) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.Write("CALLS.BBS", "811");
  board.WriteCaller("\x01R " + kFirst + " " + kLast + " x 2400 NONE\n");
  board.AddUsers({{kFirst + " " + kLast, 'R', 100, 1500, 3, 4}});
  const testing_support::RunResult r = board.Run({"/d"});
  EXPECT_EQ(r.out,
            "Welcome JO?[2JHN. Here are some pertinent details:\n\n"
            "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n"
            "     Level     Number         4 Files        3 Files   Ratio\n" +
                Right("?R", 8) + "          812      1500 Kb         100 Kb      15:1\n"
                "\nYou are exempt from RATIO monitoring."
                "\n\nPress any key to continue. Y)our info at MAIN MENU has more details.\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ControlBytes, RatioNamesInTheNotFoundLines) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.AddUsers({{"JOHN SMITH", 'R', 100, 1500}});
  const std::string ctl = board.Read("USER.CTL");
  static const char kRatio[] =
      "NO\rBODY\x1b[2J\x7f|1|2\n"
      "TAB\tHERE|1|2\n"
      "\x80\xe9T\xc9|1|2\n"
      "NUL\0NAME|1|2\n"
      "\x01" "AT START|1|2\n";
  board.Write("RATIO.BBS", std::string(kRatio, sizeof kRatio - 1));
  const std::string today = TodayText();
  const testing_support::RunResult r = board.Run({"/s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(board.Read("USER.CTL"), ctl);
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  const std::string found = " Not Found in USER.CTL";
  EXPECT_EQ(board.Read("TALMERK.LOG"),
            "\n********** Start of TALMERK /S Processing ****"
            "\n" + today + "   " + Left("NO?BODY?[2J?", 26) + found +
            "\n" + today + "   " + Left("TAB\tHERE", 26) + found +
            "\n" + today + "   " + Left("\x80\xe9T\xc9", 26) + found +
            "\n" + today + "   " + Left("NUL?NAME", 26) + found +
            "\n" + today + "   " + Left("?AT START", 26) + found +
            "\n********** End of TALMERK /S Processing ****");
}

}  // namespace
}  // namespace user_e2e
