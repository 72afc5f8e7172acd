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

// Copies the bytes alone, with no NUL added and no padding, so the rest of the field keeps what it
// held. Taking a std::string lets bytes include NULs. Bytes too long for the field fail the test
// and leave the field untouched, but the ASSERT returns from Fill only and the caller goes on.
void Fill(char* field, size_t size, const std::string& bytes) {
  ASSERT_LE(bytes.size(), size);
  std::memcpy(field, bytes.data(), bytes.size());
}

// A record with every field set to something awkward: blanks, bytes over
// 127, tabs, line feeds, backslashes, bytes after a NUL, the largest
// numbers.
USER_RECORD Awkward(const std::string& name, int n) {
  // After the level come kilobytes up, kilobytes down, files up, files down and credit. The level
  // 0xC0 + n is over 127 and differs for each n, so records cannot be mistaken for one another.
  USER_RECORD r = Rec(name, static_cast<char>(0xC0 + n), 65535, static_cast<uint16_t>(n), 7, 9, 300);
  Fill(r.USER_FIRST_DATE, sizeof r.USER_FIRST_DATE, "01-02-26");
  Fill(r.USER_FIRST_TIME, sizeof r.USER_FIRST_TIME, "12:34");
  Fill(r.USER_LAST_DATE, sizeof r.USER_LAST_DATE, std::string("12\t31\n99", 8));
  // The length is given because the literal starts with a NUL; without it the string would be
  // empty.
  Fill(r.USER_LAST_TIME, sizeof r.USER_LAST_TIME, std::string("\0\x01\x02\x7F\xFF", 5));
  r.USER_CHARGES = 1;
  r.USER_TIMES_ON = 65535;
  r.USER_BANNED = static_cast<uint8_t>(n % 2);
  r.USER_EXPERT = 255;
  r.USER_MORE = 3;
  // The home holds a real backslash followed by x41. It must come back as those four characters,
  // not as the letter A, which works only if export doubles the backslash. The length 26 keeps the
  // text after the NUL.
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
  // Starts at 176 to pass over the block ahead of record 1, and stops before a tail shorter than a
  // record. A first byte of 0 marks a live record; any other value leaves the record out.
  for (size_t at = 176; at + 176 <= ctl.size(); at += 176) {
    if (ctl[at] == 0) out.push_back(ctl.substr(at, 176));
  }
  return out;
}

// Sends awkward records from one pair through a dump into a fresh pair, then compares twice:
// record bytes against record bytes, and the second export against the first. Comparing bytes
// catches what the text alone would not, such as a field that export and import both drop.
TEST(AdminExport, RoundTripsEveryByteOfEveryLiveRecord) {
  ScratchDir from, to, out;
  {
    // The inner scope destroys ref before the commands below work on the same directory.
    RefPair ref(from.path());
    const std::string names[] = {" LEADING AND TRAILING ", std::string("Zo\xE9 M\xFCller"), "TAB\tIN NAME",
                                 "LINE\nFEED", "BACK\\SLASH", "123456789012345678901234567890"};
    // The last name has 30 characters, the longest import accepts; 31 is refused in the bad-line
    // cases below.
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
  // Check counts the deleted record too: 9 records here, yet 8 users are exported.
  ASSERT_EQ("sound: 9 records, 503 slots\n", Admin({"check", from.path()}).out);

  const std::string dump = out.File("users.tsv");
  RunResult r = Admin({"export", from.path(), dump});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("exported 8 users to " + dump + "\n", r.out);
  EXPECT_EQ("talmerk-admin: warning: the dump holds every caller's password; keep it where only you can read it\n",
            r.err);
  struct stat st;
  ASSERT_EQ(0, stat(dump.c_str(), &st));
  // The dump holds passwords in clear, so only the owner may read or write it. The mask drops the
  // file-type bits of st_mode.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string text = ReadFile(dump);
  EXPECT_EQ(8, std::count(text.begin(), text.end(), '\n'));  // tabs and line feeds of fields are escaped
  // The tab inside the name is written as \x09, while the real tab after it ends the column. The
  // next line shows the same for a password, with its backslash doubled.
  EXPECT_NE(std::string::npos, text.find("TAB\\x09IN NAME\t"));
  EXPECT_NE(std::string::npos, text.find("\tse\\x09cret\\\\pw\t"));

  ASSERT_EQ(0, Admin({"create", to.path()}).status);
  r = Admin({"import", to.path(), dump});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("added 8 users, 0 bad lines\n", r.out);
  // Warnings do not stop the import: all 8 users are added and the status is 0. Each kind of
  // warning gives a count and describes only its first line.
  EXPECT_EQ("talmerk-admin: warning: 4 users added under a name talmerk, which takes a caller's name from the first and last words of ZQUSER.BBS, can never match, the first on line 1 "
            "( LEADING AND TRAILING : blanks at its start or end)\n"
            "talmerk-admin: warning: 1 user added with an empty level, the first on line 7\n",
            r.err);
  // Whole files would differ, since the source still holds GONE and the copy never had it. Only
  // the live records are compared, in file order.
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
  // The link points at a file that does not exist. An export that followed it would create target,
  // so the check at the end that target is absent shows the link itself counts as an existing
  // file.
  ASSERT_EQ(0, symlink(out.File("target").c_str(), out.File("link.tsv").c_str()));
  for (const char* name : {"old.tsv", "link.tsv"}) {
    RunResult r = Admin({"export", d.path(), out.File(name)});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("talmerk-admin: cannot make " + out.File(name) + ": it exists; export writes only a new file\n", r.err);
  }
  EXPECT_EQ("keep", ReadFile(out.File("old.tsv")));
  EXPECT_FALSE(FileExists(out.File("target")));
}

// One import line with a single wrong column and the message it must bring. The name becomes part
// of the test's name, so it must be unique and use only letters, digits and underscores.
struct BadLine {
  const char* name;
  std::string column;  // at `index` of an otherwise good line
  size_t index;
  const char* why;
};

class AdminImportRecordLine : public testing::TestWithParam<BadLine> {};

TEST_P(AdminImportRecordLine, RefusesWhatCannotBeAField) {
  const BadLine& c = GetParam();
  // An export line has 27 columns. The numeric ones stay 0; the loop below empties the ones that
  // hold text: level, dates and times, home, phone, password, protocol and filler.
  std::vector<std::string> cols(27, "0");
  cols[0] = "GOOD NAME";
  for (size_t i : {1u, 8u, 9u, 10u, 11u, 17u, 18u, 19u, 22u, 26u}) cols[i] = "";
  // Set last, so the bad value replaces the good one and is the only thing on the line to refuse.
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

// The length and range cases sit one past a limit: 31 characters for a name of 30, 12 bytes for a
// phone of 11, 256 for a byte. In name_after_nul_only the escape decodes to a NUL, so the name
// ends before its first letter and counts as missing.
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

namespace admin_test {
namespace {

// A record whose every field holds a value no other field holds, so a
// field read from or written to the wrong bytes shows in every output.
USER_RECORD EveryFieldSet() {
  // The 16-bit numbers have two different bytes, so a swapped pair shows: 4660 is 0x1234, 9029 is
  // 0x2345 and 30874 is 0x789A.
  USER_RECORD r = Rec("EVERY FIELD SET", 'K', 30874, 39612, 35243, 43981, 4660);
  // The name has 15 characters, so bytes 15 to 19 are NUL and the x follows them. Export must
  // write those five as \x00 to keep the x in place, while NULs that only trail a field are left
  // out.
  r.USER_NAME[20] = 'x';  // a byte after the NUL, kept by export and import
  Fill(r.USER_FIRST_DATE, sizeof r.USER_FIRST_DATE, "11-22-33");
  Fill(r.USER_FIRST_TIME, sizeof r.USER_FIRST_TIME, "04:05");
  Fill(r.USER_LAST_DATE, sizeof r.USER_LAST_DATE, "12-25-26");
  Fill(r.USER_LAST_TIME, sizeof r.USER_LAST_TIME, "23:59");
  r.USER_CHARGES = 9029;
  r.USER_TIMES_ON = 13398;
  r.USER_BANNED = 7;
  r.USER_EXPERT = 8;
  r.USER_MORE = 9;
  Fill(r.USER_HOME, sizeof r.USER_HOME, "HOMETOWN, ST");
  Fill(r.USER_PHONE, sizeof r.USER_PHONE, "555-0102");
  Fill(r.USER_PASSWORD, sizeof r.USER_PASSWORD, "HUNTER2");
  r.USER_CALLS = 17767;
  r.USER_ACCUM_TIME = 22136;
  r.USER_PROTOCOL = 'Y';
  r.USER_SCREEN_LGTH = 26505;
  r.USER_CALLER_NO = 3735928559u;
  // Runs from 1 to 134 in steps of 7, so the filler mixes control bytes, printable ones and one
  // over 127. At i = 13 it is 92, a backslash, which export has to double.
  for (int i = 0; i < 20; ++i) r.USER_FILLER[i] = static_cast<uint8_t>(i * 7 + 1);
  return r;
}

// Appends rec to the pair in dir through the store.
void AddToPair(const std::string& dir, const USER_RECORD& rec) {
  // Opens the pair with the record size and key position set first, then adds the record under its
  // own name. After the block is allocated the checks are EXPECTs, so a failed step still reaches
  // the close and the release.
  struct ZELB* block = ALLOCATE_FCB();
  ASSERT_NE(nullptr, block);
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = USER_KEY_OFFSET;
  block->DAT_KEYTYPE = 0;
  EXPECT_EQ(0, ZelbSetPath(block, dir.c_str()));
  EXPECT_EQ(0, ZelbSetFname(block, "USER"));
  EXPECT_EQ(0, ZELB(ZELB_CODE_OPEN, block));
  EXPECT_EQ(0, ZelbSetKey(block, rec.USER_NAME));
  *block->USER_REC = rec;
  EXPECT_EQ(0, ZELB(ZELB_CODE_ADD_NOSEARCH, block));  // after the deleted record, not over it
  ZELB(ZELB_CODE_CLOSE, block);
  RELEASE_FCB(block);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because plain char may be signed, and a byte over 127 would then
  // give a negative index into kDigits. Byte 0x9A becomes "9a".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The record's 176 bytes as 352 digits. The first byte, 00, marks it live, and the name follows.
// Numbers lie low byte first: 30874 is 0x789A and appears as 9a78, and the caller number
// 0xDEADBEEF as efbeadde.
const char kGoldenRecord[] =
    "004556455259204649454c44205345540000000000780000000000000000000031312d32322d33330030343a30350031"
    "322d32352d32360032333a353900341245235634070809484f4d45544f574e2c20535400000000000000000000000000"
    "0000000000003535352d3031303200000048554e5445523200000000000000000000000000004b674578565989679a78"
    "ab89bc9acdabefbeadde687201080f161d242b323940474e555c636a71787f86";

// The ratio is 39612 / 30874 = 1.283, shown to one decimal. A banned byte of 7 shows as yes, so
// the test is for nonzero, not for 1.
const char kGoldenShow[] =
    "record      13\n"
    "name        EVERY FIELD SET\n"
    "level       K\n"
    "credit      4660\n"
    "uploaded    30874k in 35243 files\n"
    "downloaded  39612k in 43981 files\n"
    "ratio       1.3\n"
    "banned      yes\n"
    "deleted     no\n"
    "caller no   3735928559\n";

// JSON keeps more of the ratio than the text form, 1.28302 against 1.3, and turns the banned byte
// of 7 into true.
const char kGoldenShowJson[] =
    "{\"record\":13,\"name\":\"EVERY FIELD SET\",\"level\":\"K\",\"credit\":4660,\"upload_k\":30874,\"upload_files\":35243,\"download_k\":39612,\"download_files\":43981,\"ratio\":1.28302,\"banned\":true,\"deleted\":false,\"caller_no\":3735928559}\n";

// Show still finds a deleted user and says so, while export leaves the same user out.
const char kGoldenShowDeleted[] =
    "record      12\n"
    "name        DAN STONE\n"
    "level       R\n"
    "credit      0\n"
    "uploaded    50k in 2 files\n"
    "downloaded  3000k in 60 files\n"
    "ratio       60.0\n"
    "banned      no\n"
    "deleted     yes\n"
    "caller no   1012\n";

// Two rows pin the ratio when nothing was uploaded: 1000k down gives 1000.0, and 0:0 gives 10.0.
// Under Flags, B is banned, D is deleted and a dash is neither.
const char kGoldenList[] =
    "  No. Name                           Lvl  Credit   UpK   UpF  DownK   DnF    Ratio Flags     Caller\n"
    "    1 JOHN SMITH                     R         0   100     4   1500    31     15.0 -           1001\n"
    "    2 MARY JONES                     R         0     0     0   1000    22   1000.0 -           1002\n"
    "    3 PETER BROWN                    R         0    10     1    999    20     99.9 -           1003\n"
    "    4 ANNA WHITE                     R         0   100     3   1000    25     10.0 -           1004\n"
    "    5 TOM GREEN                      S         0   100     5    990    24      9.9 -           1005\n"
    "    6 LISA BLACK                     S         0   100     4   1000    26     10.0 -           1006\n"
    "    7 MIKE GRAY                      X         0    10     1   5000    90    500.0 -           1007\n"
    "    8 SUE KING                       P         0     0     0      0     0     10.0 -           1008\n"
    "    9 BOB HILL                       P         0   200     6      0     0      0.0 -           1009\n"
    "   10 KATE LONG                      Q         0   160     8    100     5      0.6 -           1010\n"
    "   11 EVE FOX                        P         0   100     3   6000    99     60.0 B           1011\n"
    "   12 DAN STONE                      R         0    50     2   3000    60     60.0 D           1012\n"
    "   13 EVERY FIELD SET                K      4660 30874 35243  39612 43981      1.3 B     3735928559\n";

// One object per line, with a comma after each but the last. Ratios drop needless zeros, 15 rather
// than 15.0, and keep digits the table rounds away: Kate's 100 / 160 is 0.625 here and 0.6 there.
const char kGoldenListJson[] =
    "[\n"
    "{\"record\":1,\"name\":\"JOHN SMITH\",\"level\":\"R\",\"credit\":0,\"upload_k\":100,\"upload_files\":4,\"download_k\":1500,\"download_files\":31,\"ratio\":15,\"banned\":false,\"deleted\":false,\"caller_no\":1001},\n"
    "{\"record\":2,\"name\":\"MARY JONES\",\"level\":\"R\",\"credit\":0,\"upload_k\":0,\"upload_files\":0,\"download_k\":1000,\"download_files\":22,\"ratio\":1000,\"banned\":false,\"deleted\":false,\"caller_no\":1002},\n"
    "{\"record\":3,\"name\":\"PETER BROWN\",\"level\":\"R\",\"credit\":0,\"upload_k\":10,\"upload_files\":1,\"download_k\":999,\"download_files\":20,\"ratio\":99.9,\"banned\":false,\"deleted\":false,\"caller_no\":1003},\n"
    "{\"record\":4,\"name\":\"ANNA WHITE\",\"level\":\"R\",\"credit\":0,\"upload_k\":100,\"upload_files\":3,\"download_k\":1000,\"download_files\":25,\"ratio\":10,\"banned\":false,\"deleted\":false,\"caller_no\":1004},\n"
    "{\"record\":5,\"name\":\"TOM GREEN\",\"level\":\"S\",\"credit\":0,\"upload_k\":100,\"upload_files\":5,\"download_k\":990,\"download_files\":24,\"ratio\":9.9,\"banned\":false,\"deleted\":false,\"caller_no\":1005},\n"
    "{\"record\":6,\"name\":\"LISA BLACK\",\"level\":\"S\",\"credit\":0,\"upload_k\":100,\"upload_files\":4,\"download_k\":1000,\"download_files\":26,\"ratio\":10,\"banned\":false,\"deleted\":false,\"caller_no\":1006},\n"
    "{\"record\":7,\"name\":\"MIKE GRAY\",\"level\":\"X\",\"credit\":0,\"upload_k\":10,\"upload_files\":1,\"download_k\":5000,\"download_files\":90,\"ratio\":500,\"banned\":false,\"deleted\":false,\"caller_no\":1007},\n"
    "{\"record\":8,\"name\":\"SUE KING\",\"level\":\"P\",\"credit\":0,\"upload_k\":0,\"upload_files\":0,\"download_k\":0,\"download_files\":0,\"ratio\":10,\"banned\":false,\"deleted\":false,\"caller_no\":1008},\n"
    "{\"record\":9,\"name\":\"BOB HILL\",\"level\":\"P\",\"credit\":0,\"upload_k\":200,\"upload_files\":6,\"download_k\":0,\"download_files\":0,\"ratio\":0,\"banned\":false,\"deleted\":false,\"caller_no\":1009},\n"
    "{\"record\":10,\"name\":\"KATE LONG\",\"level\":\"Q\",\"credit\":0,\"upload_k\":160,\"upload_files\":8,\"download_k\":100,\"download_files\":5,\"ratio\":0.625,\"banned\":false,\"deleted\":false,\"caller_no\":1010},\n"
    "{\"record\":11,\"name\":\"EVE FOX\",\"level\":\"P\",\"credit\":0,\"upload_k\":100,\"upload_files\":3,\"download_k\":6000,\"download_files\":99,\"ratio\":60,\"banned\":true,\"deleted\":false,\"caller_no\":1011},\n"
    "{\"record\":12,\"name\":\"DAN STONE\",\"level\":\"R\",\"credit\":0,\"upload_k\":50,\"upload_files\":2,\"download_k\":3000,\"download_files\":60,\"ratio\":60,\"banned\":false,\"deleted\":true,\"caller_no\":1012},\n"
    "{\"record\":13,\"name\":\"EVERY FIELD SET\",\"level\":\"K\",\"credit\":4660,\"upload_k\":30874,\"upload_files\":35243,\"download_k\":39612,\"download_files\":43981,\"ratio\":1.28302,\"banned\":true,\"deleted\":false,\"caller_no\":3735928559}\n"
    "]\n";

// Twelve lines for thirteen records, as DAN STONE is deleted. Fields of NULs alone become empty
// columns. In the last line's filler, printable bytes stand as they are, the backslash is doubled
// and the others are written as \xHH.
const char kGoldenExport[] =
    "JOHN SMITH\tR\t100\t1500\t4\t31\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1001\t14145\t\n"
    "MARY JONES\tR\t0\t1000\t0\t22\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1002\t36349\t\n"
    "PETER BROWN\tR\t10\t999\t1\t20\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1003\t62046\t\n"
    "ANNA WHITE\tR\t100\t1000\t3\t25\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1004\t51498\t\n"
    "TOM GREEN\tS\t100\t990\t5\t24\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1005\t65205\t\n"
    "LISA BLACK\tS\t100\t1000\t4\t26\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1006\t42013\t\n"
    "MIKE GRAY\tX\t10\t5000\t1\t90\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1007\t58219\t\n"
    "SUE KING\tP\t0\t0\t0\t0\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1008\t21723\t\n"
    "BOB HILL\tP\t200\t0\t6\t0\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1009\t28189\t\n"
    "KATE LONG\tQ\t160\t100\t8\t5\t0\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t1010\t58951\t\n"
    "EVE FOX\tP\t100\t6000\t3\t99\t0\t0\t\t\t\t\t0\t0\t1\t0\t0\t\t\t\t0\t0\t\t0\t1011\t13645\t\n"
    "EVERY FIELD SET\\x00\\x00\\x00\\x00\\x00x\tK\t30874\t39612\t35243\t43981\t4660\t0\t11-22-33\t04:05\t12-25-26\t23:59\t9029\t13398\t7\t8\t9\tHOMETOWN, ST\t555-0102\tHUNTER2\t17767\t22136\tY\t26505\t3735928559\t29288\t\\x01\\x08\\x0F\\x16\\x1D$+29@GNU\\\\cjqx\\x7F\\x86\n";

// What show, list and export print for the demo board with one more
// record whose every field is set, and the bytes that record has on disk.
TEST(AdminGolden, ShowListExportAndImportOfEveryField) {
  ScratchDir board, copy;
  ASSERT_EQ(0, Admin({"demo", board.path()}).status);
  AddToPair(board.path(), EveryFieldSet());
  const std::string ctl = ReadFile(board.File("USER.CTL"));
  // The leading block and 13 records. This must hold before the substr below, which takes the last
  // record from offset 13 * 176 = 2288.
  ASSERT_EQ(14u * 176, ctl.size());
  // The stored bytes are checked before any command reads them, so a later mismatch points at the
  // command's output and not at the record.
  EXPECT_EQ(kGoldenRecord, Hex(ctl.substr(13 * 176)));

  // Asked for in lower case, the name still finds the record stored in capitals.
  RunResult r = Admin({"show", board.path(), "every field set"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kGoldenShow, r.out);
  EXPECT_EQ("", r.err);
  r = Admin({"show", "--json", board.path(), "EVERY FIELD SET"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kGoldenShowJson, r.out);
  r = Admin({"show", board.path(), "DAN STONE"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kGoldenShowDeleted, r.out);

  r = Admin({"list", board.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kGoldenList, r.out);
  r = Admin({"list", "--json", board.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kGoldenListJson, r.out);

  r = Admin({"export", board.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kGoldenExport, r.out);

  ASSERT_EQ(0, Admin({"create", copy.path()}).status);
  // The text just compared with kGoldenExport is fed back as standard input. The old r.out is read
  // before the result replaces r.
  r = Admin({"import", copy.path(), "-"}, r.out);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("added 12 users, 0 bad lines\n", r.out);
  EXPECT_EQ("talmerk-admin: warning: 1 user added under a name talmerk, which takes a caller's name from the first and last words of ZQUSER.BBS, can never match, the first on line 12 "
            "(EVERY FIELD SET: more than two words)\n",
            r.err);
  // ctl was read before the import and still holds DAN STONE; LiveRecords drops that record,
  // leaving the 12 that the copy must match byte for byte.
  EXPECT_EQ(LiveRecords(ctl), LiveRecords(ReadFile(copy.File("USER.CTL"))));
}

}  // namespace
}  // namespace admin_test
