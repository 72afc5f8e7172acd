// The CRC byte steps. The registers are shared by all of the store's
// operations, like the rest of its working state.

#include "store/crc.h"

#include <array>
#include <cstddef>

uint16_t CRC_REG_HI = 0;
uint16_t CRC_REG_LO = 0;
uint16_t CRC_INPUT = 0;

void CCITT_CRC_CALC() {
  for (int bit = 7; bit >= 0; --bit) {
    const bool carry = (CRC_REG_HI & 0x8000) != 0;
    CRC_REG_HI = static_cast<uint16_t>((CRC_REG_HI << 1) | ((CRC_INPUT >> bit) & 1));
    if (carry) CRC_REG_HI ^= 0x1021;
  }
}

void CCITT_CRC32_CALC() {
  uint32_t reg = (static_cast<uint32_t>(CRC_REG_HI) << 16) | CRC_REG_LO;
  for (int bit = 0; bit < 8; ++bit) {
    const bool carry = (reg & 1) != 0;
    reg = (reg >> 1) | (static_cast<uint32_t>((CRC_INPUT >> bit) & 1) << 31);
    if (carry) reg ^= 0xEDB88320u;
  }
  CRC_REG_HI = static_cast<uint16_t>(reg >> 16);
  CRC_REG_LO = static_cast<uint16_t>(reg & 0xFFFF);
}

namespace {

// Entry b: the register after the high byte b was shifted out, MSB first.
constexpr std::array<uint16_t, 256> MakeCcittTable() {
  std::array<uint16_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    uint16_t reg = static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit) {
      reg = static_cast<uint16_t>((reg & 0x8000) != 0 ? (reg << 1) ^ 0x1021 : reg << 1);
    }
    table[static_cast<size_t>(b)] = reg;
  }
  return table;
}

}  // namespace

const std::array<uint16_t, 256> CCITT_TABLE = MakeCcittTable();
