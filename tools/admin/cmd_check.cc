// check: reads the pair as one state and prints the store's check of it
// (store/verify.h), one line per problem, then what to do next; or the
// same as one JSON object. Warns of what may shut a node out or was left
// behind: refused links, share-check's scratch files, board files the
// directory's group cannot write.

#include <cstdio>

#include "platform/env.h"
#include "store/verify.h"
#include "tools/admin/admin.h"

namespace {

// A list of JSON values, one a line, as the objects of check and repair
// hold them.
std::string JsonLines(const std::vector<std::string>& values) {
  std::string j = "[";
  for (size_t i = 0; i < values.size(); ++i) j += (i == 0 ? "\n" : ",\n") + values[i];
  return j + (values.empty() ? "" : "\n") + "]";
}

}  // namespace

std::string DamageJson(size_t problems, const std::vector<Damage>& items, const std::vector<std::string>& warnings,
                       const std::string& refused) {
  std::vector<std::string> listed;
  for (const Damage& d : items) {
    std::string j = "{\"kind\": " + JsonText(AboutDamage(d.kind).name);
    j += ", \"slot\": " + (d.slot >= 0 ? std::to_string(d.slot) : std::string("null"));
    j += ", \"record\": " + (d.record >= 0 ? std::to_string(d.record) : std::string("null"));
    j += ", \"name\": " + (d.named ? JsonString(d.name) : std::string("null"));
    listed.push_back(j + ", \"text\": " + JsonText(d.line) + "}");
  }
  if (!refused.empty()) {
    listed.push_back("{\"kind\": \"refused\", \"slot\": null, \"record\": null, \"name\": null, \"text\": " +
                     JsonText(refused) + "}");
  }
  std::vector<std::string> told;
  for (const std::string& w : warnings) told.push_back(JsonText(w));
  return "{\"problems\": " + std::to_string(problems) + ", \"items\": " + JsonLines(listed) +
         ", \"warnings\": " + JsonLines(told) + "}\n";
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
// user's, in a directory others may write): told first, so that the read
// of the pair refused at such a link, which follows, says why.
void RefusedLinks(const std::string& dir, std::vector<std::string>* warnings) {
  for (const char* name : {"USER.CTL", "USER.IDX", "USER.NDX", "USER.BAK", "CALLS.BBS", "TALMERK.LOG"}) {
    std::string refusal = platform::Current()->RefusedLink(DirFile(dir, name));
    while (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
    if (!refusal.empty()) warnings->push_back(refusal);
  }
}

// Not the pair's problem either: a share-check that was stopped leaves its
// scratch file, which nothing else removes.
void LeftScratchFiles(const std::string& dir, std::vector<std::string>* warnings) {
  for (const std::string& name : ShareCheckScratchFiles(dir)) {
    warnings->push_back(TextSafe(name) + " in " + TextSafe(dir) +
                        ": a scratch file of share-check, left by one that was stopped unless one runs now; remove it");
  }
}

// Warns of each warning from `from` on: told, not counted, as the pair
// itself may be sound.
void WarnFrom(const std::vector<std::string>& warnings, size_t from) {
  for (size_t i = from; i < warnings.size(); ++i) Warn(warnings[i]);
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

// Every warning goes to standard error as it is found, and with --json
// into the object too, so that a monitor reading the object sees them.
int CmdCheck(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  std::vector<std::string> warnings;
  RefusedLinks(dir, &warnings);
  LeftScratchFiles(dir, &warnings);
  WarnFrom(warnings, 0);
  PairBytes pair;
  if (!ReadUserPair(dir, true, true, &pair)) return EXIT_REFUSED;
  const size_t before = warnings.size();
  for (const std::string& warning : GroupAccessWarnings(dir)) warnings.push_back(warning);
  WarnFrom(warnings, before);
  const VerifyReport report = CheckedPair(pair);
  const size_t found = report.problems.size();
  if (line.Has("--json")) {
    std::fputs(DamageJson(found, report.problems, warnings).c_str(), stdout);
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
