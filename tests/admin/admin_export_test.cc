// export and import: a pair whose records have every field set goes out as
// text and comes back into a new pair as the same 176 bytes a record, and
// the new pair exports to the same text.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "gtest/gtest.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

void Fill(char* field, size_t size, const std::string& bytes) {
  ASSERT_LE(bytes.size(), size);
  std::memcpy(field, bytes.data(), bytes.size());
}

// A record with every field set to something awkward: blanks, bytes over
// 127, tabs, line feeds, backslashes, bytes after a NUL, the largest
// numbers.
USER_RECORD Awkward(const std::string& name, int n) {
  USER_RECORD r = Rec(name, static_cast<char>(0xC0 + n), 65535, static_cast<uint16_t>(n), 7, 9, 300);
  Fill(r.USER_FIRST_DATE, sizeof r.USER_FIRST_DATE, "01-02-26");
  Fill(r.USER_FIRST_TIME, sizeof r.USER_FIRST_TIME, "12:34");
  Fill(r.USER_LAST_DATE, sizeof r.USER_LAST_DATE, std::string("12\t31\n99", 8));
  Fill(r.USER_LAST_TIME, sizeof r.USER_LAST_TIME, std::string("\0\x01\x02\x7F\xFF", 5));
  r.USER_CHARGES = 1;
  r.USER_TIMES_ON = 65535;
  r.USER_BANNED = static_cast<uint8_t>(n % 2);
  r.USER_EXPERT = 255;
  r.USER_MORE = 3;
  Fill(r.USER_HOME, sizeof r.USER_HOME, std::string("C:\\HOME \\x41\0after the NUL", 26));
  Fill(r.USER_PHONE, sizeof r.USER_PHONE, "555 1234567");  // all 11 bytes, no NUL
  Fill(r.USER_PASSWORD, sizeof r.USER_PASSWORD, "se\tcret\\pw");
  r.USER_CALLS = 12345;
  r.USER_ACCUM_TIME = 54321;
  r.USER_PROTOCOL = 'Z';
  r.USER_SCREEN_LGTH = 24;
  r.USER_CALLER_NO = 4294967295u;
  for (int i = 0; i < 20; ++i) r.USER_FILLER[i] = static_cast<uint8_t>(i * 13);
  r.USER_FILLER[19] = 0;  // a trailing NUL in the filler
  return r;
}

// The records 1..N of a USER.CTL, live ones only, as their bytes.
std::vector<std::string> LiveRecords(const std::string& ctl) {
  std::vector<std::string> out;
  for (size_t at = 176; at + 176 <= ctl.size(); at += 176) {
    if (ctl[at] == 0) out.push_back(ctl.substr(at, 176));
  }
  return out;
}

TEST(AdminExport, RoundTripsEveryByteOfEveryLiveRecord) {
  ScratchDir from, to, out;
  {
    RefPair ref(from.path());
    const std::string names[] = {" LEADING AND TRAILING ", std::string("Zo\xE9 M\xFCller"), "TAB\tIN NAME",
                                 "LINE\nFEED", "BACK\\SLASH", "123456789012345678901234567890"};
    int n = 0;
    for (const std::string& name : names) {
      USER_RECORD r = Awkward(name, n++);
      ASSERT_EQ(0, ref.Add(r));
    }
    USER_RECORD empty_level = Awkward("NO LEVEL", 9);
    empty_level.USER_PRIVEL = 0;
    empty_level.USER_PROTOCOL = 0;
    ASSERT_EQ(0, ref.Add(empty_level));
    ASSERT_EQ(0, ref.Add(Awkward("GONE", 10)));
    ASSERT_EQ(0, ref.Add(Awkward("AFTER GONE", 11)));
    ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "GONE"));  // not exported
  }
  ASSERT_EQ("sound: 9 records, 503 slots\n", Admin({"check", from.path()}).out);

  const std::string dump = out.File("users.tsv");
  RunResult r = Admin({"export", from.path(), dump});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("exported 8 users to " + dump + "\n", r.out);
  EXPECT_EQ("talmerk-admin: warning: the dump holds every caller's password; keep it where only you can read it\n",
            r.err);
  struct stat st;
  ASSERT_EQ(0, stat(dump.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string text = ReadFile(dump);
  EXPECT_EQ(8, std::count(text.begin(), text.end(), '\n'));  // tabs and line feeds of fields are escaped
  EXPECT_NE(std::string::npos, text.find("TAB\\x09IN NAME\t"));
  EXPECT_NE(std::string::npos, text.find("\tse\\x09cret\\\\pw\t"));

  ASSERT_EQ(0, Admin({"create", to.path()}).status);
  r = Admin({"import", to.path(), dump});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("added 8 users, 0 bad lines\n", r.out);
  EXPECT_EQ("talmerk-admin: warning: 1 user added with an empty level, the first on line 7\n", r.err);
  EXPECT_EQ(LiveRecords(ReadFile(from.File("USER.CTL"))), LiveRecords(ReadFile(to.File("USER.CTL"))));
  EXPECT_EQ("sound: 8 records, 503 slots\n", Admin({"check", to.path()}).out);

  r = Admin({"export", to.path()});  // to standard output
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(text == r.out);
  EXPECT_TRUE(text == Admin({"export", to.path(), "-"}).out);
}

TEST(AdminExport, WritesOnlyANewFile) {
  ScratchDir d, out;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  WriteFile(out.File("old.tsv"), "keep");
  ASSERT_EQ(0, symlink(out.File("target").c_str(), out.File("link.tsv").c_str()));
  for (const char* name : {"old.tsv", "link.tsv"}) {
    RunResult r = Admin({"export", d.path(), out.File(name)});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("talmerk-admin: cannot make " + out.File(name) + ": it exists; export writes only a new file\n", r.err);
  }
  EXPECT_EQ("keep", ReadFile(out.File("old.tsv")));
  EXPECT_FALSE(FileExists(out.File("target")));
}

struct BadLine {
  const char* name;
  std::string column;  // at `index` of an otherwise good line
  size_t index;
  const char* why;
};

class AdminImportRecordLine : public testing::TestWithParam<BadLine> {};

TEST_P(AdminImportRecordLine, RefusesWhatCannotBeAField) {
  const BadLine& c = GetParam();
  std::vector<std::string> cols(27, "0");
  cols[0] = "GOOD NAME";
  for (size_t i : {1u, 8u, 9u, 10u, 11u, 17u, 18u, 19u, 22u, 26u}) cols[i] = "";
  cols[c.index] = c.column;
  std::string line;
  for (size_t i = 0; i < cols.size(); ++i) line += (i ? "\t" : "") + cols[i];
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  const std::string before = ReadFile(d.File("USER.CTL"));
  RunResult r = Admin({"import", d.path(), "-"}, line + "\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: standard input line 1: " + std::string(c.why) + "\n", r.err);
  EXPECT_TRUE(before == ReadFile(d.File("USER.CTL")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminImportRecordLine,
    testing::Values(BadLine{"bad_escape", "A\\qB", 0, "name: a \\ that is neither \\\\ nor \\xHH"},
                    BadLine{"short_escape", "AB\\x4", 0, "name: a \\ that is neither \\\\ nor \\xHH"},
                    BadLine{"name_of_31", std::string(31, 'N'), 0, "name longer than 30 characters"},
                    BadLine{"name_after_nul_only", "\\x00NAME", 0, "a name is needed"},
                    BadLine{"level_of_two", "RS", 1, "level: longer than its 1 byte"},
                    BadLine{"phone_of_12", "123456789012", 18, "phone: longer than its 11 bytes"},
                    BadLine{"banned_over_255", "256", 14, "banned: 256 is over 255"},
                    BadLine{"caller_no_letters", "12x", 24, "caller-no: 12x is not a number from 0 to 4294967295"}),
    [](const testing::TestParamInfo<BadLine>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace admin_test
