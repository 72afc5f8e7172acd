/*
 * Sets up a scratch host directory, runs the talmerk binary on it and manages Unix accounts for
 * tests that need several users. AddUsers builds the user file pair through the store, Write puts
 * text files beside it, and Run points the program there through ZQPATH. The methods that use the
 * pair open and close it within the call, so the board keeps no handle on it during a run. The
 * Patch functions edit a copy of USER.CTL in memory, which tests compare with the file afterwards.
 */
#include "tests/e2e/user_board.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/user_pair.h"

namespace user_e2e {

namespace {

// A failed ASSERT returns from this helper only; the test is marked failed, but the caller carries
// on with its next statement.
void SetText(char* field, size_t size, const std::string& text) {
  ASSERT_EQ(SetTextField(field, size, text.c_str()), 0);
}

// The account tools give up at once when another test holds the lock on
// /etc/passwd or /etc/group: a command is tried a few times.
bool ShellAgain(const std::string& command) {
  // Ten tries with 300 ms after each failure give a lock holder about three seconds, besides the
  // time the commands take.
  for (int n = 0; n < 10; ++n) {
    if (Shell(command)) return true;
    usleep(300 * 1000);
  }
  return false;
}

// Makes `group` and the users of `names` not there yet, every one in the
// group but `outside` (may be ""), and gives each name's account. Returns
// "" or why the accounts could not be made. Needs root.
std::string MakeAccounts(const std::string& group, const std::vector<std::string>& names, const std::string& outside,
                         std::map<std::string, Account>* accounts) {
  if (!Shell("getent group " + group) && !ShellAgain("groupadd " + group)) return "groupadd failed";
  for (const std::string& name : names) {
    const std::string add =
        "useradd -M -N -s /usr/sbin/nologin " + (name != outside ? "-g " + group + " " : std::string()) + name;
    if (getpwnam(name.c_str()) == nullptr && !ShellAgain(add)) return "useradd " + name + " failed";
    // Looked up again because the account may have just been made; the ids are copied out before
    // another getpwnam call can overwrite the result.
    const struct passwd* pw = getpwnam(name.c_str());
    if (pw == nullptr) return "no user " + name;
    (*accounts)[name] = {pw->pw_uid, pw->pw_gid};
  }
  return "";
}

}  // namespace

Board::Board() {}

void Board::AddUsers(const std::vector<BoardUser>& users) {
  struct ZELB* block = testing_support::OpenPair(dir_.path(), ZELB_CODE_CREATE);
  ASSERT_NE(block, nullptr);
  // Record 0 belongs to no user: two users give a USER.CTL of three records, the second user in
  // record 2.
  for (const BoardUser& u : users) {
    // Zeroed so that fields not set below hold equal bytes on every board; tests compare whole
    // USER.CTL files.
    USER_RECORD rec = {};
    SetText(rec.USER_NAME, sizeof rec.USER_NAME, u.name);
    SetText(rec.USER_FIRST_DATE, sizeof rec.USER_FIRST_DATE, "01-02-94");
    SetText(rec.USER_HOME, sizeof rec.USER_HOME, "SOMEWHERE");
    SetText(rec.USER_PASSWORD, sizeof rec.USER_PASSWORD, "SECRET");
    rec.USER_PRIVEL = static_cast<int8_t>(u.level);
    rec.USER_UPLOAD_K = u.up_k;
    rec.USER_DNLOAD_K = u.down_k;
    rec.USER_UPLOAD_FILES = u.up_files;
    rec.USER_DNLOAD_FILES = u.down_files;
    rec.USER_CREDIT = u.credit;
    rec.USER_CALLS = 17;
    rec.USER_FILLER[3] = 0x5A;
    *block->USER_REC = rec;
    ASSERT_EQ(ZelbSetKey(block, u.name.c_str()), 0);
    ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0) << u.name;
  }
  testing_support::ClosePair(block);
}

void Board::DeleteUser(const std::string& name) {
  struct ZELB* block = testing_support::OpenPair(dir_.path());
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(ZelbSetKey(block, name.c_str()), 0);
  EXPECT_EQ(ZELB(ZELB_CODE_DELETE, block), 0);
  testing_support::ClosePair(block);
}

uint16_t Board::RecordOf(const std::string& name) {
  struct ZELB* block = testing_support::OpenPair(dir_.path());
  EXPECT_NE(block, nullptr);
  // ASSERT needs a void function, so the null case is left by hand, with 0 as the result.
  if (block == nullptr) return 0;
  uint16_t at = 0;
  EXPECT_EQ(ZelbSetKey(block, name.c_str()), 0);
  if (ZELB(ZELB_CODE_READ, block) >= 0) at = block->IDX_REC->HASH_PTR;
  testing_support::ClosePair(block);
  return at;
}

void Board::Write(const std::string& file, const std::string& bytes) {
  testing_support::WriteFile(dir_.File(file), bytes);
}

testing_support::RunResult Board::Run(const std::vector<std::string>& args) const {
  return Run(args, testing_support::RunOptions());
}

testing_support::RunResult Board::Run(const std::vector<std::string>& args, testing_support::RunOptions opts) const {
  opts.args = args;
  // Replaces a ZQPATH the caller may have set; other variables, such as a drive mapping, stay.
  opts.env["ZQPATH"] = dir_.path();
  if (opts.cwd.empty()) opts.cwd = dir_.path();
  return testing_support::Run(TALMERK_BIN, opts);
}

std::string Board::DosDir() const {
  std::string dos = dir_.path();
  for (char& c : dos) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return dos + "\\";
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  char text[40];
  // The year is counted from 1900 and the month padded with a blank: 5 March 2024 gives "
  // 3-05-124".
  std::snprintf(text, sizeof text, "%2d-%02d-%2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year);
  return text;
}

void PatchU16(std::string* ctl, uint16_t record, int offset, uint16_t value) {
  const size_t at = static_cast<size_t>(record) * USER_RECORD_SIZE + static_cast<size_t>(offset);
  // Both bytes must lie inside the text. The low one goes first: 1600 (0x0640) is stored as 0x40,
  // 0x06.
  ASSERT_LE(at + 2, ctl->size());
  (*ctl)[at] = static_cast<char>(value & 0xFF);
  (*ctl)[at + 1] = static_cast<char>(value >> 8);
}

void PatchByte(std::string* ctl, uint16_t record, int offset, char value) {
  const size_t at = static_cast<size_t>(record) * USER_RECORD_SIZE + static_cast<size_t>(offset);
  ASSERT_LT(at, ctl->size());
  (*ctl)[at] = value;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void RemoveAccounts(const std::string& group, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Asking first spares the retries for a name that does not exist. Users go before the group,
    // since groupdel refuses a group that is still some user's primary one.
    if (getpwnam(name.c_str()) != nullptr) ShellAgain("userdel " + name);
  }
  if (Shell("getent group " + group)) ShellAgain("groupdel " + group);
}

std::string WhyNoBoardUsers() {
  if (geteuid() != 0) return "making the board's Unix users needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv to run as the board's users";
  return "";
}

BoardUsers::BoardUsers(std::string group, std::vector<std::string> names, std::string outside)
    : group_(std::move(group)), outside_(std::move(outside)), names_(std::move(names)) {}

void BoardUsers::Make() {
  why_not_ = WhyNoBoardUsers();
  if (why_not_.empty()) why_not_ = MakeAccounts(group_, names_, outside_, &accounts_);
}

void BoardUsers::Remove() {
  // The reason is also empty before Make has run, so call this only after Make. Once the accounts
  // are cleared, Of throws for every name.
  if (why_not_.empty()) RemoveAccounts(group_, names_);
  accounts_.clear();
}

}  // namespace user_e2e
