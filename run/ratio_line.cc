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
  // Why the number at the position could not be read (called after
  // Unsigned16 failed there).
  const char* NumberTrouble(bool upload) {
    SkipSpace();
    if (i_ == s_.size() || s_[i_] == '|') return upload ? "the upload count is missing" : "the download count is missing";
    if (s_[i_] >= '0' && s_[i_] <= '9') return upload ? "the upload count is over 65535" : "the download count is over 65535";
    return upload ? "the upload count is not a number" : "the download count is not a number";
  }
  bool OnlySpaceLeft() {
    SkipSpace();
    return i_ == s_.size();
  }

 private:
  const std::string_view s_;
  size_t i_ = 0;
};

// Why a piece that does not load does not, step by step as it is read;
// asked only of such a piece.
const char* NotLoadedBecause(std::string_view line) {
  LineScanner in(line);
  std::string_view name;
  uint16_t count = 0;
  if (!in.NotBar(&name)) return "no name before the first bar";
  if (!in.Bar()) return "no bar after the name";
  if (!in.Unsigned16(&count)) return in.NumberTrouble(true);
  if (!in.BarAfterSpace()) return "no bar after the upload count";
  in.Unsigned16(&count);
  return in.NumberTrouble(false);
}

// The pieces of RATIO.BBS in order, each with its line's number; one loop
// for both readers below, so the batch load pays no call between them.
template <typename Piece>
void EachPiece(platform::TextReader* in, Piece&& piece) {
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

}  // namespace

void ForEachRatioPiece(
    platform::TextReader* in,
    const std::function<void(std::string_view piece, bool too_long, uint32_t line_no)>& piece) {
  EachPiece(in, piece);
}

RatioLine ParseRatioLine(std::string_view line, std::string_view* name, uint16_t* up, uint16_t* dn,
                         const char** why) {
  LineScanner in(line);
  std::string_view name_read;
  uint16_t up_read = 0, dn_read = 0;
  const bool loads = in.NotBar(&name_read) && in.Bar() && in.Unsigned16(&up_read) && in.BarAfterSpace() &&
                     in.Unsigned16(&dn_read);
  if (!loads) {
    LineScanner again(line);
    if (again.OnlySpaceLeft()) return RATIO_BLANK;
    if (why != nullptr) *why = NotLoadedBecause(line);
    return RATIO_NOT_LOADED;
  }
  *name = name_read;
  *up = up_read;
  *dn = dn_read;
  return RATIO_LOADS;
}

void ForEachRatioLine(platform::TextReader* in, const std::function<void(const RatioEntry& line)>& line) {
  uint32_t current = 0;
  bool decided = false;
  EachPiece(in, [&](std::string_view piece, bool too_long, uint32_t line_no) {
    if (line_no != current) {
      current = line_no;
      decided = false;
    }
    if (decided) return;
    RatioEntry entry;
    entry.line_no = line_no;
    entry.text = piece;
    if (too_long) {
      entry.kind = RATIO_NOT_LOADED;
      static_assert(platform::TEXT_VALUE_LIMIT == 4096, "the reason names the limit");
      entry.why = "longer than 4096 bytes";
    } else {
      entry.kind = ParseRatioLine(piece, &entry.name, &entry.up, &entry.dn, &entry.why);
    }
    if (entry.kind == RATIO_BLANK) return;
    decided = true;
    line(entry);
  });
}
