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

int USAGE() {
  std::fputs(
      "usage: talmerk-admin COMMAND DIR [ARGUMENTS]\n"
      "  create DIR                 a new empty USER.CTL and USER.IDX in DIR\n"
      "  add DIR NAME [--level C] [--up-k N] [--down-k N] [--up-files N]\n"
      "               [--down-files N] [--credit N] [--caller-no N] [--banned] [--deleted]\n"
      "  import DIR FILE            one add per tab-separated line (name, level, up-k,\n"
      "                             down-k, up-files, down-files, credit); FILE - is stdin\n"
      "  show DIR NAME [--json]     one user's record\n"
      "  list DIR [--json]          every record in file order\n"
      "  delete DIR NAME            mark a record deleted\n"
      "  undelete DIR NAME          make a deleted record live again\n"
      "  rebuild DIR                rebuild USER.IDX without given-away slots\n"
      "  check DIR                  report every problem of the pair; changes nothing\n"
      "  report DIR [/Ral,nn ...] [/Fxy...] [--json]\n"
      "                             what a logoff run would do to each user; changes nothing\n"
      "  demo DIR                   write a sample board into DIR\n",
      stderr);
  return EXIT_USAGE;
}

void COMPLAIN(const std::string& text) { std::fprintf(stderr, "talmerk-admin: %s\n", text.c_str()); }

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
