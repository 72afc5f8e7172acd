// Why the last call failed and what the last index swap came to: the
// store's own account beside its results, kept below every operation so
// that each floor can record what it saw.

#include <cstdio>

#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

struct LastFailure {
  ZelbFailure failure = ZELB_FAIL_NONE;
  int dos_error = 0;
  char file = 0;
};
LastFailure g_failure;
SwapOutcome g_swap;

}  // namespace

void ZelbClearFailure() { g_failure = LastFailure(); }

ZelbFailure ZelbLastFailure() { return g_failure.failure; }
int ZelbLastFailureError() { return g_failure.dos_error; }
char ZelbFailureFile() { return g_failure.file; }

void ZelbNoteFailure(ZelbFailure failure, int dos_error, char file) {
  if (g_failure.failure != ZELB_FAIL_NONE) {
    // The file layer notes a failed transfer without knowing the file;
    // the operation that called it may say which one it was.
    if (g_failure.failure == failure && g_failure.file == 0) g_failure.file = file;
    return;
  }
  g_failure.failure = failure;
  g_failure.dos_error = dos_error;
  g_failure.file = file;
}

const SwapOutcome& ZelbLastSwap() { return g_swap; }

void ZelbNoteSwap(SwapResult result, int dos_error, const char* why) {
  g_swap.result = result;
  g_swap.dos_error = dos_error;
  std::snprintf(g_swap.why, sizeof g_swap.why, "%s", why != nullptr ? why : "");
}
