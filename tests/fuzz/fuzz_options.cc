// The option parser on arbitrary command lines: the input, split on NUL
// bytes, is argv[1..]. ParseCommandLine returns where the program would
// end, so every input runs to the end of the parser. What must hold after
// any line: the trigger table never holds more than its five slots, every
// filled slot has a one-letter level, the force letters fit their field
// and come in pairs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "state/run_state.h"
#include "tests/support/run_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The help and the messages are not what is under test.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> words(1, "TALMERK");
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  testing_support::ResetRunState();
  const int16_t r = ParseCommandLine(static_cast<int>(words.size()), argv.data());
  if (r != OPTIONS_HELP_SHOWN && r != OPTIONS_NO_OPTION && r != OPTIONS_ALL_READ && r != OPTIONS_REFUSED) {
    std::abort();
  }
  if (OPTIONS.SLASHR_COUNTER < 0 || OPTIONS.SLASHR_COUNTER > RATIO_SLOTS) std::abort();
  for (int s = 0; s < RATIO_SLOTS; ++s) {
    const size_t len = OPTIONS.RATIO_LEVEL[s].size();
    if (s < OPTIONS.SLASHR_COUNTER ? len != 1 : len != 0) std::abort();
  }
  if (OPTIONS.FORCE_LEVELS.size() > static_cast<size_t>(FORCE_LEVELS_MAX)) std::abort();
  // An odd force list is refused; one that was accepted comes in pairs.
  if (r != OPTIONS_REFUSED && OPTIONS.FORCE_LEVELS.size() % 2 != 0) std::abort();
  std::fflush(stdout);
  return 0;
}
