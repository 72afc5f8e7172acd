// check warns of a link at a board name that the programs would not follow
// (another user's, in a directory others may write) and does not read
// through it either: the warning, then the refused read. A link the rule
// allows is read as before. Giving links to other user ids needs root
// (skipped otherwise).

#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
    EXPECT_EQ(r.out, "warning: " + refusal) << c.name;
    // The Env names the link it refused on the console, then check says it could not read.
    EXPECT_EQ(r.err, refusal + "talmerk-admin: cannot read " + board.File("USER.IDX") + ": Permission denied\n") << c.name;
  }
}

}  // namespace
