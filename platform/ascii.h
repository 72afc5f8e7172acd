// ASCII character classes as the host's C library knew them. The host's
// names and paths are byte strings in a DOS code page: only the letters a
// to z change case, and bytes of 0x80 and above are never letters.

#ifndef TALMERK_PLATFORM_ASCII_H_
#define TALMERK_PLATFORM_ASCII_H_

#include <string>

namespace platform {

inline bool AsciiIsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The white space of C's isspace in the "C" locale.
inline bool AsciiIsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline void AsciiUpperInPlace(std::string* s) {
  for (char& c : *s) c = AsciiUpper(c);
}

}  // namespace platform

#endif  // TALMERK_PLATFORM_ASCII_H_
