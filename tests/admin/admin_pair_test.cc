// create, add, import, delete, undelete and rebuild: the tool must leave
// exactly the bytes the store's own operations give.

#include <cstdio>
#include <functional>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"
#include "tests/support/fault_env.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// A file must exist in both directories or in neither, and its bytes must match. Pass false for
// with_backup where the two sides rightly end with a different USER.BAK.
void ExpectSamePair(const ScratchDir& got, const ScratchDir& want, bool with_backup = true) {
  for (const char* name : {"USER.CTL", "USER.IDX", "USER.BAK"}) {
    if (!with_backup && std::string(name) == "USER.BAK") continue;
    EXPECT_EQ(FileExists(want.File(name)), FileExists(got.File(name))) << name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping whole binary files into the test
    // log; the streamed file name tells which one differs.
    EXPECT_TRUE(ReadFile(want.File(name)) == ReadFile(got.File(name))) << name;
  }
}

TEST(AdminCreate, MakesTheZeroPairAndRefusesExistingFiles) {
  ScratchDir d;
  RunResult r = Admin({"create", d.path()});
  EXPECT_EQ(0, r.status);
  // An empty pair is not two empty files. USER.CTL starts with one record's space that belongs to
  // no user, 176 bytes, and USER.IDX has 6 bytes beyond its slots: (503 + 1) * 6 = 3024.
  EXPECT_EQ("created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in " + d.path() + "\n", r.out);
  EXPECT_EQ(std::string(176, '\0'), ReadFile(d.File("USER.CTL")));
  EXPECT_EQ(std::string(3024, '\0'), ReadFile(d.File("USER.IDX")));

  r = Admin({"create", d.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: " + d.File("USER.CTL") + " exists; nothing created\n", r.err);

  // An index without a data file is enough for a refusal, and the refusal has to come before
  // USER.CTL is made. The one-byte "x" would show any write to the index that was there.
  ScratchDir only_index;
  WriteFile(only_index.File("USER.IDX"), "x");
  r = Admin({"create", only_index.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_FALSE(FileExists(only_index.File("USER.CTL")));
  EXPECT_EQ("x", ReadFile(only_index.File("USER.IDX")));
}

// One import line and the record the store is given for it.
std::string ImportLine(int i, USER_RECORD* rec) {
  // Room for "User ", up to ten digits and the closing zero, so any i from 0 up fits without being
  // cut.
  char name[16];
  std::snprintf(name, sizeof name, "User %04d", i);
  // The level runs through A to Z and starts again. With i = 27 the line is "User 0027", B, 189,
  // 351, 27, 27, 0, and the record holds the same values.
  const char level = static_cast<char>('A' + i % 26);
  *rec = Rec(name, level, static_cast<uint16_t>(i * 7), static_cast<uint16_t>(i * 13), static_cast<uint16_t>(i % 50),
             static_cast<uint16_t>(i % 70), static_cast<uint16_t>(i % 9));
  // The text carries the full products while the record carries them cut to 16 bits, so the two
  // agree only up to i = 5041 (5041 * 13 = 65533). The sizes used here stop far below that.
  return std::string(name) + "\t" + level + "\t" + std::to_string(i * 7) + "\t" + std::to_string(i * 13) + "\t" +
         std::to_string(i % 50) + "\t" + std::to_string(i % 70) + "\t" + std::to_string(i % 9) + "\n";
}

// One size of import, with what it must leave and print. The sizes sit on both sides of the point
// where the index grows.
struct ImportCase {
  const char* name;
  int users;
  // Expected length of USER.IDX after the import. It also decides whether a USER.BAK is expected,
  // since a backup appears only when the index was replaced.
  size_t index_bytes;
  const char* out;  // the import's last line
};

// Only the TEST_P below uses this fixture. The plain TEST(AdminImport, ...) cases share the name
// but derive from testing::Test and take no parameter.
class AdminImport : public testing::TestWithParam<ImportCase> {};

// Each record goes to the reference pair through the store's own add while its text line is
// collected, so both sides get the same users in the same order. Order matters, because it decides
// the record numbers and so the bytes.
TEST_P(AdminImport, LeavesThePairTheStoresAddsGive) {
  const ImportCase& c = GetParam();
  ScratchDir got, want, input;
  std::string text;
  {
    RefPair ref(want.path());
    for (int i = 0; i < c.users; ++i) {
      USER_RECORD rec;
      text += ImportLine(i, &rec);
      ASSERT_EQ(0, ref.Add(rec));
    }
  }
  WriteFile(input.File("users.tsv"), text);
  ASSERT_EQ(0, Admin({"create", got.path()}).status);
  RunResult r = Admin({"import", got.path(), input.File("users.tsv")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ("", r.err);  // no progress line: standard error is no terminal
  EXPECT_EQ(c.index_bytes, ReadFile(got.File("USER.IDX")).size());
  // The import swaps its grown index in once: the backup is the index it
  // found (the new pair's), not the one the last growth of adds one by one
  // replaced.
  EXPECT_EQ(c.index_bytes == 12108, FileExists(got.File("USER.BAK")));
  if (FileExists(got.File("USER.BAK"))) {
    // 3024 zero bytes are the index exactly as create made it, which shows that no index from the
    // middle of the import was ever put in place.
    EXPECT_EQ(std::string(3024, '\0'), ReadFile(got.File("USER.BAK")));
  }
  ExpectSamePair(got, want, false);
}

// With 503 slots the 377th user still fits and the 378th makes the index grow to 12108 bytes,
// which is 12108 / 6 - 1 = 2017 slots. 379 checks an add that follows the growth in the same run.
INSTANTIATE_TEST_SUITE_P(Sizes, AdminImport,
                         testing::Values(ImportCase{"one", 1, 3024, "added 1 user, 0 bad lines\n"},
                                         ImportCase{"at_the_limit", 377, 3024, "added 377 users, 0 bad lines\n"},
                                         ImportCase{"grows", 378, 12108, "added 378 users, 0 bad lines\n"},
                                         ImportCase{"after_growth", 379, 12108, "added 379 users, 0 bad lines\n"}),
                         [](const testing::TestParamInfo<ImportCase>& p) { return std::string(p.param.name); });

// Bad lines do not stop an import, but they do turn its exit status to 1 even though the good
// lines were added. The only lines that add a user are the first and the last.
TEST(AdminImport, ReportsBadLinesSkipsBlankOnesAndAddsTheOthersFromStandardInput) {
  const std::string input =
      "ALPHA\tR\t1\t2\t3\t4\t5\n"
      "THIS NAME IS FAR TOO LONG TO FIT\tR\n"
      "BRAVO\tR\tx\n"
      "CHARLIE\tS\t0\t70000\n"
      "DELTA\tRR\n"
      "ECHO\tR\t1\t2\t3\t4\t5\t6\n"
      "alpha\tS\n"
      "\n"
      "  \t \n"
      "\tR\n"
      "FOXTROT\r\n";
  ScratchDir got, want;
  {
    RefPair ref(want.path());
    ASSERT_EQ(0, ref.Add(Rec("ALPHA", 'R', 1, 2, 3, 4, 5)));
    // A line with nothing but a name gives the same record as Rec with its defaults, so columns
    // left out must not be stored as anything else.
    ASSERT_EQ(0, ref.Add(Rec("FOXTROT")));
  }
  ASSERT_EQ(0, Admin({"create", got.path()}).status);
  RunResult r = Admin({"import", got.path(), "-"}, input);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 2 users, 7 bad lines\n", r.out);
  EXPECT_EQ(
      "talmerk-admin: standard input line 2: name longer than 30 characters\n"
      "talmerk-admin: standard input line 3: up-k is not a number from 0 to 65535\n"
      "talmerk-admin: standard input line 4: down-k is not a number from 0 to 65535\n"
      "talmerk-admin: standard input line 5: level is more than one character\n"
      "talmerk-admin: standard input line 6: 8 columns: a line holds at most 7, or the 27 of export\n"
      "talmerk-admin: standard input line 7: a live user of that name exists\n"
      "talmerk-admin: standard input line 10: a name is needed\n"
      "talmerk-admin: warning: 2 users added under a name talmerk, which takes a caller's name from the first and last words of ZQUSER.BBS, can never match, the first on line 1 (ALPHA: one word)\n"
      "talmerk-admin: warning: 1 user added with an empty level, the first on line 11\n",
      r.err);
  ExpectSamePair(got, want);
}

TEST(AdminAdd, StoresEveryOptionAndNothingElse) {
  ScratchDir got, want;
  USER_RECORD rec = Rec("Mary Jones", 'P', 65535, 1200, 7, 9, 25);
  // The largest value of a 32-bit field, as 65535 above is of a 16-bit one: a value cut or taken
  // as signed on its way from the command line would change the stored bytes.
  rec.USER_CALLER_NO = 4294967295u;
  rec.USER_BANNED = 1;
  {
    RefPair ref(want.path());
    ASSERT_EQ(0, ref.Add(Rec("JOHN SMITH")));
    ASSERT_EQ(0, ref.Add(rec));
  }
  ASSERT_EQ(0, Admin({"create", got.path()}).status);
  EXPECT_EQ("added JOHN SMITH as record 1\n", Admin({"add", got.path(), "JOHN SMITH"}).out);
  RunResult r = Admin({"add", got.path(), "Mary Jones", "--level", "P", "--up-k", "65535", "--down-k", "1200",
                       "--up-files", "7", "--down-files", "9", "--credit", "25", "--caller-no", "4294967295",
                       "--banned"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("added Mary Jones as record 2\n", r.out);
  ExpectSamePair(got, want);

  // A second live "MARY JONES" (case aside) is refused and changes nothing.
  r = Admin({"add", got.path(), "MARY JONES"});
  // The name differs from the stored one only in case, so this also pins that the search for a
  // live user ignores case while the record keeps the case it was given.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: MARY JONES: a live user of that name exists; nothing added\n", r.err);
  ExpectSamePair(got, want);
}

// A command line that add must turn down. Status 1 stands for a name that is refused, status 2 for
// arguments that cannot be understood.
struct BadAdd {
  const char* name;
  std::vector<std::string> args;  // after DIR
  int status;
  // Only the start of the message is compared, so a case can leave out a long tail such as the
  // list of allowed options.
  const char* err_start;
};

class AdminAddRefused : public testing::TestWithParam<BadAdd> {};

TEST_P(AdminAddRefused, ChangesNoByte) {
  const BadAdd& c = GetParam();
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  // One user beforehand gives both files contents other than zeros, so a refused add that cleared
  // or rewrote them would be seen.
  ASSERT_EQ(0, Admin({"add", d.path(), "ALPHA"}).status);
  const std::string ctl = ReadFile(d.File("USER.CTL")), idx = ReadFile(d.File("USER.IDX"));
  std::vector<std::string> args = {"add", d.path()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = Admin(args);
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ("", r.out);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
  // and anything else comes back as npos.
  EXPECT_EQ(0u, r.err.rfind(c.err_start, 0)) << r.err;
  EXPECT_TRUE(ctl == ReadFile(d.File("USER.CTL")));
  EXPECT_TRUE(idx == ReadFile(d.File("USER.IDX")));
}

// The numeric cases go one past the limit: 65536 for 16 bits and 4294967296 for 32. The name is 26
// + 5 = 31 characters, one too many. In no_name the argument list is empty, so DIR is the last
// word given.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminAddRefused,
    testing::Values(
        BadAdd{"name_of_31", {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"}, 1,
               "talmerk-admin: ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE: name longer than 30 characters; nothing added\n"},
        BadAdd{"up_k_over_16_bits", {"BRAVO", "--up-k", "65536"}, 2, "talmerk-admin: add: --up-k: 65536 is over 65535\n"},
        BadAdd{"caller_no_over_32_bits", {"BRAVO", "--caller-no", "4294967296"}, 2,
               "talmerk-admin: add: --caller-no: 4294967296 is over 4294967295\n"},
        BadAdd{"negative_credit", {"BRAVO", "--credit", "-1"}, 2,
               "talmerk-admin: add: --credit: -1 is not a number from 0 to 65535\n"},
        BadAdd{"digits_and_letters", {"BRAVO", "--down-k", "12a"}, 2,
               "talmerk-admin: add: --down-k: 12a is not a number from 0 to 65535\n"},
        BadAdd{"level_of_two", {"BRAVO", "--level", "RS"}, 2,
               "talmerk-admin: add: --level: the level is one character, not 2\n"},
        BadAdd{"value_missing", {"BRAVO", "--up-k"}, 2, "talmerk-admin: add: --up-k: a value is needed\n"},
        BadAdd{"unknown_option", {"BRAVO", "--admin"}, 2, "talmerk-admin: add: --admin: unknown option; allowed: "},
        BadAdd{"no_name", {}, 2, "talmerk-admin: add: NAME is missing\n"}),
    [](const testing::TestParamInfo<BadAdd>& p) { return std::string(p.param.name); });

// The warnings of an add of NAME, one word, without --level.
std::string EmptyLevel(const std::string& name) {
  // The order is fixed, the warning about the name first and the one about the level second. It
  // holds only for one-word names, since a name of two words would not draw the first warning.
  return "talmerk-admin: warning: " + name + ": one word; talmerk, which takes a caller's name from the first and last words of ZQUSER.BBS, can never match it\n"
         "talmerk-admin: warning: " + name + " has an empty level (no --level given)\n";
}

// One step done by the tool and, alike, on the reference pair.
struct Step {
  std::vector<std::string> args;  // after the command word and DIR
  int status;
  std::string out;
  std::string err;
  // Does the same change to the reference pair. A step that the tool must refuse has an empty
  // function here, so the comparison afterwards proves that the refusal wrote nothing.
  std::function<void(RefPair&)> on_ref;
};

// The steps build on one another and cannot be reordered: each leaves the pair that the next one
// starts from, and the record numbers in the messages depend on the adds before.
TEST(AdminChange, DeleteUndeleteRebuildMatchTheStoreAndStaySound) {
  ScratchDir got, want;
  RefPair ref(want.path());
  ASSERT_EQ(0, Admin({"create", got.path()}).status);
  USER_RECORD banned = Rec("BRAVO");
  banned.USER_BANNED = 1;
  const std::string rebuilt = "rebuilt USER.IDX in " + got.path() + "; the old index is USER.BAK\n";
  // The lambdas that add BRAVO hold a reference to banned, which must therefore outlive this list.
  // The second rebuild starts with a USER.BAK already there and an index just rebuilt, so it
  // checks that the old backup is replaced as the store replaces it.
  const std::vector<Step> steps = {
      {{"add", "ALPHA"}, 0, "added ALPHA as record 1\n", EmptyLevel("ALPHA"), [](RefPair& p) { p.Add(Rec("ALPHA")); }},
      {{"add", "BRAVO", "--banned"}, 0, "added BRAVO as record 2\n", EmptyLevel("BRAVO"),
       [&](RefPair& p) { p.Add(banned); }},
      {{"add", "CHARLIE"}, 0, "added CHARLIE as record 3\n", EmptyLevel("CHARLIE"),
       [](RefPair& p) { p.Add(Rec("CHARLIE")); }},
      {{"delete", "charlie"}, 0, "deleted charlie\n", "",
       [](RefPair& p) { p.Code(ZELB_CODE_DELETE, "CHARLIE"); }},
      {{"delete", "CHARLIE"}, 1, "", "talmerk-admin: CHARLIE is already deleted; nothing changed\n",
       [](RefPair&) {}},
      {{"delete", "BRAVO"}, 1, "", "talmerk-admin: BRAVO is banned; a banned user's record is not deleted\n",
       [](RefPair&) {}},
      {{"delete", "NOBODY"}, 1, "", "talmerk-admin: NOBODY not found\n", [](RefPair&) {}},
      {{"undelete", "CHARLIE"}, 0, "undeleted CHARLIE\n", "",
       [](RefPair& p) { p.Code(ZELB_CODE_UNDELETE, "CHARLIE"); }},
      {{"undelete", "NOBODY"}, 1, "", "talmerk-admin: NOBODY not found\n", [](RefPair&) {}},
      {{"delete", "CHARLIE"}, 0, "deleted CHARLIE\n", "", [](RefPair& p) { p.Code(ZELB_CODE_DELETE, "CHARLIE"); }},
      // DELTA takes CHARLIE's place over; CHARLIE's slot is given away.
      {{"add", "DELTA"}, 0, "added DELTA as record 3\n", EmptyLevel("DELTA"), [](RefPair& p) { p.Add(Rec("DELTA")); }},
      {{"rebuild"}, 0, rebuilt, "", [](RefPair& p) { p.Code(ZELB_CODE_REORG, ""); }},
      {{"rebuild"}, 0, rebuilt, "", [](RefPair& p) { p.Code(ZELB_CODE_REORG, ""); }},
  };
  for (const Step& s : steps) {
    // The first word goes before the directory and the rest after it: {"add", "BRAVO", "--banned"}
    // is run as add DIR BRAVO --banned.
    std::vector<std::string> args = {s.args[0], got.path()};
    args.insert(args.end(), s.args.begin() + 1, s.args.end());
    SCOPED_TRACE(s.args[0] + " " + (s.args.size() > 1 ? s.args[1] : ""));
    RunResult r = Admin(args);
    EXPECT_EQ(s.status, r.status);
    EXPECT_EQ(s.out, r.out);
    EXPECT_EQ(s.err, r.err);
    s.on_ref(ref);
    // USER.BAK is compared here too: neither side may have one until the first rebuild, and from
    // then on both must hold the same old index.
    ExpectSamePair(got, want);
    r = Admin({"check", got.path()});
    EXPECT_EQ(0, r.status) << r.out;
    // The first 176 bytes belong to no user, hence the minus one: 704 bytes are 704 / 176 - 1 = 3
    // records. Deleted records keep their place in the file and are counted as well.
    const size_t records = ReadFile(got.File("USER.CTL")).size() / 176 - 1;
    EXPECT_EQ("sound: " + std::to_string(records) + (records == 1 ? " record" : " records") + ", 503 slots\n", r.out);
  }
  // Four adds succeeded but only three places were used, so the file is the leading 176 bytes and
  // three records long.
  EXPECT_EQ(4u * 176, ReadFile(got.File("USER.CTL")).size());  // DELTA reused record 3
}

namespace record_lock {

// delete and undelete wait, on the fake clock, for a run of talmerk that
// holds the record (another open file's lock over its 176 bytes); one that
// never lets go leaves the pair as it was, and the operator is told why.
TEST(AdminChangeRecordLock, WaitsForTheRecordAndTellsWhenItStaysLocked) {
  ScratchDir dir;
  {
    RefPair pair(dir.path());
    ASSERT_EQ(0, pair.Add(Rec("ALPHA")));
    ASSERT_EQ(0, pair.Add(Rec("BRAVO")));
  }
  // The lock is taken through a handle of its own, opened on the real files, so it conflicts with
  // the handle that the command opens for itself.
  const int holder = platform::Posix()->Open(dir.File("USER.CTL"), platform::OPEN_READWRITE);
  ASSERT_GT(holder, 0);
  // Record n starts at n * 176, so BRAVO, the second one added, covers bytes 352 to 527. ALPHA's
  // bytes 176 to 351 stay free, which the later delete of ALPHA relies on.
  ASSERT_EQ(0, platform::Posix()->LockRegion(holder, 2 * USER_RECORD_SIZE, USER_RECORD_SIZE));  // BRAVO
  const std::string ctl = ReadFile(dir.File("USER.CTL")), idx = ReadFile(dir.File("USER.IDX"));
  {
    // The commands below are called in this process and not run as a program, so that they go
    // through this Env and their waits can be read from fault.env.sleeps.
    testing_support::ScopedFaultEnv fault;
    testing::internal::CaptureStderr();
    EXPECT_EQ(EXIT_REFUSED, CmdDelete({dir.path(), "BRAVO"}));
    EXPECT_EQ("talmerk-admin: the user files are locked by another station; nothing was written\n",
              testing::internal::GetCapturedStderr());
    // Twenty waits of 500 each, and then the command gives up: the wait for a record has an end.
    EXPECT_EQ(std::vector<int>(20, 500), fault.env.sleeps);
    EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == ctl);
    EXPECT_EQ(ReadFile(dir.File("USER.IDX")), idx);
    // Another record is not held back.
    fault.env.sleeps.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(EXIT_DONE, CmdDelete({dir.path(), "ALPHA"}));
    EXPECT_EQ("deleted ALPHA\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(fault.env.sleeps.empty());
    // Let go after three waits: BRAVO's delete then goes ahead.
    fault.env.sleep_hook = [&]() {
      if (fault.env.sleeps.size() == 3) platform::Posix()->UnlockRegion(holder, 2 * USER_RECORD_SIZE, USER_RECORD_SIZE);
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(EXIT_DONE, CmdDelete({dir.path(), "BRAVO"}));
    EXPECT_EQ("deleted BRAVO\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<int>(3, 500), fault.env.sleeps);
  }
  platform::Posix()->Close(holder);
  const RunResult check = Admin({"check", dir.path()});
  EXPECT_EQ(0, check.status) << check.out;
}

}  // namespace record_lock

// Code 7 is taken only where it writes what code 3 would: a pair that holds
// a deleted place, or an import line that makes one, keeps code 3 and its
// reuse of deleted places.
TEST(AdminImport, TakesOverDeletedPlacesAsTheStoresAddDoes) {
  // The short form of a line has no column for the deleted mark, so this line uses the 27 columns
  // of export. They start as "0", and the ones in the loop are then emptied.
  std::vector<std::string> cols(27, "0");
  for (size_t i : {1u, 8u, 9u, 10u, 11u, 17u, 18u, 19u, 22u, 26u}) cols[i] = "";
  cols[0] = "MADE DELETED";
  // This has to follow the loop, which has just emptied column 1 with the others.
  cols[1] = "R";
  cols[7] = "1";  // deleted
  std::string deleted_line;
  // Puts a tab before each column but the first: 27 columns, 26 tabs, and empty columns keep their
  // place.
  for (size_t i = 0; i < cols.size(); ++i) deleted_line += (i ? "\t" : "") + cols[i];
  USER_RECORD made_deleted = Rec("MADE DELETED", 'R');
  made_deleted.USER_DELETED = 1;

  for (bool old_deleted : {true, false}) {
    SCOPED_TRACE(old_deleted ? "the pair holds a deleted record" : "the import makes one");
    ScratchDir got, want, input;
    for (ScratchDir* d : {&got, &want}) {
      RefPair ref(d->path());
      for (const char* name : {"OLD ONE", "OLD TWO", "OLD THREE"}) ASSERT_EQ(0, ref.Add(Rec(name, 'R')));
      if (old_deleted) {
        ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "OLD TWO"));
      }
      // The tool's pair stops here with just the old records. The reference pair goes on to get,
      // one store add at a time, what the import must give in a single run.
      if (d == &got) continue;
      ASSERT_EQ(0, ref.Add(Rec("NEW ONE", 'R')));  // OLD TWO's place, when deleted
      ASSERT_EQ(0, ref.Add(made_deleted));
      ASSERT_EQ(0, ref.Add(Rec("NEW TWO", 'S')));  // MADE DELETED's place
      ASSERT_EQ(0, ref.Add(Rec("NEW THREE", 'S')));
    }
    // The same four users in the same order as the adds above. Another order would give the
    // deleted places to other users.
    WriteFile(input.File("users.tsv"), "NEW ONE\tR\n" + deleted_line + "\nNEW TWO\tS\nNEW THREE\tS\n");
    RunResult r = Admin({"import", got.path(), input.File("users.tsv")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("added 4 users, 0 bad lines\n", r.out);
    ExpectSamePair(got, want);
    // With OLD TWO deleted, NEW ONE takes record 2, MADE DELETED is 4, NEW TWO takes 4 over and
    // NEW THREE is 5: five records and the leading 176 bytes make 6. Otherwise the new users start
    // at record 4, NEW TWO takes over 5 and NEW THREE is 6, which makes 7.
    EXPECT_EQ((old_deleted ? 6u : 7u) * 176, ReadFile(got.File("USER.CTL")).size());
  }
}

// The index holds at most 32,117 slots: the import stops at the first add
// it refuses and says so once; add gives the same answer.
TEST(AdminImport, StopsOnceTheUserFileIsFull) {
  ScratchDir d, input;
  std::string text;
  for (int i = 1; i <= 32200; ++i) {
    if (i == 32150) text += "\n";  // a blank line after the stop changes nothing
    text += "CALLER " + std::to_string(i) + "\tR\t1\t2\n";
  }
  WriteFile(input.File("users.tsv"), text);
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  RunResult r = Admin({"import", d.path(), input.File("users.tsv")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 32117 users, 0 bad lines\n", r.out);
  EXPECT_EQ("talmerk-admin: user file full at 32117 users: 32118 lines read, 1 of them not added (the last, line "
            "32118); the 32117 users before it added; the rest of " + input.File("users.tsv") + " was not read\n",
            r.err);
  EXPECT_EQ(32118u * 176, ReadFile(d.File("USER.CTL")).size());
  // 32117 slots and the 6 bytes beyond them. There are as many users as slots, so the index is
  // filled to its last slot.
  EXPECT_EQ(32118u * 6, ReadFile(d.File("USER.IDX")).size());

  const std::string ctl = ReadFile(d.File("USER.CTL")), idx = ReadFile(d.File("USER.IDX"));
  r = Admin({"add", d.path(), "ONE MORE", "--level", "R"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: user file full at 32117 users: ONE MORE not added\n", r.err);
  // With no slot free, a name that is already there still gets the answer about the live user and
  // not the one about the full file, so the search for the name comes first and must end even in a
  // full index.
  r = Admin({"add", d.path(), "caller 7", "--level", "R"});
  EXPECT_EQ("talmerk-admin: caller 7: a live user of that name exists; nothing added\n", r.err);
  EXPECT_TRUE(ctl == ReadFile(d.File("USER.CTL")));
  EXPECT_TRUE(idx == ReadFile(d.File("USER.IDX")));
  EXPECT_EQ("sound: 32117 records, 32117 slots\n", Admin({"check", d.path()}).out);
}

TEST(AdminRebuild, SaysWhenTheSwapWasNotMadeAndKeepsTheOldIndex) {
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  ASSERT_EQ(0, Admin({"add", d.path(), "ALPHA", "--level", "R"}).status);
  // A directory under the backup's name stops the old index from being kept, and the rebuild must
  // then refuse the swap instead of going on without a backup.
  testing_support::MakeDir(d.File("USER.BAK"));  // no backup can be kept there
  const std::string idx = ReadFile(d.File("USER.IDX"));
  RunResult r = Admin({"rebuild", d.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: USER.IDX in " + d.path() +
                " not rebuilt: USER.BAK is in the way (a directory); the old index is still the index\n",
            r.err);
  EXPECT_TRUE(idx == ReadFile(d.File("USER.IDX")));
  // USER.NDX is the name a new index is written under before the swap; a refused rebuild must not
  // leave it behind.
  EXPECT_FALSE(FileExists(d.File("USER.NDX")));
}

}  // namespace
}  // namespace admin_test
