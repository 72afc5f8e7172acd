// Opening a host text file the run cannot do without.

#ifndef TALMERK_HOST_REQUIRED_FILE_H_
#define TALMERK_HOST_REQUIRED_FILE_H_

#include <memory>
#include <string>

#include "platform/text_stream.h"

// Opens path as a DOS text stream. When it cannot be opened, or is no
// regular file, or is over HOST_FILE_MAX bytes, prints "Can not open =>
// <path>" and ends the run with status 1; it never returns nullptr.
std::unique_ptr<platform::TextReader> OpenRequiredFile(const std::string& path);
// The same file read whole into *bytes, with the same refusals.
void ReadRequiredFile(const std::string& path, std::string* bytes);

#endif  // TALMERK_HOST_REQUIRED_FILE_H_
