// Malformed host files through the real talmerk binary: binary junk, lines
// of thousands of characters, missing fields, words over their field
// sizes, CR-only line ends and NUL bytes in each of ZQ.CNF, ZQUSER.BBS,
// CALLS.BBS and RATIO.BBS, and an index of odd length or with slots
// pointing past the data file. Each run must end by exit (never a signal)
// with its whole standard output as given, and leave the user pair byte
// for byte as it was unless the mode is meant to change a record.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "store/records.h"
#include "store/zelb3.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const char kForce[] = "/rR1,10 /fRS";  // JOHN SMITH, R, 1500 K down and 100 up: downgraded
const char kDowngraded[] = "  TALMERK: Caller downgraded from R to S and LOGed. \n";
const char kBatch[] =
    "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
    "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n";

// The batch load of a RATIO.BBS with lines that it does not load.
std::string BatchNotLoaded(unsigned count, unsigned first) {
  return "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
         "  TALMERK: " + std::to_string(count) + " lines of RATIO.BBS not loaded, the first is line " +
         std::to_string(first) + ".\a\n"
         "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n";
}

// A damaged index is told as such; <LANPATH> stands for the board's
// directory as the program spells it.
const char kIndexDamaged[] = "  TALMERK: <LANPATH>\\USER.IDX is damaged: run talmerk-admin check \a\n";

std::string Junk() {
  std::string s;
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  }
  return s;
}

using reliability_support::Screen;

std::string TooLong(const char* key, const std::string& shown) {
  return std::string("  TALMERK: The ") + key + " value of ZQ.CNF is longer than 78 characters => " + shown +
         " \a\n";
}

enum Index { kIndexAsMade, kIndexOddLength, kIndexPastData };

struct Malformed {
  const char* name;
  const char* file;      // the host file replaced
  std::string content;
  std::string args;      // blank-separated
  int status;
  std::string out;
  bool pair_changes;     // the mode writes a record
  std::string calls;     // CALLS.BBS afterwards
  Index index = kIndexAsMade;
};

std::vector<Malformed> Cases() {
  const std::string junk = Junk();
  return {
      {"CnfJunk", "ZQ.CNF", junk, kForce, 1, kDowngraded, true, "811"},
      {"CnfLongLines", "ZQ.CNF", "HF " + std::string(5000, '1') + "\nLR " + std::string(3000, 'X') + "\n", kForce, 1,
       TooLong("LR", std::string(96, 'X')), false, "811"},
      {"CnfLrOverItsField", "ZQ.CNF", "LR C:\\" + std::string(200, 'D') + "\n", kForce, 1,
       TooLong("LR", "C:\\" + std::string(93, 'D')), false, "811"},
      {"CnfLoOverItsField", "ZQ.CNF", "LO C:\\" + std::string(200, 'D') + "\n", "/S", 1,
       TooLong("LO", "C:\\" + std::string(93, 'D')), false, "811"},
      {"CnfCrOnly", "ZQ.CNF", "HF 14\rLR \rLO \r", kForce, 1, kDowngraded, true, "811"},
      // NULs that only pad LR leave it empty; a NUL with more after it
      // makes LO no path, refused before anything is done.
      {"CnfNulInValues", "ZQ.CNF", std::string("LR \0\0\nLO \0x\n", 12), kForce, 1,
       "  TALMERK: The LO value of ZQ.CNF holds a NUL byte => ?x \a\n", false, "811"},
      {"CallerJunk", "ZQUSER.BBS", junk, kForce, 0, "", false, "811"},
      {"CallerWordsOverTheirFields", "ZQUSER.BBS",
       "RR " + std::string(40, 'J') + " " + std::string(40, 'S') + " " + std::string(100, 'x') + " 9600 ANSI\n",
       kForce, 0, "", false, "811"},
      {"CallerLevelOnly", "ZQUSER.BBS", "R\n", kForce, 0, "", false, "811"},
      {"CallerEmpty", "ZQUSER.BBS", "", kForce, 0, "", false, "811"},
      {"CallerCrOnly", "ZQUSER.BBS", "R\rJOHN\rSMITH\rx\r9600\rNONE\r", kForce, 1, kDowngraded, true, "811"},
      {"CallerNulInName", "ZQUSER.BBS", std::string("R JOHN\0X SMITH x 9600 ANSI\n", 27), kForce, 0, "", false,
       "811"},
      {"CallerNameOverThirty", "ZQUSER.BBS", "R JOHNJOHNJOHNJOHN SMITHSMITHSMITHSMITH x 9600 NONE\n", "/c5", 0, "",
       false, "811"},
      {"CallsJunk", "CALLS.BBS", junk, "/D", 0, Screen("1"), false, "1"},
      {"CallsThousandsOfDigits", "CALLS.BBS", std::string(5000, '9'), "/D", 0, Screen("0"), false, "0"},
      {"CallsAboveSixteenBits", "CALLS.BBS", "32767\n", "/D", 0, Screen("32768"), false, "32768"},
      {"CallsNul", "CALLS.BBS", std::string("\0" "12", 3), "/D", 0, Screen("1"), false, "1"},
      // The junk ends at its first Ctrl-Z, after two lines without bars.
      {"RatioJunk", "RATIO.BBS", junk, "/S", 0, BatchNotLoaded(2, 1), false, "811"},
      {"RatioLongLine", "RATIO.BBS", "JOHN SMITH|1|2" + std::string(3000, 'x') + "\nMARY JONES|3|4\n", "/S", 0,
       kBatch, true, "811"},
      {"RatioMissingFields", "RATIO.BBS", "JOHN SMITH\nMARY JONES|\n|5|6\n", "/S", 0, BatchNotLoaded(3, 1), false,
       "811"},
      {"RatioNameOverThirty", "RATIO.BBS", "JOHN SMITH" + std::string(40, ' ') + "|1|2\n", "/S", 0, kBatch, false,
       "811"},
      {"RatioCrOnly", "RATIO.BBS", "JOHN SMITH|1|2\rMARY JONES|3|4\r", "/S", 0, kBatch, true, "811"},
      {"RatioNulInName", "RATIO.BBS", std::string("JOHN\0SMITH|1|2\n", 15), "/S", 0, kBatch, false, "811"},
      {"RatioNumbersOverSixteenBits", "RATIO.BBS", "JOHN SMITH|99999999999999999999|-1\n", "/S", 0,
       BatchNotLoaded(1, 1), false, "811"},
      {"IndexOddLength", "ZQ.CNF", "LR \n", kForce, 1, kIndexDamaged, false, "811", kIndexOddLength},
      {"IndexSlotsPastTheData", "ZQ.CNF", "LR \n", kForce, 1, kIndexDamaged, false, "811", kIndexPastData},
  };
}

class ReliabilityMalformed : public testing::TestWithParam<Malformed> {};

using reliability_support::AddUser;

void MakeBoard(const ScratchDir& board, Index index) {
  struct ZELB* block = testing_support::OpenPair(board.path(), ZELB_CODE_CREATE);
  ASSERT_NE(block, nullptr);
  AddUser(block, "JOHN SMITH", 'R', 1500, 100);
  AddUser(block, "MARY JONES", 'P', 0, 0);
  testing_support::ClosePair(block);
  std::string idx = ReadFile(board.File("USER.IDX"));
  if (index == kIndexOddLength) idx.resize(idx.size() - 3);
  if (index == kIndexPastData) {
    for (size_t off = 6; off + 6 <= idx.size(); off += 6) {
      if (idx[off + 4] != 0 || idx[off + 5] != 0) idx[off + 4] = static_cast<char>(200);
    }
  }
  WriteFile(board.File("USER.IDX"), idx);
  WriteFile(board.File("ZQ.CNF"), "HF 14\nLR \nLO \n");
  WriteFile(board.File("ZQUSER.BBS"), "R JOHN SMITH x 9600 NONE\n");
  WriteFile(board.File("CALLS.BBS"), "811");
  WriteFile(board.File("RATIO.BBS"), "JOHN SMITH|1|2\n");
}

TEST_P(ReliabilityMalformed, EndsWithItsMessageAndLeavesThePair) {
  const Malformed& c = GetParam();
  ScratchDir board;
  MakeBoard(board, c.index);
  WriteFile(board.File(c.file), c.content);
  const std::string ctl = ReadFile(board.File("USER.CTL"));
  const std::string idx = ReadFile(board.File("USER.IDX"));

  RunOptions o;
  for (size_t at = 0; at < c.args.size();) {
    size_t blank = c.args.find(' ', at);
    if (blank == std::string::npos) blank = c.args.size();
    o.args.push_back(c.args.substr(at, blank - at));
    at = blank + 1;
  }
  o.env = {{"ZQPATH", board.path() + "/"}};
  o.cwd = board.path();
  const RunResult r = testing_support::Run(TALMERK_BIN, o);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.status, c.status);
  std::string out = c.out;
  const size_t lanpath = out.find("<LANPATH>");
  if (lanpath != std::string::npos) {
    std::string dos = board.path() + "/\\";
    for (char& ch : dos) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out.replace(lanpath, 9, dos);
  }
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(ReadFile(board.File("USER.IDX")), idx);
  EXPECT_EQ(ReadFile(board.File("USER.CTL")) != ctl, c.pair_changes);
  EXPECT_EQ(ReadFile(board.File("USER.CTL")).size(), ctl.size());
  EXPECT_EQ(ReadFile(board.File("CALLS.BBS")), c.calls);
}

INSTANTIATE_TEST_SUITE_P(HostFiles, ReliabilityMalformed, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

}  // namespace
