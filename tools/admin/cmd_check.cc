// check: reads the pair read-only and prints the store's check of it
// (store/verify.h), one line per problem.

#include <cstdio>

#include "platform/env.h"
#include "store/verify.h"
#include "tools/admin/admin.h"

namespace {

// Links at the board's names that the programs would not follow to write
// (another user's, in a directory others may write): told as warnings
// that leave the status alone, since check itself reads through them.
void WarnOfRefusedLinks(const std::string& dir) {
  for (const char* name : {"USER.CTL", "USER.IDX", "USER.NDX", "USER.BAK", "CALLS.BBS", "TALMERK.LOG"}) {
    const std::string refusal = platform::Current()->RefusedLink(DirFile(dir, name));
    if (!refusal.empty()) std::printf("warning: %s", refusal.c_str());
  }
}

}  // namespace

int CmdCheck(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  WarnOfRefusedLinks(dir);
  std::vector<uint8_t> ctl, idx;
  if (!ReadPairFile(dir, "USER.CTL", USER_RECORD_SIZE, &ctl) || !ReadPairFile(dir, "USER.IDX", IDX_RECORD_SIZE, &idx)) {
    return EXIT_REFUSED;
  }
  // Told, not counted: the pair itself may be sound.
  for (const std::string& warning : GroupAccessWarnings(dir)) Warn(warning);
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
