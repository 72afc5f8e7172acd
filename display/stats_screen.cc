// The statistics screen of display mode.

#include "display/stats_screen.h"

int DISPLAY_STATS(const USER_RECORD*, uint16_t) { return 0; }

int WAIT_FOR_KEYSTROKE() { return 0; }
