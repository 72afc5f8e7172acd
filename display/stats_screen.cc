// The statistics screen of display mode.
//
// Everything goes to standard output, which the host relays to the caller.
// The texts are printf formats used as they stand: the column layout of the
// screen depends on every blank in them.

#include "display/stats_screen.h"

#include <cstdio>
#include <string>

#include "platform/ascii.h"
#include "platform/env.h"
#include "state/display_state.h"
#include "state/host_state.h"
#include "state/policy_state.h"

namespace {

const char* const WE_W1 = "Welcome";
const char* const WE_W2 = "Here are some pertinent details:";
const char* const AC_W = "Access";
const char* const CA_W = "Caller";
const char* const DO_W = "Down Loaded";
const char* const UP_W = " Up Loaded";
const char* const DU_W = "Down/Up";
const char* const LE_W = "Level";
const char* const NU_W = "Number";
const char* const FI_W = "Files";
const char* const RA_W = "Ratio";
const char* const KB_W = "Kb";
const char* const FILL = " ";
const char* const LO_W1 = "Download authority is lost after";
const char* const LO_W2 = "and when your ratio exceeds";
const char* const RE_W = "Your ratio is excessive, please redress the imbalance this session";

// The caller's words as the screen shows them: a control byte of a name
// would drive the caller's terminal.
std::string Shown(const std::string& word) { return platform::AsciiControlsAsQuestionMarks(word); }

// Turns the caller's Down:Up ratio into the pair of whole numbers shown,
// Down in POLICY.RATIO_DBL and Up in DISPLAY.RATIOBIT.
void SetRatioPair(const USER_RECORD* up) {
  if (POLICY.D_UP == 0 && POLICY.D_DOWN == 0) {
    POLICY.RATIO_DBL = 0;
    DISPLAY.RATIOBIT = 0;
  }
  if (POLICY.D_UP == 0) DISPLAY.RATIOBIT = 0;
  if (up->USER_UPLOAD_K > up->USER_DNLOAD_K) {
    if (up->USER_DNLOAD_K == 0) {
      POLICY.RATIO_DBL = 0;
      DISPLAY.RATIOBIT = POLICY.D_UP;
    } else {
      DISPLAY.RATIOBIT = POLICY.D_UP / POLICY.D_DOWN;
      POLICY.RATIO_DBL = 1.0;
    }
  }
}

void PrintPlainTable(const USER_RECORD* up) {
  std::printf("%s %s. %s\n\n", WE_W1, Shown(HOST.FNAME).c_str(), WE_W2);
  std::printf("%10s %10s %15s %12s %10s\n", AC_W, CA_W, DO_W, UP_W, DU_W);
  std::printf("%10s %10s %4s%5u %s%4s%5u %s%8s\n", LE_W, NU_W, FILL, unsigned{up->USER_DNLOAD_FILES}, FI_W, FILL,
              unsigned{up->USER_UPLOAD_FILES}, FI_W, RA_W);
  std::printf("%8s   %10d %4s%5u %s%7s%5u %s%6s%-1.0f:%-1.0f\n", Shown(HOST.LEVEL).c_str(), static_cast<int>(HOST.CALL_NO),
              FILL, unsigned{up->USER_DNLOAD_K}, KB_W, FILL, unsigned{up->USER_UPLOAD_K}, KB_W, FILL,
              POLICY.RATIO_DBL, DISPLAY.RATIOBIT);
}

void PrintColourTable(const USER_RECORD* up) {
  const char* hf = HOST.HF.c_str();
  const char* of = HOST.OF.c_str();
  const char* wf = HOST.WF.c_str();
  std::printf("%s%s %s%s. %s%s\n\n", wf, WE_W1, hf, Shown(HOST.FNAME).c_str(), wf, WE_W2);
  std::printf("%10s %10s %15s %12s %10s\n", AC_W, CA_W, DO_W, UP_W, DU_W);
  std::printf("%10s %10s %4s%s%s%5u %s%s%4s%s%s%5u %s%s%s%8s\n", LE_W, NU_W, FILL, wf, of,
              unsigned{up->USER_DNLOAD_FILES}, hf, FI_W, FILL, wf, of, unsigned{up->USER_UPLOAD_FILES}, hf, FI_W, wf,
              RA_W);
  std::printf("%s%s%8s   %s%s%10d %4s%s%s%5u %s%s%s%16s%5u %s%s%6s%s%s%-1.0f:%-1.0f\n", wf, of, Shown(HOST.LEVEL).c_str(), wf,
              of, static_cast<int>(HOST.CALL_NO), FILL, wf, of, unsigned{up->USER_DNLOAD_K}, hf, KB_W, wf, of,
              unsigned{up->USER_UPLOAD_K}, hf, KB_W, FILL, wf, of, POLICY.RATIO_DBL, DISPLAY.RATIOBIT);
}

// The one note under the table: exempt, the fixed limit line for a caller
// with no traffic, or the limit line and, when he is over it, the warning.
void PrintNote(const USER_RECORD* up, bool colour) {
  const char* hf = HOST.HF.c_str();
  const char* of = HOST.OF.c_str();
  const char* wf = HOST.WF.c_str();
  if (POLICY.CALLER_LEVEL_MATCHES_SLASHR == 0) {
    if (colour) {
      std::printf("\n%sYou are %sexempt%s from RATIO monitoring.", wf, hf, wf);
    } else {
      std::printf("\nYou are exempt from RATIO monitoring.");
    }
    return;
  }
  if (POLICY.D_UP == 0 && POLICY.D_DOWN == 0) {
    if (colour) {
      std::printf("\n%sDownload authority is lost after %s%.0fk%s and when your ratio exceeds %s%.1f:1%s", wf, of,
                  POLICY.LIMIT_DFLT, wf, of, POLICY.RATIO_DFLT, wf);
    } else {
      std::printf("\n Download authority is lost after %.0fk and when your ratio exceeds %.1f:1", POLICY.LIMIT_DFLT,
                  POLICY.RATIO_DFLT);
    }
    return;
  }
  if (colour) {
    std::printf("\n%s%s %s%.0fk%s %s %s%.1f:1%s", wf, LO_W1, of, POLICY.LIMIT_DFLT, wf, LO_W2, of, POLICY.RATIO_DFLT,
                wf);
  } else {
    std::printf("\n%s %.0fk %s %.1f:1", LO_W1, POLICY.LIMIT_DFLT, LO_W2, POLICY.RATIO_DFLT);
  }
  const bool over = up->USER_DNLOAD_K >= POLICY.LIMIT_DFLT &&
                    (POLICY.RATIO_DBL >= POLICY.RATIO_DFLT || POLICY.D_UP == 0);
  if (!over) return;
  if (colour) {
    std::printf("\n%s%s%s", of, RE_W, hf);
  } else {
    std::printf("\n%s", RE_W);
  }
}

}  // namespace

int DISPLAY_STATS(const USER_RECORD* up, uint16_t /*rp*/) {
  int rc = 0;
  SetRatioPair(up);
  const bool colour = HOST.GOT_ANSI != 0;
  if (colour) {
    PrintColourTable(up);
  } else {
    PrintPlainTable(up);
  }
  PrintNote(up, colour);
  WAIT_FOR_KEYSTROKE();
  return rc;
}

int WAIT_FOR_KEYSTROKE() {
  std::printf("\n\nPress any key to continue. Y)our info at MAIN MENU has more details.");
  std::printf("\n");
  // The caller must see the prompt before the wait begins.
  std::fflush(stdout);
  platform::Current()->WaitForKey();
  return 0;
}
