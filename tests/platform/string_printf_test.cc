// printf into a string: whole at any length, NUL bytes kept.

#include "platform/string_printf.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using platform::StringPrintf;

TEST(StringPrintfTest, FormatsAsPrintf) {
  EXPECT_EQ(StringPrintf("%-5s|%5u|%.1f|%c", "ab", 42u, 2.25, 'x'), "ab   |   42|2.2|x");
  EXPECT_EQ(StringPrintf("%s", ""), "");
}

// A fixed buffer would cut a long line (a shown name, a path) short.
TEST(StringPrintfTest, LongTextIsWhole) {
  const std::string long_text(5000, 'n');
  EXPECT_EQ(StringPrintf("<%s>", long_text.c_str()), "<" + long_text + ">");
}

// A record's field may hold NUL; a C-string copy would end the text there.
TEST(StringPrintfTest, NulFromPercentCStays) {
  EXPECT_EQ(StringPrintf("a%cb", 0), std::string("a\0b", 3));
}

}  // namespace
