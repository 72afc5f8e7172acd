#include "tests/e2e/user_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "store/records.h"
#include "store/zelb3.h"

namespace user_e2e {

namespace {

struct ZELB* OpenPair(const std::string& dir, bool create) {
  struct ZELB* block = ALLOCATE_FCB();
  EXPECT_NE(block, nullptr);
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = 1;
  block->DAT_KEYTYPE = 0;
  EXPECT_EQ(ZelbSetPath(block, dir.c_str()), 0);
  EXPECT_EQ(ZelbSetFname(block, "USER"), 0);
  EXPECT_EQ(ZELB(create ? ZELB_CODE_CREATE : ZELB_CODE_OPEN, block), 0);
  return block;
}

void ClosePair(struct ZELB* block) {
  EXPECT_EQ(ZELB(ZELB_CODE_CLOSE, block), 0);
  RELEASE_FCB(block);
}

void SetText(char* field, size_t size, const std::string& text) {
  ASSERT_EQ(SetTextField(field, size, text.c_str()), 0);
}

}  // namespace

Board::Board() {}

void Board::AddUsers(const std::vector<BoardUser>& users) {
  struct ZELB* block = OpenPair(dir_.path(), true);
  for (const BoardUser& u : users) {
    USER_RECORD rec = {};
    SetText(rec.USER_NAME, sizeof rec.USER_NAME, u.name);
    SetText(rec.USER_FIRST_DATE, sizeof rec.USER_FIRST_DATE, "01-02-94");
    SetText(rec.USER_HOME, sizeof rec.USER_HOME, "SOMEWHERE");
    SetText(rec.USER_PASSWORD, sizeof rec.USER_PASSWORD, "SECRET");
    rec.USER_PRIVEL = static_cast<int8_t>(u.level);
    rec.USER_UPLOAD_K = u.up_k;
    rec.USER_DNLOAD_K = u.down_k;
    rec.USER_UPLOAD_FILES = u.up_files;
    rec.USER_DNLOAD_FILES = u.down_files;
    rec.USER_CREDIT = u.credit;
    rec.USER_CALLS = 17;
    rec.USER_FILLER[3] = 0x5A;
    *block->USER_REC = rec;
    ASSERT_EQ(ZelbSetKey(block, u.name.c_str()), 0);
    ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0) << u.name;
  }
  ClosePair(block);
}

void Board::DeleteUser(const std::string& name) {
  struct ZELB* block = OpenPair(dir_.path(), false);
  ASSERT_EQ(ZelbSetKey(block, name.c_str()), 0);
  EXPECT_EQ(ZELB(ZELB_CODE_DELETE, block), 0);
  ClosePair(block);
}

uint16_t Board::RecordOf(const std::string& name) {
  struct ZELB* block = OpenPair(dir_.path(), false);
  uint16_t at = 0;
  EXPECT_EQ(ZelbSetKey(block, name.c_str()), 0);
  if (ZELB(ZELB_CODE_READ, block) >= 0) at = block->IDX_REC->HASH_PTR;
  ClosePair(block);
  return at;
}

void Board::Write(const std::string& file, const std::string& bytes) {
  testing_support::WriteFile(dir_.File(file), bytes);
}

testing_support::RunResult Board::Run(const std::vector<std::string>& args) const {
  return Run(args, testing_support::RunOptions());
}

testing_support::RunResult Board::Run(const std::vector<std::string>& args, testing_support::RunOptions opts) const {
  opts.args = args;
  opts.env["ZQPATH"] = dir_.path();
  if (opts.cwd.empty()) opts.cwd = dir_.path();
  return testing_support::Run(TALMERK_BIN, opts);
}

std::string Board::DosDir() const {
  std::string dos = dir_.path();
  for (char& c : dos) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return dos + "\\";
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  char text[40];
  std::snprintf(text, sizeof text, "%2d-%02d-%2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year);
  return text;
}

void PatchU16(std::string* ctl, uint16_t record, int offset, uint16_t value) {
  const size_t at = static_cast<size_t>(record) * USER_RECORD_SIZE + static_cast<size_t>(offset);
  ASSERT_LE(at + 2, ctl->size());
  (*ctl)[at] = static_cast<char>(value & 0xFF);
  (*ctl)[at + 1] = static_cast<char>(value >> 8);
}

void PatchByte(std::string* ctl, uint16_t record, int offset, char value) {
  const size_t at = static_cast<size_t>(record) * USER_RECORD_SIZE + static_cast<size_t>(offset);
  ASSERT_LT(at, ctl->size());
  (*ctl)[at] = value;
}

}  // namespace user_e2e
