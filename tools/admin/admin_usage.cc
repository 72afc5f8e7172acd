// The tool's usage texts, its complaints, and the reading of a command's
// arguments, shared by every command.

#include <cstdio>
#include <string>

#include "tools/admin/admin.h"

const char ADMIN_VERSION[] = "2.1";

namespace {

struct CommandHelp {
  const char* name;
  const char* synopsis;  // after "talmerk-admin "
  const char* summary;   // one line for the whole usage
  const char* details;   // the command's own usage, after the synopsis
};

const CommandHelp kHelp[] = {
    {"create", "create DIR", "a new empty USER.CTL and USER.IDX in DIR",
     "Makes a new empty pair: USER.CTL (record 0 only) and USER.IDX (503 slots).\n"
     "Refuses when either file exists; DIR must exist.\n"},
    {"add", "add DIR NAME [OPTIONS]", "add one user",
     "Adds the user NAME (1 to 30 characters; case does not tell names apart).\n"
     "  --level C        the access level, one character; without it the level\n"
     "                   is empty (byte 0), with a warning\n"
     "  --up-k N         uploaded kilobytes, 0 to 65535\n"
     "  --down-k N       downloaded kilobytes, 0 to 65535\n"
     "  --up-files N     uploaded files, 0 to 65535\n"
     "  --down-files N   downloaded files, 0 to 65535\n"
     "  --credit N       credit, 0 to 65535\n"
     "  --caller-no N    caller number, 0 to 4294967295\n"
     "  --banned         banned: delete refuses the record\n"
     "  --deleted        stored as a deleted record: like any deleted record, its\n"
     "                   place is taken over by the next add\n"
     "A NAME that begins with \"-\" goes after \"--\".\n"},
    {"import", "import DIR FILE", "one add per line of FILE (- is standard input)",
     "Adds one user per line. A line is either seven tab-separated columns\n"
     "(name, level, up-k, down-k, up-files, down-files, credit; missing ones\n"
     "are empty or 0) or a line of export. Blank lines are skipped. Stops when\n"
     "the user file is full. A progress line shows on a terminal.\n"},
    {"export", "export DIR [FILE]", "every live record as a line that import reads back",
     "Writes every live record, in record order, as one line of 27 tab-separated\n"
     "columns holding every field of the record (the password too), as escaped\n"
     "text: import of it into a new pair gives the same records, byte for byte.\n"
     "FILE must not exist; it is made with mode 0600. FILE - or none is\n"
     "standard output.\n"},
    {"show", "show DIR NAME [--json]", "one user's record",
     "Shows the record of NAME (case aside), as text or as one JSON object.\n"},
    {"list", "list DIR [--json]", "every record in file order",
     "Lists every record of USER.CTL in file order, deleted ones too (flag D).\n"},
    {"delete", "delete DIR NAME", "mark a user deleted",
     "Marks the record of NAME deleted; a later add may take its place over.\n"
     "A banned user's record is not deleted.\n"},
    {"undelete", "undelete DIR NAME", "make a deleted user live again",
     "Makes the deleted record of NAME live again, while no add has taken its\n"
     "place over.\n"},
    {"rebuild", "rebuild DIR", "rebuild USER.IDX without given-away slots",
     "Writes a new index beside the old one (USER.NDX) and puts it in place;\n"
     "the old index is kept as USER.BAK. When that cannot be done, says why\n"
     "and leaves the old index in use.\n"},
    {"check", "check DIR", "report every problem of the pair; changes nothing",
     "Reads the pair and names every problem in a line of its own; exit 1\n"
     "when there is one. Writes nothing.\n"},
    {"repair", "repair DIR [--dry-run]", "mend what a crash or a full disk left, losing no record",
     "Mends what a crash, a kill or a full disk left in the pair: a live record\n"
     "no slot names, a header count that is wrong, a partial record at the end,\n"
     "a stale USER.NDX. USER.CTL and USER.IDX are copied to USER.CTL.OLD and\n"
     "USER.IDX.OLD first; no record is lost. --dry-run tells what would be done\n"
     "and writes nothing. Run it with the host and the other nodes stopped.\n"},
    {"report", "report DIR [/Ral,nn ...] [/Fxy...] [--json]", "what a logoff run would do to each user",
     "Judges every live user by talmerk's force rules with the /R and /F\n"
     "options given (as talmerk takes them, with / or -), and shows how much\n"
     "more each may download or must upload. Writes nothing.\n"},
    {"share-check", "share-check DIR [--hold SECONDS]", "whether DIR's file system serves several nodes",
     "Tries, on scratch files of its own in DIR (TALMERK.SHARE-CHECK.<pid>),\n"
     "what a board of several nodes relies on: region locks that exclude another\n"
     "open and are released by unlock and by close, letter case, flush, append\n"
     "opens, a new length seen at once, rename over a file; hard links and\n"
     "setting a mode are told but not needed. One line each; exit 1 when\n"
     "something needed is missing. The board's files are never touched.\n"
     "  --hold SECONDS   take the lock and hold it, so that share-check on another\n"
     "                   node machine tells whether locks reach between them\n"},
    {"demo", "demo DIR", "write a sample board into DIR",
     "Writes ZQ.CNF, ZQUSER.BBS, CALLS.BBS, RATIO.BBS and a user file pair\n"
     "whose users show every case of the force rules. DIR must exist and hold\n"
     "no board.\n"},
};

const CommandHelp* FindHelp(const std::string& command) {
  for (const CommandHelp& h : kHelp) {
    if (command == h.name) return &h;
  }
  return nullptr;
}

}  // namespace

int Usage() {
  std::string text =
      "usage: talmerk-admin COMMAND ARGUMENTS\n"
      "       talmerk-admin COMMAND --help\n"
      "       talmerk-admin --help | --version\n"
      "\n"
      "The operator's tool for the host's user file pair USER.CTL and USER.IDX in\n"
      "DIR. Changes go through the store's own operations under its locks.\n"
      "\n"
      "Commands:\n";
  for (const CommandHelp& h : kHelp) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-44s %s\n", h.synopsis, h.summary);
    text += line;
  }
  text +=
      "\n"
      "Options are --name value or --name=value; -- ends them.\n"
      "Exit status: 0 done; 1 refused, not found, a problem found, or a file\n"
      "that cannot be read or written; 2 a usage error.\n";
  std::fputs(text.c_str(), stdout);
  return EXIT_DONE;
}

namespace {

// One command's own usage on standard output; EXIT_DONE.
int CommandUsage(const std::string& command) {
  const CommandHelp* h = FindHelp(command);
  if (h == nullptr) return Usage();
  std::printf("usage: talmerk-admin %s\n%s", h->synopsis, h->details);
  return EXIT_DONE;
}

}  // namespace

int UsageError(const std::string& command, const std::string& text) {
  if (command.empty()) {
    std::fprintf(stderr, "talmerk-admin: %s\nTry 'talmerk-admin --help'.\n", text.c_str());
  } else {
    std::fprintf(stderr, "talmerk-admin: %s: %s\nTry 'talmerk-admin %s --help'.\n", command.c_str(), text.c_str(),
                 command.c_str());
  }
  return EXIT_USAGE;
}

void Complain(const std::string& text) { std::fprintf(stderr, "talmerk-admin: %s\n", text.c_str()); }

void Warn(const std::string& text) { std::fprintf(stderr, "talmerk-admin: warning: %s\n", text.c_str()); }

bool CommandLine::Has(const std::string& name) const {
  for (const auto& o : options) {
    if (o.first == name) return true;
  }
  return false;
}

int ReadCommandLine(const std::string& command, const Args& args, const std::vector<OptionRule>& options,
                    const std::vector<const char*>& names, size_t required, CommandLine* out,
                    bool talmerk_options) {
  // Help first, wherever it stands among the options: nothing else runs.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") return CommandUsage(command);
  }
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
      continue;
    }
    const bool long_option = a.size() > 2 && a.compare(0, 2, "--") == 0;
    const bool short_option = a.size() > 1 && a[0] == '-' && !long_option;
    if (options_done || (!long_option && !short_option) || (short_option && talmerk_options)) {
      out->positional.push_back(a);
      continue;
    }
    const size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    const OptionRule* rule = nullptr;
    for (const OptionRule& o : options) {
      if (long_option && name == o.name) rule = &o;
    }
    if (rule == nullptr) {
      std::string allowed;
      for (const OptionRule& o : options) allowed += (allowed.empty() ? "" : ", ") + std::string(o.name);
      return UsageError(command, TextSafe(name) + ": unknown option; " +
                                     (allowed.empty() ? command + " takes none" : "allowed: " + allowed));
    }
    std::string value;
    if (rule->takes_value) {
      if (equals != std::string::npos) {
        value = a.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError(command, name + ": a value is needed");
      }
    } else if (equals != std::string::npos) {
      return UsageError(command, name + " takes no value");
    }
    out->options.emplace_back(name, value);
  }
  if (out->positional.size() < required) {
    return UsageError(command, std::string(names[out->positional.size()]) + " is missing");
  }
  if (out->positional.size() > names.size() && !talmerk_options) {
    return UsageError(command, TextSafe(out->positional[names.size()]) + ": unexpected argument");
  }
  return GO_ON;
}
