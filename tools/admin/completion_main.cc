// Writes talmerk-admin's bash completion script to the file it is given:
// the build makes the script so, from the table of commands.

#include <cstdio>
#include <string>

#include "tools/admin/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: talmerk-completion FILE\n", stderr);
    return 2;
  }
  const std::string script = BashCompletion();
  std::FILE* out = std::fopen(argv[1], "w");
  const bool written = out != nullptr && std::fwrite(script.data(), 1, script.size(), out) == script.size();
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
