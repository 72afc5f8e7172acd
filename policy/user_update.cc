// The user lookup and update.

#include "policy/user_update.h"

void FIND_USER() {}

void DISPLAY_RECORD(USER_RECORD*, uint16_t) {}
