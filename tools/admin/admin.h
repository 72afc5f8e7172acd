// talmerk-admin: the operator's tool for the user file pair USER.CTL and
// USER.IDX, a dry run of the force rules, and a sample board.
//
// Every change goes through the store's own operations with region locks
// on, so the tool can run while the host and other stations use the pair.
// Reading commands (list, check, report, export) read the pair as one
// state, under its claim (ReadPairUnderClaim), and change no byte. Exit status: 0 done, 1 refused / not found / a problem
// found / a file failure, 2 a usage error.

#ifndef TALMERK_TOOLS_ADMIN_ADMIN_H_
#define TALMERK_TOOLS_ADMIN_ADMIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "store/pair_image.h"
#include "store/damage.h"
#include "store/records.h"

struct ZELB;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

extern const char ADMIN_VERSION[];

// The arguments after the command word: argv[2..].
using Args = std::vector<std::string>;

// --- The table of commands ------------------------------------------------
// Each command is one CommandRow: the dispatch, the reading of its words
// and both usages come from it, and nothing else names its options.

// What an option takes; its value is checked before the command runs.
enum OptionKind {
  OPTION_FLAG,    // nothing
  OPTION_LEVEL,   // one character, an access level
  OPTION_NUMBER,  // a decimal number from 0 to the row's max
  OPTION_CHOICE,  // one of the row's choices
  OPTION_TEXT,    // any text that is not empty: a file name
};
// One long option of a command.
struct OptionRow {
  const char* name;   // "--up-k"
  OptionKind kind;
  uint32_t max;       // OPTION_NUMBER: the largest value
  const char* help;   // its line in the command's usage, a "\n" where it goes on; nullptr
                      // where the command's own text tells of it
  const char* value = nullptr;  // what the usage calls its value; nullptr: "C" for a level,
                                // "N" for a number
  std::vector<const char*> choices = {};  // OPTION_CHOICE: the words it takes, in the order
                                          // a usage error lists them
};
// An option as given.
struct OptionValue {
  std::string name;
  std::string text;     // its value ("" for a flag)
  uint32_t number = 0;  // OPTION_NUMBER: the value read
};
// A command's words, read against its row and found good: the operands in
// order (report's own words after them), the options in the order given.
struct CommandLine {
  std::vector<std::string> operands;
  std::vector<OptionValue> options;
  bool Has(const std::string& name) const;
  // The last one of that name, the one that wins; nullptr when not given.
  const OptionValue* Last(const std::string& name) const;
};

struct CommandRow {
  const char* name;
  int (*run)(const CommandLine& line);
  const char* summary;                // its line in the whole usage
  std::vector<const char*> operands;  // the words that are no options: "DIR", "NAME"
  size_t required;                    // how many of them must be given
  std::vector<OptionRow> options;
  const char* text;                   // its own usage, between the synopsis and the option lines
  const char* shown_after = nullptr;  // the command whose line it follows in the whole usage; nullptr:
                                      // its place in the table
  const char* own_words = nullptr;    // more words after the operands, one dash and all, that the
                                      // command reads itself, as its synopsis shows them
  const char* notes = "";             // its own usage, after the option lines
};

// Every command, in the order the unknown-command message lists them.
const std::vector<CommandRow>& AdminCommands();
// The row of that command; nullptr when there is none.
const CommandRow* FindCommand(const std::string& name);

// The whole tool on argv[1..]: help, the version or one command; the exit
// status.
int RunAdmin(const Args& words);
// One command on the words after its name (argv[2..]), read by its row as
// from the command line; the exit status.
int RunCommand(const CommandRow& row, const Args& args);

// --- The commands (each returns the exit status) ------------------------
// On the words its row read; the table runs them so.
int CmdCreate(const CommandLine& line);
int CmdAdd(const CommandLine& line);
int CmdImport(const CommandLine& line);
int CmdShow(const CommandLine& line);
int CmdList(const CommandLine& line);
int CmdDelete(const CommandLine& line);
int CmdUndelete(const CommandLine& line);
int CmdRebuild(const CommandLine& line);
int CmdCheck(const CommandLine& line);
int CmdReport(const CommandLine& line);
int CmdDemo(const CommandLine& line);
int CmdExport(const CommandLine& line);
int CmdRepair(const CommandLine& line);
int CmdShareCheck(const CommandLine& line);
int CmdSet(const CommandLine& line);
// The scratch files of share-check runs in DIR (TALMERK.SHARE-CHECK.<pid>
// and its .NEW and .LINK, in any case), in byte order: one that no run is
// using was left by a run that was killed.
std::vector<std::string> ShareCheckScratchFiles(const std::string& dir);
// The same on the words after the command word, read by the row first (a
// usage error or help as from the command line): for running a command in
// this process.
int CmdCreate(const Args& args);
int CmdAdd(const Args& args);
int CmdImport(const Args& args);
int CmdShow(const Args& args);
int CmdList(const Args& args);
int CmdDelete(const Args& args);
int CmdUndelete(const Args& args);
int CmdRebuild(const Args& args);
int CmdCheck(const Args& args);
int CmdReport(const Args& args);
int CmdDemo(const Args& args);
int CmdExport(const Args& args);
int CmdRepair(const Args& args);
int CmdShareCheck(const Args& args);
int CmdSet(const Args& args);

// Every "outcome" word of report --json, one for each outcome of the force
// rules, and of report --ratio-file --json.
std::vector<std::string> ReportOutcomeWords();
std::vector<std::string> RatioFileOutcomeWords();

// report --ratio-file: what talmerk /S would do with FILE as its RATIO.BBS
// on DIR's pair, line by line, as text or JSON; writes nothing. The exit
// status.
int ReportRatioFile(const std::string& dir, const std::string& file, bool json);

// --- Usage ----------------------------------------------------------------
// "talmerk-admin: COMMAND: text" and where the help is, on standard error;
// EXIT_USAGE. An empty command means the tool's own command line.
int UsageError(const std::string& command, const std::string& text);
// Prints "talmerk-admin: <text>\n" on standard error.
void Complain(const std::string& text);

// --- The pair ------------------------------------------------------------
// DirFile, ReadPairUnderClaim and IndexSlots: the store's image of the
// pair (store/pair_image.h).
// A fresh block for DIR's USER pair (176-byte records keyed by name,
// RECORD_LOCKING set), not yet open. On failure prints why, nullptr.
struct ZELB* NewUserBlock(const std::string& dir);
// Opens DIR's USER pair through the store with RECORD_LOCKING set. On
// failure prints why and returns nullptr.
struct ZELB* OpenUserPair(const std::string& dir);
// The same for a command that would otherwise read a pair longer than the
// store can address (TooLongOpenPair): then it prints why and returns
// nullptr too.
struct ZELB* OpenWholePair(const std::string& dir);
// Closes the pair and releases the block (nullptr allowed).
void CloseUserPair(struct ZELB* block);
// Why a file of DIR cannot be read, for a message: "DIR does not exist"
// or "DIR is not a directory" when that is why, else `why`.
std::string ReadFailure(const std::string& dir, const std::string& why);
// "cannot read PATH: why" of DIR's file NAME that failed with the DOS error
// ("PATH is not a regular file" for no regular file).
std::string CannotRead(const std::string& dir, const std::string& name, int dos_error);
// DIR's pair read as one state (ReadPairUnderClaim), for a reading
// command. False, after saying why, when the pair is in use ("cannot read
// the user files in DIR: in use by another station"), a file cannot be
// read, or (unless too_long_ok) a file is longer than the store can
// address. A missing USER.IDX is a failure only with need_index.
bool ReadUserPair(const std::string& dir, bool need_index, bool too_long_ok, PairBytes* pair);
// The records 1..N of a USER.CTL image (whole records only), unpacked,
// with USER_PASSWORD cleared so it can never reach an output.
std::vector<USER_RECORD> UserRecords(const std::vector<uint8_t>& ctl);

// How an add ended.
enum AddOutcome {
  ADD_DONE,     // added; the record's number is DATFPOS / 176
  ADD_FULL,     // the index is full, or no record number is left
  ADD_LOCKED,   // another station held the pair past the retries
  ADD_FAILED,   // a transfer failed; `why` says how
  ADD_REFUSED,  // refused for this record alone (a live user of the name, a
                // name that does not fit the key, or no reason the tool can
                // find); `why` says which
};
struct AddResult {
  AddOutcome outcome = ADD_DONE;
  std::string why;  // the whole reason, for a message ("" when added)
};
// Adds rec under NAME with `code` (3, or 7 when the pair is known to hold
// no deleted place, where both write the same bytes) on an open pair, and
// finds out why when the store refused.
AddResult AddUserWith(struct ZELB* block, const USER_RECORD& rec, const std::string& name, uint16_t code);
// The same with code 3: "" when added, else the reason it was refused.
std::string AddUser(struct ZELB* block, const USER_RECORD& rec, const std::string& name);
// The reason the store last refused a change, when it was not the change
// itself: "the user files are locked by another station; nothing was
// written", a failed transfer's text; "" when nothing of that kind.
std::string StoreTrouble();
// What follows the reason of a swap that ended SWAP_INDEX_TAKEN: where the
// index went and what the operator does about it.
extern const char kIndexTaken[];
// Why a keyed read found nothing when it was not the name: "cannot read
// the user files: locked by another station" when another station's lock
// stopped it, "cannot read the user files: <reason>" when a read failed,
// else "".
std::string ReadTrouble();
// A DOS error as a message tells it; another station's lock as "locked
// by another station".
std::string ErrorWhy(int dos_error);
// Whether the open index holds a deleted slot that is not given away (a
// place code 3 could hand over), from one read of it; true when it cannot
// be read.
bool IndexHoldsDeletedPlace(struct ZELB* block);
// Counted (store/pair_image.h): "1 user", "2 users".

// --- A record as show prints it ------------------------------------------
// The lines of show's text, one bit each, in the order show prints them.
enum ShowLine : unsigned {
  SHOW_RECORD = 1u << 0,
  SHOW_NAME = 1u << 1,
  SHOW_LEVEL = 1u << 2,
  SHOW_CREDIT = 1u << 3,
  SHOW_UPLOADED = 1u << 4,
  SHOW_DOWNLOADED = 1u << 5,
  SHOW_RATIO = 1u << 6,
  SHOW_BANNED = 1u << 7,
  SHOW_DELETED = 1u << 8,
  SHOW_CALLER_NO = 1u << 9,
  SHOW_ALL = (1u << 10) - 1,
};
// Those lines of show's text of record `number`, each ending in "\n".
std::string ShowText(uint32_t number, const USER_RECORD& rec, unsigned lines);

// --- The lines of export and import ----------------------------------------
// An export line has one column per field of the record, in this order:
// name, level, up-k, down-k, up-files, down-files, credit (the seven
// columns of an import line), then deleted, first-date, first-time,
// last-date, last-time, charges, times-on, banned, expert, more, home,
// phone, password, calls, accum-time, protocol, screen-length, caller-no,
// hash-code, filler. Text fields are TextSafe text of their bytes without
// the trailing NULs; level and protocol one such byte ("" for 0); the
// others decimal numbers.
constexpr size_t RECORD_LINE_COLUMNS = 27;
// The record of an export line's columns. "" when good (*key is then the
// name to file it under), else what is wrong.
std::string ParseRecordLine(const std::vector<std::string>& cols, USER_RECORD* rec, std::string* key);

// check --json and repair --json: {"problems": N, "items": [{"kind", "slot",
// "record", "name", "text"}, ...], "warnings": ["text", ...]}, one item or
// warning a line, slot, record and name null where a line names none; with
// `refused`, one more item of kind "refused" holding it.
std::string DamageJson(size_t problems, const std::vector<Damage>& items, const std::vector<std::string>& warnings,
                       const std::string& refused = "");

// --- Values -----------------------------------------------------------
// A decimal number of at most max (digits only, leading zeros allowed);
// false otherwise.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value);
// The same, with what is wrong: "" when good, else "12a is not a number
// from 0 to 65535" or "70000 is over 65535".
std::string CheckNumber(const std::string& text, uint32_t max, uint32_t* value);
// USER_PRIVEL as the tools show it: the one byte, or "" for the empty
// level (byte 0), the same in every output.
std::string RecordLevel(const USER_RECORD& rec);
// A warning on standard error: "talmerk-admin: warning: <text>".
void Warn(const std::string& text);
// USER_NAME up to its NUL, at most its 31 bytes.
std::string RecordName(const USER_RECORD& rec);
// The Down:Up ratio as the user update works it out: down / up, down when
// nothing was uploaded, 10.0 when neither.
double RecordRatio(const USER_RECORD& rec);
// TextSafe (platform/ascii.h): a byte string made safe for a terminal.
using platform::TextSafe;
// ShownPath (platform/ascii.h): a path as a message shows it.
using platform::ShownPath;
// The bytes a TextSafe text stands for; false when it holds a backslash
// that is neither "\\" nor \xHH.
bool FromTextSafe(const std::string& text, std::string* bytes);
// A JSON string literal of bytes from the files (a name, a level, a line):
// their TextSafe text, so that JSON and the text outputs show every byte
// alike (\xHH for a byte over 127 or a control byte, \\ for a backslash),
// whatever code page wrote it, and no byte is lost.
std::string JsonString(const std::string& bytes);
// A JSON string literal of a text the tool made safe already (a problem
// line, a warning, a reason): only its quotes and backslashes escaped.
std::string JsonText(const std::string& text);
// A JSON number for a double (shortest of %.6g).
std::string JsonNumber(double value);

#endif  // TALMERK_TOOLS_ADMIN_ADMIN_H_
