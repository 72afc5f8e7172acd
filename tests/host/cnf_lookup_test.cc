/*
 * Checks SCAN_CNF_FOR, which looks up a key in the ZQ.CNF found under RUN.ZQPATH and returns the
 * rest of the first line that begins with it. A test writes its own file into a scratch directory
 * and points RUN.ZQPATH there before the call. The lookup also leaves the file's path in
 * HOST.ZQCNF and the matched line in HOST.LINE.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/host_files.h"
#include "state/host_state.h"
#include "state/run_state.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

struct CnfCase {
  const char* name;
  std::string file;
  const char* key;
  const char* value;
};

// Ninety-nine characters fill one read of the line buffer, so the HF after them starts the next
// piece and matches as if it began a line.
const std::string kLong(99, 'Z');

// The key is a bare prefix, and one character after it is dropped whatever it is: HF on "HFX 3"
// drops the X and gives " 3".
const CnfCase kCases[] = {
    {"Simple", "HF 14\n", "HF", "14"},
    {"AmongOthers", "ZZ 1\nOF 3\nWF 7\n", "WF", "7"},
    {"FirstMatchWins", "LO C:\\A\nLO C:\\B\n", "LO", "C:\\A"},
    {"CaseCounts", "hf 3\nHF 4\n", "HF", "4"},
    {"LongerKeyMatches", "HFX 3\n", "HF", " 3"},
    {"AnySeparator", "LR=D:\\DATA\n", "LR", "D:\\DATA"},
    {"KeyAloneIsEmpty", "HF\nHF 9\n", "HF", ""},
    {"KeyAndSeparatorIsEmpty", "HF \n", "HF", ""},
    {"LastLineWithoutLineEnd", "OF 1\nHF 12", "HF", "12"},
    {"TrailingBlanksKept", "LO C:\\LOG  \n", "LO", "C:\\LOG  "},
    {"Missing", "OF 1\n", "HF", ""},
    {"EmptyFile", "", "HF", ""},
    {"DosLineEnds", "OF 1\r\nHF 5\r\n", "HF", "5"},
    {"CtrlZEndsTheFile", "OF 1\r\n\x1aHF 9\r\n", "HF", ""},
    {"LongLineComesInPieces", kLong + "HF 5\n", "HF", "5"},
    {"LongValueIsCutByTheLineBuffer", "LR " + std::string(120, 'x') + "\n", "LR", nullptr},
};

class CnfLookupTest : public ::testing::TestWithParam<CnfCase> {};

TEST_P(CnfLookupTest, FindsTheValue) {
  const CnfCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("ZQ.CNF"), c.file);
  RUN.ZQPATH = dir.path() + "/";
  // A null value marks the cut row: of 99 characters read, LR and its separator take 3, which
  // leaves 96.
  const std::string want = c.value != nullptr ? c.value : std::string(96, 'x');
  EXPECT_EQ(SCAN_CNF_FOR(c.key), want);
  EXPECT_EQ(HOST.ZQCNF, dir.path() + "/ZQ.CNF");
}

INSTANTIATE_TEST_SUITE_P(Table, CnfLookupTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CnfCase>& i) { return std::string(i.param.name); });

TEST(CnfLookup, LeavesTheMatchedLineWithoutLineEnd) {
  ScratchDir dir;
  WriteFile(dir.File("zq.cnf"), "OF 3\r\nLO C:\\LOGS\r\nWF 1\r\n");
  RUN.ZQPATH = dir.path() + "/";
  EXPECT_EQ(SCAN_CNF_FOR("LO"), "C:\\LOGS");
  EXPECT_EQ(HOST.LINE, "LO C:\\LOGS");
}

TEST(CnfLookup, MissingFileEndsTheRunWithStatusOne) {
  ScratchDir dir;
  RUN.ZQPATH = dir.path() + "/";
  EXPECT_EXIT(SCAN_CNF_FOR("HF"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
