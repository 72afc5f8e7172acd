// The tool's usage text and complaints, shared by every command.

#include <cstdio>
#include <string>

#include "tools/admin/admin.h"

int Usage() {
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
      "  repair DIR [--dry-run]     mend what a crash or a full disk left, losing no record;\n"
      "                             run it with the host and the other nodes stopped\n"
      "  report DIR [/Ral,nn ...] [/Fxy...] [--json]\n"
      "                             what a logoff run would do to each user; changes nothing\n"
      "  demo DIR                   write a sample board into DIR\n",
      stderr);
  return EXIT_USAGE;
}

void Complain(const std::string& text) { std::fprintf(stderr, "talmerk-admin: %s\n", text.c_str()); }
