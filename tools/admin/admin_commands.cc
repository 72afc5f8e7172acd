// The table of talmerk-admin's commands: for each its words, options,
// usage texts and the function that runs it. A new command or option is a
// new row here; the reader, both usages and the dispatch follow from it.

#include "tools/admin/admin.h"

namespace {

// The largest values of the record's 16- and 32-bit counts.
constexpr uint32_t kCount16 = 0xFFFF;
// The bound of --caller-no, the one option whose count is 32 bits wide; the other counts stop at
// kCount16. The usage text spells the same bound out in digits, 4294967295, so a change here needs
// the text in add's row changed with it, and likewise 65535 for kCount16.
constexpr uint32_t kCount32 = 0xFFFFFFFFu;
// share-check --hold: a day.
constexpr uint32_t kHoldMaxSeconds = 86400;

// Used by show alone, which has nothing to add about its JSON: the null stands where the other
// rows have their help text. list, check, report and repair write out rows of their own for --json
// because each says what its JSON holds. Being a flag it takes no value, so the bash completion
// makes no value entry for it and counts the word after it as an operand or an option.
const OptionRow kJson = {"--json", OPTION_FLAG, 0, nullptr};

}  // namespace

// The completion script is built by walking these rows, which puts rules on their words. Command
// names, option names and choices go into single-quoted bash strings and are split at blanks
// there, so none may hold a quote or a blank: --sort of list becomes ['list --sort']='words:ratio
// name level down-k'. Operand words are matched by spelling: DIR offers directories, FILE offers
// files, and another word such as NAME offers nothing until the script's case knows it. An
// OPTION_TEXT value is completed as a file name. --help needs no row, since the script adds it to
// every command's options.
const std::vector<CommandRow>& AdminCommands() {
  // Built once, at the first call, and kept until the program ends. The rows are filled by
  // position, so a nullptr in the middle holds a place: in add two of them stand before the
  // closing text about "--", and dropping one would move that text into another field. The number
  // after the operands is how many must be given; it equals the length of the list except in
  // export, which lists DIR and FILE but needs 1, as FILE may be left out. In an option row the
  // number is the largest value of an OPTION_NUMBER and 0 for the other kinds.
  static const std::vector<CommandRow> kCommands = {
      {"create", CmdCreate, "a new empty USER.CTL and USER.IDX in DIR", {"DIR"}, 1, {},
       "Makes a new empty pair: USER.CTL (record 0 only) and USER.IDX (503 slots).\n"
       "Refuses when either file exists; DIR must exist.\n"},
      {"add", CmdAdd, "add one user", {"DIR", "NAME"}, 2,
       {
           {"--level", OPTION_LEVEL, 0,
            "the access level, one character; without it the level\n"
            "is empty (byte 0), with a warning"},
           {"--up-k", OPTION_NUMBER, kCount16, "uploaded kilobytes, 0 to 65535"},
           {"--down-k", OPTION_NUMBER, kCount16, "downloaded kilobytes, 0 to 65535"},
           {"--up-files", OPTION_NUMBER, kCount16, "uploaded files, 0 to 65535"},
           {"--down-files", OPTION_NUMBER, kCount16, "downloaded files, 0 to 65535"},
           {"--credit", OPTION_NUMBER, kCount16, "credit, 0 to 65535"},
           {"--caller-no", OPTION_NUMBER, kCount32, "caller number, 0 to 4294967295"},
           {"--banned", OPTION_FLAG, 0, "banned: delete refuses the record"},
           {"--deleted", OPTION_FLAG, 0,
            "stored as a deleted record: like any deleted record, its\n"
            "place is taken over by the next add"},
       },
       "Adds the user NAME (1 to 30 characters; case does not tell names apart).\n", nullptr, nullptr,
       "A NAME that begins with \"-\" goes after \"--\".\n"},
      {"import", CmdImport, "one add per line of FILE (- is standard input)", {"DIR", "FILE"}, 2, {},
       "Adds one user per line. A line is either seven tab-separated columns\n"
       "(name, level, up-k, down-k, up-files, down-files, credit; missing ones\n"
       "are empty or 0) or a line of export. Blank lines are skipped. Stops when\n"
       "the user file is full. A progress line shows on a terminal.\n"},
      {"show", CmdShow, "one user's record", {"DIR", "NAME"}, 2, {kJson},
       "Shows the record of NAME (case aside), as text or as one JSON object.\n"},
      {"list", CmdList, "every record, in file order or sorted", {"DIR"}, 1,
       {{"--json", OPTION_FLAG, 0, "the records as one JSON array"},
        {"--sort", OPTION_CHOICE, 0,
         "ratio or down-k: the highest first; name or level:\n"
         "ascending (a name's case aside); ties in record order",
         "ORDER", {"ratio", "name", "level", "down-k"}},
        {"--level", OPTION_LEVEL, 0, "only the records of access level C"}},
       "Lists every record of USER.CTL in file order, deleted ones too (flag D).\n"
       "The ratio is the one report judges by: down / up, the downloaded kilobytes\n"
       "when nothing was uploaded, 10.0 when neither.\n"},
      {"delete", CmdDelete, "mark a user deleted", {"DIR", "NAME"}, 2, {},
       "Marks the record of NAME deleted; a later add may take its place over.\n"
       "A banned user's record is not deleted.\n"},
      {"undelete", CmdUndelete, "make a deleted user live again", {"DIR", "NAME"}, 2, {},
       "Makes the deleted record of NAME live again, while no add has taken its\n"
       "place over.\n"},
      {"rebuild", CmdRebuild, "rebuild USER.IDX without given-away slots", {"DIR"}, 1, {},
       "Writes a new index beside the old one (USER.NDX) and puts it in place;\n"
       "the old index is kept as USER.BAK. When that cannot be done, says why\n"
       "and leaves the old index in use.\n"},
      {"check", CmdCheck, "report every problem of the pair; changes nothing", {"DIR"}, 1,
       {{"--json", OPTION_FLAG, 0, "the problems as one JSON object (below)"}},
       "Reads the pair and names every problem in a line of its own, then what\n"
       "to do next: run repair, or which problems repair cannot mend; exit 1\n"
       "when there is one. Writes nothing.\n",
       nullptr, nullptr,
       "--json prints {\"problems\": N, \"items\": [{\"kind\", \"slot\", \"record\",\n"
       "\"name\", \"text\"}, ...]}, slot, record and name null where an item names\n"
       "none, text the line the text output prints.\n"},
      // DIR comes first: an absolute DIR starts with "/" like talmerk's own
      // options, which follow it.
      {"report", CmdReport, "what a logoff run would do to each user", {"DIR"}, 1,
       {{"--json", OPTION_FLAG, 0, "the same as one JSON object"},
        {"--only", OPTION_CHOICE, 0, "list only the users it would downgrade, upgrade\nor leave unchanged",
         "WHAT", {"downgrade", "upgrade", "unchanged"}},
        {"--ratio-file", OPTION_TEXT, 0, "a dry run of talmerk /S instead (below)"}},
       "Judges every live user by talmerk's force rules with the /R and /F\n"
       "options given (as talmerk takes them, with / or -), and shows how much\n"
       "more each may download or must upload; then, for each level, its users,\n"
       "how many are over and under its trigger and would be downgraded and\n"
       "upgraded (of every user, --only or not). Writes nothing.\n",
       nullptr, "[/Ral,nn ...] [/Fxy...]",
       "With --ratio-file FILE instead, a dry run of talmerk /S on FILE as its\n"
       "RATIO.BBS: each line with the user's counts before and after, the lines\n"
       "/S would not load and why, the names not in USER.CTL. Writes nothing.\n"},
      {"demo", CmdDemo, "write a sample board into DIR", {"DIR"}, 1, {},
       "Writes ZQ.CNF, ZQUSER.BBS, CALLS.BBS, RATIO.BBS and a user file pair\n"
       "whose users show every case of the force rules. DIR must exist and hold\n"
       "no board.\n"},
      {"export", CmdExport, "every live record as a line that import reads back", {"DIR", "FILE"}, 1, {},
       "Writes every live record, in record order, as one line of 27 tab-separated\n"
       "columns holding every field of the record (the password too), as escaped\n"
       "text: import of it into a new pair gives the same records, byte for byte.\n"
       "FILE must not exist; it is made with mode 0600. FILE - or none is\n"
       "standard output.\n",
       "import"},
      {"repair", CmdRepair, "mend what a crash or a full disk left, keeping every record it can", {"DIR"}, 1,
       {{"--dry-run", OPTION_FLAG, 0, "tell what would be done; write nothing"},
        {"--json", OPTION_FLAG, 0, "the changes as one JSON object, as check --json"}},
       "Mends what a crash, a kill or a full disk left in the pair: a live record\n"
       "no slot names, a header count that is wrong, a partial record at the end,\n"
       "a stale USER.NDX. USER.CTL and USER.IDX are copied to USER.CTL.OLD and\n"
       "USER.IDX.OLD first. A record cut short at the end cannot be kept: its\n"
       "bytes go to USER.CTL.PARTIAL and its user is named, to be added again.\n"
       "Run it with the host and the other nodes stopped.\n",
       "check"},
      {"share-check", CmdShareCheck, "whether DIR's file system serves several nodes", {"DIR"}, 1,
       {{"--hold", OPTION_NUMBER, kHoldMaxSeconds,
         "take the lock and hold it, so that share-check on another\n"
         "node machine tells whether locks reach between them",
         "SECONDS"}},
       "Tries, on scratch files of its own in DIR (TALMERK.SHARE-CHECK.<pid>),\n"
       "what a board of several nodes relies on: region locks that exclude another\n"
       "open and are released by unlock and by close, letter case, flush, append\n"
       "opens, a new length seen at once, rename over a file, also over one\n"
       "another open holds; hard links and setting a mode are told but not\n"
       "needed. One line each; exit 1 when\n"
       "something needed is missing. The board's files are never touched.\n",
       "report"},
      {"set", CmdSet, "change fields of one user's record", {"DIR", "NAME"}, 2,
       {
           {"--level", OPTION_LEVEL, 0, "the access level, one character"},
           {"--credit", OPTION_NUMBER, kCount16, "credit, 0 to 65535"},
           {"--up-k", OPTION_NUMBER, kCount16, "uploaded kilobytes, 0 to 65535"},
           {"--down-k", OPTION_NUMBER, kCount16, "downloaded kilobytes, 0 to 65535"},
           {"--up-files", OPTION_NUMBER, kCount16, "uploaded files, 0 to 65535"},
           {"--down-files", OPTION_NUMBER, kCount16, "downloaded files, 0 to 65535"},
           {"--dry-run", OPTION_FLAG, 0, "print the fields before and after; write nothing"},
       },
       "Changes the fields given in the record of NAME (case aside), in place and\n"
       "under the record's lock as talmerk's own runs take it, and prints them as\n"
       "show does, before and after. At least one field is needed. Only for a\n"
       "caller who is not online: the host may write its own copy of his record\n"
       "back at his logoff.\n",
       "add", nullptr, "A NAME that begins with \"-\" goes after \"--\".\n"},
  };
  // Hands out the static itself and not a copy, so a row, or a pointer into its texts, stays valid
  // for the rest of the run after the caller's loop is over.
  return kCommands;
}

namespace {

// Looks the row up by its word and runs it with args, giving back RunCommand's result unchanged.
// The result of FindCommand is dereferenced without a test, so name must be the word of an
// existing row. The callers below pass fixed words only, never anything typed by a user.
int RunNamed(const char* name, const Args& args) { return RunCommand(*FindCommand(name), args); }

}  // namespace

// From here on, one entry per command for callers that already know which one they want and have
// only its arguments as words. They go through the row like a typed command, so the options and
// operand count declared there hold for them too. The literal must match the first field of the
// row letter by letter: renaming or removing a row still compiles, and shows only when the entry
// is called.
int CmdCreate(const Args& args) { return RunNamed("create", args); }
int CmdAdd(const Args& args) { return RunNamed("add", args); }
int CmdImport(const Args& args) { return RunNamed("import", args); }
int CmdShow(const Args& args) { return RunNamed("show", args); }
int CmdList(const Args& args) { return RunNamed("list", args); }
int CmdDelete(const Args& args) { return RunNamed("delete", args); }
int CmdUndelete(const Args& args) { return RunNamed("undelete", args); }
int CmdRebuild(const Args& args) { return RunNamed("rebuild", args); }
int CmdCheck(const Args& args) { return RunNamed("check", args); }
int CmdReport(const Args& args) { return RunNamed("report", args); }
int CmdDemo(const Args& args) { return RunNamed("demo", args); }
// The args may hold DIR alone, since export's row asks for one operand of its two; its usage text
// gives standard output as the target then.
int CmdExport(const Args& args) { return RunNamed("export", args); }
int CmdRepair(const Args& args) { return RunNamed("repair", args); }
// The word has a hyphen that the function's name cannot have, so the literal follows the row and
// not the identifier.
int CmdShareCheck(const Args& args) { return RunNamed("share-check", args); }
int CmdSet(const Args& args) { return RunNamed("set", args); }
