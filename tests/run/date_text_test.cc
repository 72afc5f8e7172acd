/*
 * Runs MmddyyText over a table of dates, where each row becomes a test named after its first field
 * and fills only the month, day and year of a zeroed tm.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "run/date_text.h"

namespace {

struct DateCase {
  const char* name;
  int mon;   // 0 to 11
  int mday;
  int year;  // since 1900
  const char* text;
};

// Month 2 is March and prints as a blank and 3, while day 7 keeps its zero; year 100 prints all
// three digits.
const DateCase kCases[] = {
    {"EightCharacters", 2, 7, 91, " 3-07-91"},
    {"LastDayOf99", 11, 31, 99, "12-31-99"},
    {"FirstDayOf100", 0, 1, 100, " 1-01-100"},
    {"ThisCentury", 11, 22, 126, "12-22-126"},
};

class DateTextTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTextTest, Formats) {
  std::tm tm = {};
  tm.tm_mon = GetParam().mon;
  tm.tm_mday = GetParam().mday;
  tm.tm_year = GetParam().year;
  EXPECT_EQ(MmddyyText(tm), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, DateTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DateCase>& i) { return std::string(i.param.name); });

}  // namespace
