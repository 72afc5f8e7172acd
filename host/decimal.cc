/*
 * Turns decimal text into 64-bit integers: one scanner feeds digits left to right to each reader's
 * own accumulator, one wrapping, the other clamping.
 */
#include "host/decimal.h"

#include <limits>

#include "platform/ascii.h"

namespace {

// Walks the text once; calls digit(d) for each digit and returns the sign.
template <typename F>
bool ScanDecimal(const std::string& text, F digit) {
  size_t i = 0;
  while (i < text.size() && platform::AsciiIsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Just one sign is skipped, so "+-5" yields no digits and reads as 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digit(text[i] - '0');
  return negative;
}

}  // namespace

uint64_t ReadDecimalBits(const std::string& text) {
  uint64_t v = 0;
  const bool negative = ScanDecimal(text, [&v](int d) { v = v * 10 + static_cast<uint64_t>(d); });
  // Unsigned negation wraps: "-1" gives 2^64-1, whose low 16 bits are 0xFFFF.
  return negative ? 0 - v : v;
}

int64_t ReadDecimal(const std::string& text, bool* overflow) {
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool over = false;
  const bool negative = ScanDecimal(text, [&](int d) {
    if (over) return;
    // Tested before multiplying, so v never wraps: at v = 922337203685477580 a 7 still fits, an 8
    // does not.
    if (v > (kLimit - static_cast<uint64_t>(d)) / 10) {
      over = true;
      v = kLimit;
      return;
    }
    v = v * 10 + static_cast<uint64_t>(d);
  });
  if (overflow != nullptr) *overflow = over;
  // v is at most kLimit here, so neither the cast nor the negation can overflow.
  const int64_t s = static_cast<int64_t>(v);
  return negative ? -s : s;
}
