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
    {"report", CmdReport}, {"demo", CmdDemo},
    {"repair", CmdRepair},
};

}  // namespace

int main(int argc, char** argv) {
  platform::Startup();
  if (argc < 2) return Usage();
  Args args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) {
      const int status = c.run(args);
      std::fflush(stdout);
      return status;
    }
  }
  return Usage();
}
