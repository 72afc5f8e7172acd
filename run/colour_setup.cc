// The caller's colour prefixes: ANSI foreground colours 0 to 7, and 8 to 15
// as their bold (bright) forms.

#include "run/colour_setup.h"

#include <cstdio>

#include "host/decimal.h"
#include "platform/env.h"
#include "state/host_state.h"

namespace {

// Colour number to the ANSI colour digit and the closing "m"; 3 and 6 are
// both cyan on the host.
const char* const ZQ_ANSI[8] = {"0m", "4m", "2m", "6m", "1m", "5m", "6m", "7m"};

void SetupOne(const char* key, std::string* colour, int16_t* number) {
  bool out_of_range = false;
  const std::string raw = *colour;
  *colour = AnsiPrefix(raw, number, &out_of_range);
  if (out_of_range) {
    char text[160];
    std::snprintf(text, sizeof text, "  TALMERK: Colour %s %.40s is not 0 to 15, 0 used.\n", key, raw.c_str());
    platform::Current()->ConsoleWrite(text);
  }
}

}  // namespace

std::string AnsiPrefix(const std::string& raw, int16_t* number, bool* out_of_range) {
  bool overflow = false;
  int64_t n = ReadDecimal(raw, &overflow);
  *out_of_range = overflow || n < 0 || n > 15;
  if (*out_of_range) n = 0;
  *number = static_cast<int16_t>(n);
  std::string prefix = "\x1b[0m";
  if (n >= 8) {
    n -= 8;
    prefix = "\x1b[1m";
  }
  prefix += "\x1b[3";
  prefix += ZQ_ANSI[n];
  return prefix;
}

void SetupColours() {
  SetupOne("HF", &HOST.HF, &HOST.ZQ_HF);
  SetupOne("OF", &HOST.OF, &HOST.ZQ_OF);
  SetupOne("WF", &HOST.WF, &HOST.ZQ_WF);
}
