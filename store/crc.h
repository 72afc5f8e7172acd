// The CRC byte steps of the key hash.

#ifndef TALMERK_STORE_CRC_H_
#define TALMERK_STORE_CRC_H_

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

#endif  // TALMERK_STORE_CRC_H_
