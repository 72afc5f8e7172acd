// check: reads the pair read-only and prints the store's check of it
// (store/verify.h), one line per problem.

#include <cstdio>

#include "store/verify.h"
#include "tools/admin/admin.h"

int CmdCheck(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  std::vector<uint8_t> ctl, idx;
  if (!ReadPairFile(dir, "USER.CTL", USER_RECORD_SIZE, &ctl) || !ReadPairFile(dir, "USER.IDX", IDX_RECORD_SIZE, &idx)) {
    return EXIT_REFUSED;
  }
  const VerifyReport report = VerifyPair(ctl, idx);
  for (const Damage& problem : report.problems) std::printf("%s\n", problem.line.c_str());
  const size_t found = report.problems.size();
  if (found != 0) {
    std::printf("%zu problem%s found\n", found, found == 1 ? "" : "s");
    return EXIT_REFUSED;
  }
  std::printf("sound: %u records, %u slots\n", report.records, report.slots);
  return EXIT_DONE;
}
