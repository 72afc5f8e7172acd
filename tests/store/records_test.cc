// The byte layouts, the byte and string routines, and the key hash.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "store/crc.h"
#include "store/futil.h"
#include "store/hashing.h"
#include "store/records.h"
#include "store/zelb3.h"

namespace {

using ZelbBlock = struct ZELB;

// The values climb from 0x01 to 0x1F across the fields, so a swapped pair of fields or a wrong
// byte order shows up as a break in the run. USER_CREDIT is 0x0302 and has to come out as 02 03,
// low byte first.
TEST(Records, UserRecordFieldsLandAtTheirOffsets) {
  USER_RECORD r;
  // The texts below are shorter than their fields, so without this the bytes after them would be
  // indeterminate.
  std::memset(&r, 0, sizeof(r));
  r.USER_DELETED = 0x01;
  std::memcpy(r.USER_NAME, "JOHN DOE", 9);
  std::memcpy(r.USER_FIRST_DATE, "01-02-93", 9);
  std::memcpy(r.USER_LAST_TIME, "12:34", 6);
  r.USER_CREDIT = 0x0302;
  r.USER_CHARGES = 0x0504;
  r.USER_TIMES_ON = 0x0706;
  r.USER_BANNED = 0x08;
  r.USER_EXPERT = 0x09;
  r.USER_MORE = 0x0A;
  std::memcpy(r.USER_HOME, "HOMETOWN", 9);
  std::memcpy(r.USER_PHONE, "5551234", 8);
  std::memcpy(r.USER_PASSWORD, "SECRET", 7);
  r.USER_PRIVEL = 'R';
  r.USER_CALLS = 0x0C0B;
  r.USER_ACCUM_TIME = 0x0E0D;
  r.USER_PROTOCOL = 'Z';
  r.USER_SCREEN_LGTH = 0x100F;
  r.USER_UPLOAD_K = 0x1211;
  r.USER_UPLOAD_FILES = 0x1413;
  r.USER_DNLOAD_K = 0x1615;
  r.USER_DNLOAD_FILES = 0x1817;
  r.USER_CALLER_NO = 0x1C1B1A19;
  r.USER_HASH_CODE = 0x1E1D;
  r.USER_FILLER[19] = 0x1F;
  uint8_t b[USER_RECORD_SIZE];
  PackUserRecord(r, b);

  struct Case { int offset; std::string bytes; };
  // A case compares as many bytes as its string holds. The explicit length 9 takes in the NUL
  // after JOHN DOE, and offset 175 is the last of the record's 176 bytes.
  const Case cases[] = {
      {0, "\x01"}, {1, std::string("JOHN DOE\0", 9)}, {32, "01-02-93"}, {56, "12:34"},
      {62, "\x02\x03\x04\x05\x06\x07\x08\x09\x0A"}, {71, "HOMETOWN"}, {102, "5551234"},
      {113, "SECRET"}, {134, "R\x0B\x0C\x0D\x0EZ\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18"},
      {150, "\x19\x1A\x1B\x1C\x1D\x1E"}, {175, "\x1F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(b) + c.offset, c.bytes.size())) << "offset " << c.offset;
  }
}

TEST(Records, UnpackThenPackGivesBackEveryByte) {
  // The fixed seed makes a failing round repeatable. Random bytes also put data after a NUL in the
  // text fields and in the filler, so a pack or unpack that stopped at a NUL would lose bytes and
  // fail.
  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    uint8_t in[USER_RECORD_SIZE], out[USER_RECORD_SIZE];
    for (uint8_t& x : in) x = static_cast<uint8_t>(rng());
    USER_RECORD r;
    UnpackUserRecord(in, &r);
    PackUserRecord(r, out);
    ASSERT_EQ(0, std::memcmp(in, out, sizeof(in)));

    uint8_t min[USER_MSG_RECORD_SIZE], mout[USER_MSG_RECORD_SIZE];
    for (uint8_t& x : min) x = static_cast<uint8_t>(rng());
    USER_MSG_RECORD m;
    UnpackUserMsgRecord(min, &m);
    PackUserMsgRecord(m, mout);
    ASSERT_EQ(0, std::memcmp(min, mout, sizeof(min)));

    uint8_t iin[IDX_RECORD_SIZE], iout[IDX_RECORD_SIZE];
    for (uint8_t& x : iin) x = static_cast<uint8_t>(rng());
    IDX_RECORD s;
    UnpackIdxRecord(iin, &s);
    PackIdxRecord(s, iout);
    ASSERT_EQ(0, std::memcmp(iin, iout, sizeof(iin)));
  }
}

// The offsets that raw readers use must point at the bytes pack writes
// for those fields, whatever the table is.
TEST(Records, NamedOffsetsPointAtTheirFields) {
  USER_RECORD r;
  std::memset(&r, 0, sizeof(r));
  r.USER_DELETED = 0x5A;
  std::memcpy(r.USER_NAME, "AB", 3);
  r.USER_CALLER_NO = 0x44332211;
  r.USER_HASH_CODE = 0x6655;
  uint8_t b[USER_RECORD_SIZE];
  PackUserRecord(r, b);
  EXPECT_EQ(0x5A, b[USER_DELETED_OFFSET]);
  EXPECT_EQ(std::string("AB\0", 3), std::string(reinterpret_cast<char*>(b) + USER_NAME_OFFSET, 3));
  EXPECT_EQ(0x44332211u, GetU32(b + USER_CALLER_NO_OFFSET));
  EXPECT_EQ(0x6655, GetU16(b + USER_HASH_CODE_OFFSET));
}

// Reading and setting a field through its table entry reaches the struct
// member of that name, and a value is cut to the field's width.
TEST(Records, FieldAccessThroughTheTableReachesTheMember) {
  USER_RECORD r;
  std::memset(&r, 0, sizeof(r));
  struct Case {
    const char* field;
    uint32_t set;
    uint32_t read_back;
    uint32_t member;  // the member afterwards, read by its name
  };
  // Reads the member without going through the table, so that a wrong table entry cannot confirm
  // itself. A name not listed here falls through to USER_CALLER_NO, so a new case needs its own
  // line.
  const auto member = [&r](const std::string& name) -> uint32_t {
    if (name == "USER_BANNED") return r.USER_BANNED;
    if (name == "USER_PRIVEL") return static_cast<uint8_t>(r.USER_PRIVEL);
    if (name == "USER_DNLOAD_K") return r.USER_DNLOAD_K;
    return r.USER_CALLER_NO;
  };
  // One byte keeps 0xFF of 0x1FF, two bytes keep 0x2345 of 0x12345, and four bytes keep the whole
  // value.
  const Case cases[] = {
      {"USER_BANNED", 0x1FF, 0xFF, 0xFF},
      {"USER_PRIVEL", 'R', 'R', 'R'},
      {"USER_DNLOAD_K", 0x12345, 0x2345, 0x2345},
      {"USER_CALLER_NO", 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF},
  };
  for (const Case& c : cases) {
    const UserField& f = USER_FIELDS[UserFieldIndex(c.field)];
    SetUserFieldNumber(&r, f, c.set);
    EXPECT_EQ(c.read_back, UserFieldNumber(r, f)) << c.field;
    EXPECT_EQ(c.member, member(c.field)) << c.field;
  }
  // An unknown name gives the field count, not a negative number, so a caller has to compare with
  // USER_FIELD_COUNT before using the result as an index.
  EXPECT_EQ(USER_FIELD_COUNT, UserFieldIndex("USER_NO_SUCH_FIELD"));
  // The fourth byte copied is the NUL that ends the text.
  std::memcpy(UserFieldBytes(&r, USER_FIELDS[UserFieldIndex("USER_PHONE")]), "555", 4);
  EXPECT_STREQ("555", r.USER_PHONE);
}

TEST(Records, SlotAndMessageRecordOffsets) {
  // The initialisers follow the order in which the members are declared; the two 16-bit values
  // must come out low byte first.
  IDX_RECORD s{1, 2, 0x0403, 0x0605};
  uint8_t b[IDX_RECORD_SIZE];
  PackIdxRecord(s, b);
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06"), std::string(reinterpret_cast<char*>(b), 6));

  USER_MSG_RECORD m{};
  m.USER_MSG_DELETED = 1;
  m.USER_MSG_PRIOR_READ = 0x0302;
  m.USER_MSG_HIGHEST_READ = 0x0504;
  m.USER_MSG_CALLER_NO = 0x09080706;
  m.USER_MSG_HASH_CODE = 0x0B0A;
  m.USER_MSG_BANNED = 0x0C;
  m.USER_MSG_FILLER[3] = 0x10;
  uint8_t mb[USER_MSG_RECORD_SIZE];
  PackUserMsgRecord(m, mb);
  // The length is given because the zero filler bytes at 12 to 14 would otherwise end the string
  // early. USER_MSG_FILLER[3] is byte 15, the last one.
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\0\0\0\x10", 16),
            std::string(reinterpret_cast<char*>(mb), 16));
}

TEST(Records, TextFieldRefusesWhatDoesNotFit) {
  char field[8];
  // Filling with x first proves that a short text also clears the rest of the field, not just the
  // byte after it.
  std::memset(field, 'x', sizeof(field));
  EXPECT_EQ(0, SetTextField(field, sizeof(field), "ABC"));
  EXPECT_EQ(std::string("ABC\0\0\0\0\0", 8), std::string(field, 8));
  EXPECT_EQ(0, SetTextField(field, sizeof(field), "1234567"));
  // Seven characters and the NUL fill the 8 bytes exactly. An eighth character leaves no room for
  // the NUL, so the call returns -1 before it changes anything.
  EXPECT_EQ(-1, SetTextField(field, sizeof(field), "12345678"));
  EXPECT_EQ(std::string("1234567\0", 8), std::string(field, 8));  // left as it was
}

TEST(Records, NameThatCanBeTheKey) {
  // A NUL inside a name would look up the shorter name before it.
  struct Case { std::string name; unsigned faults; };
  // The faults are bits that can stand together: 30 letters and a NUL make 31 bytes, which is both
  // too long and holds a NUL. The empty name has no fault.
  const Case cases[] = {
      {"", KEY_NAME_FITS},
      {std::string(30, 'N'), KEY_NAME_FITS},
      {std::string(31, 'N'), KEY_NAME_TOO_LONG},
      {std::string("JOHN\0SMITH", 10), KEY_NAME_HOLDS_NUL},
      {std::string("\0", 1), KEY_NAME_HOLDS_NUL},
      {std::string(30, 'N') + '\0', KEY_NAME_TOO_LONG | KEY_NAME_HOLDS_NUL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.faults, KeyNameFaults(c.name)) << c.name.size();
    EXPECT_EQ(c.faults == KEY_NAME_FITS, NameCanBeKey(c.name)) << c.name.size();
  }
}

TEST(Futil, Routines) {
  EXPECT_EQ(0, FARSTRCMP("ABC", "ABC"));
  EXPECT_LT(FARSTRCMP("ABC", "ABCD"), 0);
  // The result is the difference of the first two bytes that differ, here 2, and not merely a
  // sign.
  EXPECT_EQ('C' - 'A', FARSTRCMP("C", "A"));
  // 0xC8 counts as -56, so the result is -56 - 65 = -121; as an unsigned byte it would be 135 and
  // sort the other way.
  EXPECT_EQ(static_cast<int8_t>(0xC8) - 'A', FARSTRCMP("\xC8", "A"));  // signed bytes

  // The literal is split because the hex escape would otherwise take the following letter a as
  // another digit. The brace comes right after z in ASCII and tests the upper end of the range
  // that is folded.
  char text[] = "abz{\xE9" "a";
  FARSTRUPR(text);
  EXPECT_STREQ("ABZ{\xE9" "A", text);
  EXPECT_EQ(6, FARSTRLEN(text));

  // The z filling shows that the copy writes the text and its NUL and leaves the bytes beyond them
  // alone.
  char dest[8] = "zzzzzzz";
  FARSTRCPY(dest, "Hi");
  EXPECT_EQ(std::string("Hi\0zzzz", 7), std::string(dest, 7));

  uint8_t buf[4] = {1, 2, 3, 4};
  // The last argument is the count. Zero or a negative count must write nothing; -1 taken as
  // unsigned would run far past the buffer.
  FARMEMSET(buf, 9, 0);
  FARMEMSET(buf, 9, -1);
  FARMEMMOVE(buf, "\x07\x07", 0);
  EXPECT_EQ(0, std::memcmp(buf, "\x01\x02\x03\x04", 4));
  FARMEMSET(buf, 9, 2);
  FARMEMMOVE(buf + 2, "\x07\x08", 2);
  EXPECT_EQ(0, std::memcmp(buf, "\x09\x09\x07\x08", 4));
}

TEST(Hashing, KeyHashes) {
  struct Case { const char* key; uint16_t hash; const char* upper; };
  const Case cases[] = {
      {"123456789", 0x31C3, "123456789"}, {"abc", 0x3994, "ABC"}, {"ABC", 0x3994, "ABC"},
      {"", 0, ""}, {"John Doe", ZelbKeyHash("JOHN DOE"), "JOHN DOE"},
  };
  ZelbBlock* block = ALLOCATE_FCB();
  for (const Case& c : cases) {
    ASSERT_EQ(0, ZelbSetKey(block, c.key));
    EXPECT_EQ(c.hash, CRC_CALC(block)) << c.key;
    // Checked after CRC_CALC because that call folds the key inside the block, so the caller's
    // spelling is gone once the hash is taken.
    EXPECT_STREQ(c.upper, block->STRING_KEY);
  }
  // Bytes above 127 are hashed as they are, not folded.
  EXPECT_NE(ZelbKeyHash("\xE9"), ZelbKeyHash("\xC9"));
  RELEASE_FCB(block);
}

TEST(Hashing, KeyWithoutNulIsHashedWithinItsField) {
  ZelbBlock* block = ALLOCATE_FCB();
  // No NUL is left anywhere in the field, so the hash has to stop at the field's size. It must
  // then match the hash of 80 letters A in an ordinary string.
  std::memset(block->STRING_KEY, 'a', sizeof(block->STRING_KEY));
  const uint16_t h = CRC_CALC(block);
  EXPECT_EQ(h, ZelbKeyHash(std::string(80, 'A').c_str()));
  EXPECT_EQ(std::string(80, 'A'), std::string(block->STRING_KEY, 80));
  RELEASE_FCB(block);
}

TEST(Hashing, ProbeOfAbcIn503Slots) {
  // HASH_MAX and HASH_CRC are globals that must be set before START_HASH, which derives the first
  // slot and the step from them. NEXT_HASH then moves on from that shared state, so two probes
  // cannot be interleaved.
  HASH_MAX = 503;
  HASH_CRC = 14740;
  START_HASH();
  // 14740 is 0x3994, the hash of ABC. 29 * 503 = 14587 leaves 153 as the home slot, and the high
  // byte 0x39 is the step, 57.
  EXPECT_EQ(153, HASH_VALUE);
  EXPECT_EQ(153, HASH_FIRST);
  EXPECT_EQ(57, DELTA_HASH);
  EXPECT_EQ(1, SEARCH);
  const uint16_t next[] = {210, 267, 324};
  for (uint16_t want : next) {
    EXPECT_EQ(1, NEXT_HASH());
    EXPECT_EQ(want, HASH_VALUE);
  }
}

TEST(Hashing, ProbeVisitsEverySlotAndComesHomeOnTheLastStep) {
  struct Case { uint16_t m; uint16_t hash; uint16_t step; };
  // A high byte of zero, as in 0 and 0x00FF, gives step 1, since a step of 0 would never leave the
  // home slot. 503 and 2017 are primes larger than these steps, so no slot repeats before all have
  // been seen.
  const Case cases[] = {{503, 14740, 57}, {503, 0, 1}, {503, 0x00FF, 1}, {2017, 0xFFFF, 255}, {1, 7, 1}};
  for (const Case& c : cases) {
    HASH_MAX = c.m;
    HASH_CRC = c.hash;
    START_HASH();
    EXPECT_EQ(c.step, DELTA_HASH);
    std::vector<bool> seen(c.m, false);
    seen[HASH_VALUE] = true;
    // START_HASH has already visited one slot, so m - 1 calls reach the others. With m = 1 the
    // loop does not run and the first NEXT_HASH returns 0.
    for (int call = 1; call < c.m; ++call) {
      ASSERT_EQ(1, NEXT_HASH()) << "m " << c.m << " call " << call;
      ASSERT_FALSE(seen[HASH_VALUE]);
      seen[HASH_VALUE] = true;
    }
    EXPECT_EQ(0, NEXT_HASH()) << "call " << c.m << " of m " << c.m;
    EXPECT_EQ(HASH_FIRST, HASH_VALUE);
  }
}

TEST(Hashing, SlotCountOfAnIndexLength) {
  struct Case { int64_t length; uint16_t slots; };
  // An entry is 6 bytes and the first is the header: 3024 / 6 - 1 = 503. A partial entry at the
  // end is ignored, as in 3029, a length below two entries gives 0, and 69999 slots are capped at
  // 65535.
  const Case cases[] = {{-1, 0}, {0, 0}, {5, 0}, {7, 0}, {11, 0}, {12, 1}, {3024, 503},
                        {3029, 503}, {12108, 2017}, {6 * 70000, 65535}};
  for (const Case& c : cases) EXPECT_EQ(c.slots, IndexSlotCount(c.length)) << c.length;
}

TEST(Crc, ThirtyTwoBitStepIsTheShiftInFormOfCrc32) {
  // Shift-in form: the message and four zero bytes from a zero register
  // leave the remainder that the table form of the reflected CRC-32
  // (polynomial 0xEDB88320, start 0, no final complement) gives.
  CRC_REG_HI = 0;
  CRC_REG_LO = 0;
  // The length 13 keeps the four zero bytes, which push the last message bits through the 32-bit
  // register.
  const std::string data("123456789\0\0\0\0", 13);
  for (char ch : data) {
    CRC_INPUT = static_cast<uint8_t>(ch);
    CCITT_CRC32_CALC();
  }
  EXPECT_EQ(0x2DFD2D88u, (static_cast<uint32_t>(CRC_REG_HI) << 16) | CRC_REG_LO);
}

// The bit-serial step over a text and two zero bytes, from a zero register.
uint16_t BitSerialCrc(const std::string& text) {
  // The register is global and shared with the 32-bit step, so a value left by an earlier run
  // would change the result.
  CRC_REG_HI = 0;
  for (char ch : text + std::string(2, '\0')) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed.
    CRC_INPUT = static_cast<uint8_t>(ch);
    CCITT_CRC_CALC();
  }
  return CRC_REG_HI;
}

// Needs no zero bytes after the text, because the table form mixes each byte in at the top of the
// register; an empty text gives 0.
uint16_t TableCrc(const std::string& text) {
  uint16_t crc = 0;
  for (char ch : text) crc = CcittCrcUpdate(crc, static_cast<uint8_t>(ch));
  return crc;
}

TEST(Crc, TableStepAgreesWithTheBitSerialStep) {
  // From a zero register, the 256 single bytes together reach every table entry, so one wrong
  // entry is enough to fail.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    ASSERT_EQ(BitSerialCrc(one), TableCrc(one)) << b;
    // Also from a register that is not zero: the byte after every other.
    const std::string two = std::string(1, static_cast<char>(255 - b)) + one;
    ASSERT_EQ(BitSerialCrc(two), TableCrc(two)) << b;
  }
  // The known figures of CRC-16/XMODEM.
  EXPECT_EQ(0x31C3, TableCrc("123456789"));
  EXPECT_EQ(0x31C3, BitSerialCrc("123456789"));
  EXPECT_EQ(0x0000, TableCrc(""));
  // Upper-case letters with two bytes above 127: folding has nothing to change, so the key hash
  // must equal the plain CRC in both forms.
  const std::string name = "JOHN SMITH \x84\xFF";
  EXPECT_EQ(BitSerialCrc(name), TableCrc(name));
  EXPECT_EQ(BitSerialCrc(name), ZelbKeyHash(name.c_str()));
}

}  // namespace
