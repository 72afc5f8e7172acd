// One line of RATIO.BBS: "name | upload K | download K".

#ifndef TALMERK_RUN_RATIO_LINE_H_
#define TALMERK_RUN_RATIO_LINE_H_

#include <cstdint>
#include <string>

// Reads the line as the pattern "%[^|] | %u |  %u" reads it: the name is
// everything before the first bar (at least one character, blanks and a
// line end included), each number takes an optional sign and digits and
// keeps its low 16 bits. Reading stops at the first field that does not
// match; that field and those after it keep their values. Returns the
// number of fields stored (0 to 3).
int ParseRatioLine(const std::string& line, std::string* name, uint16_t* up, uint16_t* dn);

#endif  // TALMERK_RUN_RATIO_LINE_H_
