// A scratch host directory with a small user file built through the store
// itself, for the end-to-end tests of the user update and the screen.

#ifndef TALMERK_TESTS_E2E_USER_BOARD_H_
#define TALMERK_TESTS_E2E_USER_BOARD_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tests/support/smb_mount.h"

namespace user_e2e {

struct BoardUser {
  std::string name;
  char level = 'R';
  uint16_t up_k = 0;
  uint16_t down_k = 0;
  uint16_t up_files = 0;
  uint16_t down_files = 0;
  uint16_t credit = 0;
};

// Field offsets of the user record that the tests patch.
constexpr int kCreditAt = 62;
constexpr int kPrivelAt = 134;
constexpr int kUploadKAt = 142;
constexpr int kDownloadKAt = 146;

class Board {
 public:
  Board();
  // Creates USER.CTL/USER.IDX and adds the users in order.
  void AddUsers(const std::vector<BoardUser>& users);
  // Marks a user's record deleted through the store.
  void DeleteUser(const std::string& name);
  // The record number of a user (HASH_PTR of his slot).
  uint16_t RecordOf(const std::string& name);

  void WriteCaller(const std::string& words) { Write("ZQUSER.BBS", words); }
  void Write(const std::string& file, const std::string& bytes);
  std::string Read(const std::string& file) const { return testing_support::ReadFile(dir_.File(file)); }

  // Runs talmerk here with ZQPATH set to this directory, standard input
  // from /dev/null.
  testing_support::RunResult Run(const std::vector<std::string>& args) const;
  // The same with more options (standard output, another current
  // directory); args, ZQPATH and, when opts.cwd is empty, the directory are
  // filled in.
  testing_support::RunResult Run(const std::vector<std::string>& args, testing_support::RunOptions opts) const;

  // The directory as the program spells it in messages (ZQPATH normalised).
  std::string DosDir() const;
  const std::string& dir() const { return dir_.path(); }

 private:
  testing_support::ScratchDir dir_;
};

// The date text of the log lines for the current local time.
std::string TodayText();
// Patches a 16-bit little-endian field of record n in USER.CTL bytes.
void PatchU16(std::string* ctl, uint16_t record, int offset, uint16_t value);
void PatchByte(std::string* ctl, uint16_t record, int offset, char value);

// A Unix user the tests of a board shared by several make.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Runs a shell command with its outputs dropped: true when it succeeded.
bool Shell(const std::string& command);

// Removes the users and the group.
void RemoveAccounts(const std::string& group, const std::vector<std::string>& names);

// Why the tests cannot have Unix users of their own here and run programs
// as them: "" when they can (as root, with setpriv).
std::string WhyNoBoardUsers();

// The Unix users of one board, made for a test suite (BoardUsersTest) and
// removed after it. Their names should carry the process id: test runs of
// other work trees on the same machine make and remove their own at the
// same time.
class BoardUsers {
 public:
  // `group` and the users of `names`, every one in the group but `outside`
  // (may be "").
  BoardUsers(std::string group, std::vector<std::string> names, std::string outside = "");
  BoardUsers(const BoardUsers&) = delete;
  BoardUsers& operator=(const BoardUsers&) = delete;

  // Makes those not there yet; why_not() tells why where they cannot be.
  void Make();
  // Removes them when Make made them all.
  void Remove();
  const std::string& why_not() const { return why_not_; }
  const Account& Of(const std::string& name) const { return accounts_.at(name); }

 private:
  std::string group_, outside_, why_not_;
  std::vector<std::string> names_;
  std::map<std::string, Account> accounts_;
};

// A test suite on the board users `*kUsers`: made before its first test,
// removed after its last, and every test skipped, telling why, where they
// could not be made.
template <BoardUsers* kUsers>
class BoardUsersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { kUsers->Make(); }
  static void TearDownTestSuite() { kUsers->Remove(); }
  void SetUp() override {
    if (!kUsers->why_not().empty()) GTEST_SKIP() << kUsers->why_not();
    // The board's files must be each user's own, with their own modes.
    const std::string smb = testing_support::SmbShareLacks(testing_support::ScratchRoot(), testing_support::kSmbNoOwners);
    if (!smb.empty()) GTEST_SKIP() << smb;
  }
};

}  // namespace user_e2e

#endif  // TALMERK_TESTS_E2E_USER_BOARD_H_
