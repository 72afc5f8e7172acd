// The operator's routine as shipped: the build installed into a scratch
// prefix, its nightly script run as the board's user the way cron runs it
// (PATH=/usr/bin:/bin and nothing else of the environment, umask 022), the
// shipped logrotate configuration run by the real logrotate, and the
// shipped systemd units verified. The board is set up as docs/setting-up.md
// sets one up for several Unix users: a group, the board's user owning the
// directory 2775, its files 0660, a node user owning his node's directory.
// Needs root to make the users (skipped otherwise).

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/user_board.h"
#include "tests/support/scratch.h"

namespace user_e2e {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ReplaceAll;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The board's user has the group's name, as in docs/setting-up.md ("bbs"); the
// names carry the process id, since other work trees' test runs make and
// remove theirs at the same time.
const std::string kGroup = "tmrtbbs" + std::to_string(getpid());
const std::string kNode = "tmrtnode" + std::to_string(getpid());

BoardUsers g_users(kGroup, {kGroup, kNode});

class RoutineE2E : public BoardUsersTest<&g_users> {};

void Own(const std::string& path, const Account& who, int mode) {
  EXPECT_EQ(chown(path.c_str(), who.uid, g_users.Of(kGroup).gid), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

struct Mode {
  int permissions = -1;
  int group = -1;
};

Mode ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Mode();
  return {static_cast<int>(st.st_mode & 07777), static_cast<int>(st.st_gid)};
}

// The guide's board under a scratch root that stands for "/": the drive
// C is root/srv, the board root/srv/bbs (C:\BBS) with node1 in it, the
// backups in root/var/backups/bbs, the build installed in root/usr/local.
// JOHN SMITH has taken 1500k against 100k; RATIO.BBS gives him 100k up
// again, so his logoff after the load downgrades him.
class Board {
 public:
  Board() {
    EXPECT_EQ(chmod(root_.path().c_str(), 0755), 0);
    for (const char* dir : {"/srv/bbs/node1", "/var/backups/bbs", "/usr/local/sbin"}) {
      std::filesystem::create_directories(root_.path() + dir);
    }
    EXPECT_EQ("", testing_support::InstallBuild(testing_support::BuildDirOf(TALMERK_BIN), Prefix()));
    WriteFile(dir() + "/ZQ.CNF", "HF 14\nOF 15\nWF 2\nLR C:\\BBS\nLO C:\\BBS\n");
    WriteFile(dir() + "/ZQUSER.BBS", "R JOHN SMITH 0 9600 NONE\n");
    WriteFile(dir() + "/RATIO.BBS", "JOHN SMITH|100|1500\n");
    const std::string admin = Prefix() + "/bin/talmerk-admin";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", dir()},
          std::vector<std::string>{"add", dir(), "JOHN SMITH", "--level", "R", "--up-k", "100", "--down-k", "1500"}}) {
      RunOptions o;
      o.args = args;
      const RunResult r = testing_support::Run(admin, o);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    Own(dir(), g_users.Of(kGroup), 02775);
    for (const char* file : {"ZQ.CNF", "ZQUSER.BBS", "RATIO.BBS", "USER.CTL", "USER.IDX"}) {
      Own(dir() + "/" + file, g_users.Of(kGroup), 0660);
    }
    Own(dir() + "/node1", g_users.Of(kNode), 02770);
    Own(root_.path() + "/var/backups/bbs", g_users.Of(kGroup), 0700);
    // Where docs/routine.md has the operator put the script.
    const std::string script = Prefix() + "/sbin/bbs-nightly";
    std::filesystem::copy_file(Examples() + "/bbs-nightly", script);
    EXPECT_EQ(chmod(script.c_str(), 0755), 0);
  }

  std::string Root() const { return root_.path(); }
  std::string Drive() const { return root_.path() + "/srv"; }
  std::string dir() const { return root_.path() + "/srv/bbs"; }
  std::string Backups() const { return root_.path() + "/var/backups/bbs"; }
  std::string Prefix() const { return root_.path() + "/usr/local"; }
  std::string Examples() const { return Prefix() + "/share/doc/talmerk/examples"; }

  // The nightly script as cron runs the shipped line: as the board's user,
  // with only the line's variables and PATH, under cron's umask.
  RunResult Nightly() const {
    return As(g_users.Of(kGroup), "/",
              {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "TALMERK_DRIVE_C=" + Drive(), "/bin/sh", "-c",
               "umask 022 && exec \"$0\" \"$@\"", Prefix() + "/sbin/bbs-nightly", dir(), Backups()});
  }

  // talmerk as node 1's script starts it, under umask 022.
  RunResult Node(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {"/usr/bin/env", "ZQPATH=C:\\BBS", "TALMERK_DRIVE_C=" + Drive(), "/bin/sh", "-c",
                                        "umask 022 && exec \"$0\" \"$@\"", Prefix() + "/bin/talmerk"};
    command.insert(command.end(), args.begin(), args.end());
    return As(g_users.Of(kNode), dir() + "/node1", command);
  }

  // The one backup directory the script made ("" when none or several).
  std::string BackupMade() const {
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(Backups())) made.push_back(e.path().string());
    return made.size() == 1 ? made[0] : std::string();
  }

 private:
  static RunResult As(const Account& user, const std::string& cwd, const std::vector<std::string>& command) {
    RunOptions o;
    o.cwd = cwd;
    o.args = {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--init-groups", "--"};
    o.args.insert(o.args.end(), command.begin(), command.end());
    return testing_support::Run("/usr/bin/setpriv", o);
  }

  ScratchDir root_;
};

constexpr char kLogoffDowngrade[] = "  TALMERK: Caller downgraded from R to S and LOGed. \n";

TEST_F(RoutineE2E, TheNightlyScriptUnderCronLoadsAndBacksUpAndTheNodesGoOn) {
  Board board;
  const RunResult night = board.Nightly();
  EXPECT_EQ(night.status, 0) << night.out << night.err;
  EXPECT_EQ(night.out + night.err, "");

  // The first log, made by the load under cron's umask, is the group's.
  const Mode log = ModeOf(board.dir() + "/TALMERK.LOG");
  EXPECT_EQ(log.permissions, 0660);
  EXPECT_EQ(log.group, static_cast<int>(g_users.Of(kGroup).gid));
  const std::string backup = board.BackupMade();
  ASSERT_NE(backup, "");
  EXPECT_NE(ReadFile(backup + "/users.txt").find("JOHN SMITH"), std::string::npos);
  EXPECT_EQ(ReadFile(backup + "/check.txt"), "sound: 1 record, 503 slots\n");

  // The node's logon makes the first CALLS.BBS, his logoff appends.
  const RunResult logon = board.Node({"/rR1,10", "/d"});
  EXPECT_EQ(logon.status, 0) << logon.out << logon.err;
  EXPECT_EQ(ReadFile(board.dir() + "/CALLS.BBS"), "1");
  const Mode calls = ModeOf(board.dir() + "/CALLS.BBS");
  EXPECT_EQ(calls.permissions, 0660);
  EXPECT_EQ(calls.group, static_cast<int>(g_users.Of(kGroup).gid));
  const RunResult logoff = board.Node({"/rR1,10", "/fRS"});
  EXPECT_EQ(logoff.status, 1) << logoff.out << logoff.err;
  EXPECT_EQ(logoff.out, kLogoffDowngrade);
  const std::string today = TodayText();
  EXPECT_EQ(ReadFile(board.dir() + "/TALMERK.LOG"),
            "\n********** Start of TALMERK /S Processing ****"
            "\n********** End of TALMERK /S Processing ****"
            "\n" + today + "   JOHN SMITH                 R>S DN  DnK=1500   UpK=100    Ratio=15.0");
}

// Each failure stops the script with its one line and status 1. The
// backup directory's name (the date and time) stands as BACKUP.
TEST_F(RoutineE2E, EachFailedStepEndsTheScriptWithOneLineNamingIt) {
  const struct {
    const char* name;
    std::string out;  // BOARD, PREFIX and BACKUP stand for the scratch paths
  } cases[] = {
      {"damaged_pair", "bbs-nightly: dry run: talmerk-admin report failed, see BACKUP/ratio-dry-run.txt\n"},
      {"header_count_off", "bbs-nightly: check: talmerk-admin check found a problem, see BACKUP/check.txt\n"},
      {"ratio_missing", "bbs-nightly: ratio file: BOARD/RATIO.BBS is missing; the ratio tool did not write it\n"},
      {"ratio_loaded_already",
       "bbs-nightly: ratio file: BOARD/RATIO.BBS is not newer than the last load; the ratio tool did not write it "
       "again\n"},
      {"talmerk_missing", "bbs-nightly: talmerk is not installed in PREFIX/bin\n"},
      {"batch_load_loses_entries",
       "bbs-nightly: batch load: talmerk /S ended with status 1, see BACKUP/batch-load.txt\n"},
  };
  for (const auto& c : cases) {
    Board board;
    const std::string name = c.name;
    const std::string talmerk = board.Prefix() + "/bin/talmerk";
    if (name == "damaged_pair") {
      WriteFile(board.dir() + "/USER.IDX", ReadFile(board.dir() + "/USER.IDX").substr(0, 6));
    } else if (name == "header_count_off") {
      // A count one high, as a kill can leave it: only check tells.
      std::string idx = ReadFile(board.dir() + "/USER.IDX");
      idx[2] = static_cast<char>(idx[2] + 1);
      WriteFile(board.dir() + "/USER.IDX", idx);
    } else if (name == "ratio_missing") {
      std::filesystem::remove(board.dir() + "/RATIO.BBS");
    } else if (name == "ratio_loaded_already") {
      ASSERT_EQ(board.Nightly().status, 0);
      std::filesystem::remove_all(board.BackupMade());
    } else if (name == "talmerk_missing") {
      std::filesystem::remove(talmerk);
    } else if (name == "batch_load_loses_entries") {
      // As talmerk /S tells of log entries it could not write.
      std::filesystem::remove(talmerk);
      WriteFile(talmerk, "#!/bin/sh\necho '  TALMERK: 3 entries could not be written to C:\\BBS\\TALMERK.LOG'\nexit 1\n");
      ASSERT_EQ(chmod(talmerk.c_str(), 0755), 0);
    }
    const RunResult r = board.Nightly();
    EXPECT_EQ(r.status, 1) << c.name;
    std::string out = ReplaceAll(ReplaceAll(c.out, "BOARD", board.dir()), "PREFIX", board.Prefix());
    out = ReplaceAll(out, "BACKUP", board.BackupMade());
    EXPECT_EQ(r.out + r.err, out) << c.name;
  }
}

// The board's directory moved onto a small tmpfs of its own, every file
// with its owner and mode, and the tmpfs then filled to its last page: the
// load can change records in place but can write no log entry.
class FullBoardDisk {
 public:
  explicit FullBoardDisk(const std::string& dir) : dir_(dir) {
    std::vector<std::pair<std::string, struct stat>> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) == 0) entries.emplace_back(e.path().string().substr(dir_.size()), st);
    }
    struct stat top;
    if (lstat(dir_.c_str(), &top) != 0) {
      why_ = "no board directory " + dir_;
      return;
    }
    std::filesystem::copy(dir_, aside_.path(), std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      why_ = std::string("no tmpfs of the test's own: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    std::filesystem::copy(aside_.path(), dir_, std::filesystem::copy_options::recursive);
    EXPECT_EQ(chown(dir_.c_str(), top.st_uid, top.st_gid), 0);
    EXPECT_EQ(chmod(dir_.c_str(), top.st_mode & 07777), 0);
    for (const auto& e : entries) {
      const std::string path = dir_ + e.first;
      EXPECT_EQ(lchown(path.c_str(), e.second.st_uid, e.second.st_gid), 0) << path;
      EXPECT_EQ(chmod(path.c_str(), e.second.st_mode & 07777), 0) << path;
    }
    // Filled by a file of root's, one page after another, until none is left.
    std::FILE* fill = std::fopen((dir_ + "/FILL").c_str(), "w");
    EXPECT_NE(fill, nullptr);
    if (fill == nullptr) return;
    const std::string page(4096, 'x');
    bool room = true;
    while (room) room = std::fwrite(page.data(), 1, page.size(), fill) == page.size() && std::fflush(fill) == 0;
    std::fclose(fill);
  }
  ~FullBoardDisk() {
    if (mounted_) {
      EXPECT_EQ(umount(dir_.c_str()), 0) << dir_;
    }
  }
  FullBoardDisk(const FullBoardDisk&) = delete;
  FullBoardDisk& operator=(const FullBoardDisk&) = delete;
  const std::string& why() const { return why_; }

 private:
  std::string dir_, why_;
  ScratchDir aside_;
  bool mounted_ = false;
};

// On a board whose disk is full the load loses its log entries: talmerk /S
// says so and ends with 1, and so the script stops at the load with its
// line, the records as the load left them.
TEST_F(RoutineE2E, ALoadWhoseLogEntriesAreLostStopsTheScript) {
  Board board;
  // Where the script works from: a directory it could not make on a full disk.
  std::filesystem::create_directories(board.dir() + "/nightly");
  Own(board.dir() + "/nightly", g_users.Of(kGroup), 02775);
  FullBoardDisk full(board.dir());
  if (!full.why().empty()) GTEST_SKIP() << full.why();
  const RunResult r = board.Nightly();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "bbs-nightly: batch load: talmerk /S ended with status 1, see " + board.BackupMade() +
                               "/batch-load.txt\n");
  const std::string told = ReadFile(board.BackupMade() + "/batch-load.txt");
  EXPECT_NE(told.find("entries could not be written to"), std::string::npos) << told;
  EXPECT_EQ(told.find("TALMERK.LOG written"), std::string::npos) << told;
}

// The shipped rotation on the guide's board: logrotate as root, with the
// configuration's names made this board's, then a node's logoff.
TEST_F(RoutineE2E, TheShippedRotationLeavesALogEveryNodeAppendsTo) {
  const std::string logrotate = access("/usr/sbin/logrotate", X_OK) == 0 ? "/usr/sbin/logrotate"
                                                                          : testing_support::FindOnPath("logrotate");
  if (logrotate.empty()) GTEST_SKIP() << "logrotate is not installed (scripts/install-deps installs it)";
  Board board;
  ASSERT_EQ(board.Nightly().status, 0);
  const std::string old_log = ReadFile(board.dir() + "/TALMERK.LOG");
  ASSERT_NE(old_log, "");
  std::string conf = ReadFile(board.Examples() + "/talmerk.logrotate");
  ASSERT_NE(conf.find("/srv/bbs/TALMERK.LOG {"), std::string::npos);
  conf = ReplaceAll(ReplaceAll(conf, "/srv/bbs/", board.dir() + "/"), " bbs bbs", " " + kGroup + " " + kGroup);
  WriteFile(board.Root() + "/talmerk.logrotate", conf);
  ASSERT_EQ(chmod((board.Root() + "/talmerk.logrotate").c_str(), 0644), 0);
  RunOptions o;
  o.args = {"-f", "-s", board.Root() + "/logrotate.state", board.Root() + "/talmerk.logrotate"};
  const RunResult rotated = testing_support::Run(logrotate, o);
  ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
  EXPECT_EQ(ReadFile(board.dir() + "/TALMERK.LOG.1"), old_log);

  const RunResult logoff = board.Node({"/rR1,10", "/fRS"});
  EXPECT_EQ(logoff.status, 1) << logoff.out << logoff.err;
  EXPECT_EQ(logoff.out, kLogoffDowngrade);
  const Mode log = ModeOf(board.dir() + "/TALMERK.LOG");
  EXPECT_EQ(log.permissions, 0660);
  EXPECT_EQ(log.group, static_cast<int>(g_users.Of(kGroup).gid));
  EXPECT_EQ(ReadFile(board.dir() + "/TALMERK.LOG"),
            "\n" + TodayText() + "   JOHN SMITH                 R>S DN  DnK=1500   UpK=100    Ratio=15.0");
}

TEST_F(RoutineE2E, TheShippedSystemdUnitsVerify) {
  const std::string analyze = testing_support::FindOnPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "no systemd-analyze here";
  Board board;
  RunOptions o;
  o.args = {"verify", board.Examples() + "/bbs-nightly.service", board.Examples() + "/bbs-nightly.timer"};
  const RunResult r = testing_support::Run(analyze, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_NE(ReadFile(board.Examples() + "/bbs-nightly.service").find("ExecStart=" + board.Prefix() + "/sbin/bbs-nightly "),
            std::string::npos);
  EXPECT_NE(ReadFile(board.Examples() + "/bbs.cron").find(" " + board.Prefix() + "/sbin/bbs-nightly "),
            std::string::npos);
}

}  // namespace
}  // namespace user_e2e
