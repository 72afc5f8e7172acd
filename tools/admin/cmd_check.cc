// check: reads the pair read-only and prints the store's check of it
// (store/verify.h), one line per problem; warns of share-check's scratch
// files left in the directory.

#include <cstdio>

#include "store/verify.h"
#include "tools/admin/admin.h"

int CmdCheck(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  // Not the pair's problem, so no change to the status: a share-check that
  // was killed leaves its scratch file, which nothing else removes.
  for (const std::string& name : ShareCheckScratchFiles(dir)) {
    Warn(TextSafe(name) + " in " + TextSafe(dir) +
         ": a scratch file of share-check, left by one that was stopped unless one runs now; remove it");
  }
  std::vector<uint8_t> ctl, idx;
  if (!ReadPairFile(dir, "USER.CTL", USER_RECORD_SIZE, &ctl) || !ReadPairFile(dir, "USER.IDX", IDX_RECORD_SIZE, &idx)) {
    return EXIT_REFUSED;
  }
  const VerifyReport report = VerifyPair(ctl, idx);
  for (const std::string& problem : report.problems) std::printf("%s\n", problem.c_str());
  const size_t found = report.problems.size();
  if (found != 0) {
    std::printf("%zu problem%s found\n", found, found == 1 ? "" : "s");
    return EXIT_REFUSED;
  }
  std::printf("sound: %u records, %u slots\n", report.records, report.slots);
  return EXIT_DONE;
}
