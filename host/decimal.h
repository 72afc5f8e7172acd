// Decimal integers read as the C library's atoi reads them.

#ifndef TALMERK_HOST_DECIMAL_H_
#define TALMERK_HOST_DECIMAL_H_

#include <cstdint>
#include <string>

// Leading white space skipped, an optional sign, then digits up to the first
// other character; no digits gives 0. The result is the value modulo 2^64,
// so its low 16 or 32 bits are exact however long the number is.
uint64_t ReadDecimalBits(const std::string& text);
// The same, the whole value with `*overflow` set when it does not fit
// in int64_t (the value is then clamped).
int64_t ReadDecimal(const std::string& text, bool* overflow);

#endif  // TALMERK_HOST_DECIMAL_H_
