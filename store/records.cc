// Field-by-field packing of the user file's records: USER_RECORD by its
// table of fields, the two small records by hand.

#include "store/records.h"

#include <cstring>

namespace {

void PutBytes(uint8_t* out, int offset, const void* src, int width) {
  std::memcpy(out + offset, src, static_cast<size_t>(width));
}

void GetBytes(const uint8_t* in, int offset, void* dest, int width) {
  std::memcpy(dest, in + offset, static_cast<size_t>(width));
}

}  // namespace

uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>((v >> 16) & 0xFF);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t UserFieldNumber(const USER_RECORD& rec, const UserField& field) {
  const uint8_t* p = UserFieldBytes(rec, field);
  switch (field.kind) {
    case FIELD_U8:
    case FIELD_CHAR: return p[0];
    case FIELD_U16: {
      uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case FIELD_U32: {
      uint32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default: return 0;
  }
}

void SetUserFieldNumber(USER_RECORD* rec, const UserField& field, uint32_t value) {
  uint8_t* p = UserFieldBytes(rec, field);
  switch (field.kind) {
    case FIELD_U8:
    case FIELD_CHAR: p[0] = static_cast<uint8_t>(value); break;
    case FIELD_U16: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case FIELD_U32: std::memcpy(p, &value, sizeof value); break;
    default: break;
  }
}

const uint8_t* UserFieldBytes(const USER_RECORD& rec, const UserField& field) {
  return reinterpret_cast<const uint8_t*>(&rec) + field.member;
}

uint8_t* UserFieldBytes(USER_RECORD* rec, const UserField& field) {
  return reinterpret_cast<uint8_t*>(rec) + field.member;
}

// Numbers go through the little-endian helpers, whatever the host's byte
// order; text, characters and reserved bytes are copied as they are. The
// loops are unrolled so that each field's entry is a constant and its move
// a plain load and store: a keyed read unpacks every record it probes, and
// a walk of the table at run time costs five times as much.
void PackUserRecord(const USER_RECORD& r, uint8_t out[USER_RECORD_SIZE]) {
#pragma GCC unroll 32
  for (const UserField& f : USER_FIELDS) {
    const uint8_t* from = UserFieldBytes(r, f);
    if (f.kind == FIELD_U16) {
      uint16_t v;
      std::memcpy(&v, from, sizeof v);
      PutU16(out + f.offset, v);
    } else if (f.kind == FIELD_U32) {
      uint32_t v;
      std::memcpy(&v, from, sizeof v);
      PutU32(out + f.offset, v);
    } else {
      PutBytes(out, f.offset, from, f.width);
    }
  }
}

void UnpackUserRecord(const uint8_t in[USER_RECORD_SIZE], USER_RECORD* r) {
#pragma GCC unroll 32
  for (const UserField& f : USER_FIELDS) {
    uint8_t* to = UserFieldBytes(r, f);
    if (f.kind == FIELD_U16) {
      const uint16_t v = GetU16(in + f.offset);
      std::memcpy(to, &v, sizeof v);
    } else if (f.kind == FIELD_U32) {
      const uint32_t v = GetU32(in + f.offset);
      std::memcpy(to, &v, sizeof v);
    } else {
      GetBytes(in, f.offset, to, f.width);
    }
  }
}

void PackUserMsgRecord(const USER_MSG_RECORD& r, uint8_t out[USER_MSG_RECORD_SIZE]) {
  out[RECORD_DELETED_OFFSET] = r.USER_MSG_DELETED;
  PutU16(out + 1, r.USER_MSG_PRIOR_READ);
  PutU16(out + 3, r.USER_MSG_HIGHEST_READ);
  PutU32(out + 5, r.USER_MSG_CALLER_NO);
  PutU16(out + 9, r.USER_MSG_HASH_CODE);
  out[11] = r.USER_MSG_BANNED;
  PutBytes(out, 12, r.USER_MSG_FILLER, 4);
}

void UnpackUserMsgRecord(const uint8_t in[USER_MSG_RECORD_SIZE], USER_MSG_RECORD* r) {
  r->USER_MSG_DELETED = in[RECORD_DELETED_OFFSET];
  r->USER_MSG_PRIOR_READ = GetU16(in + 1);
  r->USER_MSG_HIGHEST_READ = GetU16(in + 3);
  r->USER_MSG_CALLER_NO = GetU32(in + 5);
  r->USER_MSG_HASH_CODE = GetU16(in + 9);
  r->USER_MSG_BANNED = in[11];
  GetBytes(in, 12, r->USER_MSG_FILLER, 4);
}

void PackIdxRecord(const IDX_RECORD& r, uint8_t out[IDX_RECORD_SIZE]) {
  out[0] = r.HASH_DEL_FLG;
  out[1] = r.HASH_RE_USED;
  PutU16(out + 2, r.HASH_CODE);
  PutU16(out + 4, r.HASH_PTR);
}

void UnpackIdxRecord(const uint8_t in[IDX_RECORD_SIZE], IDX_RECORD* r) {
  r->HASH_DEL_FLG = in[0];
  r->HASH_RE_USED = in[1];
  r->HASH_CODE = GetU16(in + 2);
  r->HASH_PTR = GetU16(in + 4);
}

// The rest of the field is cleared, so no byte of an earlier, longer text
// is left behind the NUL to be written into a file.
unsigned KeyNameFaults(std::string_view name) {
  unsigned faults = KEY_NAME_FITS;
  if (name.size() >= static_cast<size_t>(USER_NAME_SIZE)) faults |= KEY_NAME_TOO_LONG;
  if (name.find('\0') != std::string_view::npos) faults |= KEY_NAME_HOLDS_NUL;
  return faults;
}

int SetTextField(char* field, size_t size, const char* text) {
  if (field == nullptr || text == nullptr || size == 0) return -1;
  // memchr stops at the text's NUL, so it never reads past a shorter text.
  const void* end = std::memchr(text, '\0', size);
  if (end == nullptr) return -1;
  const size_t len = static_cast<size_t>(static_cast<const char*>(end) - text);
  std::memcpy(field, text, len);
  std::memset(field + len, 0, size - len);
  return 0;
}
