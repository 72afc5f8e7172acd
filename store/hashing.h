// Key hashing and the probe sequence of the index.
//
// A key's hash is the CRC-16/XMODEM of the upper-cased key (polynomial
// 0x1021, initial 0, no reflection, no final xor). Its home slot is
// hash mod M and its step the high byte of the hash mod M (1 when that is
// 0); M is a prime, so the probe visits every slot once before it comes
// back home. Every part of the store that walks the index uses these calls
// and nothing else to find a slot.

#ifndef TALMERK_STORE_HASHING_H_
#define TALMERK_STORE_HASHING_H_

#include <cstdint>

struct ZELB;

// Probe state shared by all of the store's operations.
extern uint16_t HASH_MAX;    // slot count M of the index worked on
extern uint16_t HASH_CRC;    // hash of the current key
extern uint16_t HASH_VALUE;  // slot being probed
extern uint16_t HASH_FIRST;  // home slot of the current probe
extern uint16_t DELTA_HASH;  // probe step
extern int16_t SEARCH;       // 1 while a probe goes on

// Upper-cases STRING_KEY in place (letters a to z only, within its 80
// bytes) and returns its hash.
uint16_t CRC_CALC(struct ZELB* block);
// The hash of a key text as CRC_CALC would give it, without changing the
// text: for tools that check an index.
uint16_t ZelbKeyHash(const char* key);

// From HASH_CRC and HASH_MAX (at least 1): the home slot into HASH_VALUE
// and HASH_FIRST, the step into DELTA_HASH, SEARCH to 1.
void START_HASH();
uint16_t DELTA_CALC();
// Moves HASH_VALUE on by one step; 0 once it is back at HASH_FIRST.
int16_t NEXT_HASH();

// The slot count of an index file of `length` bytes: length / 6 - 1
// (whole slots only), 0 when there is no slot, at most 65535.
uint16_t IndexSlotCount(int64_t length);

#endif  // TALMERK_STORE_HASHING_H_
