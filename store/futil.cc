// The store's byte and string routines: plain loops, no state.

#include "store/futil.h"

#include "platform/ascii.h"

void FARMEMSET(void* dest, uint8_t value, int16_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  // A count of zero or less writes nothing.
  for (int16_t i = 0; i < count; ++i) d[i] = value;
}

void FARMEMMOVE(void* dest, const void* src, int16_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int16_t i = 0; i < count; ++i) d[i] = s[i];
}

uint16_t FARSTRLEN(const char* text) {
  uint16_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void FARSTRUPR(char* text) {
  for (char* p = text;; ++p) {
    *p = platform::AsciiUpper(*p);
    // The test follows the write, so the NUL passes through AsciiUpper too and the loop relies on
    // it staying 0.
    if (*p == '\0') break;
  }
}

void FARSTRCPY(char* dest, const char* src) {
  int i = 0;
  do {
    dest[i] = src[i];
  } while (src[i++] != '\0');
}

int16_t FARSTRCMP(const char* a, const char* b) {
  for (int i = 0;; ++i) {
    if (a[i] != b[i]) {
      // Bytes count as signed, so one from 0x80 up sorts below ASCII: 0xE9 against 'A' gives -23 -
      // 65 = -88.
      return static_cast<int16_t>(static_cast<int8_t>(a[i]) - static_cast<int8_t>(b[i]));
    }
    if (a[i] == '\0') return 0;
  }
}
