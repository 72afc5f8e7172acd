// The date text of the log lines.

#ifndef TALMERK_RUN_DATE_TEXT_H_
#define TALMERK_RUN_DATE_TEXT_H_

#include <ctime>
#include <string>

// "%2d-%02d-%2d" of month, day and years since 1900: " 3-07-91", and
// " 1-01-100" once the years since 1900 reach 100.
std::string MmddyyText(const std::tm& tm);

#endif  // TALMERK_RUN_DATE_TEXT_H_
