// report --ratio-file: a dry run of the /S batch load. The file is read by
// the batch load's own line reader, each name looked up by the store's
// keyed read as the user update looks it up, and the counts a line would
// set are carried to the next line of the same user, as /S applies them in
// order. Nothing is written.

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>

#include "platform/ascii.h"
#include "platform/text_stream.h"
#include "run/ratio_line.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

enum DryOutcome {
  DRY_SETS,        // a user's counts would be set
  DRY_NOT_FOUND,   // the line loads, but no live user has the name
  DRY_NOT_LOADED,  // /S would not load the line
};

struct Counts {
  uint16_t up = 0;
  uint16_t dn = 0;
};

struct DryLine {
  uint32_t line_no = 0;
  DryOutcome outcome = DRY_NOT_LOADED;
  std::string text;  // the line as read, without its line end
  std::string name;  // DRY_SETS, DRY_NOT_FOUND
  std::string why;   // DRY_NOT_FOUND, DRY_NOT_LOADED
  uint32_t record = 0;
  Counts before, after;      // DRY_SETS
  uint32_t set_again_by = 0;  // the next line of the same user, 0 when none
};

std::string WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Reads FILE and looks each name up in the open pair. False (after saying
// why) when FILE cannot be read or the pair stops a lookup.
bool DryRun(struct ZELB* block, const std::string& file, std::vector<DryLine>* lines) {
  platform::Env* env = platform::Current();
  platform::TextOpenResult opened = platform::TEXT_OPENED;
  std::unique_ptr<platform::TextReader> in = platform::TextReader::Open(env, file, -1, &opened);
  if (!in) {
    const int error = env->LastError();
    std::string why = opened == platform::TEXT_NOT_REGULAR ? "not a regular file" : platform::DosErrorText(error);
    if (platform::KindAt(env, file, platform::FACTS_ENTRY) == platform::FILE_DIRECTORY) why = "it is a directory";
    Complain("cannot read " + ShownPath(file) + ": " + why);
    return false;
  }
  std::map<uint32_t, size_t> last_line_of;  // record -> its latest line in *lines
  std::string trouble;
  ForEachRatioLine(in.get(), [&](const RatioEntry& entry) {
    if (!trouble.empty()) return;
    DryLine line;
    line.line_no = entry.line_no;
    line.text = WithoutLineEnd(entry.text);
    if (entry.kind != RATIO_LOADS) {
      line.why = entry.why != nullptr ? entry.why : "it does not read as name|up|down";
      lines->push_back(line);
      return;
    }
    line.name.assign(entry.name);
    line.outcome = DRY_NOT_FOUND;
    line.why = "not in USER.CTL";
    // The user update looks up no name that cannot be a USER_NAME.
    const unsigned faults = KeyNameFaults(line.name);
    if (faults & KEY_NAME_TOO_LONG) line.why += ": longer than 30 characters";
    if (faults & KEY_NAME_HOLDS_NUL) line.why += ": it holds a NUL byte";
    if (faults != KEY_NAME_FITS || ZelbSetKey(block, line.name.c_str()) != 0) {
      lines->push_back(line);
      return;
    }
    const int16_t rc = ZELB(ZELB_CODE_READ, block);
    if (rc < 0 && !StoreTrouble().empty()) {
      trouble = StoreTrouble();
      return;
    }
    if (rc == 1) line.why = "deleted in USER.CTL";
    // The blanks of a name are part of it, and a blank at an end is easily
    // missed in the table.
    if (rc < 0 && platform::AsciiIsSpace(line.name.front())) line.why += ": the name begins with white space";
    if (rc < 0 && platform::AsciiIsSpace(line.name.back())) line.why += ": the name ends in white space";
    if (rc == 0) {
      line.outcome = DRY_SETS;
      line.why.clear();
      line.record = block->IDX_REC->HASH_PTR;
      const auto earlier = last_line_of.find(line.record);
      if (earlier != last_line_of.end()) {
        DryLine& before = (*lines)[earlier->second];
        before.set_again_by = line.line_no;
        line.before = before.after;
      } else {
        line.before = Counts{block->USER_REC->USER_UPLOAD_K, block->USER_REC->USER_DNLOAD_K};
      }
      line.after = Counts{entry.up, entry.dn};
      last_line_of[line.record] = lines->size();
    }
    lines->push_back(line);
  });
  in->Close();
  if (!trouble.empty()) {
    Complain(trouble);
    return false;
  }
  return true;
}

struct Totals {
  size_t sets = 0, not_found = 0, not_loaded = 0;
  uint32_t first_not_loaded = 0;
};

Totals Count(const std::vector<DryLine>& lines) {
  Totals t;
  for (const DryLine& line : lines) {
    if (line.outcome == DRY_SETS) ++t.sets;
    if (line.outcome == DRY_NOT_FOUND) ++t.not_found;
    if (line.outcome == DRY_NOT_LOADED && t.not_loaded++ == 0) t.first_not_loaded = line.line_no;
  }
  return t;
}

std::string CountsText(const Counts& c) { return std::to_string(c.up) + "/" + std::to_string(c.dn); }

std::string Right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// One row of the table, without blanks at its end. A name of more than 30
// characters is shown whole and pushes the columns after it on.
void PrintRow(const std::string& line, std::string name, const std::string& record, const std::string& before,
              const std::string& after, const std::string& note) {
  if (name.size() < 30) name.resize(30, ' ');
  std::string row = Right(line, 5) + " " + name + " " + Right(record, 5) + " " + Right(before, 13) + " " +
                    Right(after, 13) + "  " + note;
  row.erase(row.find_last_not_of(' ') + 1);
  std::printf("%s\n", row.c_str());
}

void PrintText(const std::vector<DryLine>& lines) {
  PrintRow("Line", "Name", "Rec", "Before up/dn", "After up/dn", "");
  for (const DryLine& line : lines) {
    const std::string number = std::to_string(line.line_no);
    switch (line.outcome) {
      case DRY_SETS:
        PrintRow(number, TextSafe(line.name), std::to_string(line.record), CountsText(line.before),
                 CountsText(line.after),
                 line.set_again_by != 0 ? "set again by line " + std::to_string(line.set_again_by) : "");
        break;
      case DRY_NOT_FOUND: PrintRow(number, TextSafe(line.name), "-", "-", "-", line.why); break;
      case DRY_NOT_LOADED:
        PrintRow(number, "-", "-", "-", "-", "not loaded: " + line.why + ": \"" + TextSafe(line.text) + "\"");
        break;
    }
  }
  const Totals t = Count(lines);
  std::printf("%s: %zu would set a user's counts, %zu not found in USER.CTL, %zu not loaded",
              Counted(lines.size(), "line", "lines").c_str(), t.sets, t.not_found, t.not_loaded);
  if (t.not_loaded != 0) std::printf(" (the first is line %u)", t.first_not_loaded);
  std::printf("; nothing written\n");
}

std::string OrNull(bool known, const std::string& json) { return known ? json : "null"; }

// The "outcome" of each DryOutcome, in its order.
const char* const kOutcome[] = {"set", "not_found", "not_loaded"};

std::string LineJson(const DryLine& line) {
  const bool sets = line.outcome == DRY_SETS;
  std::string j = "{\"line\":" + std::to_string(line.line_no);
  j += std::string(",\"outcome\":\"") + kOutcome[line.outcome] + "\"";
  j += ",\"name\":" + OrNull(line.outcome != DRY_NOT_LOADED, JsonString(line.name));
  j += ",\"text\":" + JsonString(line.text);
  j += ",\"record\":" + OrNull(sets, std::to_string(line.record));
  j += ",\"upload_k_before\":" + OrNull(sets, std::to_string(line.before.up));
  j += ",\"download_k_before\":" + OrNull(sets, std::to_string(line.before.dn));
  j += ",\"upload_k\":" + OrNull(sets, std::to_string(line.after.up));
  j += ",\"download_k\":" + OrNull(sets, std::to_string(line.after.dn));
  j += ",\"set_again_by\":" + OrNull(line.set_again_by != 0, std::to_string(line.set_again_by));
  j += ",\"why\":" + OrNull(!sets, JsonText(line.why));
  return j + "}";
}

void PrintJson(const std::vector<DryLine>& lines) {
  std::printf("{\"lines\":[");
  for (size_t i = 0; i < lines.size(); ++i) std::printf("%s\n%s", i == 0 ? "" : ",", LineJson(lines[i]).c_str());
  const Totals t = Count(lines);
  std::printf("%s],\n\"totals\":{\"lines\":%zu,\"set\":%zu,\"not_found\":%zu,\"not_loaded\":%zu,"
              "\"first_not_loaded\":%s}}\n",
              lines.empty() ? "" : "\n", lines.size(), t.sets, t.not_found, t.not_loaded,
              OrNull(t.not_loaded != 0, std::to_string(t.first_not_loaded)).c_str());
}

}  // namespace

std::vector<std::string> RatioFileOutcomeWords() { return std::vector<std::string>(std::begin(kOutcome), std::end(kOutcome)); }

int ReportRatioFile(const std::string& dir, const std::string& file, bool json) {
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  std::vector<DryLine> lines;
  const bool done = DryRun(block, file, &lines);
  CloseUserPair(block);
  if (!done) return EXIT_REFUSED;
  if (json) {
    PrintJson(lines);
  } else {
    PrintText(lines);
  }
  return EXIT_DONE;
}
