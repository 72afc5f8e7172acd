/*
 * Counts down one retry budget, sleeping before each granted retry.
 */
#include "store/retry.h"

#include "platform/env.h"

bool Retry::AgainIf(bool may_clear) {
  if (!may_clear || left_ <= 0) return false;
  --left_;
  platform::Current()->SleepMs(wait_ms_);
  return true;
}

// Other errors spend no retry.
bool Retry::Again(int dos_error) { return AgainIf(dos_error == platform::DOS_LOCK_VIOLATION); }
