#include "tests/support/death_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

void ShowStdoutAtExit() {
  testing::internal::CaptureStdout();
  std::atexit([] {
    const std::string out = testing::internal::GetCapturedStdout();
    std::fprintf(stderr, "[%s]", out.c_str());
  });
}

}  // namespace testing_support
