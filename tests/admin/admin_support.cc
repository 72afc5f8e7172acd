/*
 * Drives the talmerk-admin binary through testing_support::Run and builds, in the test's own
 * process, a pair to hold its results against. Rec fills a record, RefPair puts it into the store
 * through ZELB codes, and Snapshot reads a directory back as names and bytes, so two directories
 * can be compared as maps. One control block carries a pair from the create in the constructor to
 * the release in the destructor.
 */
#include "tests/admin/admin_support.h"

#include <cstring>
#include <filesystem>

#include "gtest/gtest.h"
#include "store/zelb3.h"
#include "tests/support/user_pair.h"

namespace admin_test {

RunResult Admin(const std::vector<std::string>& args, const std::string& stdin_data) {
  testing_support::RunOptions opts;
  opts.args = args;
  // Empty data counts as none given, so the RunOptions default for standard input stays.
  if (!stdin_data.empty()) {
    opts.stdin_devnull = false;
    opts.stdin_data = stdin_data;
  }
  return testing_support::Run(TALMERK_ADMIN_BIN, opts);
}

RunResult AdminIn(const std::string& cwd, const std::vector<std::string>& args) {
  testing_support::RunOptions opts;
  opts.args = args;
  opts.cwd = cwd;
  return testing_support::Run(TALMERK_ADMIN_BIN, opts);
}

USER_RECORD Rec(const std::string& name, char level, uint16_t up_k, uint16_t down_k, uint16_t up_files,
                uint16_t down_files, uint16_t credit) {
  USER_RECORD rec;
  // Clears padding as well, so equal records are equal byte for byte.
  std::memset(&rec, 0, sizeof rec);
  EXPECT_EQ(0, SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name.c_str()));
  rec.USER_PRIVEL = static_cast<int8_t>(level);
  rec.USER_UPLOAD_K = up_k;
  rec.USER_DNLOAD_K = down_k;
  rec.USER_UPLOAD_FILES = up_files;
  rec.USER_DNLOAD_FILES = down_files;
  rec.USER_CREDIT = credit;
  return rec;
}

RefPair::RefPair(const std::string& dir) : block_(testing_support::NewPairBlock(dir)) {
  EXPECT_EQ(0, ZELB(ZELB_CODE_CREATE, block_));
}

RefPair::~RefPair() {
  // The close works on the block, so it must come before the release.
  ZELB(ZELB_CODE_CLOSE, block_);
  RELEASE_FCB(block_);
}

int16_t RefPair::Add(const USER_RECORD& rec) {
  EXPECT_EQ(0, ZelbSetKey(block_, rec.USER_NAME));
  *block_->USER_REC = rec;
  return ZELB(ZELB_CODE_ADD, block_);
}

int16_t RefPair::Code(uint16_t code, const std::string& name) {
  EXPECT_EQ(0, ZelbSetKey(block_, name.c_str()));
  return ZELB(code, block_);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = testing_support::ReadFile(entry.path().string());
  }
  return files;
}

}  // namespace admin_test
