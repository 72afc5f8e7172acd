// The store's byte and string routines. Plain loops with no state.

#ifndef TALMERK_STORE_FUTIL_H_
#define TALMERK_STORE_FUTIL_H_

#include <cstdint>

void FARMEMSET(void* dest, uint8_t value, int16_t count);
void FARMEMMOVE(void* dest, const void* src, int16_t count);
uint16_t FARSTRLEN(const char* text);
void FARSTRUPR(char* text);
void FARSTRCPY(char* dest, const char* src);
int16_t FARSTRCMP(const char* a, const char* b);

#endif  // TALMERK_STORE_FUTIL_H_
