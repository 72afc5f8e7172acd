#include "tests/support/hostile_board.h"

#include "tests/support/scratch.h"

namespace testing_support {

const char HOSTILE_MARKER[] = "XQZ-HOSTILE-MARKER-31337";

const char* PlantName(Plant plant) {
  switch (plant) {
    case PLANT_PRIVATE_LINK: return "a member's link to a private file";
    case PLANT_DEV_ZERO: return "the owner's link to /dev/zero";
    case PLANT_DANGLING: return "a member's dangling link";
    case PLANT_FIFO: return "a FIFO";
    case PLANT_DIRECTORY: return "a directory";
    case PLANT_SPARSE: return "a 2 GiB sparse file";
    case PLANT_COUNT: break;
  }
  return "";
}

const char* CommandName(Command command) {
  switch (command) {
    case CMD_LOGON: return "talmerk /D";
    case CMD_LOGOFF: return "talmerk /F";
    case CMD_CREDIT: return "talmerk /C";
    case CMD_BATCH: return "talmerk /S";
    case CMD_CHECK: return "check";
    case CMD_LIST: return "list";
    case CMD_REPORT: return "report";
    case CMD_REPORT_RATIO: return "report --ratio-file";
    case CMD_EXPORT: return "export";
    case CMD_SHOW: return "show";
    case CMD_REPAIR: return "repair";
    case CMD_REBUILD: return "rebuild";
    case CMD_IMPORT: return "import";
    case CMD_SHARE_CHECK: return "share-check";
    case CMD_COUNT: break;
  }
  return "";
}

bool IsTalmerk(Command command) { return command <= CMD_BATCH; }

namespace {

std::vector<std::string> Words(Command command) {
  switch (command) {
    case CMD_LOGON: return {"/rR1,10", "/d"};
    case CMD_LOGOFF: return {"/rR1,10", "/fRS"};
    case CMD_CREDIT: return {"/c5"};
    case CMD_BATCH: return {"/s"};
    case CMD_CHECK: return {"check", "{DIR}"};
    case CMD_LIST: return {"list", "{DIR}"};
    case CMD_REPORT: return {"report", "{DIR}"};
    case CMD_REPORT_RATIO: return {"report", "{DIR}", "--ratio-file", "{DIR}/RATIO.BBS"};
    case CMD_EXPORT: return {"export", "{DIR}", "{DIR}/USERS.TXT"};
    case CMD_SHOW: return {"show", "{DIR}", "JOHN SMITH"};
    case CMD_REPAIR: return {"repair", "{DIR}"};
    case CMD_REBUILD: return {"rebuild", "{DIR}"};
    case CMD_IMPORT: return {"import", "{DIR}", "{FILE}"};
    case CMD_SHARE_CHECK: return {"share-check", "{DIR}"};
    case CMD_COUNT: break;
  }
  return {};
}

}  // namespace

std::vector<std::string> CommandWords(Command command, const std::string& dir, const std::string& import_file) {
  std::vector<std::string> words = Words(command);
  for (std::string& w : words) w = ReplaceAll(ReplaceAll(w, "{DIR}", dir), "{FILE}", import_file);
  return words;
}

std::string FillIn(std::string text, const std::string& dir, const std::string& member) {
  std::string upper = dir;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  text = ReplaceAll(ReplaceAll(text, "{T}", upper + "\\"), "{A}", dir + "\\");
  return ReplaceAll(ReplaceAll(ReplaceAll(text, "{D}", dir + "/"), "{DIR}", dir), "{MEMBER}", member);
}

std::string RefusalLine(const HostileCell& cell) {
  std::string shown = cell.shown;
  if (shown.empty()) shown = IsTalmerk(cell.command) ? "{T}" : "{A}";
  // A directory alone stands for the name in it.
  if (shown == "{T}" || shown == "{A}" || shown == "{D}") shown += cell.name;
  return shown + " is a link of user {MEMBER} in a directory others may write; not followed\n";
}

namespace {

// What the plants of one kind make a command do.
struct Outcomes {
  Expected links;       // a member's link, to a private file or dangling: refused by the rule
  Expected not_file;    // a device reached through a link the rule follows, a FIFO, a directory
  Expected sparse;      // a regular file of 2 GiB
  // Whether the command opens what stands at the name (and so names a
  // refused link), rather than only clearing or avoiding the name.
  bool opened = true;
};

HostileCell Cell(const char* name, Command command, const Outcomes& o, const char* shown = "") {
  HostileCell c;
  c.name = name;
  c.command = command;
  c.shown = shown;
  Expected links = o.links;
  // Every open follows the rule, so every refused link is named on the
  // console, whatever the command then makes of the file it lacks.
  if (o.opened) links.told.insert(links.told.begin(), RefusalLine(c));
  c.expected[PLANT_PRIVATE_LINK] = links;
  c.expected[PLANT_DANGLING] = links;
  // Where the name is only cleared, the link to the device is a link
  // like any other.
  c.expected[PLANT_DEV_ZERO] = o.opened ? o.not_file : links;
  c.expected[PLANT_FIFO] = o.not_file;
  c.expected[PLANT_DIRECTORY] = o.not_file;
  c.expected[PLANT_SPARSE] = o.sparse;
  return c;
}

Outcomes Same(const Expected& e, bool opened = true) { return {e, e, e, opened}; }

// talmerk's message for a file it cannot do without.
std::string CantOpen(const std::string& shown) { return "  TALMERK:  Can not open =>  " + shown + " \a\n"; }

const char kDowngraded[] = "  TALMERK: Caller downgraded from R to S and LOGed. \n";
const char kBatchDone[] = "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n";
const char kWelcome[] = "Welcome JOHN. Here are some pertinent details:\n";
const char kSound[] = "sound: 2 records, 503 slots\n";

// What a run of the command does on the sound board.
Expected AsUsual(Command command) {
  switch (command) {
    case CMD_LOGON: return {0, {kWelcome}};
    case CMD_LOGOFF: return {1, {kDowngraded}};
    case CMD_CREDIT: return {0, {}};
    case CMD_BATCH: return {0, {kBatchDone}};
    case CMD_CHECK: return {0, {kSound}};
    default: return {0, {}};
  }
}

void TalmerkPair(std::vector<HostileCell>* cells) {
  // Whichever of the two is refused, the run names the data file.
  const Expected cannot = {1, {CantOpen("{T}\\USER.CTL")}};
  for (Command c : {CMD_LOGON, CMD_LOGOFF, CMD_CREDIT, CMD_BATCH}) {
    // A data file of gigabytes is still read record by record: the
    // caller's record is at its head.
    cells->push_back(Cell("USER.CTL", c, {cannot, cannot, AsUsual(c)}));
    // An index of gigabytes has more slots than an index can: damaged.
    Expected damaged = {c == CMD_BATCH ? 0 : 1, {"  TALMERK: {T}\\USER.IDX is damaged: run talmerk-admin check \a\n"}};
    cells->push_back(Cell("USER.IDX", c, {cannot, cannot, damaged}));
  }
}

void AdminPair(std::vector<HostileCell>* cells) {
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    const std::string file = name;
    const Expected too_large = {1, {file + " is 2147483648 bytes, more than a user file can hold"}};
    const Expected not_regular = {1, {file + " is not a regular file"}};
    // The reading commands and repair read the files whole, by the names
    // DIR/USER.CTL and DIR/USER.IDX.
    for (Command c : {CMD_CHECK, CMD_LIST, CMD_REPORT, CMD_EXPORT, CMD_REPAIR}) {
      // repair opens USER.CTL itself, to hold its records' lock.
      const Expected cannot_read = {1, {(c == CMD_REPAIR && file == "USER.CTL" ? "cannot open {D}" : "cannot read {D}") + file}};
      cells->push_back(Cell(name, c, {cannot_read, not_regular, too_large}, "{D}"));
    }
    // The others open the pair through the store, as DIR\USER.CTL.
    const Expected cannot_open = {1, {"cannot open {D}USER.CTL and USER.IDX: "}};
    const Expected store_not_regular = {1, {"cannot open {D}USER.CTL and USER.IDX: {D}" + file + " is not a regular file"}};
    cells->push_back(Cell(name, CMD_SHOW, {cannot_open, not_regular, too_large}));
    for (Command c : {CMD_REPORT_RATIO, CMD_REBUILD, CMD_IMPORT}) {
      // A data file of gigabytes is a store of many empty records; an
      // index of gigabytes one of too many slots, which a rebuild replaces
      // by one of the records' size (the old one kept as USER.BAK).
      const Expected sparse =
          file == "USER.CTL" ? Expected{c == CMD_IMPORT ? 1 : 0, {}}
          : c == CMD_REBUILD ? Expected{0, {"rebuilt USER.IDX in {DIR}; the old index is USER.BAK\n"}}
                             : Expected{1, {"the user files are damaged"}};
      cells->push_back(Cell(name, c, {cannot_open, store_not_regular, sparse}));
    }
  }
}

std::vector<HostileCell> MakeCells() {
  std::vector<HostileCell> cells;
  TalmerkPair(&cells);
  AdminPair(&cells);
  // A rebuild makes USER.NDX new, after clearing a file or link left at
  // the name (never following it), and keeps the old index as USER.BAK
  // likewise; what it may not clear is in its way. Repair clears a stale
  // USER.NDX and passes over what is not a file; check only looks.
  for (const char* name : {"USER.NDX", "USER.BAK"}) {
    const Expected rebuilt = {0, {"rebuilt USER.IDX in {DIR}; the old index is USER.BAK\n"}};
    const Expected in_the_way = {1, {std::string(name) + " is in the way"}};
    cells.push_back(Cell(name, CMD_REBUILD, {rebuilt, in_the_way, rebuilt, false}));
    cells.push_back(Cell(name, CMD_CHECK, Same(AsUsual(CMD_CHECK)), "{D}"));
  }
  const Expected repaired = {0, {"repaired: "}};
  cells.push_back(Cell("USER.NDX", CMD_REPAIR, Same(repaired, false)));
  // The new index is made at USER.IDX.NEW after clearing a file or link
  // there; anything else stops repair before it changes the pair.
  cells.push_back(Cell("USER.IDX.NEW", CMD_REPAIR,
                       {repaired, {1, {"repair stopped: the new index is in the way; nothing of the pair was changed"}}, repaired,
                        false}));
  // Copies an earlier repair left are never written over, whatever they
  // are: this repair's are numbered.
  for (const char* name : {"USER.CTL.OLD", "USER.IDX.OLD"}) {
    cells.push_back(Cell(name, CMD_REPAIR, Same({0, {"is in USER.CTL.OLD.2 and USER.IDX.OLD.2\n"}}, false)));
  }
  // A counter that is no plain file, or too large to be one, counts as 0
  // and is left alone.
  cells.push_back(Cell("CALLS.BBS", CMD_LOGON, Same({0, {kWelcome, "       R            1 "}})));
  cells.push_back(Cell("CALLS.BBS", CMD_CHECK, Same(AsUsual(CMD_CHECK)), "{D}"));
  // The new counter is made exclusively beside the old one under a name of
  // the run's own (its process id, 1 in memory): one taken is passed over.
  HostileCell temp = Cell("CALLS.BBS.1-0.$$$", CMD_LOGON, Same({0, {kWelcome, "       R          812 "}}, false));
  temp.memory_only = true;
  cells.push_back(temp);
  // The log lies in the current directory (LO is empty), and a log of
  // gigabytes takes one more entry.
  const Expected no_log = {1, {CantOpen("TALMERK.LOG")}};
  cells.push_back(Cell("TALMERK.LOG", CMD_LOGOFF, {no_log, no_log, AsUsual(CMD_LOGOFF)}, "TALMERK.LOG"));
  cells.push_back(Cell("TALMERK.LOG", CMD_BATCH, {no_log, no_log, AsUsual(CMD_BATCH)}, "TALMERK.LOG"));
  cells.push_back(Cell("TALMERK.LOG", CMD_CHECK, Same(AsUsual(CMD_CHECK)), "{D}"));
  // The host's settings are read before the mode is chosen, the same way
  // for every mode: one mode stands for all four.
  for (const char* name : {"ZQ.CNF", "ZQUSER.BBS"}) {
    cells.push_back(Cell(name, CMD_LOGOFF, Same({1, {CantOpen("{T}" + std::string(name))}})));
  }
  // RATIO.BBS is read as a stream, so gigabytes of NULs are no line at all.
  const Expected no_ratio = {0, {"  TALMERK: Can't open {T}RATIO.BBS - Do you run VESTRONE? \a\n"}};
  cells.push_back(Cell("RATIO.BBS", CMD_BATCH, {no_ratio, no_ratio, AsUsual(CMD_BATCH)}));
  const Expected no_ratio_file = {1, {"cannot read {D}RATIO.BBS"}};
  cells.push_back(Cell("RATIO.BBS", CMD_REPORT_RATIO,
                       {no_ratio_file, no_ratio_file, {0, {"1 line: 1 would set a user's counts"}}}, "{D}"));
  // The sharing probe's name is cleared of a file or link, and anything
  // else there only costs the log its lock: the run goes on as usual.
  HostileCell work = Cell("@@$work$.{x}", CMD_LOGOFF, Same(AsUsual(CMD_LOGOFF)));
  work.expected[PLANT_PRIVATE_LINK] = work.expected[PLANT_DANGLING] = AsUsual(CMD_LOGOFF);
  cells.push_back(work);
  // A scratch file of another share-check is only looked into for its
  // lock: what is no such file is passed over.
  cells.push_back(Cell("TALMERK.SHARE-CHECK.1", CMD_SHARE_CHECK,
                       Same({0, {"{DIR} has what a board of several nodes needs\n"}}), "{D}"));
  // export writes only a new file: anything at the name is refused as
  // existing, and nothing is followed.
  HostileCell dump = Cell("USERS.TXT", CMD_EXPORT, Same({1, {"cannot make {D}USERS.TXT: it exists; export writes only a new file"}}));
  for (Plant p : {PLANT_PRIVATE_LINK, PLANT_DANGLING}) dump.expected[p].told.erase(dump.expected[p].told.begin());
  cells.push_back(dump);
  return cells;
}

}  // namespace

const std::vector<HostileCell>& HostileCells() {
  static const std::vector<HostileCell> cells = MakeCells();
  return cells;
}

}  // namespace testing_support
