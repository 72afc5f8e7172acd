// What a death test's child printed on standard output, made visible to
// the death test's pattern.

#ifndef TALMERK_TESTS_SUPPORT_DEATH_OUTPUT_H_
#define TALMERK_TESTS_SUPPORT_DEATH_OUTPUT_H_

#include <string>

#include "tests/support/fault_env.h"

namespace testing_support {

// Called in the child: captures standard output from here on, and prints
// it again on standard error, between "[" and "]", when the child exits.
// The pattern matches only standard error, so a program that ends the
// process after printing its message can be checked for the whole
// message: "\\[  TALMERK: ... \a\n\\]".
void ShowStdoutAtExit();

// Called in the child: captures standard output from here on and, when the
// child exits, writes it to `path` followed by "|syncs=N", N being the
// flushes `env` was asked for, so the parent reads both after the child is
// gone. Both must outlive the child's exit handlers.
void ReportStdoutAndSyncsAtExit(const FaultEnv* env, const std::string& path);

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_DEATH_OUTPUT_H_
