// printf into a std::string, of any length.

#ifndef TALMERK_PLATFORM_STRING_PRINTF_H_
#define TALMERK_PLATFORM_STRING_PRINTF_H_

#include <string>

namespace platform {

// The text printf would print for the format and arguments, whole: no
// buffer cuts it, and a NUL that "%c" puts into it stays a byte of it.
// An encoding error gives the empty string.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform

#endif  // TALMERK_PLATFORM_STRING_PRINTF_H_
