// Key hashing and the probe sequence.

#include "store/hashing.h"

#include <cstddef>

#include "platform/ascii.h"
#include "store/crc.h"
#include "store/records.h"
#include "store/zelb3.h"

uint16_t HASH_MAX = 0;
uint16_t HASH_CRC = 0;
uint16_t HASH_VALUE = 0;
uint16_t HASH_FIRST = 0;
uint16_t DELTA_HASH = 0;
int16_t SEARCH = 0;

const uint16_t PRIME[6] = {503, 2017, 4127, 8123, 16127, LARGEST_INDEX_SLOTS};

namespace {

constexpr size_t kKeySize = sizeof(((struct ZELB*)nullptr)->STRING_KEY);

// The CRC of `len` bytes taken as upper case. The table step gives what
// the bit-serial CCITT_CRC_CALC over the bytes and two zero bytes gives;
// its registers are left alone, as nothing reads them after a hash.
uint16_t HashUpper(const char* key, size_t len) {
  uint16_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    crc = CcittCrcUpdate(crc, static_cast<uint8_t>(platform::AsciiUpper(key[i])));
  }
  return crc;
}

}  // namespace

uint16_t CRC_CALC(struct ZELB* block) {
  // A key with no NUL in its field is taken as its 80 bytes, never read past.
  // Upper-cased and hashed in one pass: every batch line hashes its name.
  uint16_t crc = 0;
  for (size_t i = 0; i < kKeySize && block->STRING_KEY[i] != '\0'; ++i) {
    const char upper = platform::AsciiUpper(block->STRING_KEY[i]);
    block->STRING_KEY[i] = upper;
    crc = CcittCrcUpdate(crc, static_cast<uint8_t>(upper));
  }
  return crc;
}

uint16_t ZelbKeyHash(const char* key) {
  size_t len = 0;
  while (key[len] != '\0') ++len;
  return HashUpper(key, len);
}

uint16_t DELTA_CALC() {
  const uint16_t d = static_cast<uint16_t>((HASH_CRC >> 8) % HASH_MAX);
  return d == 0 ? 1 : d;
}

void START_HASH() {
  HASH_VALUE = static_cast<uint16_t>(HASH_CRC % HASH_MAX);
  HASH_FIRST = HASH_VALUE;
  DELTA_HASH = DELTA_CALC();
  SEARCH = 1;
}

int16_t NEXT_HASH() {
  // In 32 bits so that an index of more than 32768 slots made elsewhere
  // cannot overflow the sum.
  HASH_VALUE = static_cast<uint16_t>((static_cast<uint32_t>(HASH_VALUE) + DELTA_HASH) % HASH_MAX);
  return HASH_VALUE == HASH_FIRST ? 0 : 1;
}

uint16_t IndexSlotCount(int64_t length) {
  if (length < 2 * IDX_RECORD_SIZE) return 0;
  const int64_t slots = length / IDX_RECORD_SIZE - 1;
  return slots > LARGEST_SLOT_COUNT ? LARGEST_SLOT_COUNT : static_cast<uint16_t>(slots);
}
