// The CRC byte steps of the key hash.

#ifndef TALMERK_STORE_CRC_H_
#define TALMERK_STORE_CRC_H_

#include <array>
#include <cstdint>

// The shift registers and the input byte, shared by the store's operations.
extern uint16_t CRC_REG_HI;
extern uint16_t CRC_REG_LO;
extern uint16_t CRC_INPUT;

// Feeds the low byte of CRC_INPUT into CRC_REG_HI, most significant bit
// first, polynomial 0x1021.
void CCITT_CRC_CALC();
// Feeds the low byte of CRC_INPUT into the 32-bit register
// CRC_REG_HI:CRC_REG_LO, least significant bit first, polynomial
// 0xEDB88320. Nothing in the program calls it.
void CCITT_CRC32_CALC();

// The same CRC a byte at a time, from a 256-entry table: the register
// after `byte` when fed to a register holding `crc`, in the form without
// the two trailing zero bytes. Feeding a text to CCITT_CRC_CALC and then
// two zero bytes leaves in CRC_REG_HI what CcittCrcUpdate gives over the
// text alone; the key hash takes this way, eight times fewer steps.
// Inline, since a key's hash takes one step a byte.
extern const std::array<uint16_t, 256> CCITT_TABLE;
inline uint16_t CcittCrcUpdate(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ CCITT_TABLE[((crc >> 8) ^ byte) & 0xFF]);
}

#endif  // TALMERK_STORE_CRC_H_
