// What talmerk-admin answers must hold whatever happens around it: an
// output that cannot be written is no success, a dump it could not finish
// is not left behind, undelete says why it undid nothing, import reads
// any stream line by line and says what it skipped, and its messages name
// the real cause.

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "store/zelb3.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::Captured;
using testing_support::FileExists;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScopedFaultEnv;
using testing_support::ScratchDir;
using testing_support::WriteFile;

constexpr char kFull[] = "talmerk-admin: cannot write standard output: No space left on device\n";
constexpr char kPasswords[] =
    "talmerk-admin: warning: the dump holds every caller's password; keep it where only you can read it\n";
constexpr char kNeverMatched[] =
    "talmerk, which takes a caller's name from the first and last words of ZQUSER.BBS, can never match";

// ALPHA ONE (live) and BRAVO TWO (deleted).
void MakePair(const std::string& dir) {
  RefPair ref(dir);
  ASSERT_EQ(0, ref.Add(Rec("ALPHA ONE", 'R', 10, 20)));
  ASSERT_EQ(0, ref.Add(Rec("BRAVO TWO", 'R')));
  ASSERT_EQ(0, ref.Code(ZELB_CODE_DELETE, "BRAVO TWO"));
}

RunResult AdminToFile(const std::vector<std::string>& args, const std::string& out_path) {
  testing_support::RunOptions opts;
  opts.args = args;
  opts.stdout_path = out_path;
  return testing_support::Run(TALMERK_ADMIN_BIN, opts);
}

// --- Output that cannot be written ----------------------------------------

TEST(AdminOutput, AnOutputThatCannotBeWrittenIsNoSuccess) {
  const struct {
    std::vector<std::string> args;  // after the command, DIR first
    std::string err;
  } cases[] = {
      {{"list", "@"}, kFull},
      {{"list", "@", "--json"}, kFull},
      {{"show", "@", "ALPHA ONE"}, kFull},
      {{"report", "@"}, kFull},
      {{"check", "@"}, kFull},
      {{"export", "@"}, std::string(kPasswords) + "talmerk-admin: cannot write the dump: a write to standard output failed\n"},
      {{"--help"}, kFull},
  };
  ScratchDir d;
  MakePair(d.path());
  const auto before = Snapshot(d.path());
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args) a = a == "@" ? d.path() : a;
    const RunResult r = AdminToFile(args, "/dev/full");
    EXPECT_EQ(1, r.status) << args[0];
    EXPECT_EQ(c.err, r.err) << args[0];
  }
  EXPECT_TRUE(before == Snapshot(d.path()));
}

// Memory that runs out ends the command with a message, never an abort,
// and leaves no dump behind. A USER.CTL of the most records the store can
// address (sparse) is more than the limit lets a command read whole.
TEST(AdminOutput, MemoryThatRunsOutEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  ScratchDir d, out;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  ASSERT_EQ(0, truncate(d.File("USER.CTL").c_str(), LARGEST_USER_CTL_BYTES));
  for (const std::string command : {"export", "list"}) {
    testing_support::RunOptions opts;
    opts.args = {command, d.path()};
    if (command == "export") opts.args.push_back(out.File("users.dump"));
    opts.address_space_kb = 16 * 1024;
    const RunResult r = testing_support::Run(TALMERK_ADMIN_BIN, opts);
    EXPECT_FALSE(r.signalled) << command;
    EXPECT_EQ(1, r.status) << command;
    EXPECT_EQ("", r.out) << command;
    EXPECT_EQ("talmerk-admin: " + command + ": out of memory; stopped\n", r.err) << command;
  }
  EXPECT_FALSE(FileExists(out.File("users.dump")));
#endif
}

// A dump cut short by a failed write or flush is removed: its torn last
// line could be imported as a user with wrong fields.
TEST(AdminExport, ADumpItCouldNotFinishIsRemoved) {
  const struct {
    const char* name;
    bool fail_write;  // else the flush fails
  } cases[] = {{"write", true}, {"flush", false}};
  for (const auto& c : cases) {
    ScratchDir d, out;
    MakePair(d.path());
    const std::string dump = out.File("users.dump");
    ScopedFaultEnv fault;
    fault.env.fail_error = platform::DOS_DISK_FULL;
    if (c.fail_write) fault.env.fail_writes = -1;
    if (!c.fail_write) fault.env.fail_syncs = -1;
    const Outcome o = Captured(CmdExport, {d.path(), dump});
    EXPECT_EQ(1, o.status) << c.name;
    EXPECT_EQ("", o.out) << c.name;
    EXPECT_EQ(std::string(kPasswords) + "talmerk-admin: cannot write " + dump + ": " +
                  platform::DosErrorText(platform::DOS_DISK_FULL) + "; the unfinished dump was removed\n",
              o.err)
        << c.name;
    EXPECT_FALSE(FileExists(dump)) << c.name;
  }
}

// --- undelete ---------------------------------------------------------------

TEST(AdminUndelete, SaysWhyNothingWasUndeleted) {
  ScratchDir d;
  MakePair(d.path());
  // CHARLIE's add takes over the place BRAVO TWO's deletion left.
  ASSERT_EQ(0, Admin({"add", d.path(), "CHARLIE THREE", "--level", "R"}).status);
  const auto before = Snapshot(d.path());
  const struct {
    const char* name;
    std::string err;
  } cases[] = {
      {"ALPHA ONE", "talmerk-admin: ALPHA ONE is not deleted; nothing changed\n"},
      {"bravo two",
       "talmerk-admin: bravo two cannot be undeleted: a later add has taken the deleted record's place over "
       "(record 2 is now CHARLIE THREE); nothing changed\n"},
      {"NOBODY HERE", "talmerk-admin: NOBODY HERE not found\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Admin({"undelete", d.path(), c.name});
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ("", r.out) << c.name;
    EXPECT_EQ(c.err, r.err) << c.name;
  }
  EXPECT_TRUE(before == Snapshot(d.path()));
}

// --- import -----------------------------------------------------------------

// A named pipe is read as it comes, not taken for an empty file.
TEST(AdminImport, ReadsANamedPipe) {
  ScratchDir d, in;
  MakePair(d.path());
  const std::string fifo = in.File("users.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::thread writer([&] {
    FILE* f = std::fopen(fifo.c_str(), "w");
    if (f == nullptr) return;
    std::fputs("CHARLIE THREE\tR\t1\t2\t3\t4\t5\r\nDELTA FOUR\tS\n", f);
    std::fclose(f);
  });
  const RunResult r = Admin({"import", d.path(), fifo});
  writer.join();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("added 2 users, 0 bad lines\n", r.out);
  EXPECT_EQ("", r.err);
  // Record 2: the place of the deleted BRAVO TWO, taken over.
  EXPECT_EQ("record      2\nname        CHARLIE THREE\nlevel       R\ncredit      5\n"
            "uploaded    1k in 3 files\ndownloaded  2k in 4 files\nratio       2.0\nbanned      no\n"
            "deleted     no\ncaller no   0\n",
            Admin({"show", d.path(), "CHARLIE THREE"}).out);
}

// A too-long line is a bad line with its number; after twenty bad lines
// only their count is told.
TEST(AdminImport, NamesTwentyBadLinesThenCountsThem) {
  ScratchDir d, in;
  MakePair(d.path());
  std::string text = "CHARLIE THREE\tR\n" + std::string(5000, 'X') + "\tR\n";
  for (int i = 0; i < 24; ++i) text += "USER " + std::to_string(i) + "\tR\tlots\n";
  text += "DELTA FOUR\tR\n";
  WriteFile(in.File("users.tsv"), text);
  const RunResult r = Admin({"import", d.path(), in.File("users.tsv")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 2 users, 25 bad lines\n", r.out);
  std::string err = "talmerk-admin: " + in.File("users.tsv") +
                    " line 2: longer than 730 bytes, the longest a user's line can be\n";
  for (int line = 3; line <= 21; ++line) {
    err += "talmerk-admin: " + in.File("users.tsv") + " line " + std::to_string(line) +
           ": up-k is not a number from 0 to 65535\n";
  }
  err += "talmerk-admin: 5 more bad lines not named\n";
  EXPECT_EQ(err, r.err);
}

TEST(AdminImport, ADirectoryIsSaidToBeOne) {
  ScratchDir d, in;
  MakePair(d.path());
  const RunResult r = Admin({"import", d.path(), in.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: cannot read " + in.path() + ": it is a directory\n", r.err);
}

// A byte-order mark is no part of the first name.
TEST(AdminImport, DropsAByteOrderMarkWithANote) {
  ScratchDir d, in;
  MakePair(d.path());
  WriteFile(in.File("users.tsv"), "\xEF\xBB\xBF" "CHARLIE THREE\tR\n");
  const RunResult r = Admin({"import", d.path(), in.File("users.tsv")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("added 1 user, 0 bad lines\n", r.out);
  EXPECT_EQ("talmerk-admin: note: " + in.File("users.tsv") + " starts with a byte-order mark; it was dropped\n", r.err);
  EXPECT_EQ(0, Admin({"show", d.path(), "CHARLIE THREE"}).status);
}

// Export writes a record with an empty name; its line comes back in, once.
TEST(AdminImport, AnEmptyNameOfExportsFormIsAddedOnce) {
  ScratchDir d, in;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  const std::string line = "\tR\t1\t2\t3\t4\t5\t0\t\t\t\t\t0\t0\t0\t0\t0\t\t\t\t0\t0\t\t0\t0\t0\t\n";
  WriteFile(in.File("users.tsv"), line + line);
  const RunResult r = Admin({"import", d.path(), in.File("users.tsv")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 1 user, 1 bad line\n", r.out);
  EXPECT_EQ("talmerk-admin: " + in.File("users.tsv") + " line 2: a live user of that name exists\n" +
                "talmerk-admin: warning: 1 user added under a name " + kNeverMatched + ", the first on line 1 (an empty name)\n",
            r.err);
  const RunResult dump = Admin({"export", d.path()});
  EXPECT_EQ(0, dump.status);
  // The hash field is the store's; everything else is the line's.
  EXPECT_EQ(line.substr(0, line.size() - 4), dump.out.substr(0, line.size() - 4));
}

// --- Names talmerk can never match ------------------------------------------

TEST(AdminAdd, WarnsOfANameTalmerkCanNeverMatch) {
  const struct {
    std::string name;
    std::string warning;  // "" for none
  } cases[] = {
      {"MARY JONES", ""},
      {"MARY", "one word"},
      {"MARY ANN JONES", "more than two words"},
      {" MARY JONES", "blanks at its start or end"},
      {"MARY JONES ", "blanks at its start or end"},
      {"MARY  JONES", "doubled blanks"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    ASSERT_EQ(0, Admin({"create", d.path()}).status);
    const RunResult r = Admin({"add", d.path(), c.name, "--level", "R"});
    EXPECT_EQ(0, r.status) << c.name;
    EXPECT_EQ("added " + c.name + " as record 1\n", r.out) << c.name;
    EXPECT_EQ(c.warning.empty() ? "" : "talmerk-admin: warning: " + c.name + ": " + c.warning + "; " + kNeverMatched + " it\n",
              r.err)
        << c.name;
  }
}

// One warning for the whole import, naming the first such line.
TEST(AdminImport, WarnsOnceOfNamesTalmerkCanNeverMatch) {
  ScratchDir d, in;
  MakePair(d.path());
  WriteFile(in.File("users.tsv"), "CHARLIE THREE\tR\nDELTA\tR\nECHO  FIVE\tR\n");
  const RunResult r = Admin({"import", d.path(), in.File("users.tsv")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("added 3 users, 0 bad lines\n", r.out);
  EXPECT_EQ(std::string("talmerk-admin: warning: 2 users added under a name ") + kNeverMatched +
                ", the first on line 2 (DELTA: one word)\n",
            r.err);
}

// --- Messages that name the real cause --------------------------------------

TEST(AdminMessages, LeadingZerosAreANumber) {
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  const RunResult r = Admin({"add", d.path(), "MARY JONES", "--level", "R", "--up-k", "000000000000000000000007"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos, Admin({"show", d.path(), "MARY JONES"}).out.find("uploaded    7k in 0 files\n"));
}

// A DOS path is shown as typed, its backslash once.
TEST(AdminMessages, ADosPathIsShownAsTyped) {
  ScratchDir root;
  testing_support::MakeDir(root.File("BBS2"));
  testing_support::RunOptions opts;
  opts.args = {"create", "C:\\BBS2"};
  opts.env = {{"TALMERK_DRIVE_C", root.path()}};
  const RunResult r = testing_support::Run(TALMERK_ADMIN_BIN, opts);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in C:\\BBS2\n", r.out);
  opts.args = {"create", "C:\\BBS2"};
  const RunResult again = testing_support::Run(TALMERK_ADMIN_BIN, opts);
  EXPECT_EQ(1, again.status);
  EXPECT_EQ("talmerk-admin: C:\\BBS2/USER.CTL exists; nothing created\n", again.err);
}

// The reading commands tell another station's lock as the changes do.
TEST(AdminMessages, ReadingUnderAnotherStationsLockSaysSo) {
  ScratchDir d;
  MakePair(d.path());
  const std::string ctl = "talmerk-admin: cannot read " + d.File("USER.CTL") + ": locked by another station\n";
  const struct {
    const char* name;
    int (*command)(const Args&);
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"list", CmdList, {}, ctl},
      {"check", CmdCheck, {}, ctl},
      {"report", CmdReport, {}, ctl},
      {"export", CmdExport, {}, ctl},
      {"show", CmdShow, {"ALPHA ONE"}, "talmerk-admin: cannot read the user files: locked by another station\n"},
  };
  for (const auto& c : cases) {
    Args args = {d.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ScopedFaultEnv fault;
    fault.env.fail_reads = -1;
    fault.env.fail_error = platform::DOS_LOCK_VIOLATION;
    const Outcome o = Captured(c.command, args);
    EXPECT_EQ(1, o.status) << c.name;
    EXPECT_EQ("", o.out) << c.name;
    EXPECT_EQ(c.err, o.err) << c.name;
    EXPECT_FALSE(fault.env.sleeps.empty()) << c.name;  // it waited, on the fake clock
  }
}

// Beside a station that holds records of USER.CTL locked where the file
// system refuses reads of a locked range (an SMB share; the Env tells such
// a read as a lock violation, the head's guard aside): a read that comes
// free within the waits gives what it gives without the lock; one that
// never does is told as the lock, or as the failed read, never as a name
// not found or as damage.
TEST(AdminMessages, RecordLocksOfAnotherStationAreNeverAMissingUser) {
  ScratchDir d;
  MakePair(d.path());
  const std::string ctl = d.File("USER.CTL");
  const std::string locked = "talmerk-admin: cannot read " + ctl + ": locked by another station\n";
  const struct {
    const char* name;
    int (*command)(const Args&);
    std::vector<std::string> args;
    int error;
    std::string err;  // when the reads never come free
  } cases[] = {
      {"show", CmdShow, {"ALPHA ONE"}, platform::DOS_LOCK_VIOLATION,
       "talmerk-admin: cannot read the user files: locked by another station\n"},
      {"show_read_fails", CmdShow, {"ALPHA ONE"}, platform::DOS_GENERAL_FAILURE,
       "talmerk-admin: cannot read the user files: Input/output error\n"},
      {"list", CmdList, {}, platform::DOS_LOCK_VIOLATION, locked},
      {"check", CmdCheck, {}, platform::DOS_LOCK_VIOLATION, locked},
  };
  for (const auto& c : cases) {
    Args args = {d.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome sound = Captured(c.command, args);
    ASSERT_EQ(0, sound.status) << c.name;
    // Only a lock is waited for.
    const bool lock = c.error == platform::DOS_LOCK_VIOLATION;
    for (int refused : {lock ? 3 : -1, -1}) {
      ScopedFaultEnv fault;
      fault.env.fail_error = c.error;
      int left = refused;
      fault.env.transfer_hook = [&](int h, bool is_write) {
        if (is_write || left == 0 || !platform::NamesOpenFile(&fault.env, h, ctl)) return true;
        if (left > 0) --left;
        return false;
      };
      const Outcome o = Captured(c.command, args);
      if (refused > 0) {
        EXPECT_EQ(0, o.status) << c.name;
        EXPECT_EQ(sound.out, o.out) << c.name;
        EXPECT_EQ(sound.err, o.err) << c.name;
        // A whole file's first refused read goes on in small reads at once;
        // the store's keyed read waits at each refusal.
        EXPECT_EQ(fault.env.sleeps, std::vector<int>(std::string(c.name) == "show" ? 3 : 2, 500)) << c.name;
        continue;
      }
      EXPECT_EQ(1, o.status) << c.name;
      EXPECT_EQ("", o.out) << c.name;
      EXPECT_EQ(c.err, o.err) << c.name;
    }
  }
}

// --- check and repair: what to do next, and the same for monitoring --------

// ALPHA ONE, then the first 40 bytes of CHARLIE THREE's record: an add cut
// short.
void MakeCutPair(const std::string& dir) {
  ASSERT_EQ(0, Admin({"create", dir}).status);
  ASSERT_EQ(0, Admin({"add", dir, "ALPHA ONE", "--level", "R"}).status);
  std::string cut(40, '\0');
  cut.replace(1, 13, "CHARLIE THREE");
  WriteFile(dir + "/USER.CTL", ReadFile(dir + "/USER.CTL") + cut);
}

TEST(AdminCheck, SaysWhatToDoNextAndTheSameAsJson) {
  ScratchDir d;
  MakeCutPair(d.path());
  const auto before = Snapshot(d.path());
  RunResult r = Admin({"check", d.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("USER.CTL: length 392 is not a whole number of 176-byte records\n"
            "1 problem found; run talmerk-admin repair\n",
            r.out);
  r = Admin({"check", d.path(), "--json"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("{\"problems\": 1, \"items\": [\n"
            "{\"kind\": \"data_length\", \"slot\": null, \"record\": null, \"name\": null, \"text\": \"USER.CTL: length "
            "392 is not a whole number of 176-byte records\"}\n"
            "], \"warnings\": []}\n",
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(before == Snapshot(d.path()));
  ASSERT_EQ(0, Admin({"repair", d.path()}).status);
  r = Admin({"check", d.path(), "--json"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("{\"problems\": 0, \"items\": [], \"warnings\": []}\n", r.out);
}

// The index's own length comes before the slot lines it explains.
TEST(AdminCheck, TheFirstCauseStandsFirst) {
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  ASSERT_EQ(0, Admin({"add", d.path(), "ALPHA ONE", "--level", "R"}).status);
  WriteFile(d.File("USER.CTL"), ReadFile(d.File("USER.CTL")).substr(0, 176));
  WriteFile(d.File("USER.IDX"), ReadFile(d.File("USER.IDX")) + "xx");
  const RunResult r = Admin({"check", d.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("USER.IDX: length 3026 is not a whole number of 6-byte slots\n"
            "header: count 1, but USER.CTL holds 0 records\n"
            "slot 148: points to record 1, beyond the 0 records of USER.CTL\n"
            "3 problems found; run talmerk-admin repair\n",
            r.out);
}

// The record cut short names its user, in the text, the JSON and the count
// of users lost.
TEST(AdminRepair, NamesTheUserACutRecordHeld) {
  ScratchDir d;
  MakeCutPair(d.path());
  const std::string change = "record 2 (CHARLIE THREE) was cut short: kept in USER.CTL.PARTIAL; add the user again";
  const std::string item = "{\"kind\": \"data_length\", \"slot\": null, \"record\": 2, \"name\": \"CHARLIE THREE\", "
                           "\"text\": \"" + change + "\"}\n";
  RunResult r = Admin({"repair", d.path(), "--dry-run", "--json"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("{\"problems\": 1, \"items\": [\n" + item + "], \"warnings\": []}\n", r.out);
  r = Admin({"repair", d.path(), "--dry-run"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(change + "\n1 change to make; 1 user lost, cut short: add again; nothing written (--dry-run)\n", r.out);
  r = Admin({"repair", d.path(), "--json"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("{\"problems\": 0, \"items\": [\n" + item + "], \"warnings\": []}\n", r.out);
  EXPECT_EQ(40u, ReadFile(d.File("USER.CTL.PARTIAL")).size());
  // A repair stopped once USER.CTL was cut never told of him: until he is
  // added again, every repair does.
  r = Admin({"repair", d.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "USER.CTL.PARTIAL: CHARLIE THREE, cut short by an earlier repair, is not in USER.CTL: add the user again\n"
      "sound: nothing to repair\n",
      r.out);
  ASSERT_EQ(0, Admin({"add", d.path(), "charlie three"}).status);
  r = Admin({"repair", d.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("sound: nothing to repair\n", r.out);
}

// A record torn by a write cut short is kept deleted where undelete finds
// it.
TEST(AdminRepair, KeepsATornRecordForUndelete) {
  ScratchDir d;
  ASSERT_EQ(0, Admin({"create", d.path()}).status);
  ASSERT_EQ(0, Admin({"add", d.path(), "ALPHA ONE", "--level", "R"}).status);
  std::string ctl = ReadFile(d.File("USER.CTL"));
  ctl[176 + 2] = 'M';  // AMPHA ONE: the name no longer the one its hash fields were made for
  WriteFile(d.File("USER.CTL"), ctl);
  RunResult r = Admin({"repair", d.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("slot 148: names record 1 (AMPHA ONE) under hash 21777, but the name hashes to 4802; slot given up\n"
            "record 1 (AMPHA ONE): its hash field is not its name's, a write may have been cut short; kept as "
            "deleted: check its fields, then undelete it\n"
            "record 1 (AMPHA ONE): USER_HASH_CODE 21777 set to 4802, the hash of its name\n"
            "record 1 (AMPHA ONE): deleted, and no slot named it; now deleted slot 275\n"
            "repaired: 4 changes; the pair as this repair found it is in USER.CTL.OLD and USER.IDX.OLD\n",
            r.out);
  r = Admin({"undelete", d.path(), "AMPHA ONE"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("undeleted AMPHA ONE\n", r.out);
  EXPECT_EQ("sound: 1 record, 503 slots\n", Admin({"check", d.path()}).out);
}

// Copies that could not be made are never told as where the pair is kept,
// and no change is told as made: the user cut short is still in USER.CTL,
// for the next repair to name.
TEST(AdminRepair, SaysSoWhenItCouldNotMakeItsCopies) {
  ScratchDir d;
  MakeCutPair(d.path());
  const auto before = Snapshot(d.path());
  ScopedFaultEnv fault;
  fault.env.fail_creates = -1;
  fault.env.fail_error = platform::DOS_ACCESS_DENIED;
  const Outcome o = Captured(CmdRepair, {d.path()});
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(
      "talmerk-admin: repair stopped: cannot create USER.CTL.OLD: Permission denied; nothing of the pair was "
      "changed; run repair again once that is cleared\n",
      o.err);
  EXPECT_TRUE(before == Snapshot(d.path()));
}

}  // namespace
}  // namespace admin_test
