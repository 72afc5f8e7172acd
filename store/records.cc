// Field-by-field packing of the user file's records. The offsets here are
// the whole on-disk format; nothing else in the program knows them.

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

void PackUserRecord(const USER_RECORD& r, uint8_t out[USER_RECORD_SIZE]) {
  out[0] = r.USER_DELETED;
  PutBytes(out, 1, r.USER_NAME, 31);
  PutBytes(out, 32, r.USER_FIRST_DATE, 9);
  PutBytes(out, 41, r.USER_FIRST_TIME, 6);
  PutBytes(out, 47, r.USER_LAST_DATE, 9);
  PutBytes(out, 56, r.USER_LAST_TIME, 6);
  PutU16(out + 62, r.USER_CREDIT);
  PutU16(out + 64, r.USER_CHARGES);
  PutU16(out + 66, r.USER_TIMES_ON);
  out[68] = r.USER_BANNED;
  out[69] = r.USER_EXPERT;
  out[70] = r.USER_MORE;
  PutBytes(out, 71, r.USER_HOME, 31);
  PutBytes(out, 102, r.USER_PHONE, 11);
  PutBytes(out, 113, r.USER_PASSWORD, 21);
  out[134] = static_cast<uint8_t>(r.USER_PRIVEL);
  PutU16(out + 135, r.USER_CALLS);
  PutU16(out + 137, r.USER_ACCUM_TIME);
  out[139] = static_cast<uint8_t>(r.USER_PROTOCOL);
  PutU16(out + 140, r.USER_SCREEN_LGTH);
  PutU16(out + 142, r.USER_UPLOAD_K);
  PutU16(out + 144, r.USER_UPLOAD_FILES);
  PutU16(out + 146, r.USER_DNLOAD_K);
  PutU16(out + 148, r.USER_DNLOAD_FILES);
  PutU32(out + 150, r.USER_CALLER_NO);
  PutU16(out + 154, r.USER_HASH_CODE);
  PutBytes(out, 156, r.USER_FILLER, 20);
}

void UnpackUserRecord(const uint8_t in[USER_RECORD_SIZE], USER_RECORD* r) {
  r->USER_DELETED = in[0];
  GetBytes(in, 1, r->USER_NAME, 31);
  GetBytes(in, 32, r->USER_FIRST_DATE, 9);
  GetBytes(in, 41, r->USER_FIRST_TIME, 6);
  GetBytes(in, 47, r->USER_LAST_DATE, 9);
  GetBytes(in, 56, r->USER_LAST_TIME, 6);
  r->USER_CREDIT = GetU16(in + 62);
  r->USER_CHARGES = GetU16(in + 64);
  r->USER_TIMES_ON = GetU16(in + 66);
  r->USER_BANNED = in[68];
  r->USER_EXPERT = in[69];
  r->USER_MORE = in[70];
  GetBytes(in, 71, r->USER_HOME, 31);
  GetBytes(in, 102, r->USER_PHONE, 11);
  GetBytes(in, 113, r->USER_PASSWORD, 21);
  r->USER_PRIVEL = static_cast<int8_t>(in[134]);
  r->USER_CALLS = GetU16(in + 135);
  r->USER_ACCUM_TIME = GetU16(in + 137);
  r->USER_PROTOCOL = static_cast<int8_t>(in[139]);
  r->USER_SCREEN_LGTH = GetU16(in + 140);
  r->USER_UPLOAD_K = GetU16(in + 142);
  r->USER_UPLOAD_FILES = GetU16(in + 144);
  r->USER_DNLOAD_K = GetU16(in + 146);
  r->USER_DNLOAD_FILES = GetU16(in + 148);
  r->USER_CALLER_NO = GetU32(in + 150);
  r->USER_HASH_CODE = GetU16(in + 154);
  GetBytes(in, 156, r->USER_FILLER, 20);
}

void PackUserMsgRecord(const USER_MSG_RECORD& r, uint8_t out[USER_MSG_RECORD_SIZE]) {
  out[0] = r.USER_MSG_DELETED;
  PutU16(out + 1, r.USER_MSG_PRIOR_READ);
  PutU16(out + 3, r.USER_MSG_HIGHEST_READ);
  PutU32(out + 5, r.USER_MSG_CALLER_NO);
  PutU16(out + 9, r.USER_MSG_HASH_CODE);
  out[11] = r.USER_MSG_BANNED;
  PutBytes(out, 12, r.USER_MSG_FILLER, 4);
}

void UnpackUserMsgRecord(const uint8_t in[USER_MSG_RECORD_SIZE], USER_MSG_RECORD* r) {
  r->USER_MSG_DELETED = in[0];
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
int SetTextField(char* field, size_t size, const char* text) {
  if (field == nullptr || text == nullptr || size == 0) return -1;
  size_t len = 0;
  while (len < size && text[len] != '\0') ++len;
  if (len >= size) return -1;
  std::memcpy(field, text, len);
  std::memset(field + len, 0, size - len);
  return 0;
}
