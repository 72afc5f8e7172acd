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
    {"create", CMD_CREATE}, {"add", CMD_ADD},           {"import", CMD_IMPORT},
    {"show", CMD_SHOW},     {"list", CMD_LIST},         {"delete", CMD_DELETE},
    {"undelete", CMD_UNDELETE}, {"rebuild", CMD_REBUILD}, {"check", CMD_CHECK},
    {"report", CMD_REPORT}, {"demo", CMD_DEMO},
};

}  // namespace

int main(int argc, char** argv) {
  platform::Startup();
  if (argc < 2) return USAGE();
  Args args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) {
      const int status = c.run(args);
      std::fflush(stdout);
      return status;
    }
  }
  return USAGE();
}
