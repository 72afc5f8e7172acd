#include "platform/string_printf.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int len = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (len > 0) {
    // vsnprintf writes the closing NUL too; it is cut off after.
    out.resize(static_cast<size_t>(len) + 1);
    std::vsnprintf(&out[0], out.size(), format, again);
    out.resize(static_cast<size_t>(len));
  }
  va_end(again);
  return out;
}

}  // namespace platform
