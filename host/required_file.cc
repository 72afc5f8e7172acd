#include "host/required_file.h"

#include <cstdlib>

#include "log/log_writer.h"
#include "platform/env.h"

std::unique_ptr<platform::TextReader> OpenRequiredFile(const std::string& path) {
  // A FIFO, a device or a file of gigabytes in the host's place is no
  // settings file: the run would wait or read for ever.
  std::unique_ptr<platform::TextReader> reader =
      platform::TextReader::Open(platform::Current(), path, platform::HOST_FILE_MAX);
  if (!reader) {
    PRINT_ERRORS(1, path);
    std::exit(1);
  }
  return reader;
}

void ReadRequiredFile(const std::string& path, std::string* bytes) {
  if (!platform::ReadRegularFile(platform::Current(), path, platform::HOST_FILE_MAX, bytes)) {
    PRINT_ERRORS(1, path);
    std::exit(1);
  }
}
