// The user file pair as the tests open it: the control block for
// USER.CTL/USER.IDX in a directory, set up as every client of the store
// sets it (176-byte records keyed on the name at byte 1), and a
// little-endian patch for the bytes of its files.
//
// Header only: only the tests that link the store include it.

#ifndef TALMERK_TESTS_SUPPORT_USER_PAIR_H_
#define TALMERK_TESTS_SUPPORT_USER_PAIR_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/records.h"
#include "store/zelb3.h"

namespace testing_support {

// A control block for the pair in dir, not yet opened; RECORD_LOCKING is
// `locking`. Free it with RELEASE_FCB (or ClosePair once opened).
inline struct ZELB* NewPairBlock(const std::string& dir, int16_t locking = 0) {
  struct ZELB* block = ALLOCATE_FCB();
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return nullptr;
  block->RECORD_LOCKING = locking;
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = USER_KEY_OFFSET;
  block->DAT_KEYTYPE = 0;
  EXPECT_EQ(ZelbSetPath(block, dir.c_str()), 0);
  EXPECT_EQ(ZelbSetFname(block, "USER"), 0);
  return block;
}

// NewPairBlock, then ZELB_CODE_OPEN (or the code given, ZELB_CODE_CREATE).
// nullptr, with the block freed, when that call fails.
inline struct ZELB* OpenPair(const std::string& dir, int16_t code = ZELB_CODE_OPEN, int16_t locking = 0) {
  struct ZELB* block = NewPairBlock(dir, locking);
  if (block == nullptr) return nullptr;
  if (ZELB(code, block) != 0) {
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

// Closes the pair and frees the block.
inline void ClosePair(struct ZELB* block) {
  ZELB(ZELB_CODE_CLOSE, block);
  RELEASE_FCB(block);
}

// Writes v little-endian at byte `at` of a file's bytes.
inline void Put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_USER_PAIR_H_
