/*
 * Both functions start gtest's capture and leave the rest to an atexit handler, which runs on exit
 * but not on _exit or a fatal signal.
 */
#include "tests/support/death_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/scratch.h"

namespace testing_support {

void ShowStdoutAtExit() {
  testing::internal::CaptureStdout();
  std::atexit([] {
    const std::string out = testing::internal::GetCapturedStdout();
    std::fprintf(stderr, "[%s]", out.c_str());
  });
}

namespace {
// An atexit handler takes no arguments, so these carry them. Being pointers, they let the handler
// read syncs as it stands at exit.
const FaultEnv* g_reported_env = nullptr;
const std::string* g_report_path = nullptr;
}  // namespace

void ReportStdoutAndSyncsAtExit(const FaultEnv* env, const std::string& path) {
  g_reported_env = env;
  g_report_path = &path;
  testing::internal::CaptureStdout();
  std::atexit([] {
    const std::string out = testing::internal::GetCapturedStdout();
    WriteFile(*g_report_path, out + "|syncs=" + std::to_string(g_reported_env->syncs));
  });
}

}  // namespace testing_support
