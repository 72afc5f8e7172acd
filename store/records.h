// The byte layouts of the user file pair, in one place.
//
// USER.CTL is a sequence of records of DAT_RECSIZE bytes (176 for the user
// file), record 0 reserved; USER.IDX a sequence of 6-byte slots, record 0 the
// header. Every integer is little-endian. The structs below are the unpacked
// forms; PACK_/UNPACK_ move them to and from their bytes field by field at
// fixed offsets, never through the compiler's struct layout. Text fields are
// kept as their raw bytes (including whatever follows the NUL), so an
// unpack followed by a pack gives back the same bytes exactly.

#ifndef TALMERK_STORE_RECORDS_H_
#define TALMERK_STORE_RECORDS_H_

#include <cstddef>
#include <cstdint>

constexpr int USER_RECORD_SIZE = 176;
constexpr int USER_MSG_RECORD_SIZE = 16;
constexpr int IDX_RECORD_SIZE = 6;
constexpr int USER_NAME_SIZE = 31;  // 30 characters and the NUL

struct USER_RECORD {
  uint8_t USER_DELETED;            // 0
  char USER_NAME[31];              // 1
  char USER_FIRST_DATE[9];         // 32
  char USER_FIRST_TIME[6];         // 41
  char USER_LAST_DATE[9];          // 47
  char USER_LAST_TIME[6];          // 56
  uint16_t USER_CREDIT;            // 62
  uint16_t USER_CHARGES;           // 64
  uint16_t USER_TIMES_ON;          // 66
  uint8_t USER_BANNED;             // 68
  uint8_t USER_EXPERT;             // 69
  uint8_t USER_MORE;               // 70
  char USER_HOME[31];              // 71
  char USER_PHONE[11];             // 102
  char USER_PASSWORD[21];          // 113
  int8_t USER_PRIVEL;              // 134
  uint16_t USER_CALLS;             // 135
  uint16_t USER_ACCUM_TIME;        // 137
  int8_t USER_PROTOCOL;            // 139
  uint16_t USER_SCREEN_LGTH;       // 140
  uint16_t USER_UPLOAD_K;          // 142
  uint16_t USER_UPLOAD_FILES;      // 144
  uint16_t USER_DNLOAD_K;          // 146
  uint16_t USER_DNLOAD_FILES;      // 148
  uint32_t USER_CALLER_NO;         // 150
  uint16_t USER_HASH_CODE;         // 154
  uint8_t USER_FILLER[20];         // 156
};

struct USER_MSG_RECORD {
  uint8_t USER_MSG_DELETED;        // 0
  uint16_t USER_MSG_PRIOR_READ;    // 1
  uint16_t USER_MSG_HIGHEST_READ;  // 3
  uint32_t USER_MSG_CALLER_NO;     // 5
  uint16_t USER_MSG_HASH_CODE;     // 9
  uint8_t USER_MSG_BANNED;         // 11
  uint8_t USER_MSG_FILLER[4];      // 12
};

struct IDX_RECORD {
  uint8_t HASH_DEL_FLG;  // 0
  uint8_t HASH_RE_USED;  // 1
  uint16_t HASH_CODE;    // 2
  uint16_t HASH_PTR;     // 4
};

void PackUserRecord(const USER_RECORD& rec, uint8_t out[USER_RECORD_SIZE]);
void UnpackUserRecord(const uint8_t in[USER_RECORD_SIZE], USER_RECORD* rec);
void PackUserMsgRecord(const USER_MSG_RECORD& rec, uint8_t out[USER_MSG_RECORD_SIZE]);
void UnpackUserMsgRecord(const uint8_t in[USER_MSG_RECORD_SIZE], USER_MSG_RECORD* rec);
void PackIdxRecord(const IDX_RECORD& rec, uint8_t out[IDX_RECORD_SIZE]);
void UnpackIdxRecord(const uint8_t in[IDX_RECORD_SIZE], IDX_RECORD* rec);

// Little-endian field access, for the packers and for tests and tools that
// look at raw bytes.
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);

// Copies a NUL-ended text into a fixed field of `size` bytes. Returns 0, or
// -1 (and leaves the field as it was) when the text with its NUL does not
// fit: a name that is too long is refused, never cut into another name.
int SetTextField(char* field, size_t size, const char* text);

#endif  // TALMERK_STORE_RECORDS_H_
