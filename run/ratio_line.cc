#include "run/ratio_line.h"

#include "platform/ascii.h"

namespace {

class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : s_(line) {}

  void SkipSpace() {
    while (i_ < s_.size() && platform::AsciiIsSpace(s_[i_])) ++i_;
  }
  bool Bar() {
    if (i_ >= s_.size() || s_[i_] != '|') return false;
    ++i_;
    return true;
  }
  bool BarAfterSpace() {
    SkipSpace();
    return Bar();
  }
  // Everything up to the first bar, at least one character.
  bool NotBar(std::string_view* out) {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '|') ++i_;
    if (i_ == start) return false;
    *out = s_.substr(start, i_ - start);
    return true;
  }
  // Digits of a value that fits the 16-bit field. Leading zeros do not
  // count towards the limit; any further digit past it does.
  bool Unsigned16(uint16_t* out) {
    SkipSpace();
    size_t j = i_;
    uint32_t v = 0;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
      v = v * 10 + static_cast<uint32_t>(s_[j] - '0');
      if (v > 0xFFFF) return false;
      ++j;
    }
    if (j == i_) return false;
    i_ = j;
    *out = static_cast<uint16_t>(v);
    return true;
  }
  bool OnlySpaceLeft() {
    SkipSpace();
    return i_ == s_.size();
  }

 private:
  const std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

void ForEachRatioPiece(
    platform::TextReader* in,
    const std::function<void(std::string_view piece, bool too_long, uint32_t line_no)>& piece) {
  std::string line;
  bool too_long = false;
  uint32_t line_no = 0;
  while (!in->AtEof()) {
    if (!in->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long)) break;
    // A file of more lines than the count holds names its last number.
    if (line_no < UINT32_MAX) ++line_no;
    const std::string_view whole(line);
    if (too_long) {
      piece(whole.substr(0, kRatioPieceChars), true, line_no);
      continue;
    }
    for (size_t at = 0; at < whole.size(); at += kRatioPieceChars) {
      piece(whole.substr(at, kRatioPieceChars), false, line_no);
    }
  }
}

RatioLine ParseRatioLine(std::string_view line, std::string_view* name, uint16_t* up, uint16_t* dn) {
  LineScanner in(line);
  std::string_view name_read;
  uint16_t up_read = 0, dn_read = 0;
  const bool loads = in.NotBar(&name_read) && in.Bar() && in.Unsigned16(&up_read) && in.BarAfterSpace() &&
                     in.Unsigned16(&dn_read);
  if (!loads) {
    LineScanner again(line);
    return again.OnlySpaceLeft() ? RATIO_BLANK : RATIO_NOT_LOADED;
  }
  *name = name_read;
  *up = up_read;
  *dn = dn_read;
  return RATIO_LOADS;
}

void ForEachRatioLine(platform::TextReader* in, const std::function<void(const RatioEntry& line)>& line) {
  uint32_t current = 0;
  bool decided = false;
  ForEachRatioPiece(in, [&](std::string_view piece, bool too_long, uint32_t line_no) {
    if (line_no != current) {
      current = line_no;
      decided = false;
    }
    if (decided) return;
    RatioEntry entry;
    entry.line_no = line_no;
    entry.text = piece;
    entry.kind = too_long ? RATIO_NOT_LOADED : ParseRatioLine(piece, &entry.name, &entry.up, &entry.dn);
    if (entry.kind == RATIO_BLANK) return;
    decided = true;
    line(entry);
  });
}
