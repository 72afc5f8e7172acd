// Every run-state instance back to what a fresh process starts with.

#ifndef TALMERK_TESTS_SUPPORT_RUN_STATE_H_
#define TALMERK_TESTS_SUPPORT_RUN_STATE_H_

#include "state/display_state.h"
#include "state/host_state.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"

namespace testing_support {

// One program run per process is what the code expects; a test that runs
// several in one process starts each with this, so no field of the one
// before leaks into the next.
inline void ResetRunState() {
  OPTIONS = RunOptions{};
  RUN = RunValues{};
  HOST = HostState{};
  POLICY = PolicyState{};
  LOG = LogState{};
  DISPLAY = DisplayState{};
}

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_RUN_STATE_H_
