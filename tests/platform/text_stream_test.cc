// DOS text-mode reading (CR LF, lone CR, Ctrl-Z, fgets pieces, fscanf words)
// and whole-file text writing.

#include "platform/text_stream.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using platform::TextReader;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

class TextStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<TextReader> OpenWith(const std::string& bytes) {
    WriteFile(dir_.File("T.BBS"), bytes);
    return TextReader::Open(platform::Posix(), dir_.path() + "\\T.BBS");
  }
  std::vector<std::string> Lines(const std::string& bytes, size_t max_chars) {
    std::vector<std::string> out;
    auto r = OpenWith(bytes);
    std::string line;
    while (r && r->ReadLine(&line, max_chars)) out.push_back(line);
    return out;
  }
  ScratchDir dir_;
};

struct LineCase {
  const char* name;
  std::string bytes;
  size_t max_chars;
  std::vector<std::string> lines;
};

TEST_F(TextStreamTest, ReadsLinesInTextMode) {
  const std::string long_line(250, 'a');
  const LineCase cases[] = {
      {"crlf_reads_as_lf", "one\r\ntwo\r\n", 99, {"one\n", "two\n"}},
      {"plain_lf", "one\ntwo", 99, {"one\n", "two"}},
      {"lone_cr_stays", "a\rb\r\r\nc\r", 99, {"a\rb\r\n", "c\r"}},
      {"ctrl_z_ends_the_file", "one\r\ntw\x1Ao\r\nthree\r\n", 99, {"one\n", "tw"}},
      {"ctrl_z_after_cr", "x\r\x1A\n", 99, {"x\r"}},
      {"long_line_in_pieces", long_line + "\r\nnext\n", 99,
       {std::string(99, 'a'), std::string(99, 'a'), std::string(52, 'a') + "\n", "next\n"}},
      {"empty_file", "", 99, {}},
      // The CR is the last byte of the first 512-byte read, its LF the first
      // of the next.
      {"crlf_across_buffer_refill", std::string(511, 'b') + "\r\nz", 1000,
       {std::string(511, 'b') + "\n", "z"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Lines(c.bytes, c.max_chars), c.lines) << c.name;
  }
}

TEST_F(TextStreamTest, ReadsWordsAcrossLines) {
  auto r = OpenWith("  JOHN\tSMITH\r\n\v\f 120  \r\n3400\x1A" "IGNORED");
  ASSERT_TRUE(r);
  std::vector<std::string> words;
  std::string w;
  while (r->ReadWord(&w)) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"JOHN", "SMITH", "120", "3400"}));
  EXPECT_TRUE(r->AtEof());
}

TEST_F(TextStreamTest, WordThenLineSeesTheRestOfTheLine) {
  auto r = OpenWith("KEY value here\r\nNEXT\r\n");
  std::string w, line;
  ASSERT_TRUE(r->ReadWord(&w));
  EXPECT_EQ(w, "KEY");
  ASSERT_TRUE(r->ReadLine(&line, 99));
  EXPECT_EQ(line, " value here\n");
  EXPECT_FALSE(r->AtEof());
}

TEST_F(TextStreamTest, OpenFailsForAMissingFile) {
  EXPECT_EQ(TextReader::Open(platform::Posix(), dir_.path() + "\\NONE.BBS"), nullptr);
  EXPECT_EQ(platform::Posix()->LastError(), platform::DOS_FILE_NOT_FOUND);
}

TEST_F(TextStreamTest, ReadsGoThroughTheEnv) {
  WriteFile(dir_.File("T.BBS"), std::string(1500, 'c'));
  testing_support::FaultEnv env;
  auto r = TextReader::Open(&env, dir_.path() + "\\T.BBS");
  ASSERT_TRUE(r);
  std::string line;
  size_t total = 0;
  while (r->ReadLine(&line, 10000)) total += line.size();
  EXPECT_EQ(total, 1500u);
  EXPECT_EQ(env.reads, 4);  // 512 + 512 + 476, then end of file
}

TEST_F(TextStreamTest, WriteTextFileWritesUntranslatedAndReportsFailures) {
  testing_support::FaultEnv env;
  std::string path = dir_.path() + "\\CALLS.BBS";
  WriteFile(dir_.File("CALLS.BBS"), "a much longer old content\r\n");
  EXPECT_TRUE(platform::WriteTextFile(&env, path, "1235\n"));
  EXPECT_EQ(ReadFile(dir_.File("CALLS.BBS")), "1235\n");

  env.short_write_limit = 0;  // a full disk
  EXPECT_FALSE(platform::WriteTextFile(&env, path, "1236\n"));
  env.short_write_limit = -1;
  env.fail_creates = 1;
  EXPECT_FALSE(platform::WriteTextFile(&env, path, "1237\n"));
  EXPECT_FALSE(platform::WriteTextFile(&env, dir_.path() + "\\NODIR\\CALLS.BBS", "1\n"));
}

}  // namespace
