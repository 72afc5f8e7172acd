// The tool's command line: both usages and the reading of a command's
// words, all from the table of commands, and its complaints.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tools/admin/admin.h"
#include "tools/admin/version.h"

const char ADMIN_VERSION[] = TALMERK_VERSION;

namespace {

// What ReadCommandLine returns when the command is to run.
constexpr int GO_ON = -1;

// "--up-k N": the option and what its value is called.
std::string OptionSynopsis(const OptionRow& o) {
  if (o.kind == OPTION_FLAG) return o.name;
  const char* value = o.value != nullptr ? o.value : o.kind == OPTION_LEVEL ? "C" : o.kind == OPTION_TEXT ? "FILE" : "N";
  return std::string(o.name) + " " + value;
}

std::string Synopsis(const CommandRow& row) {
  std::string s = row.name;
  for (size_t i = 0; i < row.operands.size(); ++i) {
    s += i < row.required ? std::string(" ") + row.operands[i] : std::string(" [") + row.operands[i] + "]";
  }
  if (row.own_words != nullptr) s += std::string(" ") + row.own_words;
  if (row.options.size() == 1) s += " [" + OptionSynopsis(row.options[0]) + "]";
  if (row.options.size() > 1) s += " [OPTIONS]";
  return s;
}

// The help of one option: "  --up-k N         uploaded kilobytes, 0 to 65535",
// each further line of it under the first.
// The column is 16 wide, or as wide as the command's longest option.
std::string OptionHelp(const OptionRow& o, size_t width) {
  std::string help = o.help;
  const std::string indent(width + 3, ' ');
  for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
    help.insert(at + 1, indent);
  }
  std::string head = "  " + OptionSynopsis(o);
  head.resize(width + 3, ' ');
  return head + help + "\n";
}

// The whole usage fits 80 columns: the summaries start in one column and
// wrap at blanks within it; a synopsis too long for its place puts its
// summary on the lines below.
constexpr size_t kSummaryColumn = 26;
constexpr size_t kHelpWidth = 80;

// A command's line (or lines) of the whole usage.
void PrintLine(const CommandRow& row) {
  std::string line = "  " + Synopsis(row);
  std::string words = row.summary;
  if (line.size() + 2 > kSummaryColumn) {
    std::printf("%s\n", line.c_str());
    line.clear();
  }
  while (!words.empty()) {
    line.resize(kSummaryColumn, ' ');
    size_t take = words.size();
    if (kSummaryColumn + take > kHelpWidth) {
      take = words.rfind(' ', kHelpWidth - kSummaryColumn);
      if (take == std::string::npos) take = words.find(' ');
      if (take == std::string::npos) take = words.size();
    }
    std::printf("%s%s\n", line.c_str(), words.substr(0, take).c_str());
    words.erase(0, take < words.size() ? take + 1 : take);
    line.clear();
  }
}

// The whole usage on standard output; EXIT_DONE.
int Usage() {
  std::fputs(
      "usage: talmerk-admin COMMAND ARGUMENTS\n"
      "       talmerk-admin COMMAND --help\n"
      "       talmerk-admin --help | --version\n"
      "\n"
      "The operator's tool for the host's user file pair USER.CTL and USER.IDX in\n"
      "DIR. Changes go through the store's own operations under its locks.\n"
      "\n"
      "Commands:\n",
      stdout);
  const std::vector<CommandRow>& rows = AdminCommands();
  for (const CommandRow& row : rows) {
    if (row.shown_after != nullptr) continue;
    PrintLine(row);
    for (const CommandRow& follower : rows) {
      if (follower.shown_after != nullptr && follower.shown_after == std::string(row.name)) PrintLine(follower);
    }
  }
  std::fputs(
      "\n"
      "Options are --name value or --name=value; -- ends them.\n"
      "Exit status: 0 done; 1 refused, not found, a problem found, or a file\n"
      "that cannot be read or written; 2 a usage error.\n",
      stdout);
  return EXIT_DONE;
}

// One command's own usage on standard output; EXIT_DONE.
int CommandUsage(const CommandRow& row) {
  std::string text = "usage: talmerk-admin " + Synopsis(row) + "\n" + row.text;
  size_t width = 16;
  for (const OptionRow& o : row.options) {
    if (o.help != nullptr) width = std::max(width, OptionSynopsis(o).size());
  }
  for (const OptionRow& o : row.options) {
    if (o.help != nullptr) text += OptionHelp(o, width);
  }
  text += row.notes;
  std::fputs(text.c_str(), stdout);
  return EXIT_DONE;
}

// What is wrong with an option's value: "" when good (a number then read
// into *value).
std::string ValueError(const OptionRow& rule, OptionValue* value) {
  switch (rule.kind) {
    case OPTION_FLAG: return "";
    case OPTION_LEVEL:
      return value->text.size() == 1 ? "" : "the level is one character, not " + std::to_string(value->text.size());
    case OPTION_NUMBER: return CheckNumber(value->text, rule.max, &value->number);
    case OPTION_CHOICE: {
      std::string words;
      for (const char* c : rule.choices) {
        if (value->text == c) return "";
        words += (words.empty() ? "" : ", ") + std::string(c);
      }
      return value->text.empty() ? "one of " + words + " is needed" : TextSafe(value->text) + " is not one of " + words;
    }
    case OPTION_TEXT: return value->text.empty() ? "a file name is needed" : "";
  }
  return "";
}

// Reads a command's words by its row: --help or -h shows its usage;
// "--name value" and "--name=value"; "--" ends the options. Words that are
// no options fill the row's operands, the first `required` of them needed;
// with own words, a word of one dash is a word too, and there may be more
// words than operands. Values are checked last, in the order given. GO_ON
// when the command is to run, else the exit status (help shown, usage
// error).
int ReadCommandLine(const CommandRow& row, const Args& args, CommandLine* out) {
  const std::string command = row.name;
  const bool own_words = row.own_words != nullptr;
  // Help first, wherever it stands among the options: nothing else runs.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") return CommandUsage(row);
  }
  std::vector<const OptionRow*> rules;  // of out->options, one each
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
      continue;
    }
    const bool long_option = a.size() > 2 && a.compare(0, 2, "--") == 0;
    const bool short_option = a.size() > 1 && a[0] == '-' && !long_option;
    if (options_done || (!long_option && !short_option) || (short_option && own_words)) {
      out->operands.push_back(a);
      continue;
    }
    const size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    const OptionRow* rule = nullptr;
    for (const OptionRow& o : row.options) {
      if (long_option && name == o.name) rule = &o;
    }
    if (rule == nullptr) {
      std::string allowed;
      for (const OptionRow& o : row.options) allowed += (allowed.empty() ? "" : ", ") + std::string(o.name);
      return UsageError(command, TextSafe(name) + ": unknown option; " +
                                     (allowed.empty() ? command + " takes none" : "allowed: " + allowed));
    }
    OptionValue value;
    value.name = name;
    if (rule->kind != OPTION_FLAG) {
      if (equals != std::string::npos) {
        value.text = a.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value.text = args[++i];
      } else {
        return UsageError(command, name + ": a value is needed");
      }
    } else if (equals != std::string::npos) {
      return UsageError(command, name + " takes no value");
    }
    out->options.push_back(value);
    rules.push_back(rule);
  }
  if (out->operands.size() < row.required) {
    return UsageError(command, std::string(row.operands[out->operands.size()]) + " is missing");
  }
  if (out->operands.size() > row.operands.size() && !own_words) {
    return UsageError(command, TextSafe(out->operands[row.operands.size()]) + ": unexpected argument");
  }
  for (size_t i = 0; i < out->options.size(); ++i) {
    const std::string wrong = ValueError(*rules[i], &out->options[i]);
    if (!wrong.empty()) return UsageError(command, out->options[i].name + ": " + wrong);
  }
  return GO_ON;
}

}  // namespace

const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow& row : AdminCommands()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

namespace {

// Whatever went to standard output must have got there: a listing cut
// short by a full disk or a closed pipe is no answer a script may trust.
int CheckedOutput(int status) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return status;
  const int error = errno;
  std::clearerr(stdout);
  Complain(std::string("cannot write standard output") + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  return EXIT_REFUSED;
}

}  // namespace

int RunCommand(const CommandRow& row, const Args& args) {
  CommandLine line;
  int status = ReadCommandLine(row, args, &line);
  if (status == GO_ON) {
    try {
      status = row.run(line);
    } catch (const std::bad_alloc&) {
      Complain(std::string(row.name) + ": out of memory; stopped");
      status = EXIT_REFUSED;
    }
  }
  return CheckedOutput(status);
}

int RunAdmin(const Args& words) {
  if (words.empty()) return UsageError("", "a command is needed");
  const std::string& word = words[0];
  if (word == "--help" || word == "-h") return CheckedOutput(Usage());
  if (word == "--version") {
    std::printf("talmerk-admin %s\n", ADMIN_VERSION);
    return CheckedOutput(EXIT_DONE);
  }
  const CommandRow* row = FindCommand(word);
  if (row != nullptr) return RunCommand(*row, Args(words.begin() + 1, words.end()));
  std::string names;
  for (const CommandRow& r : AdminCommands()) names += (names.empty() ? "" : ", ") + std::string(r.name);
  return UsageError("", TextSafe(word) + ": unknown command; commands: " + names);
}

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

bool CommandLine::Has(const std::string& name) const { return Last(name) != nullptr; }

const OptionValue* CommandLine::Last(const std::string& name) const {
  const OptionValue* last = nullptr;
  for (const OptionValue& o : options) {
    if (o.name == name) last = &o;
  }
  return last;
}
