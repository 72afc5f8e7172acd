// DOS text-mode reading (CR LF, lone CR, Ctrl-Z, fgets pieces, fscanf words)
// and whole-file text writing.

#include "platform/text_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using platform::TextReader;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs the DOS text reader and writer against files whose exact bytes each test lays down in the
// fixture's scratch directory. OpenWith stores the bytes and opens a reader on them, and Lines
// drains such a reader into a list to compare with the expected one. Tests that count reads or
// make calls fail pass their own FaultEnv instead of platform::Posix(). Most expectations turn on
// three sizes: the 512-byte read buffer, the piece length given to ReadLine, and TEXT_VALUE_LIMIT.
class TextStreamTest : public ::testing::Test {
 protected:
  // Each call writes the same T.BBS, so a second call in one test replaces the bytes of the first.
  std::unique_ptr<TextReader> OpenWith(const std::string& bytes) {
    WriteFile(dir_.File("T.BBS"), bytes);
    return TextReader::Open(platform::Posix(), dir_.path() + "\\T.BBS");
  }
  // A reader that did not open gives an empty list, the same result as a file with no line.
  std::vector<std::string> Lines(const std::string& bytes, size_t max_chars) {
    std::vector<std::string> out;
    auto r = OpenWith(bytes);
    std::string line;
    while (r && r->ReadLine(&line, max_chars)) out.push_back(line);
    return out;
  }
  // Test helpers reach a file through File(), while the code under test gets the directory with a
  // backslash and the name, as a DOS caller would write it.
  ScratchDir dir_;
};

struct LineCase {
  const char* name;
  // May hold NUL bytes, so cases build it with an explicit length or with Nuls rather than from a
  // bare literal.
  std::string bytes;
  size_t max_chars;
  std::vector<std::string> lines;
};

TEST_F(TextStreamTest, ReadsLinesInTextMode) {
  // Read 99 at a time, 250 characters give pieces of 99, 99 and 52. Only the last carries the line
  // feed, so a piece without one was either cut or ended by the end of the file.
  const std::string long_line(250, 'a');
  // Only the CR directly before a LF is dropped: "b\r\r\n" reads as "b\r\n". A CR followed by
  // Ctrl-Z or by the end of the file must still be delivered, although the reader has to look past
  // it first.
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
  // Any run of blanks, tabs, line ends, vertical tabs and form feeds counts as one separator, and
  // Ctrl-Z closes the last word, 3400.
  auto r = OpenWith("  JOHN\tSMITH\r\n\v\f 120  \r\n3400\x1A" "IGNORED");
  ASSERT_TRUE(r);
  std::vector<std::string> words;
  std::string w;
  while (r->ReadWord(&w)) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"JOHN", "SMITH", "120", "3400"}));
  // The end is reported at Ctrl-Z even though more bytes follow it in the file.
  EXPECT_TRUE(r->AtEof());
}

TEST_F(TextStreamTest, WordThenLineSeesTheRestOfTheLine) {
  auto r = OpenWith("KEY value here\r\nNEXT\r\n");
  std::string w, line;
  ASSERT_TRUE(r->ReadWord(&w));
  EXPECT_EQ(w, "KEY");
  ASSERT_TRUE(r->ReadLine(&line, 99));
  // ReadWord leaves the separator that ended the word unread, so the rest of the line starts with
  // the space after KEY.
  EXPECT_EQ(line, " value here\n");
  EXPECT_FALSE(r->AtEof());
}

TEST_F(TextStreamTest, OpenFailsForAMissingFile) {
  EXPECT_EQ(TextReader::Open(platform::Posix(), dir_.path() + "\\NONE.BBS"), nullptr);
  // The reader is null here, so the reason for the failure has to come from the Env.
  EXPECT_EQ(platform::Posix()->LastError(), platform::DOS_FILE_NOT_FOUND);
}

TEST_F(TextStreamTest, ReadsGoThroughTheEnv) {
  WriteFile(dir_.File("T.BBS"), std::string(1500, 'c'));
  testing_support::FaultEnv env;
  // No size limit is given, so the end of the file shows only as a read that returns nothing,
  // which is the fourth one counted below.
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
  // Longer than the text that replaces it, so any old bytes left behind would show in the
  // comparison.
  WriteFile(dir_.File("CALLS.BBS"), "a much longer old content\r\n");
  EXPECT_TRUE(platform::WriteTextFile(&env, path, "1235\n"));
  EXPECT_EQ(ReadFile(dir_.File("CALLS.BBS")), "1235\n");

  env.short_write_limit = 0;  // a full disk
  EXPECT_FALSE(platform::WriteTextFile(&env, path, "1236\n"));
  // Lifts the write limit first, so that the next failure can come only from the refused create.
  env.short_write_limit = -1;
  env.fail_creates = 1;
  EXPECT_FALSE(platform::WriteTextFile(&env, path, "1237\n"));
  EXPECT_FALSE(platform::WriteTextFile(&env, dir_.path() + "\\NODIR\\CALLS.BBS", "1\n"));
}

// Built by count because a string converted from a literal would end at its first NUL.
std::string Nuls(size_t n) { return std::string(n, '\0'); }

TEST_F(TextStreamTest, NulsThatPadALineReadAsAbsent) {
  // NULs are dropped when a line end or the end of the file follows them and kept when another
  // byte does, so a run can be judged only once its end is seen. In the last case 152 characters
  // split into 99 and 53: "a" with 98 NULs, then the other 52 with "b".
  const LineCase cases[] = {
      {"padding_before_the_line_end", "LO /x" + Nuls(3) + "\r\nHF 1" + Nuls(2), 99, {"LO /x\n", "HF 1"}},
      {"nul_with_more_after_it_stays", std::string("a\0b\n", 4), 99, {std::string("a\0b\n", 4)}},
      {"nul_only_line_is_an_empty_line", Nuls(5) + "\nx", 99, {"\n", "x"}},
      {"nul_only_file_has_no_line", Nuls(3000), 99, {}},
      // The padding is longer than a piece and than the buffer: the pieces
      // are those of the unpadded line.
      {"padding_past_pieces_and_buffers", "ab" + Nuls(1500) + "\ncd", 99, {"ab\n", "cd"}},
      {"inner_run_in_pieces", "a" + Nuls(150) + "b", 99, {"a" + Nuls(98), Nuls(52) + "b"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Lines(c.bytes, c.max_chars), c.lines) << c.name;
  }
}

TEST_F(TextStreamTest, WordsLosePaddingKeepInnerNulsAndStopAtTheLimit) {
  // Ten characters over the limit. They must be read and discarded with their word, or they would
  // come back as a word of their own before LAST.
  const std::string giant(platform::TEXT_VALUE_LIMIT + 10, 'W');
  // The 700 NULs after JOHN outrun one 512-byte buffer, and the four before a blank must not form
  // a word. The length 6 keeps the NUL inside JO\0HN and the blank after it.
  auto r = OpenWith("JOHN" + Nuls(700) + " SMITH" + Nuls(2) + "\n" + Nuls(4) + " " + std::string("JO\0HN ", 6) +
                    giant + " LAST");
  ASSERT_TRUE(r);
  std::vector<std::string> words;
  std::vector<bool> long_flags;
  std::string w;
  // Starts as true so that the false expected for JOHN proves ReadWord sets the flag for short
  // words too.
  bool too_long = true;
  while (r->ReadWord(&w, &too_long)) {
    words.push_back(w);
    long_flags.push_back(too_long);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"JOHN", "SMITH", std::string("JO\0HN", 5),
                                             giant.substr(0, platform::TEXT_VALUE_LIMIT), "LAST"}));
  EXPECT_EQ(long_flags, (std::vector<bool>{false, false, false, true, false}));
}

TEST_F(TextStreamTest, WholeLinesDropFieldPaddingAndReadThroughLongOnes) {
  const std::string giant(platform::TEXT_VALUE_LIMIT + 1, 'x');
  // With ENDS_AT_BAR, NULs before a bar are padding as well as those before the line feed. The
  // second line runs far past the limit, and its tail, the NULs and the "y", must be consumed so
  // that the next call starts at the line of z.
  auto r = OpenWith("JOHN SMITH" + Nuls(3) + "|1" + Nuls(2) + "|2" + Nuls(4) + "\n" + giant + Nuls(100000) + "y\n" +
                    std::string(platform::TEXT_VALUE_LIMIT, 'z') + "\nlast");
  ASSERT_TRUE(r);
  std::string line;
  bool too_long = true;
  ASSERT_TRUE(r->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long));
  EXPECT_EQ(line, "JOHN SMITH|1|2\n");
  EXPECT_FALSE(too_long);
  ASSERT_TRUE(r->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long));
  // A cut line keeps its line feed, so the result is one character longer than the limit.
  EXPECT_EQ(line, giant.substr(0, platform::TEXT_VALUE_LIMIT) + "\n");
  EXPECT_TRUE(too_long);
  // Exactly the limit before the line feed is not too long.
  ASSERT_TRUE(r->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long));
  EXPECT_EQ(line, std::string(platform::TEXT_VALUE_LIMIT, 'z') + "\n");
  EXPECT_FALSE(too_long);
  ASSERT_TRUE(r->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(r->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long));
  EXPECT_TRUE(r->AtEof());
}

TEST_F(TextStreamTest, OpensOnlyRegularFilesOfTheSizeAsked) {
  ASSERT_EQ(mkfifo(dir_.File("FIFO.BBS").c_str(), 0600), 0);
  testing_support::MakeDir(dir_.File("DIR.BBS"));
  WriteFile(dir_.File("BIG.BBS"), "");
  // The shift is done in 64 bits because 2 << 30 does not fit a 32-bit int.
  ASSERT_EQ(truncate(dir_.File("BIG.BBS").c_str(), int64_t{2} << 30), 0);  // 2 GiB, sparse
  WriteFile(dir_.File("EXACT.BBS"), std::string(1000, 'e'));
  struct Case {
    std::string path;
    // A value of -1 sets no limit, so BIG.BBS opens with it. A limit is inclusive: the 1000 bytes
    // of EXACT.BBS open at 1000 and are too large at 999.
    int64_t max_bytes;
    platform::TextOpenResult why;
  };
  const std::string d = dir_.path() + "\\";
  const Case cases[] = {
      {d + "FIFO.BBS", -1, platform::TEXT_NOT_REGULAR},  // no writer: must not wait
      {d + "DIR.BBS", -1, platform::TEXT_NOT_REGULAR},
      {"/dev/zero", -1, platform::TEXT_NOT_REGULAR},
      {"/dev/null", -1, platform::TEXT_NOT_REGULAR},
      {d + "BIG.BBS", platform::HOST_FILE_MAX, platform::TEXT_TOO_LARGE},
      {d + "BIG.BBS", -1, platform::TEXT_OPENED},
      {d + "EXACT.BBS", 1000, platform::TEXT_OPENED},
      {d + "EXACT.BBS", 999, platform::TEXT_TOO_LARGE},
      {d + "NONE.BBS", -1, platform::TEXT_ABSENT},
      {d + "NODIR\\NONE.BBS", -1, platform::TEXT_ABSENT},
  };
  for (const Case& c : cases) {
    platform::TextOpenResult why = platform::TEXT_ABSENT;
    auto r = TextReader::Open(platform::Posix(), c.path, c.max_bytes, &why);
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_EQ(r != nullptr, c.why == platform::TEXT_OPENED) << c.path;
  }
}

TEST_F(TextStreamTest, ReadsNoFurtherThanTheSizeItWasOpenedAt) {
  WriteFile(dir_.File("T.BBS"), "12345");
  testing_support::FaultEnv env;
  auto r = TextReader::Open(&env, dir_.path() + "\\T.BBS", 5);
  ASSERT_TRUE(r);
  WriteFile(dir_.File("T.BBS"), "1234567890");  // grows after the check
  std::string line;
  // Ten bytes are now there and 99 are allowed, so only the size found at opening can stop the
  // line at five.
  ASSERT_TRUE(r->ReadLine(&line, 99));
  EXPECT_EQ(line, "12345");
}

TEST_F(TextStreamTest, AFileOfAKnownSizeIsReadToItsEndAndNoFurther) {
  WriteFile(dir_.File("T.BBS"), std::string(1500, 'c'));
  testing_support::FaultEnv env;
  auto r = TextReader::Open(&env, dir_.path() + "\\T.BBS", platform::HOST_FILE_MAX);
  ASSERT_TRUE(r);
  std::string line;
  while (r->ReadLine(&line, 10000)) {
  }
  EXPECT_EQ(env.reads, 3);  // 512 + 512 + 476: the end is known, not met

  std::string bytes;
  // Reset so that the count below covers ReadRegularFile alone, which takes all 1500 bytes in one
  // read instead of 512 at a time.
  env.reads = 0;
  ASSERT_TRUE(platform::ReadRegularFile(&env, dir_.path() + "\\T.BBS", platform::HOST_FILE_MAX, &bytes));
  EXPECT_EQ(bytes, std::string(1500, 'c'));
  EXPECT_EQ(env.reads, 1);
  // Starts as the opposite of what is expected, so the check proves that the failing call sets it.
  platform::TextOpenResult why = platform::TEXT_OPENED;
  EXPECT_FALSE(platform::ReadRegularFile(&env, dir_.path() + "\\T.BBS", 1499, &bytes, &why));
  EXPECT_EQ(why, platform::TEXT_TOO_LARGE);
  EXPECT_FALSE(platform::ReadRegularFile(&env, dir_.path() + "\\NONE.BBS", 1499, &bytes, &why));
  EXPECT_EQ(why, platform::TEXT_ABSENT);
}

TEST_F(TextStreamTest, BytesAlreadyReadReadAsTheFileWould) {
  // The length 13 keeps both NULs and the line feed after them in the string.
  const std::string bytes = std::string("HF 14\r\nWF \0\0\n", 13) + std::string(150, 'x') + "\nLR\x1aLO C:\\BBS\n";
  std::vector<std::string> from_file = Lines(bytes, 99);
  std::vector<std::string> held;
  auto r = TextReader::OverBytes(bytes);
  std::string line;
  while (r->ReadLine(&line, 99)) held.push_back(line);
  EXPECT_EQ(held, from_file);
  // The count is checked apart from the comparison because two empty lists would also be equal.
  EXPECT_EQ(held.size(), 5u);  // two lines, a long one in two pieces, the part before Ctrl-Z
}

}  // namespace
