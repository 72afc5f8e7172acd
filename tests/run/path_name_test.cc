/*
 * Checks two string helpers that change their argument in place. PROCESS_PATHNAME brings a
 * directory path to upper case with a closing backslash, and DELETE cuts a run of characters out
 * of a string. Both have a table of inputs and results, and the tests copy the input into a
 * std::string before the call because the table holds constants.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/path_name.h"

namespace {

struct PathCase {
  const char* name;
  const char* in;
  const char* out;
};

// At most one leading character goes, and only if it is neither a letter nor a slash of either
// kind: "..\ZQ" keeps its second dot. The backslash is added after that, so "=" becomes a lone
// backslash while an empty path stays empty.
const PathCase kPathCases[] = {
    {"LowerCaseGetsUpperAndBackslash", "c:\\zq", "C:\\ZQ\\"},
    {"NormalFormStays", "C:\\ZQ\\", "C:\\ZQ\\"},
    {"LeadingBlankDropped", " C:\\ZQ", "C:\\ZQ\\"},
    {"LeadingEqualsDropped", "=C:\\ZQ", "C:\\ZQ\\"},
    {"FirstDotDropped", "..\\ZQ", ".\\ZQ\\"},
    {"LeadingSlashKept", "/srv/bbs", "/SRV/BBS\\"},
    {"LeadingBackslashKept", "\\bbs", "\\BBS\\"},
    {"LineEndRemoved", "c:\\zq\n", "C:\\ZQ\\"},
    {"LineEndAloneStaysEmpty", "\n", ""},
    {"EmptyStaysEmpty", "", ""},
    {"OnlyNonLetterIsDroppedWhole", "=", "\\"},
    {"DigitFirstDropped", "1ZQ", "ZQ\\"},
};

class PathNameTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathNameTest, Normalises) {
  std::string p = GetParam().in;
  PROCESS_PATHNAME(&p);
  EXPECT_EQ(p, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, PathNameTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

struct DeleteCase {
  const char* name;
  const char* in;
  // Counts from 1: start 3 with size 2 takes "cd" out of "abcdef".
  int start;
  int size;
  const char* out;
};

const DeleteCase kDeleteCases[] = {
    {"FirstOfSeveral", "=C:\\", 1, 1, "C:\\"},
    {"OnlyCharacter", "x", 1, 1, ""},
    {"Empty", "", 1, 1, ""},
    {"Middle", "abcdef", 3, 2, "abef"},
    {"RunsPastTheEnd", "abcdef", 5, 9, "abcd"},
    {"StartBeyondTheEnd", "abc", 7, 1, "abc"},
    {"ZeroSize", "abc", 2, 0, "abc"},
    {"BadArgumentsAreBounded", "abc", -3, -2, "abc"},
};

class DeleteTest : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteTest, Removes) {
  std::string s = GetParam().in;
  DELETE(&s, GetParam().start, GetParam().size);
  EXPECT_EQ(s, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteTest, ::testing::ValuesIn(kDeleteCases),
                         [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

}  // namespace
