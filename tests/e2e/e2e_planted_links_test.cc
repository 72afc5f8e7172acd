// End to end on a board of several real Unix users: the owner of the board
// directory, a node user who runs talmerk, another member of the board's
// group who plants links, and a user outside the board. A link at a name
// the programs write is followed only when it belongs to the running user
// or to the directory's owner. A followed link gives the run the board
// would give with the file in place (and the file it leads to gets those
// bytes); a refused one gives the run of a file that cannot be opened,
// plus one line naming the link on standard error, and nothing anywhere
// changes. Needs root to make the users (skipped otherwise).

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

using testing_support::ReadFile;
using testing_support::ReplaceAll;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::WriteFile;

// The accounts' names carry the process id: test runs of other work trees
// on the same machine make and remove their own at the same time.
const std::string kGroup = "tmkbbs" + std::to_string(getpid());
const std::string kOwner = "tmkowner" + std::to_string(getpid());
const std::string kNode = "tmknode" + std::to_string(getpid());
const std::string kMember = "tmkmember" + std::to_string(getpid());
const std::string kThird = "tmkthird" + std::to_string(getpid());

BoardUsers g_users(kGroup, {kOwner, kNode, kMember, kThird}, kThird);

class PlantedLinkE2E : public BoardUsersTest<&g_users> {};

// Where a case's link stands, and what run writes through it.
struct Written {
  const char* name;
  const char* at;   // the link's name in the board directory
  const char* file; // the file the run writes, below the link when it is a directory
  bool admin;       // talmerk-admin rebuild as root, else talmerk as the node user
  std::vector<std::string> args;
};

const std::vector<std::string> kLogoff = {"/rR1,10", "/fRS"};  // downgrades JOHN SMITH: pair and log
const std::vector<std::string> kLogon = {"/rR1,10", "/d"};     // counts the call

const Written kWritten[] = {
    {"UserCtl", "USER.CTL", "USER.CTL", false, kLogoff},
    {"UserIdx", "USER.IDX", "USER.IDX", false, kLogoff},
    {"CallsBbs", "CALLS.BBS", "CALLS.BBS", false, kLogon},
    {"TalmerkLog", "TALMERK.LOG", "TALMERK.LOG", false, kLogoff},
    {"LogDirectoryPart", "LOGS", "TALMERK.LOG", false, kLogoff},
    {"IndexRebuiltByTheOperator", "USER.IDX", "USER.IDX", true, {}},
};

enum Maker { kRunningUser, kDirOwner, kMemberOwnFile, kMemberThirdsFile, kMemberDangling };
const struct {
  const char* name;
  Maker maker;
  bool followed;
} kMakers[] = {
    {"ByTheRunningUser", kRunningUser, true},
    {"ByTheDirectoryOwner", kDirOwner, true},
    {"ByAMemberToHisOwnFile", kMemberOwnFile, false},
    {"ByAMemberToAThirdUsersFile", kMemberThirdsFile, false},
    {"ByAMemberDangling", kMemberDangling, false},
};

// One board: JOHN SMITH at level R with a ratio that a logoff downgrades,
// a call counter, and ZQ.CNF sending the log to LOGS/ when the case's link
// is that directory. `victim` holds the other users' directories.
struct Scene {
  Board board;
  testing_support::ScratchDir victim;
  Scene(const Written& w) {
    board.AddUsers({{"JOHN SMITH", 'R', 100, 1500}});
    board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
    board.Write("CALLS.BBS", "811");
    board.Write("ZQ.CNF", std::string("HF 14\nLO ") + (std::string(w.at) == "LOGS" ? board.dir() + "/LOGS" : "") + "\n");
    board.Write("TALMERK.LOG", "");
    // The board as several users share it: its owner's, group-writable.
    const Account& owner = g_users.Of(kOwner);
    EXPECT_EQ(chown(board.dir().c_str(), owner.uid, owner.gid), 0);
    EXPECT_EQ(chmod(board.dir().c_str(), 02775), 0);
    for (const auto& e : std::filesystem::directory_iterator(board.dir())) {
      EXPECT_EQ(chown(e.path().c_str(), owner.uid, owner.gid), 0);
      EXPECT_EQ(chmod(e.path().c_str(), 0660), 0);
    }
    EXPECT_EQ(chmod(victim.path().c_str(), 0755), 0);
  }

  RunResult Run(const Written& w) const {
    RunOptions o;
    o.env["ZQPATH"] = board.dir();
    o.cwd = board.dir();
    if (w.admin) {
      o.args = {"rebuild", board.dir()};
      return testing_support::Run(TALMERK_ADMIN_BIN, o);
    }
    const Account& node = g_users.Of(kNode);
    o.args = {"--reuid=" + std::to_string(node.uid), "--regid=" + std::to_string(node.gid), "--init-groups", "--",
              TALMERK_BIN};
    o.args.insert(o.args.end(), w.args.begin(), w.args.end());
    return testing_support::Run("/usr/bin/setpriv", o);
  }

  // Every file below a directory, by its path from there, with its bytes.
  static std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string rel = e.path().string().substr(dir.size());
      out[rel] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                                : (e.is_regular_file() ? ReadFile(e.path()) : std::string("<dir>"));
    }
    return out;
  }
};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A text of the baseline's run as the scene's run tells it.
std::string InScene(const std::string& text, const Scene& baseline, const Scene& scene) {
  return ReplaceAll(ReplaceAll(text, Upper(baseline.board.dir()), Upper(scene.board.dir())), baseline.board.dir(),
                    scene.board.dir());
}

TEST_F(PlantedLinkE2E, EveryWrittenNameFollowsOnlyTheLinksOfTheRunningUserOrTheDirectoryOwner) {
  for (const Written& w : kWritten) {
    for (const auto& m : kMakers) {
      const std::string where = std::string(w.name) + "/" + m.name;
      const bool dir_part = std::string(w.at) != w.file;
      // The run with the name a plain file (a followed link's due) or a
      // directory (a file that cannot be opened: a refused link's due).
      Scene baseline(w);
      Scene scene(w);
      const std::string base_at = baseline.board.dir() + "/" + w.at;
      const std::string original = ReadFile(baseline.board.dir() + "/" + w.file);
      if (dir_part) {
        testing_support::MakeDir(base_at);
        if (m.followed) {
          WriteFile(base_at + "/" + w.file, original);
        } else {
          testing_support::MakeDir(base_at + "/" + w.file);
        }
        for (const std::string& made : {base_at, base_at + "/" + w.file}) {
          ASSERT_EQ(chown(made.c_str(), g_users.Of(kOwner).uid, g_users.Of(kOwner).gid), 0);
          ASSERT_EQ(chmod(made.c_str(), 02777), 0);
        }
      } else if (!m.followed) {
        std::filesystem::remove(base_at);
        testing_support::MakeDir(base_at);
      }
      RunResult expected = baseline.Run(w);
      // Told with the scene's directory in place of the baseline's.
      for (std::string* text : {&expected.out, &expected.err}) *text = InScene(*text, baseline, scene);
      const std::string expected_bytes = m.followed ? ReadFile(base_at + (dir_part ? std::string("/") + w.file : "")) : "";

      // The same run with the name a link of the case's maker.
      const std::string at = scene.board.dir() + "/" + w.at;
      const std::string mine = scene.victim.File("MINE"), priv = scene.victim.File("PRIV");
      for (const auto& d : {std::make_pair(mine, kMember), std::make_pair(priv, kThird)}) {
        testing_support::MakeDir(d.first);
        const Account& who = g_users.Of(d.second);
        // Writable by the node, so nothing but the rule keeps the run out.
        ASSERT_EQ(chown(d.first.c_str(), who.uid, who.gid), 0);
        ASSERT_EQ(chmod(d.first.c_str(), 0777), 0);
        const std::string in = dir_part ? d.first + "/LOGS" : d.first;
        testing_support::MakeDir(in);
        chmod(in.c_str(), 0777);
        WriteFile(in + "/" + w.file, original);
        ASSERT_EQ(chown((in + "/" + w.file).c_str(), who.uid, who.gid), 0);
        ASSERT_EQ(chmod((in + "/" + w.file).c_str(), 0666), 0);
      }
      std::filesystem::remove(at);
      const std::string base = m.maker == kMemberOwnFile ? mine : priv;
      const std::string target_dir = dir_part ? base + "/LOGS" : base;
      std::string target = dir_part ? target_dir : target_dir + "/" + w.file;
      if (m.maker == kMemberDangling) target = dir_part ? priv + "/GONE" : priv + "/NEW";
      uid_t owner = g_users.Of(kMember).uid;
      if (m.maker == kRunningUser) owner = w.admin ? 0 : g_users.Of(kNode).uid;
      if (m.maker == kDirOwner) owner = g_users.Of(kOwner).uid;
      ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
      ASSERT_EQ(lchown(at.c_str(), owner, -1), 0);
      const auto victims_before = Scene::Tree(scene.victim.path());

      const RunResult r = scene.Run(w);
      EXPECT_EQ(r.status, expected.status) << where;
      EXPECT_EQ(r.out, expected.out) << where;
      if (m.followed) {
        EXPECT_EQ(r.err, expected.err) << where;
        EXPECT_EQ(ReadFile(target_dir + "/" + w.file), expected_bytes) << where;
        struct stat st;
        EXPECT_EQ(lstat(at.c_str(), &st), 0) << where;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << where << ": the link stays a link";
      } else {
        // The link as the program spells the file's path: the log's from
        // the current directory or from LO, the pair's from ZQPATH.
        std::string shown = scene.board.DosDir() + w.at;
        if (std::string(w.at) == "TALMERK.LOG") shown = w.at;
        if (dir_part) shown = Upper(scene.board.dir() + "/" + w.at);
        if (w.admin) shown = scene.board.dir() + "\\" + w.at;  // talmerk-admin keeps DIR as given
        // The baseline's directory is no regular file; the refused link is
        // a file that may not be opened.
        const std::string refused_err =
            ReplaceAll(expected.err, scene.board.dir() + "/" + w.at + " is not a regular file", "Permission denied");
        EXPECT_EQ(r.err, shown + " is a link of user " + kMember +
                             " in a directory others may write; not followed\n" + refused_err)
            << where;
        EXPECT_EQ(Scene::Tree(scene.victim.path()), victims_before) << where;
      }
    }
  }
}

}  // namespace
}  // namespace user_e2e
