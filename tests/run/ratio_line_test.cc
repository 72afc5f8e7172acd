#include <gtest/gtest.h>

#include <string>

#include "run/ratio_line.h"

namespace {

struct RatioCase {
  const char* name;
  const char* line;
  int fields;
  const char* rat_name;
  uint16_t up;
  uint16_t dn;
};

// Every case starts from the values of a line before: "OLD", 7, 9.
const RatioCase kCases[] = {
    {"Normal", "JOHN SMITH|120|340\n", 3, "JOHN SMITH", 120, 340},
    {"BlanksAroundBars", "JOHN SMITH | 120 |  340\n", 3, "JOHN SMITH ", 120, 340},
    {"TabsAndManyBlanks", "JANE DOE\t|\t5   |   6", 3, "JANE DOE\t", 5, 6},
    {"NoBarsTakesTheWholeLine", "NOBODY AT ALL\n", 1, "NOBODY AT ALL\n", 7, 9},
    {"BarFirstStoresNothing", "| 1 | 2\n", 0, "OLD", 7, 9},
    {"EmptyLineStoresNothing", "", 0, "OLD", 7, 9},
    {"UploadMissing", "JOHN SMITH |\n", 1, "JOHN SMITH ", 7, 9},
    {"UploadNotANumber", "JOHN SMITH | x | 3\n", 1, "JOHN SMITH ", 7, 9},
    {"DownloadMissing", "JOHN SMITH | 12\n", 2, "JOHN SMITH ", 12, 9},
    {"SecondBarWithoutNumber", "JOHN SMITH | 12 |\n", 2, "JOHN SMITH ", 12, 9},
    {"OverSixteenBitsKeepsLowBits", "A|70000|65536\n", 3, "A", 4464, 0},
    {"VeryLongNumberKeepsLowBits", "A|123456789012345678901234567890|1\n", 3, "A", 2770, 1},
    {"PlusSign", "A|+5|+6\n", 3, "A", 5, 6},
    {"MinusSignWraps", "A|-1|-65535\n", 3, "A", 65535, 1},
    {"SignWithoutDigits", "A|-|6\n", 1, "A", 7, 9},
    {"DigitsStopAtOtherCharacters", "A|12K|34K\n", 2, "A", 12, 9},
};

class RatioLineTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioLineTest, ReadsLikeThePattern) {
  const RatioCase& c = GetParam();
  std::string name = "OLD";
  uint16_t up = 7, dn = 9;
  EXPECT_EQ(ParseRatioLine(c.line, &name, &up, &dn), c.fields);
  EXPECT_EQ(name, c.rat_name);
  EXPECT_EQ(up, c.up);
  EXPECT_EQ(dn, c.dn);
}

INSTANTIATE_TEST_SUITE_P(Table, RatioLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RatioCase>& i) { return std::string(i.param.name); });

TEST(RatioLineLongName, NameIsKeptWhole) {
  const std::string longname(120, 'N');
  std::string name;
  uint16_t up = 0, dn = 0;
  EXPECT_EQ(ParseRatioLine(longname + "|1|2", &name, &up, &dn), 3);
  EXPECT_EQ(name, longname);
}

}  // namespace
