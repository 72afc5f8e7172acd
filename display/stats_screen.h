// The statistics screen of display mode.

#ifndef TALMERK_DISPLAY_STATS_SCREEN_H_
#define TALMERK_DISPLAY_STATS_SCREEN_H_

#include <cstdint>

#include "store/records.h"

// Writes the screen for the caller's record, then waits for a key. Returns 0.
int DISPLAY_STATS(const USER_RECORD* up, uint16_t rp);
// Writes the prompt and waits until a key is pending on standard input,
// leaving it there. Returns 0.
int WAIT_FOR_KEYSTROKE();

#endif  // TALMERK_DISPLAY_STATS_SCREEN_H_
