// The caller's colour prefixes for the statistics screen.

#ifndef TALMERK_RUN_COLOUR_SETUP_H_
#define TALMERK_RUN_COLOUR_SETUP_H_

#include <cstdint>
#include <string>

// The escape prefix for a ZQ.CNF colour value ("14" gives "\e[1m\e[36m").
// *number gets the colour used; a number outside 0 to 15 uses colour 0 and
// sets *out_of_range.
std::string AnsiPrefix(const std::string& raw, int16_t* number, bool* out_of_range);
// Turns HOST.HF, HOST.OF and HOST.WF from their ZQ.CNF values into escape
// prefixes and sets HOST.ZQ_HF, ZQ_OF, ZQ_WF. A value outside 0 to 15 is
// reported on the local console and uses colour 0.
void SetupColours();

#endif  // TALMERK_RUN_COLOUR_SETUP_H_
