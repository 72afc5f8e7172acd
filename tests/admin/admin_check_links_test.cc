// check warns of a link at a board name that the programs would not follow
// (another user's, in a directory others may write) and does not read
// through it either: the warning, then the refused read. A link the rule
// allows is read as before. Giving links to other user ids needs root
// (skipped otherwise).

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/admin/admin_support.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::RunResult;
using testing_support::ScratchDir;
using admin_test::Admin;

constexpr int kOwner = 470011;   // owns the board directory
constexpr int kMember = 470012;  // another member of the board's group

TEST(AdminCheckLinks, WarnsOfALinkTheProgramsWouldNotFollowAndDoesNotReadThroughIt) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
  const struct {
    const char* name;
    int link_owner;
    bool warned;
  } cases[] = {
      {"another_members_link", kMember, true},
      {"the_directory_owners_link", kOwner, false},
  };
  for (const auto& c : cases) {
    ScratchDir board, shared;
    ASSERT_EQ(Admin({"create", board.path()}).status, 0) << c.name;
    const RunResult plain = Admin({"check", board.path()});
    ASSERT_EQ(plain.status, 0) << c.name;
    // USER.IDX moved elsewhere and linked back, the board made group-writable.
    ASSERT_EQ(rename(board.File("USER.IDX").c_str(), shared.File("USER.IDX").c_str()), 0);
    ASSERT_EQ(symlink(shared.File("USER.IDX").c_str(), board.File("USER.IDX").c_str()), 0);
    ASSERT_EQ(lchown(board.File("USER.IDX").c_str(), c.link_owner, -1), 0);
    ASSERT_EQ(chown(board.path().c_str(), kOwner, -1), 0);
    ASSERT_EQ(chmod(board.path().c_str(), 02775), 0);
    // The pair the group's to write, as on a shared board: no other warning.
    ASSERT_EQ(chmod(board.File("USER.CTL").c_str(), 0664), 0);
    ASSERT_EQ(chmod(shared.File("USER.IDX").c_str(), 0664), 0);
    const RunResult r = Admin({"check", board.path()});
    const std::string refusal =
        board.File("USER.IDX") + " is a link of user " + std::to_string(kMember) + " in a directory others may write; not followed\n";
    if (!c.warned) {
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_EQ(r.out, plain.out) << c.name;
      EXPECT_EQ(r.err, "") << c.name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // check warns of the link, the Env names the link it refused on the
    // console, then check says it could not read.
    EXPECT_EQ(r.err, "talmerk-admin: warning: " + refusal + refusal + "talmerk-admin: cannot read " +
                         board.File("USER.IDX") + ": Permission denied\n")
        << c.name;
  }
}

// No command reads through a link the owner rule refuses: each stops with
// the refused read, writes nothing, and repair neither copies the file
// behind it nor gives its new index that file's owner and mode.
TEST(AdminCheckLinks, NoCommandReadsThroughARefusedLink) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
  ScratchDir board, hidden;
  ASSERT_EQ(Admin({"create", board.path()}).status, 0);
  ASSERT_EQ(Admin({"add", board.path(), "ALPHA"}).status, 0);
  // A group member's link to a 0644 file behind a directory only root may enter.
  ASSERT_EQ(rename(board.File("USER.IDX").c_str(), hidden.File("USER.IDX").c_str()), 0);
  ASSERT_EQ(chmod(hidden.path().c_str(), 0700), 0);
  ASSERT_EQ(symlink(hidden.File("USER.IDX").c_str(), board.File("USER.IDX").c_str()), 0);
  ASSERT_EQ(lchown(board.File("USER.IDX").c_str(), kMember, -1), 0);
  ASSERT_EQ(chown(board.path().c_str(), kOwner, -1), 0);
  ASSERT_EQ(chmod(board.path().c_str(), 02775), 0);
  const std::string target = testing_support::ReadFile(hidden.File("USER.IDX"));
  const auto before = admin_test::Snapshot(board.path());
  const std::string refusal =
      board.File("USER.IDX") + " is a link of user " + std::to_string(kMember) + " in a directory others may write; not followed\n";
  const std::string unread = "talmerk-admin: cannot read " + board.File("USER.IDX") + ": Permission denied\n";
  const struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"check"}, "", "talmerk-admin: warning: " + refusal + refusal + unread},
      {{"repair"}, "", refusal + unread},
      {{"repair", "--dry-run"}, "", refusal + unread},
      {{"list"}, "", refusal + unread},
      {{"report"}, "", refusal + unread},
      {{"export"}, "", refusal + unread},
      // The store names its files with a backslash, as the console line shows.
      {{"show", "ALPHA"}, "",
       board.path() + "\\" + refusal.substr(board.path().size() + 1) + "talmerk-admin: cannot open " + board.File("USER.CTL") + " and USER.IDX: Permission denied\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.args[0], board.path()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const RunResult r = Admin(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_TRUE(before == admin_test::Snapshot(board.path())) << c.args[0];
    EXPECT_EQ(testing_support::ReadFile(hidden.File("USER.IDX")), target) << c.args[0];
  }
}

// A refused link at the log is warned of as a link, and nothing is told of
// the file it leads to: not its owner, group or mode.
TEST(AdminCheckLinks, TellsNothingOfWhatARefusedLinkLeadsTo) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
  ScratchDir board, hidden;
  ASSERT_EQ(Admin({"create", board.path()}).status, 0);
  testing_support::WriteFile(hidden.File("PRIVATE"), "x");
  ASSERT_EQ(chmod(hidden.File("PRIVATE").c_str(), 0600), 0);
  ASSERT_EQ(symlink(hidden.File("PRIVATE").c_str(), board.File("TALMERK.LOG").c_str()), 0);
  ASSERT_EQ(lchown(board.File("TALMERK.LOG").c_str(), kMember, -1), 0);
  ASSERT_EQ(chown(board.path().c_str(), kOwner, -1), 0);
  ASSERT_EQ(chmod(board.path().c_str(), 02775), 0);
  for (const char* name : {"USER.CTL", "USER.IDX"}) ASSERT_EQ(chmod(board.File(name).c_str(), 0664), 0);
  const RunResult r = Admin({"check", board.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sound: 0 records, 503 slots\n");
  EXPECT_EQ(r.err, "talmerk-admin: warning: " + board.File("TALMERK.LOG") + " is a link of user " +
                       std::to_string(kMember) + " in a directory others may write; not followed\n");
}

// Under --json every warning is in the object as well as on standard
// error, so that a monitor reading only standard output sees them; the
// output stays one JSON object.
TEST(AdminCheckLinks, JsonHoldsEveryWarningInItsOneObject) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
  ScratchDir board, elsewhere;
  ASSERT_EQ(Admin({"create", board.path()}).status, 0);
  testing_support::WriteFile(elsewhere.File("LOG"), "x");
  ASSERT_EQ(symlink(elsewhere.File("LOG").c_str(), board.File("TALMERK.LOG").c_str()), 0);
  ASSERT_EQ(lchown(board.File("TALMERK.LOG").c_str(), kMember, -1), 0);
  testing_support::WriteFile(board.File("CALLS.BBS"), "7\n");
  ASSERT_EQ(chown(board.path().c_str(), kOwner, -1), 0);
  ASSERT_EQ(chmod(board.path().c_str(), 02775), 0);
  for (const char* name : {"USER.CTL", "USER.IDX"}) ASSERT_EQ(chmod(board.File(name).c_str(), 0664), 0);
  ASSERT_EQ(chmod(board.File("CALLS.BBS").c_str(), 0644), 0);
  // The files and the directory have the test's own group, which may not
  // write CALLS.BBS.
  const std::string group = getgrgid(getegid())->gr_name;
  const std::string link = board.File("TALMERK.LOG") + " is a link of user " + std::to_string(kMember) +
                           " in a directory others may write; not followed";
  const std::string unwritable = "CALLS.BBS: owner " + std::string(getpwuid(geteuid())->pw_name) + ", group " + group +
                                 ", mode 0644; the directory's group " + group + " cannot write it";
  const RunResult r = Admin({"check", board.path(), "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "talmerk-admin: warning: " + link + "\ntalmerk-admin: warning: " + unwritable + "\n");
  EXPECT_EQ(r.out, "{\"problems\": 0, \"items\": [], \"warnings\": [\n\"" + link + "\",\n\"" + unwritable + "\"\n]}\n");
}

}  // namespace
