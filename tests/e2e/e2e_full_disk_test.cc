// The programs on a full file system: a small tmpfs of the test's own,
// filled to its last block, where the room runs out at the log, at a
// record or midway through a dump. Each case compares the whole standard
// output and standard error, the exit status and the bytes of every file
// of the board: no message claims a write that is not on the disk, and
// TALMERK.LOG holds only whole entries. What a file must hold after a
// write that did fit is taken from the same run on a board with room.


#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/user_board.h"
#include "tests/support/scratch.h"
#include "tests/support/tmpfs_mount.h"

namespace {

using testing_support::ReadFile;
using testing_support::ReplaceAll;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::TmpfsMount;
using testing_support::WriteFile;

constexpr int kPage = 4096;  // tmpfs gives room a page at a time

// Fills the file system of `dir` to its last page with files of one page
// each in dir/FILL, then frees `pages` of them again.
void FillLeaving(const std::string& dir, int pages) {
  const std::string fill = dir + "/FILL";
  testing_support::MakeDir(fill);
  const std::string page(kPage, 'f');
  int made = 0;
  for (;; ++made) {
    const std::string name = fill + "/" + std::to_string(made);
    FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const bool whole = std::fwrite(page.data(), 1, page.size(), f) == page.size();
    const bool closed = std::fclose(f) == 0;
    if (!whole || !closed) {
      std::remove(name.c_str());
      break;
    }
  }
  ASSERT_GT(made, pages);
  for (int n = 0; n < pages; ++n) std::remove((fill + "/" + std::to_string(made - 1 - n)).c_str());
}

// Every file of the board directory (FILL left out) and its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "FILL") files[name] = ReadFile(e.path().string());
  }
  return files;
}

enum BoardKind {
  BOARD_USERS,  // 92 users: USER.CTL ends 16 bytes before a page, so the next record does not fit
  BOARD_EMPTY,  // no file at all
};

// 92 users (their dump is longer than a page), JOHN SMITH (R, to be downgraded) and MARY JONES (S, to be
// upgraded) among them, a caller, RATIO.BBS, and a log of `log_size`
// bytes (none for -1).
void MakeBoard(const std::string& dir, BoardKind kind, int log_size, const std::string& caller) {
  if (kind == BOARD_EMPTY) return;
  ScratchDir in;
  std::string lines = "JOHN SMITH\tR\t100\t1500\nMARY JONES\tS\t100\t500\n";
  for (int n = 3; n <= 92; ++n) lines += "CALLER " + std::to_string(n) + "\tR\t" + std::to_string(n) + "\t9\n";
  WriteFile(in.File("users.txt"), lines);
  RunOptions opts;
  opts.args = {"create", dir};
  ASSERT_EQ(testing_support::Run(TALMERK_ADMIN_BIN, opts).status, 0);
  opts.args = {"import", dir, in.File("users.txt")};
  ASSERT_EQ(testing_support::Run(TALMERK_ADMIN_BIN, opts).status, 0);
  ASSERT_EQ(ReadFile(dir + "/USER.CTL").size(), 93u * 176u);
  WriteFile(dir + "/ZQ.CNF", "HF 14\nLR \nLO \n");
  WriteFile(dir + "/ZQUSER.BBS", caller + " x 9600 NONE\n");
  WriteFile(dir + "/RATIO.BBS", "JOHN SMITH|5|6\nNOBODY HERE|1|1\n");
  if (log_size >= 0) WriteFile(dir + "/TALMERK.LOG", "\n" + std::string(static_cast<size_t>(log_size) - 1, '-'));
}

struct FullDiskCase {
  const char* name;
  BoardKind board;
  int log_size;                 // bytes of TALMERK.LOG before; -1 none
  const char* caller;           // the start of ZQUSER.BBS
  bool admin;                   // talmerk-admin, else talmerk
  std::vector<std::string> args;  // "<DIR>" stands for the board
  int free_pages;               // room left once the disk is filled
  const char* out;              // "<DIR>" the board, "<NF>" the length of a not-found entry
  const char* err;
  int status;
  std::vector<std::string> as_with_room;  // files as the same run with room leaves them
  const char* log_added;        // the entries the log gained; nullptr: none
};

const char kStart[] = "\n********** Start of TALMERK /S Processing ****";
const char kNoRoom[] = "TALMERK: entry not appended whole to TALMERK.LOG: No space left on device\n";
const char kWaitS[] = "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n";

const FullDiskCase kCases[] = {
    {"ForceDownLogAtABlockBoundary", BOARD_USERS, kPage, "R JOHN SMITH", false, {"/rR1,10", "/fRS"}, 0,
     "  TALMERK: Caller downgraded from R to S; the log entry could not be written.\a\n", kNoRoom, 1,
     {"USER.CTL"}, nullptr},
    {"ForceUpLogAtABlockBoundary", BOARD_USERS, kPage, "S MARY JONES", false, {"/rR1,10", "/fRS"}, 0,
     "  TALMERK: Caller upgraded from S to R; the log entry could not be written.\a\n", kNoRoom, 2, {"USER.CTL"},
     nullptr},
    {"BatchLogAtABlockBoundary", BOARD_USERS, kPage, "R JOHN SMITH", false, {"/s"}, 0,
     "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
     "  TALMERK: 3 entries could not be written to TALMERK.LOG.\a\n"
     "  TALMERK: ZQ 15.00 fields initialised. \n",
     "TALMERK: entry not appended whole to TALMERK.LOG: No space left on device\n"
     "TALMERK: entry not appended whole to TALMERK.LOG: No space left on device\n"
     "TALMERK: entry not appended whole to TALMERK.LOG: No space left on device\n",
     1, {"USER.CTL"}, nullptr},
    // Room for the start entry and three bytes more: the next two entries
    // go out in part and are cut back.
    {"BatchLogRoomRunsOutInAnEntry", BOARD_USERS, kPage - 50, "R JOHN SMITH", false, {"/s"}, 0,
     "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
     "  TALMERK: 2 entries could not be written to TALMERK.LOG.\a\n"
     "  TALMERK: ZQ 15.00 fields initialised. \n",
     "TALMERK: entry not appended whole to TALMERK.LOG: only 3 of <NF> bytes written, cut off again\n"
     "TALMERK: entry not appended whole to TALMERK.LOG: only 3 of 45 bytes written, cut off again\n",
     1, {"USER.CTL"}, kStart},
    {"CreateNoRoom", BOARD_EMPTY, -1, "", true, {"create", "<DIR>"}, 0, "",
     "talmerk-admin: cannot create the user files in <DIR>: No space left on device; nothing was left\n", 1, {},
     nullptr},
    {"AddTheRecordDoesNotFit", BOARD_USERS, kPage, "R JOHN SMITH", true, {"add", "<DIR>", "NEW USER"}, 0, "",
     "talmerk-admin: NEW USER: cannot write the user files: No space left on device; nothing added\n", 1, {},
     nullptr},
    {"ImportTheFirstRecordDoesNotFit", BOARD_USERS, kPage, "R JOHN SMITH", true,
     {"import", "<DIR>", "<DIR>/../NEW.TXT"}, 0, "",
     "talmerk-admin: cannot write the user files: No space left on device; none of the 2 users was added\n",
     1, {}, nullptr},
    {"ExportTheDumpMidway", BOARD_USERS, kPage, "R JOHN SMITH", true, {"export", "<DIR>", "<DIR>/DUMP.TXT"}, 1, "",
     "talmerk-admin: warning: the dump holds every caller's password; keep it where only you can read it\n"
     "talmerk-admin: cannot write <DIR>/DUMP.TXT: No space left on device; the unfinished dump was removed\n",
     1, {}, nullptr},
};

class E2eFullDisk : public testing::TestWithParam<FullDiskCase> {
 protected:
  // Sets the board up in `dir`, fills its disk when `full`, and runs the case.
  static RunResult RunCase(const std::string& dir, bool full) {
    const FullDiskCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(ReplaceAll(a, "<DIR>", dir));
    WriteFile(dir + "/../NEW.TXT", "NEW ONE\tR\t1\t2\nNEW TWO\tR\t3\t4\n");
    if (full) FillLeaving(dir + "/..", c.free_pages);
    RunOptions opts;
    opts.args = args;
    opts.env["ZQPATH"] = dir;
    opts.cwd = dir;
    return testing_support::Run(c.admin ? TALMERK_ADMIN_BIN : TALMERK_BIN, opts);
  }
};

TEST_P(E2eFullDisk, NothingToldThatIsNotOnTheDisk) {
  const FullDiskCase& c = GetParam();
  TmpfsMount mount(600);
  if (mount.dir().empty()) {
    GTEST_SKIP() << mount.why() << "; the in-memory Env's full disk covers the same ground in test_log ("
                 << "LogWriterTest), test_policy (UserUpdateFlushTest), test_run (BatchLoadFlushTest) and "
                 << "test_reliability (ReliabilityFullDisk)";
  }
  ScratchDir room;
  const std::string room_dir = room.File("bbs"), dir = mount.dir() + "/bbs";
  testing_support::MakeDir(room_dir);
  testing_support::MakeDir(dir);
  MakeBoard(room_dir, c.board, c.log_size, c.caller);
  MakeBoard(dir, c.board, c.log_size, c.caller);
  const std::map<std::string, std::string> before = Files(dir);
  RunCase(room_dir, false);
  const std::map<std::string, std::string> with_room = Files(room_dir);

  const RunResult r = RunCase(dir, true);
  const std::string not_found = "\n" + user_e2e::TodayText() + "   " + "NOBODY HERE" + std::string(15, ' ') +
                                " Not Found in USER.CTL";
  auto fill = [&](const char* text) {
    return ReplaceAll(ReplaceAll(text, "<DIR>", dir), "<NF>", std::to_string(not_found.size()));
  };
  EXPECT_EQ(r.out, fill(c.out));
  EXPECT_EQ(r.err, fill(c.err));
  EXPECT_EQ(r.status, c.status);

  std::map<std::string, std::string> want = before;
  for (const std::string& name : c.as_with_room) want[name] = with_room.at(name);
  if (c.log_added != nullptr) want["TALMERK.LOG"] += c.log_added;
  const std::map<std::string, std::string> after = Files(dir);
  for (const auto& w : want) {
    EXPECT_TRUE(after.count(w.first) == 1 && after.at(w.first) == w.second) << w.first << " differs";
  }
  for (const auto& a : after) EXPECT_EQ(want.count(a.first), 1u) << a.first << " was left";

  // A create that failed leaves nothing in the way of the next one.
  if (c.board == BOARD_EMPTY) {
    std::filesystem::remove_all(mount.dir() + "/FILL");
    RunOptions again;
    again.args = {"create", dir};
    EXPECT_EQ(testing_support::Run(TALMERK_ADMIN_BIN, again).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, E2eFullDisk, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.name); });

}  // namespace
