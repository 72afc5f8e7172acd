/*
 * Runs READ_ZQUSER on small caller files written to a scratch directory and checks the words it
 * leaves in HOST. The reader takes no argument: it looks under RUN.ZQPATH, so a test sets that,
 * with its closing slash, before the call. A table covers word splitting, line ends and missing
 * words; single tests cover the remaining fields and an absent file.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/host_files.h"
#include "state/host_state.h"
#include "state/run_state.h"
#include "tests/support/run_state.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

struct CallerCase {
  const char* name;
  std::string file;
  const char* level;
  std::string totname;
  const char* ansi;
  int16_t got_ansi;
};

const std::string kLongFirst(40, 'F');

// The second and third words form totname around one blank, and that blank stays when both are
// missing, as OnlyTheLevel shows. ANSI-G sets the flag like ANSI, while lower-case ansi does not.
const CallerCase kCases[] = {
    {"OneLine", "P JOHN SMITH x 2400 ANSI\n", "P", "JOHN SMITH", "ANSI", 1},
    {"SixLines", "P\nJOHN\nSMITH\nx\n2400\nANSI\n", "P", "JOHN SMITH", "ANSI", 1},
    {"TabsAndBlankRuns", "  P\t\tJOHN   SMITH\tx 2400\t ANSI-G", "P", "JOHN SMITH", "ANSI-G", 1},
    {"DosLineEndsAndCtrlZ", "P\r\nJOHN\r\nSMITH\r\nx\r\n2400\r\nANSI\r\n\x1aQ X Y", "P", "JOHN SMITH", "ANSI", 1},
    {"NoAnsi", "P JOHN SMITH x 2400 NONE\n", "P", "JOHN SMITH", "NONE", 0},
    {"LowerCaseAnsi", "P JOHN SMITH x 2400 ansi\n", "P", "JOHN SMITH", "ansi", 0},
    {"SixthWordMissing", "P JOHN SMITH x 2400\n", "P", "JOHN SMITH", "", 0},
    {"OnlyTheLevel", "P\n", "P", " ", "", 0},
    {"Empty", "", "", " ", "", 0},
    {"LongWordsKeptWhole", "RX " + kLongFirst + " SMITH x 2400 ANSI", "RX", kLongFirst + " SMITH", "ANSI", 1},
};

class CallerFileTest : public ::testing::TestWithParam<CallerCase> {};

TEST_P(CallerFileTest, ReadsTheSixWords) {
  const CallerCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("ZQUSER.BBS"), c.file);
  testing_support::ResetRunState();
  RUN.ZQPATH = dir.path() + "/";
  // A leftover value gives the Empty row its point: LEVEL must be cleared even when the file holds
  // no words.
  HOST.LEVEL = "stale";
  READ_ZQUSER();
  EXPECT_EQ(HOST.LEVEL, c.level);
  EXPECT_EQ(HOST.TOTNAME, c.totname);
  EXPECT_EQ(HOST.ANSI, c.ansi);
  EXPECT_EQ(HOST.GOT_ANSI, c.got_ansi);
  EXPECT_EQ(HOST.ZQUSER, dir.path() + "/ZQUSER.BBS");
}

INSTANTIATE_TEST_SUITE_P(Table, CallerFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CallerCase>& i) { return std::string(i.param.name); });

TEST(CallerFile, KeepsEveryWord) {
  ScratchDir dir;
  // The lower-case name shows that the file is also found when its case differs from ZQUSER.BBS.
  WriteFile(dir.File("zquser.bbs"), "P JOHN SMITH ABC 2400 ANSI");
  testing_support::ResetRunState();
  RUN.ZQPATH = dir.path() + "/";
  READ_ZQUSER();
  EXPECT_EQ(HOST.FNAME, "JOHN");
  EXPECT_EQ(HOST.LNAME, "SMITH");
  EXPECT_EQ(HOST.AUTHORITIES, "ABC");
  EXPECT_EQ(HOST.DTE, "2400");
}

TEST(CallerFile, MissingFileEndsTheRunWithStatusOne) {
  ScratchDir dir;
  RUN.ZQPATH = dir.path() + "/";
  // The call runs in a child process because the reader exits instead of returning.
  EXPECT_EXIT(READ_ZQUSER(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
