// The byte layouts of the user file pair, in one place.
//
// USER.CTL is a sequence of records of DAT_RECSIZE bytes (176 for the user
// file), record 0 reserved; USER.IDX a sequence of 6-byte slots, record 0 the
// header. Every integer is little-endian. The structs below are the unpacked
// forms; PACK_/UNPACK_ move them to and from their bytes field by field at
// fixed offsets, never through the compiler's struct layout. Text fields are
// kept as their raw bytes (including whatever follows the NUL), so an
// unpack followed by a pack gives back the same bytes exactly.
//
// USER_RECORD's layout is the table USER_FIELDS: every field's name, offset,
// width and kind. Pack and unpack walk it, and so does every tool that
// writes or reads back whole records; code that must look at a record's raw
// bytes uses the named offsets below, which are taken from the table.

#ifndef TALMERK_STORE_RECORDS_H_
#define TALMERK_STORE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int USER_RECORD_SIZE = 176;
constexpr int USER_MSG_RECORD_SIZE = 16;
constexpr int IDX_RECORD_SIZE = 6;
constexpr int USER_NAME_SIZE = 31;  // 30 characters and the NUL

// The unpacked record; its bytes on disk are laid out by USER_FIELDS.
struct USER_RECORD {
  uint8_t USER_DELETED;
  char USER_NAME[31];
  char USER_FIRST_DATE[9];
  char USER_FIRST_TIME[6];
  char USER_LAST_DATE[9];
  char USER_LAST_TIME[6];
  uint16_t USER_CREDIT;
  uint16_t USER_CHARGES;
  uint16_t USER_TIMES_ON;
  uint8_t USER_BANNED;
  uint8_t USER_EXPERT;
  uint8_t USER_MORE;
  char USER_HOME[31];
  char USER_PHONE[11];
  char USER_PASSWORD[21];
  int8_t USER_PRIVEL;
  uint16_t USER_CALLS;
  uint16_t USER_ACCUM_TIME;
  int8_t USER_PROTOCOL;
  uint16_t USER_SCREEN_LGTH;
  uint16_t USER_UPLOAD_K;
  uint16_t USER_UPLOAD_FILES;
  uint16_t USER_DNLOAD_K;
  uint16_t USER_DNLOAD_FILES;
  uint32_t USER_CALLER_NO;
  uint16_t USER_HASH_CODE;
  uint8_t USER_FILLER[20];
};

// How a field's bytes are read.
enum UserFieldKind {
  FIELD_U8,     // unsigned 8-bit
  FIELD_U16,    // unsigned 16-bit
  FIELD_U32,    // unsigned 32-bit
  FIELD_CHAR,   // signed 8-bit holding one character (a level, a protocol)
  FIELD_TEXT,   // 8-bit characters ended by a NUL inside the field
  FIELD_BYTES,  // reserved bytes, kept as they are
};

// One field of USER_RECORD: where its bytes lie in the record on disk and
// where its value lies in the unpacked struct.
struct UserField {
  const char* name;  // the field's own name, "USER_NAME"
  int offset;        // of its first byte in the 176 bytes of a record
  int width;         // in bytes
  UserFieldKind kind;
  size_t member;     // offsetof the field in USER_RECORD
};

// The name and the width come from the struct's member itself, so the
// table cannot name a field the struct lacks or give it another size.
#define TALMERK_USER_FIELD(field, offset, kind) \
  { #field, offset, static_cast<int>(sizeof(USER_RECORD::field)), kind, offsetof(USER_RECORD, field) }

// USER_RECORD's fields in the order of their bytes.
inline constexpr UserField USER_FIELDS[] = {
    TALMERK_USER_FIELD(USER_DELETED, 0, FIELD_U8),
    TALMERK_USER_FIELD(USER_NAME, 1, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_FIRST_DATE, 32, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_FIRST_TIME, 41, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_LAST_DATE, 47, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_LAST_TIME, 56, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_CREDIT, 62, FIELD_U16),
    TALMERK_USER_FIELD(USER_CHARGES, 64, FIELD_U16),
    TALMERK_USER_FIELD(USER_TIMES_ON, 66, FIELD_U16),
    TALMERK_USER_FIELD(USER_BANNED, 68, FIELD_U8),
    TALMERK_USER_FIELD(USER_EXPERT, 69, FIELD_U8),
    TALMERK_USER_FIELD(USER_MORE, 70, FIELD_U8),
    TALMERK_USER_FIELD(USER_HOME, 71, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_PHONE, 102, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_PASSWORD, 113, FIELD_TEXT),
    TALMERK_USER_FIELD(USER_PRIVEL, 134, FIELD_CHAR),
    TALMERK_USER_FIELD(USER_CALLS, 135, FIELD_U16),
    TALMERK_USER_FIELD(USER_ACCUM_TIME, 137, FIELD_U16),
    TALMERK_USER_FIELD(USER_PROTOCOL, 139, FIELD_CHAR),
    TALMERK_USER_FIELD(USER_SCREEN_LGTH, 140, FIELD_U16),
    TALMERK_USER_FIELD(USER_UPLOAD_K, 142, FIELD_U16),
    TALMERK_USER_FIELD(USER_UPLOAD_FILES, 144, FIELD_U16),
    TALMERK_USER_FIELD(USER_DNLOAD_K, 146, FIELD_U16),
    TALMERK_USER_FIELD(USER_DNLOAD_FILES, 148, FIELD_U16),
    TALMERK_USER_FIELD(USER_CALLER_NO, 150, FIELD_U32),
    TALMERK_USER_FIELD(USER_HASH_CODE, 154, FIELD_U16),
    TALMERK_USER_FIELD(USER_FILLER, 156, FIELD_BYTES),
};

#undef TALMERK_USER_FIELD

constexpr int USER_FIELD_COUNT = static_cast<int>(sizeof USER_FIELDS / sizeof USER_FIELDS[0]);

// The index of the field of that name in USER_FIELDS; USER_FIELD_COUNT when
// there is none (which, used as an index in a constant, stops the build).
constexpr int UserFieldIndex(std::string_view name) {
  for (int i = 0; i < USER_FIELD_COUNT; ++i) {
    if (name == USER_FIELDS[i].name) return i;
  }
  return USER_FIELD_COUNT;
}

constexpr const UserField& UserFieldNamed(std::string_view name) { return USER_FIELDS[UserFieldIndex(name)]; }

// Whether the table covers the record's bytes once each, in order, and
// every number's width fits its kind.
constexpr bool UserFieldsTileTheRecord() {
  int next = 0;
  for (const UserField& f : USER_FIELDS) {
    if (f.offset != next) return false;
    if ((f.kind == FIELD_U8 || f.kind == FIELD_CHAR) && f.width != 1) return false;
    if (f.kind == FIELD_U16 && f.width != 2) return false;
    if (f.kind == FIELD_U32 && f.width != 4) return false;
    next += f.width;
  }
  return next == USER_RECORD_SIZE;
}
static_assert(UserFieldsTileTheRecord(), "USER_FIELDS must cover the 176 bytes of USER_RECORD exactly");

// Offsets into a record's bytes, for the code that reads them raw (the
// store's key compare, the pair's check and repair).
constexpr int USER_DELETED_OFFSET = UserFieldNamed("USER_DELETED").offset;
constexpr int USER_NAME_OFFSET = UserFieldNamed("USER_NAME").offset;
constexpr int USER_CALLER_NO_OFFSET = UserFieldNamed("USER_CALLER_NO").offset;
constexpr int USER_HASH_CODE_OFFSET = UserFieldNamed("USER_HASH_CODE").offset;
// USER.CTL is keyed by USER_NAME: the DAT_KEYPOS of a block on the pair.
constexpr int USER_KEY_OFFSET = USER_NAME_OFFSET;
// A record of either type begins with its deleted flag (USER_DELETED,
// USER_MSG_DELETED), which a keyed read returns.
constexpr int RECORD_DELETED_OFFSET = 0;
static_assert(USER_DELETED_OFFSET == RECORD_DELETED_OFFSET, "USER_DELETED is the record's first byte");
static_assert(UserFieldNamed("USER_NAME").width == USER_NAME_SIZE, "USER_NAME_SIZE is the width of USER_NAME");

// A field's value in an unpacked record: numbers (FIELD_U8, FIELD_U16,
// FIELD_U32) as themselves, FIELD_CHAR as its byte; 0 for text and bytes.
uint32_t UserFieldNumber(const USER_RECORD& rec, const UserField& field);
// Sets a number field (as for UserFieldNumber), cut to the field's width.
void SetUserFieldNumber(USER_RECORD* rec, const UserField& field, uint32_t value);
// The field's bytes in an unpacked record (`width` of them), of any kind.
const uint8_t* UserFieldBytes(const USER_RECORD& rec, const UserField& field);
uint8_t* UserFieldBytes(USER_RECORD* rec, const UserField& field);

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

// Why a name cannot be USER.CTL's key, USER_NAME: the field holds 30
// characters and the NUL, and a NUL inside a name would cut it into a
// shorter name, another user's. A name may have both faults.
enum KeyNameFault : unsigned {
  KEY_NAME_FITS = 0,
  KEY_NAME_TOO_LONG = 1 << 0,
  KEY_NAME_HOLDS_NUL = 1 << 1,
};
unsigned KeyNameFaults(std::string_view name);
// Whether a name can be looked up, or added, as a USER_NAME.
inline bool NameCanBeKey(std::string_view name) { return KeyNameFaults(name) == KEY_NAME_FITS; }

// Copies a NUL-ended text into a fixed field of `size` bytes. Returns 0, or
// -1 (and leaves the field as it was) when the text with its NUL does not
// fit: a name that is too long is refused, never cut into another name.
int SetTextField(char* field, size_t size, const char* text);

#endif  // TALMERK_STORE_RECORDS_H_
