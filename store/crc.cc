// The CRC byte steps. The registers are shared by all of the store's
// operations, like the rest of its working state.

#include "store/crc.h"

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
