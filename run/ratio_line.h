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
// does) and hands each piece of it to `piece`, in order. The NULs that pad
// a field (before a bar or the line end) are dropped as a line is read, so
// a padded line reads as the unpadded one. A line longer than the buffer
// comes in pieces of kRatioPieceChars characters, each handled as a line.
// A line of kilobytes (over platform::TEXT_VALUE_LIMIT bytes) is no
// VESTRONE line: it comes once, as its first kRatioPieceChars characters
// with too_long set.
void ForEachRatioPiece(platform::TextReader* in,
                       const std::function<void(std::string_view piece, bool too_long)>& piece);

// Reads the line as the pattern "%[^|] | %u |  %u" reads it: the name is
// everything before the first bar (at least one character, blanks and a
// line end included), each number takes an optional sign and digits and
// keeps its low 16 bits. Reading stops at the first field that does not
// match; that field and those after it keep their values. Returns the
// number of fields stored (0 to 3).
int ParseRatioLine(std::string_view line, std::string* name, uint16_t* up, uint16_t* dn);

#endif  // TALMERK_RUN_RATIO_LINE_H_
