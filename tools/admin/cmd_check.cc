// check: reads the pair as one state and prints the store's check of it
// (store/verify.h), one line per problem, then what to do next; or the
// same as one JSON object. Warns of share-check's scratch files left in
// the directory.

#include <cstdio>

#include "platform/env.h"
#include "store/verify.h"
#include "tools/admin/admin.h"

std::string DamageJson(size_t problems, const std::vector<Damage>& items, const std::string& refused) {
  std::string j = "{\"problems\": " + std::to_string(problems) + ", \"items\": [";
  for (size_t i = 0; i < items.size(); ++i) {
    const Damage& d = items[i];
    j += i == 0 ? "\n" : ",\n";
    j += "{\"kind\": " + JsonString(AboutDamage(d.kind).name);
    j += ", \"slot\": " + (d.slot >= 0 ? std::to_string(d.slot) : std::string("null"));
    j += ", \"record\": " + (d.record >= 0 ? std::to_string(d.record) : std::string("null"));
    j += ", \"name\": " + (d.named ? JsonString(d.name) : std::string("null"));
    j += ", \"text\": " + JsonString(d.line) + "}";
  }
  if (!refused.empty()) {
    j += items.empty() ? "\n" : ",\n";
    j += "{\"kind\": \"refused\", \"slot\": null, \"record\": null, \"name\": null, \"text\": " + JsonString(refused) + "}";
  }
  return j + (items.empty() && refused.empty() ? "" : "\n") + "]}\n";
}

namespace {

// What to do about the problems found: repair mends them, or which kinds
// it cannot.
std::string NextStep(const std::vector<Damage>& problems) {
  std::string cannot;
  for (const DamageInfo& info : DamageCatalogue()) {
    if (info.mended) continue;
    for (const Damage& d : problems) {
      if (d.kind != info.kind) continue;
      cannot += (cannot.empty() ? "" : ", ") + std::string(info.name);
      break;
    }
  }
  return cannot.empty() ? "run talmerk-admin repair" : "talmerk-admin repair cannot mend: " + cannot;
}

// Links at the board's names that the programs would not follow (another
// user's, in a directory others may write): told as warnings first, so
// that the read of the pair refused at such a link, which follows, says
// why. JSON output keeps them on standard error, so that its one object
// stays whole.
void WarnOfRefusedLinks(const std::string& dir, bool json) {
  for (const char* name : {"USER.CTL", "USER.IDX", "USER.NDX", "USER.BAK", "CALLS.BBS", "TALMERK.LOG"}) {
    const std::string refusal = platform::Current()->RefusedLink(DirFile(dir, name));
    if (!refusal.empty()) std::fprintf(json ? stderr : stdout, "warning: %s", refusal.c_str());
  }
}

// Not the pair's problem either: a share-check that was stopped leaves its
// scratch file, which nothing else removes. On standard error beside JSON.
void WarnOfScratchFiles(const std::string& dir, bool json) {
  for (const std::string& name : ShareCheckScratchFiles(dir)) {
    std::fprintf(json ? stderr : stdout,
                 "warning: %s in %s: a scratch file of share-check, left by one that was stopped unless one runs "
                 "now; remove it\n",
                 TextSafe(name).c_str(), TextSafe(dir).c_str());
  }
}

// The check of the pair as read; a file too long to read is its one
// problem, as no part of the pair can be judged without it.
VerifyReport CheckedPair(const PairBytes& pair) {
  if (pair.ctl.state != PAIR_FILE_TOO_LONG && pair.idx.state != PAIR_FILE_TOO_LONG) {
    return VerifyPair(pair.ctl.bytes, pair.idx.bytes);
  }
  VerifyReport report;
  if (pair.ctl.state == PAIR_FILE_TOO_LONG) {
    report.problems.push_back(Damage{DAMAGE_TOO_MANY_RECORDS, TooLongLine("USER.CTL", pair.ctl.length)});
  }
  if (pair.idx.state == PAIR_FILE_TOO_LONG) {
    report.problems.push_back(Damage{DAMAGE_INDEX_TOO_LONG, TooLongLine("USER.IDX", pair.idx.length)});
  }
  return report;
}

}  // namespace

int CmdCheck(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  WarnOfRefusedLinks(dir, line.Has("--json"));
  WarnOfScratchFiles(dir, line.Has("--json"));
  PairBytes pair;
  if (!ReadUserPair(dir, true, true, &pair)) return EXIT_REFUSED;
  // Told, not counted: the pair itself may be sound.
  for (const std::string& warning : GroupAccessWarnings(dir)) Warn(warning);
  const VerifyReport report = CheckedPair(pair);
  const size_t found = report.problems.size();
  if (line.Has("--json")) {
    std::fputs(DamageJson(found, report.problems).c_str(), stdout);
    return found != 0 ? EXIT_REFUSED : EXIT_DONE;
  }
  for (const Damage& problem : report.problems) std::printf("%s\n", problem.line.c_str());
  if (found != 0) {
    std::printf("%s found; %s\n", Counted(found, "problem", "problems").c_str(), NextStep(report.problems).c_str());
    return EXIT_REFUSED;
  }
  std::printf("sound: %s, %s\n", Counted(report.records, "record", "records").c_str(),
              Counted(report.slots, "slot", "slots").c_str());
  return EXIT_DONE;
}
