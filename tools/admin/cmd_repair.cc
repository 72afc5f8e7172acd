// repair: the command line of the store's repair (store/repair.h), and its
// report: one line per change, then what came of it.

#include <cstdio>

#include "store/repair.h"
#include "tools/admin/admin.h"

namespace {

// The users a repair cannot keep, for its last line: "" when none.
std::string Lost(const RepairReport& report) {
  if (report.users_lost == 0) return "";
  return "; " + Counted(report.users_lost, "user", "users") + " lost, cut short: add again";
}

// The report as one object: its items are the changes; the problems
// those a dry run found, or that a refused or stopped repair did not make
// (with the refusal as one more item), none once mended.
int RepairJson(const RepairReport& report) {
  const bool refused = report.outcome == REPAIR_REFUSED;
  size_t problems = 0;
  if (report.outcome == REPAIR_DRY_RUN) problems = report.changes.size();
  if (refused) problems = report.changes.size() - report.made.size() + 1;
  std::fputs(DamageJson(problems, report.changes, {}, refused ? report.trouble : "").c_str(), stdout);
  if (refused) Complain(report.trouble);
  return problems != 0 ? EXIT_REFUSED : EXIT_DONE;
}

}  // namespace

// A line is printed for a change only once it is made: a dry run's are
// the changes it would make, a repair's those it wrote and flushed.
int CmdRepair(const CommandLine& line) {
  const bool dry_run = line.Has("--dry-run");
  const std::string& dir = line.operands[0];
  const RepairReport report = RepairPair(dir, dry_run);
  if (line.Has("--json")) return RepairJson(report);
  for (const std::string& note : report.cut_earlier) std::printf("%s\n", note.c_str());
  for (const Damage& change : dry_run ? report.changes : report.made) std::printf("%s\n", change.line.c_str());
  const size_t changes = report.changes.size();
  switch (report.outcome) {
    case REPAIR_SOUND:
      std::printf("sound: nothing to repair\n");
      return EXIT_DONE;
    case REPAIR_DRY_RUN:
      std::printf("%s to make%s; nothing written (--dry-run)\n", Counted(changes, "change", "changes").c_str(),
                  Lost(report).c_str());
      return EXIT_REFUSED;
    case REPAIR_DONE:
      std::printf("repaired: %s; %s%s\n", Counted(changes, "change", "changes").c_str(), FoundIn(report).c_str(),
                  Lost(report).c_str());
      return EXIT_DONE;
    case REPAIR_REFUSED:
      break;
  }
  Complain(report.trouble);
  return EXIT_REFUSED;
}
