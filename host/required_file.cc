#include "host/required_file.h"

#include <cstdlib>

#include "log/log_writer.h"
#include "platform/env.h"

std::unique_ptr<platform::TextReader> OpenRequiredFile(const std::string& path) {
  std::unique_ptr<platform::TextReader> reader = platform::TextReader::Open(platform::Current(), path);
  if (!reader) {
    PRINT_ERRORS(1, path);
    std::exit(1);
  }
  return reader;
}
