// import holds no more than a line of its input at a time: a line of
// hundreds of megabytes and an input of a gigabyte go through the same
// small memory (the peak from wait4), where reading the input whole took
// about three times its size and died of it.

#include <sys/statvfs.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::ScratchDir;

constexpr long kPeakKb = 64 * 1024;

// import DIR FILE. Under AddressSanitizer freed memory waits in a
// quarantine of 256 MB before it is reused, which would measure the
// sanitizer; a small one leaves the program's own peak.
RunResult Import(const std::string& dir, const std::string& file) {
  testing_support::RunOptions opts;
  opts.args = {"import", dir, file};
  opts.env = {{"ASAN_OPTIONS", "quarantine_size_mb=8"}};
  return testing_support::Run(TALMERK_ADMIN_BIN, opts);
}

// Whether the directory has room for twice `bytes`, the input and more.
bool Room(const std::string& dir, size_t bytes) {
  struct statvfs fs;
  return statvfs(dir.c_str(), &fs) == 0 && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= 2ull * bytes;
}

TEST(AdminImportMemory, AHugeLineIsABadLineReadInSmallMemory) {
  ScratchDir d, in;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  const std::string file = in.File("huge.tsv");
  constexpr size_t kLine = 300u << 20;
  if (!Room(in.path(), kLine)) GTEST_SKIP() << "no room for a 300 MB line on this disk";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  const std::string block(1u << 20, 'X');
  for (size_t done = 0; done < kLine; done += block.size()) {
    ASSERT_EQ(block.size(), std::fwrite(block.data(), 1, block.size(), f));
  }
  std::fputs("\tR\nMARY JONES\tR\n", f);
  ASSERT_EQ(0, std::fclose(f));
  const RunResult r = Import(d.path(), file);
  std::remove(file.c_str());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 1 user, 1 bad line\n", r.out);
  EXPECT_EQ("talmerk-admin: " + file + " line 1: longer than 730 bytes, the longest a user's line can be\n", r.err);
  EXPECT_LT(r.max_rss_kb, kPeakKb);
  RecordProperty("max_rss_kb", static_cast<int>(r.max_rss_kb));
}

TEST(AdminImportMemory, AGigabyteOfLinesIsReadInSmallMemory) {
  ScratchDir d, in;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  const std::string file = in.File("gigabyte.tsv");
  constexpr size_t kTotal = 1u << 30;
  if (!Room(in.path(), kTotal)) GTEST_SKIP() << "no room for a 1 GiB file on this disk";
  // Each line a caller of his own, numbered in the name, until a gigabyte.
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::string block;
  size_t written = 0, lines = 0;
  while (written < kTotal) {
    block.clear();
    while (block.size() < (1u << 20)) {
      char line[64];
      std::snprintf(line, sizeof line, "CALLER %09zu\tR\t1\t2\t3\t4\t5\n", ++lines);
      block += line;
    }
    ASSERT_EQ(block.size(), std::fwrite(block.data(), 1, block.size(), f));
    written += block.size();
  }
  ASSERT_EQ(0, std::fclose(f));
  const RunResult r = Import(d.path(), file);
  std::remove(file.c_str());
  // The user file fills long before the end; the rest is left unread.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 32117 users, 0 bad lines\n", r.out);
  EXPECT_EQ("talmerk-admin: user file full at 32117 users: 32118 lines read, 1 of them not added (the last, line "
            "32118); the 32117 users before it added; the rest of " + file + " was not read\n",
            r.err);
  EXPECT_LT(r.max_rss_kb, kPeakKb);
  RecordProperty("max_rss_kb", static_cast<int>(r.max_rss_kb));
}

}  // namespace
}  // namespace admin_test
