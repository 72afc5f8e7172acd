// Helpers shared by the fuzz targets: cutting one input into the parts of
// several files, and writing a part as a file.

#ifndef TALMERK_TESTS_FUZZ_FUZZ_INPUT_H_
#define TALMERK_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace fuzz_input {

// Writes size bytes as the whole file at path.
inline void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Takes a two-byte little-endian length and that many bytes (or what is
// left) off the front of the input.
inline void TakePart(const uint8_t** data, size_t* size, const uint8_t** part, size_t* part_size) {
  size_t want = 0;
  if (*size >= 2) {
    want = static_cast<size_t>((*data)[0]) | static_cast<size_t>((*data)[1]) << 8;
    *data += 2;
    *size -= 2;
  } else {
    *data += *size;
    *size = 0;
  }
  if (want > *size) want = *size;
  *part = *data;
  *part_size = want;
  *data += want;
  *size -= want;
}

}  // namespace fuzz_input

#endif  // TALMERK_TESTS_FUZZ_FUZZ_INPUT_H_
