#include <gtest/gtest.h>

#include <string>

#include "run/ratio_line.h"

namespace {

struct RatioCase {
  const char* name;
  const char* line;
  RatioLine kind;
  const char* rat_name;  // the fields afterwards
  uint16_t up;
  uint16_t dn;
};

// Every case starts from the values of a line before: "OLD", 7, 9. A line
// that does not load must leave all three as they were.
const RatioCase kCases[] = {
    {"Normal", "JOHN SMITH|120|340\n", RATIO_LOADS, "JOHN SMITH", 120, 340},
    {"BlanksAroundBars", "JOHN SMITH | 120 |  340\n", RATIO_LOADS, "JOHN SMITH ", 120, 340},
    {"TabsAndManyBlanks", "JANE DOE\t|\t5   |   6", RATIO_LOADS, "JANE DOE\t", 5, 6},
    {"LeadingZeros", "A| 007 | 20 ", RATIO_LOADS, "A", 7, 20},
    {"ManyLeadingZeros", "A|0000000000000000000000000000000000000000000007|3\n", RATIO_LOADS, "A", 7, 3},
    {"Largest", "A|65535|0\n", RATIO_LOADS, "A", 65535, 0},
    {"MoreFieldsIgnored", "A|10|20|x\n", RATIO_LOADS, "A", 10, 20},
    {"TextAfterSecondNumberIgnored", "A|10|12x\n", RATIO_LOADS, "A", 10, 12},
    {"CarriageReturnAtEnd", "A|10|20\r", RATIO_LOADS, "A", 10, 20},
    {"BlankName", " |1|2\n", RATIO_LOADS, " ", 1, 2},
    {"NoBars", "NOBODY AT ALL\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"BarFirst", "| 1 | 2\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"UploadMissing", "JOHN SMITH |\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"UploadNotANumber", "A|abc|1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"UploadEmpty", "A||1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"DownloadMissing", "A|1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"SecondBarWithoutNumber", "A|1|\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"DownloadNotANumber", "TOM GREEN|12|abc\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"MinusSign", "A|-1|1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"PlusSign", "A|+5|1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"MinusSignOnDownload", "A|1|-1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"OneOverSixteenBits", "A|65536|1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"DownloadOverSixteenBits", "A|1|70000\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"VeryLongNumber", "A|123456789012345678901234567890|1\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"TextAfterFirstNumber", "A|12K|34K\n", RATIO_NOT_LOADED, "OLD", 7, 9},
    {"EmptyLine", "", RATIO_BLANK, "OLD", 7, 9},
    {"LineEndOnly", "\n", RATIO_BLANK, "OLD", 7, 9},
    {"WhiteSpaceOnly", " \t\r\n", RATIO_BLANK, "OLD", 7, 9},
};

class RatioLineTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioLineTest, LoadsOnlyAWholeLine) {
  const RatioCase& c = GetParam();
  std::string_view name = "OLD";
  uint16_t up = 7, dn = 9;
  EXPECT_EQ(ParseRatioLine(c.line, &name, &up, &dn), c.kind);
  EXPECT_EQ(name, c.rat_name);
  EXPECT_EQ(up, c.up);
  EXPECT_EQ(dn, c.dn);
}

INSTANTIATE_TEST_SUITE_P(Table, RatioLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RatioCase>& i) { return std::string(i.param.name); });

TEST(RatioLineLongName, NameIsKeptWhole) {
  const std::string longname(120, 'N');
  const std::string line = longname + "|1|2";
  std::string_view name;
  uint16_t up = 0, dn = 0;
  EXPECT_EQ(ParseRatioLine(line, &name, &up, &dn), RATIO_LOADS);
  EXPECT_EQ(name, longname);
}

}  // namespace
