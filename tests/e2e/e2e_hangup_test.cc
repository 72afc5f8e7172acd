// End to end: the caller hangs up before the run ends, so standard output
// is a pipe whose reader has gone. The exit status is still the one the run
// decided (the batch file tests it), and the record, the log and the call
// counter are as after the same run with the caller still there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/user_board.h"

namespace user_e2e {
namespace {

struct HangUpCase {
  const char* name;
  std::vector<std::string> args;
  char level;  // in ZQUSER.BBS and the record
  uint16_t up_k, down_k;
  int status;
};

const std::vector<std::string> kRules = {"/rR1,10", "/fRS"};

const HangUpCase kCases[] = {
    {"Downgrade", kRules, 'R', 100, 1500, 1},
    {"Upgrade", kRules, 'S', 100, 990, 2},
    {"Display", {"/rR1,10", "/d"}, 'R', 100, 1500, 0},
    {"BatchLoad", {"/s"}, 'R', 100, 1500, 0},
};

void Furnish(Board* board, const HangUpCase& c) {
  board->Write("ZQ.CNF", "HF 14\n");
  board->WriteCaller(std::string(1, c.level) + " JOHN SMITH x 2400 NONE\n");
  board->Write("CALLS.BBS", "811");
  board->Write("RATIO.BBS", "JOHN SMITH|5|6\nNOBODY HERE|1|2\n");
  board->AddUsers({{"ALICE JONES", 'R', 5, 6}, {"JOHN SMITH", c.level, c.up_k, c.down_k}});
}

class HangUpTest : public testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpTest, StatusAndFilesAsIfTheCallerWereThere) {
  const HangUpCase& c = GetParam();
  const std::string today = TodayText();
  Board there, gone;
  Furnish(&there, c);
  Furnish(&gone, c);

  const testing_support::RunResult heard = there.Run(c.args);
  testing_support::RunOptions hung_up;
  hung_up.stdout_reader_gone = true;
  const testing_support::RunResult unheard = gone.Run(c.args, hung_up);
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";

  EXPECT_EQ(heard.status, c.status);
  EXPECT_FALSE(heard.out.empty());
  EXPECT_FALSE(unheard.signalled);
  EXPECT_EQ(unheard.status, c.status);
  EXPECT_EQ(unheard.err, heard.err);
  for (const char* file : {"USER.CTL", "USER.IDX", "TALMERK.LOG", "CALLS.BBS"}) {
    EXPECT_EQ(gone.Read(file), there.Read(file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HangUpTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace user_e2e
