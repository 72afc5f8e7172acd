#include "run/ratio_line.h"

#include "platform/ascii.h"

namespace {

class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : s_(line) {}

  void SkipSpace() {
    while (i_ < s_.size() && platform::AsciiIsSpace(s_[i_])) ++i_;
  }
  bool Literal(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // %[^|]
  bool NotBar(std::string* out) {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '|') ++i_;
    if (i_ == start) return false;
    out->assign(s_.data() + start, i_ - start);
    return true;
  }
  // %u into 16 bits: the value modulo 2^16, a minus sign negating it.
  bool Unsigned16(uint16_t* out) {
    SkipSpace();
    size_t j = i_;
    bool negative = false;
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) negative = s_[j++] == '-';
    const size_t digits_start = j;
    uint32_t v = 0;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
      v = (v * 10 + static_cast<uint32_t>(s_[j] - '0')) & 0xFFFF;
      ++j;
    }
    if (j == digits_start) return false;
    i_ = j;
    *out = static_cast<uint16_t>(negative ? (0x10000 - v) & 0xFFFF : v);
    return true;
  }

 private:
  const std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

void ForEachRatioPiece(platform::TextReader* in,
                       const std::function<void(std::string_view piece, bool too_long)>& piece) {
  std::string line;
  bool too_long = false;
  while (!in->AtEof()) {
    if (!in->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long)) break;
    const std::string_view whole(line);
    if (too_long) {
      piece(whole.substr(0, kRatioPieceChars), true);
      continue;
    }
    for (size_t at = 0; at < whole.size(); at += kRatioPieceChars) {
      piece(whole.substr(at, kRatioPieceChars), false);
    }
  }
}

int ParseRatioLine(std::string_view line, std::string* name, uint16_t* up, uint16_t* dn) {
  LineScanner in(line);
  if (!in.NotBar(name)) return 0;
  in.SkipSpace();
  if (!in.Literal('|')) return 1;
  if (!in.Unsigned16(up)) return 1;
  in.SkipSpace();
  if (!in.Literal('|')) return 2;
  if (!in.Unsigned16(dn)) return 2;
  return 3;
}
