// What a death test's child printed on standard output, made visible to
// the death test's pattern.

#ifndef TALMERK_TESTS_SUPPORT_DEATH_OUTPUT_H_
#define TALMERK_TESTS_SUPPORT_DEATH_OUTPUT_H_

namespace testing_support {

// Called in the child: captures standard output from here on, and prints
// it again on standard error, between "[" and "]", when the child exits.
// The pattern matches only standard error, so a program that ends the
// process after printing its message can be checked for the whole
// message: "\\[  TALMERK: ... \a\n\\]".
void ShowStdoutAtExit();

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_DEATH_OUTPUT_H_
