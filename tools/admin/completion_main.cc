// Writes talmerk-admin's bash completion script to standard output: the
// build makes the script so, from the table of commands.

#include <cstdio>
#include <string>

#include "tools/admin/completion.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("usage: talmerk-completion > FILE\n", stderr);
    return 2;
  }
  const std::string script = BashCompletion();
  if (std::fwrite(script.data(), 1, script.size(), stdout) != script.size() || std::fflush(stdout) != 0) {
    std::perror("talmerk-completion");
    return 1;
  }
  return 0;
}
