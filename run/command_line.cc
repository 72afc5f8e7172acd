// The command line: options, banner and help.

#include "run/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/decimal.h"
#include "platform/ascii.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace {

// Values of the parser: the callers tell a full read from an early stop.
constexpr int16_t kHelpShown = OPTIONS_HELP_SHOWN;
constexpr int16_t kNoOption = OPTIONS_NO_OPTION;
constexpr int16_t kAllRead = OPTIONS_ALL_READ;
constexpr int16_t kRefused = OPTIONS_REFUSED;

// Length of the decimal floating-point number at the start of text (after
// white space and a sign), as strtod reads the decimal form; 0 when none.
size_t DecimalNumberLength(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && platform::AsciiIsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers, while a lone sign or
  // point gives length 0.
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent is looked at through j and taken into the length only when a digit follows it:
    // "5e+2" gives 4, but "5e" and "5e+" give 1.
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
    }
  }
  return i;
}

// The decimal form only: "inf", "nan" and hexadecimal numbers are no
// numbers here and read as 0.0.
double ReadDouble(const std::string& text) {
  const size_t n = DecimalNumberLength(text);
  if (n == 0) return 0.0;
  // strtod sees only the measured part. Given the whole of "0x10" it would read a hexadecimal 16;
  // cut to "0" it gives 0.0.
  return std::strtod(text.substr(0, n).c_str(), nullptr);
}

// Fills up with spaces on the right; a text already longer than width comes back whole, never cut.
std::string Pad(const char* text, size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

int16_t InvalidOption(const std::string& arg) {
  std::printf("  TALMERK: Invalid Option ==> %s %c\n", arg.c_str(), platform::ASCII_BEL);
  HELP();
  return kNoOption;
}

// The length limit is checked on the whole value, before it is cut at white space, and a value
// over it leaves OPTIONS untouched.
int16_t ForceOption(const std::string& value) {
  if (value.size() > static_cast<size_t>(FORCE_LEVELS_MAX)) {
    std::printf("  TALMERK: The /F can only have %d alphamerics after it.%c\n", FORCE_LEVELS_MAX, platform::ASCII_BEL);
    return kRefused;
  }
  size_t end = 0;
  while (end < value.size() && !platform::AsciiIsSpace(value[end])) ++end;
  // A bare "/F" still sets PARM_F but keeps the list as it was, so letters from an earlier /F stay
  // in force.
  if (end > 0) OPTIONS.FORCE_LEVELS = value.substr(0, end);
  OPTIONS.PARM_F = 1;
  // DecideForce takes the letters in pairs by position: "RSPQ" lowers R to S and P to Q. An odd
  // list would leave its last letter without a partner.
  if (OPTIONS.FORCE_LEVELS.size() % 2 != 0) {
    std::printf("  TALMERK: The /F option needs an EVEN number of parms.%c\n", platform::ASCII_BEL);
    return kRefused;
  }
  return kAllRead;
}

int16_t RatioOption(const std::string& arg) {
  const size_t comma = arg.find(',');
  if (comma == std::string::npos) {
    std::printf("  TALMERK: A comma is missing from /R - /Ral,rr needed  %c\n", platform::ASCII_BEL);
    return kRefused;
  }
  // Checked before the slot is used, since SLASHR_COUNTER is the index into all three arrays.
  if (OPTIONS.SLASHR_COUNTER >= RATIO_SLOTS) {
    std::printf("  TALMERK: Only %d /Rs allowed.         %c\n", RATIO_SLOTS, platform::ASCII_BEL);
    return kRefused;
  }
  // The comma is somewhere after "/R", so the third character exists.
  const int n = OPTIONS.SLASHR_COUNTER;
  // The level keeps the case it was typed in, and LookupTrigger compares exactly. A second /R for
  // the same level takes a slot of its own, but the lookup stops at the first.
  OPTIONS.RATIO_LEVEL[n] = arg.substr(2, 1);
  // Reading stops at the comma, so "/rR1,10" stores level "R", limit 1 * 1000 = 1000 (in K, as
  // D_DOWN counts) and ratio 10. With no number before the comma the limit is 0, and the ratio
  // check alone decides.
  OPTIONS.LIMIT_DFLT_ARRAY[n] = ReadDouble(arg.size() > 3 ? arg.substr(3) : std::string()) * 1000.0;
  OPTIONS.RATIO_DFLT_ARRAY[n] = ReadDouble(arg.substr(comma + 1));
  ++OPTIONS.SLASHR_COUNTER;
  return kAllRead;
}

// One argument. kAllRead to go on with the next.
int16_t ApplyArgument(const std::string& arg) {
  if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) return InvalidOption(arg);
  // Only the option letter is folded to upper case; the value after it stays as typed. A lone "/"
  // or "-" gives the null letter and ends in the default case.
  const char letter = arg.size() > 1 ? platform::AsciiUpper(arg[1]) : '\0';
  const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
  switch (letter) {
    case '?':
      HELP();
      return kHelpShown;
    case 'C':
      OPTIONS.EDIT_ALLOWED = 1;
      OPTIONS.PARM_C = 1;
      // Keeps the low 16 bits. The bits of 40000 are held here as -25536, and DISPLAY_RECORD's
      // cast to uint16_t makes them 40000 again.
      OPTIONS.CREDITS = static_cast<int16_t>(static_cast<uint16_t>(ReadDecimalBits(value) & 0xFFFF));
      return kAllRead;
    case 'D':
      // /C, /D and /S each set this flag, so the last one on the line wins: "/C5 /D" leaves it 0,
      // "/D /C5" leaves it 1.
      OPTIONS.EDIT_ALLOWED = 0;
      OPTIONS.PARM_D = 1;
      return kAllRead;
    case 'E':
      std::printf("  TALMERK: This option not implemented yet.%c\n", platform::ASCII_BEL);
      return kRefused;
    case 'F':
      // /F leaves EDIT_ALLOWED alone; UpdateFoundUser sets it once the force rules have changed a
      // level, or when /C is given too.
      return ForceOption(value);
    case 'N':
      OPTIONS.PARM_N = 1;
      return kAllRead;
    case 'R':
      return RatioOption(arg);
    case 'S':
      OPTIONS.EDIT_ALLOWED = 1;
      OPTIONS.PARM_S = 1;
      return kAllRead;
    default:
      return InvalidOption(arg);
  }
}

}  // namespace

// Applies the arguments from left to right and stops at the first that is not kAllRead; what
// earlier ones set in OPTIONS stays set. With no arguments the result is kAllRead.
int16_t ParseCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // A std::string must not be built from a null pointer, so the scan ends here.
    if (argv[i] == nullptr) break;
    const int16_t r = ApplyArgument(argv[i]);
    if (r != kAllRead) return r;
  }
  return kAllRead;
}

int16_t ProcessCommandLine(int argc, char** argv) {
  const int16_t r = ParseCommandLine(argc, argv);
  // Only a refused option ends the process, with status 0; after help or an invalid option the
  // caller gets the code and decides.
  if (r == kRefused) std::exit(0);
  return r;
}

int HELP() {
  std::printf("  NOTE: Take a copy of USER.CTL & USER.IDX in ZQPATH before using /S option. \n\n");
  std::printf("  Syntax:  TALMERK [/S] [/D] [/Ral,nn] [/Fxy] [/Cnn] [/Efilename.ext] [/N]   \n\n");
  std::printf("  Parameters may be in either case. Use / or -  \n\n");
  std::printf("  /C  Give nn credits to this caller regardless of class. Use in ZQLOGOFF.BAT. \n");
  std::printf("  /D  Display the Up/Down K-count to the caller and the Down:Up ratio.         \n");
  std::printf("  /E  Exempt callers in this file from downgrade.        (Not implemented yet) \n");
  // The pair count here and the /R count below are plain literals, so they must be changed
  // together with FORCE_LEVELS_MAX and RATIO_SLOTS.
  std::printf("  /F  Force downgrade from x to y. Up to %d pairs after the /F allowed.        \n", 5);
  std::printf("  /N  No Update of CALLS.BBS file. Use with /d in a Door if you wish.          \n");
  std::printf("  /R  Trigger monitoring for access 'a' after 'l' (1000k units) taken and the  \n");
  std::printf("      Down:Up ratio exceeds nn:1.  Up to %d /Rs allowed, eg /rR1,10 /rP5,15    \n", 5);
  std::printf("  /S  Store the RATIO.BBS values in the ZQ 15.00 fields, ie overwrite.         \n");
  std::printf("\n");
  std::printf("  Eg (1) TALMERK /rR1,10 /rP5,10 /d   (Display mode for use in ZQLOGON.BAT)    \n");
  std::printf("  Eg (2) TALMERK /rR1,10 /rP5,10 /fRSPQ (Force mode for use in ZQLOGOFF.BAT)   \n");
  std::printf("  A TALMERK.LOG file is written to either ZQPATH or the LO entry from ZQ.CNF.  \n");
  return 0;
}

int OWNERSHIP() {
  // Column widths that keep the box and the right-hand labels aligned; a longer text would push
  // its own row to the right.
  constexpr size_t kLeft = 19;
  constexpr size_t kRight = 17;
  platform::ConsoleClear(platform::Current());
  std::printf("\n  Author  : %s *---------*     NET/NODE: %s", Pad("TALMERK developers", kLeft).c_str(),
              Pad("none", kRight).c_str());
  std::printf("\n  Version : %s | TALMERK |     Modem   : %s", Pad("2.1 - ZQ 15 + LAN  ", kLeft).c_str(),
              Pad("none", kRight).c_str());
  std::printf("\n  Released: %s *---------*     Voice   : %s", Pad("2026-12-22", kLeft).c_str(),
              Pad("none", kRight).c_str());
  std::printf("\n\n");
  return 0;
}
