// One line of RATIO.BBS: "name | upload K | download K".

#ifndef TALMERK_RUN_RATIO_LINE_H_
#define TALMERK_RUN_RATIO_LINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text_stream.h"

// The characters of a piece: RATIO.BBS is read through a 100-byte line
// buffer.
constexpr size_t kRatioPieceChars = 99;

// Reads RATIO.BBS from `in` to its end (a read error ends it like its end
// does) and hands each piece of it to `piece`, in order, with the number of
// the line it comes from (counted from 1 over every line of the file). The
// NULs that pad a field (before a bar or the line end) are dropped as a
// line is read, so a padded line reads as the unpadded one. A line longer
// than the buffer comes in pieces of kRatioPieceChars characters, each
// handled as a line. A line of kilobytes (over platform::TEXT_VALUE_LIMIT
// bytes) is no VESTRONE line: it comes once, as its first kRatioPieceChars
// characters with too_long set.
void ForEachRatioPiece(
    platform::TextReader* in,
    const std::function<void(std::string_view piece, bool too_long, uint32_t line_no)>& piece);

// What a piece or a line is to the batch load.
enum RatioLine : int {
  RATIO_LOADS = 0,       // name, up and down were read
  RATIO_BLANK = 1,       // nothing but white space: passed over, not counted
  RATIO_NOT_LOADED = 2,  // no user update may run for it
};

// Reads a piece as "name|up|down": the name is every character before the
// first bar (at least one, blanks included), then a bar and each number
// with optional white space around it and a bar between them. A number is
// one or more decimal digits (leading zeros allowed, no sign) of a value
// up to 65535. Whatever follows the second number is ignored. Only a piece
// that reads so stores its fields (the name as a view into the piece); any
// other leaves them as they were, so no value of a line before can reach
// another user. A piece that does not load gets *why (when given): what
// is wrong with it, as "the upload count is over 65535".
RatioLine ParseRatioLine(std::string_view line, std::string_view* name, uint16_t* up, uint16_t* dn,
                         const char** why = nullptr);

// A line of RATIO.BBS as the batch load takes it.
struct RatioEntry {
  RatioLine kind = RATIO_NOT_LOADED;  // never RATIO_BLANK
  uint32_t line_no = 0;               // counted from 1 over every line read
  std::string_view text;              // the piece that decided
  std::string_view name;              // when kind is RATIO_LOADS
  uint16_t up = 0;
  uint16_t dn = 0;
  const char* why = nullptr;          // when kind is RATIO_NOT_LOADED: what is wrong
};

// Reads RATIO.BBS to its end and hands each line that is not blank to
// `line`, in order. A line is decided by its first piece that is not blank:
// when that one loads, the pieces after it are what follows the second
// number and are ignored; when it does not, nothing of the line is loaded.
// A line of kilobytes is never loaded. Blank lines (a final Ctrl-Z ends
// the file before it is read) are passed over.
void ForEachRatioLine(platform::TextReader* in, const std::function<void(const RatioEntry& line)>& line);

#endif  // TALMERK_RUN_RATIO_LINE_H_
