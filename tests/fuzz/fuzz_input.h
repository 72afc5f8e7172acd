// Helpers shared by the fuzz targets: cutting one input into the parts of
// several files, and the in-memory board every input runs on.
//
// Each input gets a fresh MemEnv with the board's directory in it, so an
// input makes no system call, leaves nothing behind and cannot see what an
// earlier input left: a crash found is a crash of that input alone.

#ifndef TALMERK_TESTS_FUZZ_FUZZ_INPUT_H_
#define TALMERK_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/mem_env.h"

namespace fuzz_input {

// The board's directory, as host path and as the program names it.
constexpr char kBoardDir[] = "/BOARD";
constexpr char kBoard[] = "/BOARD/";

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

// One input's disk: an empty board directory in memory, installed as the
// process's Env (through `wrapper` when given, which must forward to
// mem()) for the life of the object.
class Board {
 public:
  Board() {
    if (!mem_.MakeDir(kBoardDir)) std::abort();
    mem_.SetCurrentDir(kBoardDir);
  }
  ~Board() { platform::SetCurrent(nullptr); }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  platform::MemEnv* mem() { return &mem_; }
  void Install(platform::Env* wrapper = nullptr) { platform::SetCurrent(wrapper ? wrapper : &mem_); }

  // Gives the board file `name` these bytes.
  void Put(const std::string& name, const uint8_t* data, size_t size) {
    if (!mem_.PutFile(kBoard + name, std::string(reinterpret_cast<const char*>(data), size))) std::abort();
  }
  std::string Get(const std::string& name) const { return mem_.ReadFile(kBoard + name); }

 private:
  platform::MemEnv mem_;
};

}  // namespace fuzz_input

#endif  // TALMERK_TESTS_FUZZ_FUZZ_INPUT_H_
