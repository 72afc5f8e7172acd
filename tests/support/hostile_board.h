// The hostile-board matrix: each thing a member of a board's group can
// plant at each name the programs open, for each command that opens it,
// with what the command must do about it. One table for the run on disk
// (tests/e2e/e2e_hostile_board_test.cc) and its in-memory twin
// (tests/reliability/hostile_board_mem_test.cc).

#ifndef TALMERK_TESTS_SUPPORT_HOSTILE_BOARD_H_
#define TALMERK_TESTS_SUPPORT_HOSTILE_BOARD_H_

#include <string>
#include <vector>

namespace testing_support {

// What is planted at the name.
enum Plant {
  PLANT_PRIVATE_LINK,  // a member's link to a file of a user outside the board
  PLANT_DEV_ZERO,      // the directory owner's link to /dev/zero: followed, and a device
  PLANT_DANGLING,      // a member's link that leads nowhere
  PLANT_FIFO,          // a FIFO no one writes
  PLANT_DIRECTORY,     // a directory
  PLANT_SPARSE,        // a file of 2 GiB, all hole (the pair's own bytes at its head)
  PLANT_COUNT,
};
const char* PlantName(Plant plant);

// The commands, as the node user (talmerk) or the operator, root
// (talmerk-admin), runs them on the board.
enum Command {
  CMD_LOGON,     // talmerk /rR1,10 /d
  CMD_LOGOFF,    // talmerk /rR1,10 /fRS: downgrades JOHN SMITH, logs it
  CMD_CREDIT,    // talmerk /c5
  CMD_BATCH,     // talmerk /s
  CMD_CHECK,     // talmerk-admin check DIR
  CMD_LIST,      // list DIR
  CMD_REPORT,    // report DIR
  CMD_REPORT_RATIO,  // report DIR --ratio-file DIR/RATIO.BBS
  CMD_EXPORT,    // export DIR DIR/USERS.TXT
  CMD_SHOW,      // show DIR "JOHN SMITH"
  CMD_REPAIR,    // repair DIR, on a board whose index header miscounts
  CMD_REBUILD,   // rebuild DIR
  CMD_IMPORT,    // import DIR FILE, FILE the operator's own outside the board
  CMD_SHARE_CHECK,  // share-check DIR
  CMD_COUNT,
};
const char* CommandName(Command command);
bool IsTalmerk(Command command);
// The words after the program's name, on the board in dir, importing
// import_file.
std::vector<std::string> CommandWords(Command command, const std::string& dir, const std::string& import_file);

// What a command does with one plant at the name. Texts may hold "{T}",
// the board's directory as talmerk spells it (ZQPATH in capitals and a
// backslash), "{A}" and "{D}", as talmerk-admin shows it (DIR and a
// backslash, as the store joins a name; DIR and a slash, as the commands
// do), "{DIR}" the directory itself, and "{MEMBER}", the planting member's
// login name.
struct Expected {
  int status = 0;
  // Each must stand in standard output or standard error.
  std::vector<std::string> told;
};

struct HostileCell {
  const char* name;   // the name in the board's directory
  Command command;
  // The link as the refusal names it: "{T}", "{A}" or "{D}" for the name
  // in that spelling of the directory ("" for "{T}" in talmerk's cells,
  // "{A}" in talmerk-admin's), else as given.
  const char* shown;
  Expected expected[PLANT_COUNT];
  // On the in-memory Env only: the name carries the running process's id.
  bool memory_only = false;
};

// Every cell of the matrix. Where a command opens the name the same way
// as another command of the table (the host's settings, read before the
// mode is chosen), only one of them is in it.
const std::vector<HostileCell>& HostileCells();

// The text a private target holds: a marker no output and no file of the
// board may ever show.
extern const char HOSTILE_MARKER[];

// A text of the table with its placeholders filled in.
std::string FillIn(std::string text, const std::string& dir, const std::string& member);

// The line that names a refused link, for a cell.
std::string RefusalLine(const HostileCell& cell);

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_HOSTILE_BOARD_H_
