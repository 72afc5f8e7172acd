/*
 * Feeds single lines of the form name|uploads|downloads to ParseRatioLine and checks everything it
 * hands back. The table covers three outcomes: a line loads, is blank, or does not load, and in
 * the last case a reason text says what is wrong. The outputs hold known old values before the
 * call, so a field written before the whole line has been accepted shows up. A separate test
 * covers a long name.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/ratio_line.h"

namespace {

// The name runs up to the first bar and keeps its own trailing blanks and tabs, but white space
// before a number is skipped. After the first number only white space may come before the bar, so
// "12K|" has no bar after the upload count; what follows the second number is ignored.
struct RatioCase {
  const char* name;
  const char* line;
  RatioLine kind;
  const char* rat_name;  // the fields afterwards
  // Both counts have 16 bits: 65535 is the largest that loads, and 65536 is refused rather than
  // wrapped to 0.
  uint16_t up;
  uint16_t dn;
  const char* why;  // what a line that does not load is told to have wrong
};

// Every case starts from the values of a line before: "OLD", 7, 9. A line
// that does not load must leave all three as they were.
const RatioCase kCases[] = {
    {"Normal", "JOHN SMITH|120|340\n", RATIO_LOADS, "JOHN SMITH", 120, 340, nullptr},
    {"BlanksAroundBars", "JOHN SMITH | 120 |  340\n", RATIO_LOADS, "JOHN SMITH ", 120, 340, nullptr},
    {"TabsAndManyBlanks", "JANE DOE\t|\t5   |   6", RATIO_LOADS, "JANE DOE\t", 5, 6, nullptr},
    {"LeadingZeros", "A| 007 | 20 ", RATIO_LOADS, "A", 7, 20, nullptr},
    {"ManyLeadingZeros", "A|0000000000000000000000000000000000000000000007|3\n", RATIO_LOADS, "A", 7, 3, nullptr},
    {"Largest", "A|65535|0\n", RATIO_LOADS, "A", 65535, 0, nullptr},
    {"MoreFieldsIgnored", "A|10|20|x\n", RATIO_LOADS, "A", 10, 20, nullptr},
    {"TextAfterSecondNumberIgnored", "A|10|12x\n", RATIO_LOADS, "A", 10, 12, nullptr},
    {"CarriageReturnAtEnd", "A|10|20\r", RATIO_LOADS, "A", 10, 20, nullptr},
    {"BlankName", " |1|2\n", RATIO_LOADS, " ", 1, 2, nullptr},
    {"NoBars", "NOBODY AT ALL\n", RATIO_NOT_LOADED, "OLD", 7, 9, "no bar after the name"},
    {"BarFirst", "| 1 | 2\n", RATIO_NOT_LOADED, "OLD", 7, 9, "no name before the first bar"},
    {"UploadMissing", "JOHN SMITH |\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the upload count is missing"},
    {"UploadNotANumber", "A|abc|1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the upload count is not a number"},
    {"UploadEmpty", "A||1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the upload count is missing"},
    {"DownloadMissing", "A|1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "no bar after the upload count"},
    {"SecondBarWithoutNumber", "A|1|\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the download count is missing"},
    {"DownloadNotANumber", "TOM GREEN|12|abc\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the download count is not a number"},
    {"MinusSign", "A|-1|1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the upload count is not a number"},
    {"PlusSign", "A|+5|1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the upload count is not a number"},
    {"MinusSignOnDownload", "A|1|-1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the download count is not a number"},
    {"OneOverSixteenBits", "A|65536|1\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the upload count is over 65535"},
    {"DownloadOverSixteenBits", "A|1|70000\n", RATIO_NOT_LOADED, "OLD", 7, 9, "the download count is over 65535"},
    {"VeryLongNumber", "A|123456789012345678901234567890|1\n", RATIO_NOT_LOADED, "OLD", 7, 9,
     "the upload count is over 65535"},
    {"TextAfterFirstNumber", "A|12K|34K\n", RATIO_NOT_LOADED, "OLD", 7, 9, "no bar after the upload count"},
    {"EmptyLine", "", RATIO_BLANK, "OLD", 7, 9, nullptr},
    {"LineEndOnly", "\n", RATIO_BLANK, "OLD", 7, 9, nullptr},
    {"WhiteSpaceOnly", " \t\r\n", RATIO_BLANK, "OLD", 7, 9, nullptr},
};

class RatioLineTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioLineTest, LoadsOnlyAWholeLine) {
  const RatioCase& c = GetParam();
  std::string_view name = "OLD";
  uint16_t up = 7, dn = 9;
  const char* why = nullptr;
  EXPECT_EQ(ParseRatioLine(c.line, &name, &up, &dn, &why), c.kind);
  // STREQ takes null as equal only to null, so a line that loads or is blank must leave the reason
  // pointer null.
  EXPECT_STREQ(c.why, why);
  EXPECT_EQ(name, c.rat_name);
  EXPECT_EQ(up, c.up);
  EXPECT_EQ(dn, c.dn);
}

INSTANTIATE_TEST_SUITE_P(Table, RatioLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RatioCase>& i) { return std::string(i.param.name); });

TEST(RatioLineLongName, NameIsKeptWhole) {
  const std::string longname(120, 'N');
  // The name comes back as a view that owns no characters, so the line is held in a variable that
  // outlives the comparison.
  const std::string line = longname + "|1|2";
  std::string_view name;
  uint16_t up = 0, dn = 0;
  EXPECT_EQ(ParseRatioLine(line, &name, &up, &dn), RATIO_LOADS);
  EXPECT_EQ(name, longname);
}

}  // namespace
