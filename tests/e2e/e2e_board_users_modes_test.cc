// End to end on a board of two real Unix users of one group, the second
// running under umask 022: every file a run of his replaces (the index
// after a rebuild, a growth and a repair, the backup index, the call
// counter) keeps the mode and group of the file it replaces, and repair's
// copies of the pair get the pair's, so the first user's runs go on as
// before. Needs root to make the users (skipped otherwise).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/user_board.h"
#include "tests/support/scratch.h"

namespace user_e2e {
namespace {

using testing_support::ReplaceAll;
using testing_support::RunOptions;
using testing_support::RunResult;

// The accounts' names carry the process id: test runs of other work trees
// on the same machine make and remove their own at the same time.
const std::string kGroup = "tmkmbbs" + std::to_string(getpid());
const std::string kFirst = "tmkmfirst" + std::to_string(getpid());
const std::string kSecond = "tmkmsecond" + std::to_string(getpid());

BoardUsers g_users(kGroup, {kFirst, kSecond});

class BoardUsersModesE2E : public BoardUsersTest<&g_users> {};

// A board of the first user's, set up for several users: the directory
// setgid and group-writable, every file 0660 of the group. 377 users, so
// that the next add grows the index.
struct Scene {
  Board board;
  Scene() {
    std::vector<BoardUser> users = {{"JOHN SMITH", 'R', 100, 1500}};
    for (int n = 1; n < 377; ++n) users.push_back({"CALLER " + std::to_string(n), 'R', 10, 10});
    board.AddUsers(users);
    board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
    board.Write("CALLS.BBS", "811");
    board.Write("ZQ.CNF", "HF 14\nLO \n");
    board.Write("TALMERK.LOG", "");
    EXPECT_EQ(chown(board.dir().c_str(), g_users.Of(kFirst).uid, g_users.Of(kFirst).gid), 0);
    EXPECT_EQ(chmod(board.dir().c_str(), 02775), 0);
    for (const auto& e : std::filesystem::directory_iterator(board.dir())) {
      EXPECT_EQ(chown(e.path().c_str(), g_users.Of(kFirst).uid, g_users.Of(kFirst).gid), 0);
      EXPECT_EQ(chmod(e.path().c_str(), 0660), 0);
    }
  }

  // Runs a binary here as the user, under umask 022.
  RunResult As(const Account& user, const char* binary, const std::vector<std::string>& args) const {
    RunOptions o;
    o.env["ZQPATH"] = board.dir();
    o.cwd = board.dir();
    o.args = {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--init-groups", "--",
              "/bin/sh", "-c", "umask 022 && exec \"$0\" \"$@\"", binary};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return testing_support::Run("/usr/bin/setpriv", o);
  }

  // The files of the directory that are not 0660 of the board's group.
  std::string Strays() const {
    std::string strays;
    for (const auto& e : std::filesystem::directory_iterator(board.dir())) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0) continue;
      if ((st.st_mode & 07777) != 0660 || st.st_gid != g_users.Of(kFirst).gid) {
        char line[200];
        std::snprintf(line, sizeof line, "%s %04o gid %u\n", e.path().filename().c_str(),
                      static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_gid));
        strays += line;
      }
    }
    return strays;
  }
};

TEST_F(BoardUsersModesE2E, TheSecondUsersReplacementsLeaveTheFirstUserEveryFile) {
  Scene scene;
  const std::string dir = scene.board.dir();
  struct Step {
    const char* name;
    bool admin;
    std::vector<std::string> args;
    std::string out;  // the whole standard output; "": the screen, not compared
    int status;
  } const kSteps[] = {
      {"call_counted", false, {"/rR1,10", "/d"}, "", 0},
      {"rebuild", true, {"rebuild", dir}, "rebuilt USER.IDX in " + dir + "; the old index is USER.BAK\n", 0},
      {"growth_by_an_add", true, {"add", dir, "CALLER 377", "--level", "R"}, "added CALLER 377 as record 378\n", 0},
      {"repair",
       true,
       {"repair", dir},
       "header: count 379 set to 378, the records of USER.CTL\n"
       "repaired: 1 change; the pair as this repair found it is in USER.CTL.OLD and USER.IDX.OLD\n",
       0},
  };
  for (const Step& step : kSteps) {
    if (std::string(step.name) == "repair") {
      // A header count off by one: repair writes a new index.
      std::string idx = testing_support::ReadFile(dir + "/USER.IDX");
      idx[2] = static_cast<char>(idx[2] + 1);
      testing_support::WriteFile(dir + "/USER.IDX", idx);
    }
    const RunResult r = scene.As(g_users.Of(kSecond), step.admin ? TALMERK_ADMIN_BIN : TALMERK_BIN, step.args);
    EXPECT_EQ(r.status, step.status) << step.name << "\n" << r.out << r.err;
    if (!step.out.empty()) {
      EXPECT_EQ(r.out, step.out) << step.name;
    }
    EXPECT_EQ(scene.Strays(), "") << step.name;
  }
  EXPECT_EQ(testing_support::ReadFile(dir + "/USER.IDX").size(), 12108u) << "the add grew the index";
  for (const char* copy : {"USER.CTL.OLD", "USER.IDX.OLD", "USER.BAK"}) {
    EXPECT_TRUE(testing_support::FileExists(dir + "/" + copy)) << copy;
  }

  // The first user's logoff writes the pair and the log, and his logon
  // counts the call, as on a board nobody else ran on.
  Scene baseline;
  baseline.board.Write("CALLS.BBS", "812");  // the second user's call
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/rR1,10", "/fRS"},
                                               std::vector<std::string>{"/rR1,10", "/d"}}) {
    RunResult expected = baseline.As(g_users.Of(kFirst), TALMERK_BIN, args);
    const RunResult r = scene.As(g_users.Of(kFirst), TALMERK_BIN, args);
    for (std::string* text : {&expected.out, &expected.err}) {
      *text = ReplaceAll(ReplaceAll(*text, baseline.board.DosDir(), scene.board.DosDir()), baseline.board.dir(), dir);
    }
    EXPECT_EQ(r.status, expected.status) << args[1];
    EXPECT_EQ(r.out, expected.out) << args[1];
    EXPECT_EQ(r.err, expected.err) << args[1];
  }
  EXPECT_EQ(testing_support::ReadFile(dir + "/CALLS.BBS"), "813");
  EXPECT_EQ(testing_support::ReadFile(dir + "/TALMERK.LOG"), testing_support::ReadFile(baseline.board.dir() + "/TALMERK.LOG"));
  const RunResult added = scene.As(g_users.Of(kFirst), TALMERK_ADMIN_BIN, {"add", dir, "FIRST USER", "--level", "R"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(scene.Strays(), "");
}

}  // namespace
}  // namespace user_e2e
