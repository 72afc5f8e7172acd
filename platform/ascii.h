// ASCII character classes as the host's C library knew them. The host's
// names and paths are byte strings in a DOS code page: only the letters a
// to z change case, and bytes of 0x80 and above are never letters.

#ifndef TALMERK_PLATFORM_ASCII_H_
#define TALMERK_PLATFORM_ASCII_H_

#include <string>

namespace platform {

// The terminal's bell: every warning the programs print ends with it, so
// the operator hears what scrolls past.
constexpr char ASCII_BEL = 7;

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

// A text as it may go to a terminal (the screen, the program log, which the
// operator reads on one): each control byte, 0x00 to 0x1F but TAB and line
// feed, and 0x7F, becomes "?", one for one, so columns stay where they
// are. Bytes of 0x80 and above are the code page's letters and stay.
inline std::string AsciiControlsAsQuestionMarks(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) c = '?';
  }
  return out;
}

// A byte string made safe for a terminal: printable ASCII as it is, "\\"
// for a backslash, \xHH for every other byte.
inline std::string TextSafe(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// A path as a message shows it: as TextSafe, but a backslash stays one
// backslash, so that a DOS path reads as the operator typed it.
inline std::string ShownPath(const std::string& path) {
  std::string out;
  size_t from = 0;
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', from)) {
    out += TextSafe(path.substr(from, at - from)) + "\\";
    from = at + 1;
  }
  return out + TextSafe(path.substr(from));
}

}  // namespace platform

#endif  // TALMERK_PLATFORM_ASCII_H_
