// talmerk-admin: the command word picks the command.

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "tools/admin/admin.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const Args& args);
};

const Command kCommands[] = {
    {"create", CmdCreate}, {"add", CmdAdd},           {"import", CmdImport},
    {"show", CmdShow},     {"list", CmdList},         {"delete", CmdDelete},
    {"undelete", CmdUndelete}, {"rebuild", CmdRebuild}, {"check", CmdCheck},
    {"report", CmdReport}, {"demo", CmdDemo},         {"export", CmdExport},
    {"repair", CmdRepair}, {"share-check", CmdShareCheck},
};

}  // namespace

int main(int argc, char** argv) {
  platform::Startup();
  if (argc < 2) return UsageError("", "a command is needed");
  const std::string word = argv[1];
  if (word == "--help" || word == "-h") return Usage();
  if (word == "--version") {
    std::printf("talmerk-admin %s\n", ADMIN_VERSION);
    return EXIT_DONE;
  }
  Args args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  for (const Command& c : kCommands) {
    if (word == c.name) {
      const int status = c.run(args);
      std::fflush(stdout);
      return status;
    }
  }
  std::string names;
  for (const Command& c : kCommands) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return UsageError("", TextSafe(word) + ": unknown command; commands: " + names);
}
