// report: what a logoff run would do to every live user, with the /R and
// /F options read by talmerk's own parser and judged by the same force
// rules, and the headroom each user has; then a summary of each level, so
// that a board of thousands shows at a glance who would move. Writes
// nothing.

#include <cstdio>
#include <cstring>
#include <map>

#include "policy/force_rules.h"
#include "run/command_line.h"
#include "state/run_state.h"
#include "tools/admin/admin.h"

namespace {

constexpr int64_t kNever = -1;

struct Verdict {
  uint32_t number = 0;
  USER_RECORD rec = {};
  std::string level;
  double ratio = 0.0;
  ForceDecision decision;
  int64_t download_headroom = kNever;  // under limit / ratio not over it
  int64_t upload_needed = kNever;      // second letter, ratio not under
};

ForceOutcome OutcomeWith(const std::string& level, const USER_RECORD& rec) {
  return DecideForce(level, rec.USER_UPLOAD_K, rec.USER_DNLOAD_K, RecordRatio(rec)).outcome;
}

// The smallest step n in 0..room for which reached(n) holds, or kNever.
// reached must be monotonic: false up to some n, true from there on.
template <typename Reached>
int64_t SmallestStep(int64_t room, Reached reached) {
  if (!reached(room)) return kNever;
  int64_t lo = 0, hi = room;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (reached(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Kilobytes more down after which the rules would downgrade the user,
// within what USER_DNLOAD_K can count.
int64_t DownloadBeforeDowngrade(const std::string& level, const USER_RECORD& rec) {
  return SmallestStep(0xFFFF - rec.USER_DNLOAD_K, [&](int64_t d) {
    USER_RECORD after = rec;
    after.USER_DNLOAD_K = static_cast<uint16_t>(rec.USER_DNLOAD_K + d);
    return OutcomeWith(level, after) == FORCE_DOWNGRADE;
  });
}

// Kilobytes more up after which the rules would upgrade the user back.
int64_t UploadBeforeUpgrade(const std::string& level, const USER_RECORD& rec) {
  return SmallestStep(0xFFFF - rec.USER_UPLOAD_K, [&](int64_t u) {
    USER_RECORD after = rec;
    after.USER_UPLOAD_K = static_cast<uint16_t>(rec.USER_UPLOAD_K + u);
    return OutcomeWith(level, after) == FORCE_UPGRADE;
  });
}

Verdict JudgeUser(uint32_t number, const USER_RECORD& rec) {
  Verdict v;
  v.number = number;
  v.rec = rec;
  v.level = RecordLevel(rec);
  v.ratio = RecordRatio(rec);
  v.decision = DecideForce(v.level, rec.USER_UPLOAD_K, rec.USER_DNLOAD_K, v.ratio);
  const ForceOutcome o = v.decision.outcome;
  if (o == FORCE_UNDER_LIMIT || o == FORCE_RATIO_OK) v.download_headroom = DownloadBeforeDowngrade(v.level, rec);
  if (o == FORCE_SILENT) v.upload_needed = UploadBeforeUpgrade(v.level, rec);
  return v;
}

const char* OutcomeName(ForceOutcome o) {
  switch (o) {
    case FORCE_NOT_IN_LIST: return "not_in_list";
    case FORCE_SPECIFY_RATIO: return "specify_ratio";
    case FORCE_UPGRADE: return "upgrade";
    case FORCE_SILENT: return "silent";
    case FORCE_NO_TRIGGER: return "no_trigger";
    case FORCE_EMPTY_LIST: return "empty_list";
    case FORCE_UNDER_LIMIT: return "under_limit";
    case FORCE_DOWNGRADE: return "downgrade";
    case FORCE_RATIO_OK: return "ratio_ok";
  }
  return "unknown";
}

}  // namespace

std::vector<std::string> ReportOutcomeWords() {
  // FORCE_NOT_IN_LIST to FORCE_RATIO_OK are every outcome, in the enum's order.
  std::vector<std::string> words;
  for (int o = FORCE_NOT_IN_LIST; o <= FORCE_RATIO_OK; ++o) words.push_back(OutcomeName(static_cast<ForceOutcome>(o)));
  return words;
}

namespace {

std::string AmountText(int64_t k, const char* way, const char* then) {
  if (k == kNever) return std::string("; no further ") + way + "load " + then;
  return "; " + std::string(then) + " after " + std::to_string(k) + "k more " + way;
}

std::string VerdictText(const Verdict& v) {
  const ForceDecision& d = v.decision;
  char buf[160];
  switch (d.outcome) {
    case FORCE_DOWNGRADE:
      return "downgrade to " + TextSafe(std::string(1, d.new_level));
    case FORCE_UPGRADE:
      return "upgrade to " + TextSafe(std::string(1, d.new_level));
    case FORCE_UNDER_LIMIT:
      std::snprintf(buf, sizeof buf, "nothing: under the %.0fk limit", d.limit_dflt);
      return buf + AmountText(v.download_headroom, "down", "downgraded");
    case FORCE_RATIO_OK:
      std::snprintf(buf, sizeof buf, "nothing: ratio not over %.1f", d.ratio_dflt);
      return buf + AmountText(v.download_headroom, "down", "downgraded");
    case FORCE_SILENT:
      std::snprintf(buf, sizeof buf, "nothing: ratio not under %.1f", d.ratio_dflt);
      return buf + AmountText(v.upload_needed, "up", "upgraded");
    case FORCE_NOT_IN_LIST:
      return "nothing: level not in /F" + TextSafe(OPTIONS.FORCE_LEVELS);
    case FORCE_NO_TRIGGER:
      return "nothing: no /R ratio for the level";
    case FORCE_EMPTY_LIST:
      return "nothing: /F holds no pairs";
    case FORCE_SPECIFY_RATIO:
      return "run stops: no /R ratio for the level to upgrade to";
  }
  return "";
}

std::string NumberOrNull(bool known, double value) { return known ? JsonNumber(value) : "null"; }

std::string VerdictJson(const Verdict& v) {
  const ForceDecision& d = v.decision;
  const bool moved = d.outcome == FORCE_DOWNGRADE || d.outcome == FORCE_UPGRADE;
  std::string j = "{\"record\":" + std::to_string(v.number);
  j += ",\"name\":" + JsonString(RecordName(v.rec));
  j += ",\"level\":" + JsonString(v.level);
  j += ",\"download_k\":" + std::to_string(v.rec.USER_DNLOAD_K);
  j += ",\"upload_k\":" + std::to_string(v.rec.USER_UPLOAD_K);
  j += ",\"ratio\":" + JsonNumber(v.ratio);
  j += std::string(",\"outcome\":\"") + OutcomeName(d.outcome) + "\"";
  j += ",\"new_level\":" + (moved ? JsonString(std::string(1, d.new_level)) : std::string("null"));
  j += ",\"trigger_ratio\":" + NumberOrNull(d.trigger_found, d.ratio_dflt);
  j += ",\"limit_k\":" + NumberOrNull(d.trigger_found, d.limit_dflt);
  j += ",\"downgrade_after_download_k\":" +
       NumberOrNull(v.download_headroom != kNever, static_cast<double>(v.download_headroom));
  j += ",\"upgrade_after_upload_k\":" +
       NumberOrNull(v.upload_needed != kNever, static_cast<double>(v.upload_needed));
  return j + "}";
}

// What is wrong with the talmerk options of a dry run, as talmerk's parser
// would refuse them, said as a usage error: "" when they are good. Only /R
// and /F mean something to a dry run.
std::string OptionsError(const std::vector<std::string>& options) {
  std::string force_levels;
  int triggers = 0;
  for (const std::string& a : options) {
    const char letter = a.size() > 1 && (a[0] == '/' || a[0] == '-') ? static_cast<char>(a[1] & ~0x20) : 0;
    const std::string shown = TextSafe(a);
    if (letter != 'R' && letter != 'F') return shown + ": only the /R and /F options of talmerk mean something here";
    if (letter == 'R') {
      if (a.find(',') == std::string::npos) return shown + ": /R needs a comma: /Ral,nn";
      if (++triggers > RATIO_SLOTS) return shown + ": at most " + std::to_string(RATIO_SLOTS) + " /R options";
      continue;
    }
    const std::string value = a.substr(2);
    if (value.size() > static_cast<size_t>(FORCE_LEVELS_MAX)) {
      return shown + ": /F takes at most " + std::to_string(FORCE_LEVELS_MAX) + " levels";
    }
    // As talmerk takes it: the levels up to a blank; none keeps the last.
    const std::string levels = value.substr(0, value.find_first_of(" \t\n\v\f\r"));
    if (!levels.empty()) force_levels = levels;
    if (force_levels.size() % 2 != 0) return shown + ": /F needs an even number of levels, a pair for each change";
  }
  return "";
}

const char kReportFormat[] = "%5s %-30s %-4s %6s %6s %8s  %s\n";

// What --only keeps: the word of the verdict's kind.
const char* Movement(const Verdict& v) {
  if (v.decision.outcome == FORCE_DOWNGRADE) return "downgrade";
  if (v.decision.outcome == FORCE_UPGRADE) return "upgrade";
  return "unchanged";
}

// One level's line of the summary. All users of a level are judged by one
// trigger (for the second letter of a pair, the first letter's), so over
// and under it are counted against that; a user at it is neither.
struct LevelSummary {
  size_t users = 0, over = 0, under = 0, down = 0, up = 0;
  bool trigger_found = false;
  double trigger = 0.0;
};

// Every level of the live users, in byte order.
std::map<std::string, LevelSummary> SummaryByLevel(const std::vector<Verdict>& verdicts) {
  std::map<std::string, LevelSummary> levels;
  for (const Verdict& v : verdicts) {
    LevelSummary& s = levels[v.level];
    const ForceDecision& d = v.decision;
    ++s.users;
    s.trigger_found = d.trigger_found;
    s.trigger = d.ratio_dflt;
    if (d.trigger_found && v.ratio > d.ratio_dflt) ++s.over;
    if (d.trigger_found && v.ratio < d.ratio_dflt) ++s.under;
    if (d.outcome == FORCE_DOWNGRADE) ++s.down;
    if (d.outcome == FORCE_UPGRADE) ++s.up;
  }
  return levels;
}

const char kLevelFormat[] = "%-6s %6s %6s %6s %9s %7s %8s\n";

void PrintLevels(const std::map<std::string, LevelSummary>& levels) {
  std::printf("\n");
  std::printf(kLevelFormat, "Level", "Users", "Over", "Under", "Downgrade", "Upgrade", "Trigger");
  for (const auto& [level, s] : levels) {
    char trigger[32] = "-";
    if (s.trigger_found) std::snprintf(trigger, sizeof trigger, "%.1f", s.trigger);
    const std::string over = s.trigger_found ? std::to_string(s.over) : "-";
    const std::string under = s.trigger_found ? std::to_string(s.under) : "-";
    // The empty level (byte 0) would leave its column blank.
    std::printf(kLevelFormat, level.empty() ? "(none)" : TextSafe(level).c_str(), std::to_string(s.users).c_str(),
                over.c_str(), under.c_str(), std::to_string(s.down).c_str(), std::to_string(s.up).c_str(), trigger);
  }
}

std::string LevelsJson(const std::map<std::string, LevelSummary>& levels) {
  std::string j = "[";
  for (const auto& [level, s] : levels) {
    j += j.size() == 1 ? "\n" : ",\n";
    j += "{\"level\":" + JsonString(level) + ",\"users\":" + std::to_string(s.users);
    j += ",\"over_trigger\":" + (s.trigger_found ? std::to_string(s.over) : "null");
    j += ",\"under_trigger\":" + (s.trigger_found ? std::to_string(s.under) : "null");
    j += ",\"downgrade\":" + std::to_string(s.down) + ",\"upgrade\":" + std::to_string(s.up);
    j += ",\"trigger_ratio\":" + NumberOrNull(s.trigger_found, s.trigger) + "}";
  }
  return j + (levels.empty() ? "" : "\n") + "]";
}

}  // namespace

int CmdReport(const CommandLine& line) {
  const std::string dir = line.operands[0];
  const bool json = line.Has("--json");
  std::vector<std::string> options(line.operands.begin() + 1, line.operands.end());
  const OptionValue* only = line.Last("--only");
  if (const OptionValue* ratio_file = line.Last("--ratio-file")) {
    // /S judges no ratio: /R and /F would be read and then ignored.
    if (!options.empty()) return UsageError("report", TextSafe(options[0]) + ": a dry run of /S takes no /R or /F options");
    if (only != nullptr) return UsageError("report", "--only: a dry run of /S sets counts and moves no level");
    return ReportRatioFile(dir, ratio_file->text, json);
  }
  const std::string wrong = OptionsError(options);
  if (!wrong.empty()) return UsageError("report", wrong);
  std::vector<char*> argv;
  std::string program = "talmerk-admin";
  argv.push_back(program.data());
  for (std::string& o : options) argv.push_back(o.data());
  argv.push_back(nullptr);
  // The options were checked above; should the parser refuse one all the
  // same, its own message says why.
  if (ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data()) < 0) return EXIT_USAGE;

  PairBytes pair;
  if (!ReadUserPair(dir, false, false, &pair)) return EXIT_REFUSED;
  const std::vector<USER_RECORD> records = UserRecords(pair.ctl.bytes);
  std::vector<Verdict> verdicts;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].USER_DELETED == 0) verdicts.push_back(JudgeUser(static_cast<uint32_t>(i + 1), records[i]));
  }
  size_t down = 0, up = 0;
  std::vector<const Verdict*> shown;
  for (const Verdict& v : verdicts) {
    if (v.decision.outcome == FORCE_DOWNGRADE) ++down;
    if (v.decision.outcome == FORCE_UPGRADE) ++up;
    if (only == nullptr || only->text == Movement(v)) shown.push_back(&v);
  }
  const size_t same = verdicts.size() - down - up;
  // The summary and the totals count every live user, --only or not.
  const std::map<std::string, LevelSummary> levels = SummaryByLevel(verdicts);
  if (json) {
    std::printf("{\"users\":[");
    for (size_t i = 0; i < shown.size(); ++i) std::printf("%s\n%s", i == 0 ? "" : ",", VerdictJson(*shown[i]).c_str());
    std::printf("%s],\n\"levels\":%s,\n\"totals\":{\"users\":%zu,\"downgrade\":%zu,\"upgrade\":%zu,\"unchanged\":%zu}}\n",
                shown.empty() ? "" : "\n", LevelsJson(levels).c_str(), verdicts.size(), down, up, same);
    return EXIT_DONE;
  }
  std::printf(kReportFormat, "No.", "Name", "Lvl", "DownK", "UpK", "Ratio", "At logoff");
  for (const Verdict* v : shown) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f", v->ratio);
    std::printf(kReportFormat, std::to_string(v->number).c_str(), TextSafe(RecordName(v->rec)).c_str(),
                TextSafe(v->level).c_str(), std::to_string(v->rec.USER_DNLOAD_K).c_str(),
                std::to_string(v->rec.USER_UPLOAD_K).c_str(), ratio, VerdictText(*v).c_str());
  }
  if (!levels.empty()) PrintLevels(levels);
  std::printf("users %zu, would downgrade %zu, would upgrade %zu, unchanged %zu\n", verdicts.size(), down, up, same);
  return EXIT_DONE;
}
