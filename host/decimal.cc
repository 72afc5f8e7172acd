#include "host/decimal.h"

#include <limits>

namespace {

bool IS_C_SPACE(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks the text once; calls digit(d) for each digit and returns the sign.
template <typename F>
bool SCAN_DECIMAL(const std::string& text, F digit) {
  size_t i = 0;
  while (i < text.size() && IS_C_SPACE(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digit(text[i] - '0');
  return negative;
}

}  // namespace

uint64_t READ_DECIMAL_BITS(const std::string& text) {
  uint64_t v = 0;
  const bool negative = SCAN_DECIMAL(text, [&v](int d) { v = v * 10 + static_cast<uint64_t>(d); });
  return negative ? 0 - v : v;
}

int64_t READ_DECIMAL(const std::string& text, bool* overflow) {
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool over = false;
  const bool negative = SCAN_DECIMAL(text, [&](int d) {
    if (over) return;
    if (v > (kLimit - static_cast<uint64_t>(d)) / 10) {
      over = true;
      v = kLimit;
      return;
    }
    v = v * 10 + static_cast<uint64_t>(d);
  });
  if (overflow != nullptr) *overflow = over;
  const int64_t s = static_cast<int64_t>(v);
  return negative ? -s : s;
}
