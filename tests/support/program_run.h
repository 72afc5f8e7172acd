// Running the program in the test's process, as a fresh process would.
//
// Header only: only the tests that link the program's run include it.

#ifndef TALMERK_TESTS_SUPPORT_PROGRAM_RUN_H_
#define TALMERK_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "tests/support/run_state.h"

namespace testing_support {

// Every run-state instance reset, then MAIN with these words (the first is
// the program's name). It ends the process, so a test calls it in a child.
[[noreturn]] inline void RunProgram(std::vector<std::string> words) {
  ResetRunState();
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  MAIN(static_cast<int>(words.size()), argv.data());
}

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_PROGRAM_RUN_H_
