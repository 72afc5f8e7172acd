// repair: the command line of the store's repair (store/repair.h), and its
// report: one line per change, then what came of it.

#include <cstdio>

#include "store/repair.h"
#include "tools/admin/admin.h"

int CmdRepair(const CommandLine& line) {
  const bool dry_run = line.Has("--dry-run");
  const std::string& dir = line.operands[0];
  const RepairReport report = RepairPair(dir, dry_run);
  for (const Damage& change : report.changes) std::printf("%s\n", change.line.c_str());
  const size_t changes = report.changes.size();
  switch (report.outcome) {
    case REPAIR_SOUND:
      std::printf("sound: nothing to repair\n");
      return EXIT_DONE;
    case REPAIR_DRY_RUN:
      std::printf("%zu change%s to make; nothing written (--dry-run)\n", changes, changes == 1 ? "" : "s");
      return EXIT_REFUSED;
    case REPAIR_DONE:
      std::printf("repaired: %zu change%s; %s\n", changes, changes == 1 ? "" : "s", FoundIn(report).c_str());
      return EXIT_DONE;
    case REPAIR_REFUSED:
      break;
  }
  Complain(report.trouble);
  return EXIT_REFUSED;
}
