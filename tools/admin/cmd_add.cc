// create, add and import: new pairs and new records, through the store.

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// The record of NAME with every other field 0. Why not, when refused.
std::string NamedRecord(const std::string& name, USER_RECORD* rec) {
  std::memset(rec, 0, sizeof *rec);
  if (name.empty()) return "a name is needed";
  if (name.find('\0') != std::string::npos) return "the name holds a NUL byte";
  if (SetTextField(rec->USER_NAME, sizeof rec->USER_NAME, name.c_str()) != 0) {
    return "name longer than 30 characters";
  }
  return "";
}

// The add options into rec, their values read and checked by the table's
// row; a later one of a name wins.
void ApplyAddOptions(const CommandLine& line, USER_RECORD* rec) {
  for (const OptionValue& o : line.options) {
    if (o.name == "--banned") rec->USER_BANNED = 1;
    if (o.name == "--deleted") rec->USER_DELETED = 1;
    if (o.name == "--level") rec->USER_PRIVEL = static_cast<int8_t>(o.text[0]);
    if (o.name == "--caller-no") rec->USER_CALLER_NO = o.number;
    uint16_t* field = nullptr;
    if (o.name == "--up-k") field = &rec->USER_UPLOAD_K;
    if (o.name == "--down-k") field = &rec->USER_DNLOAD_K;
    if (o.name == "--up-files") field = &rec->USER_UPLOAD_FILES;
    if (o.name == "--down-files") field = &rec->USER_DNLOAD_FILES;
    if (o.name == "--credit") field = &rec->USER_CREDIT;
    if (field != nullptr) *field = static_cast<uint16_t>(o.number);
  }
}

// Splits a line at its tabs.
std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return cols;
}

// One line of an import file into rec and the name to file it under. ""
// when good, else what is wrong.
std::string ParseImportLine(const std::string& line, USER_RECORD* rec, std::string* key) {
  std::vector<std::string> cols = Columns(line);
  if (cols.size() == RECORD_LINE_COLUMNS) return ParseRecordLine(cols, rec, key);
  if (cols.size() > 7) {
    return std::to_string(cols.size()) + " columns: a line holds at most 7, or the " +
           std::to_string(RECORD_LINE_COLUMNS) + " of export";
  }
  cols.resize(7);
  *key = cols[0];
  const std::string why = NamedRecord(cols[0], rec);
  if (!why.empty()) return why;
  if (cols[1].size() > 1) return "level is more than one character";
  rec->USER_PRIVEL = cols[1].empty() ? 0 : static_cast<int8_t>(cols[1][0]);
  static const char* const kColumn[] = {"up-k", "down-k", "up-files", "down-files", "credit"};
  uint16_t* fields[] = {&rec->USER_UPLOAD_K, &rec->USER_DNLOAD_K, &rec->USER_UPLOAD_FILES,
                        &rec->USER_DNLOAD_FILES, &rec->USER_CREDIT};
  for (int c = 0; c < 5; ++c) {
    const std::string& text = cols[2 + c];
    uint32_t n = 0;
    if (!text.empty() && !ParseNumber(text, 0xFFFF, &n)) {
      return std::string(kColumn[c]) + " is not a number from 0 to 65535";
    }
    *fields[c] = static_cast<uint16_t>(n);
  }
  return "";
}

// A line of nothing but blanks and tabs carries no user.
bool BlankLine(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The lines of the import input, CR LF taken as LF.
bool ReadImportLines(const std::string& file, std::vector<std::string>* lines, std::string* why) {
  std::string text;
  if (file == "-") {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    if (std::ferror(stdin)) {
      *why = "a read failed";
      return false;
    }
  } else {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, &bytes, 0, why)) return false;
    text.assign(bytes.begin(), bytes.end());
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
    start = end + 1;
  }
  return true;
}

// The progress line on a terminal; it is ended with a line feed before any
// other message, so that none runs into it.
class Progress {
 public:
  void Show(size_t done, size_t total) {
    platform::Env* env = platform::Current();
    if (!env->ConsoleIsTerminal()) return;
    char buf[80];
    std::snprintf(buf, sizeof buf, "\rtalmerk-admin: line %zu of %zu", done, total);
    env->ConsoleWrite(buf);
    open_ = true;
  }
  void End() {
    if (open_) platform::Current()->ConsoleWrite("\n");
    open_ = false;
  }
  // True the first time only: an import tells once that the index could
  // not grow.
  bool FirstGrowthNotice() {
    const bool first = !growth_told_;
    growth_told_ = true;
    return first;
  }

 private:
  bool open_ = false;
  bool growth_told_ = false;
};

// Says on standard error that an add stored its record but the index
// could not grow; later adds may then be refused as the index fills. With
// an import's progress (else nullptr), once an import, the progress line
// ended first.
void TellGrowthNotMade(Progress* progress) {
  const SwapOutcome& swap = ZelbLastSwap();
  if (swap.result != SWAP_NOT_MADE) return;
  if (progress != nullptr) {
    if (!progress->FirstGrowthNotice()) return;
    progress->End();
  }
  Complain(std::string("USER.IDX could not grow: ") + swap.why + "; the index stays as it was and fills up");
}

}  // namespace

int CmdCreate(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  platform::Env* env = platform::Current();
  // The store's create would leave one new empty file behind when the
  // other exists; refuse before touching anything.
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    if (env->FileExists(DirFile(dir, name))) {
      Complain(TextSafe(DirFile(dir, name)) + " exists; nothing created");
      return EXIT_REFUSED;
    }
  }
  struct ZELB* block = NewUserBlock(dir);
  if (block == nullptr) return EXIT_REFUSED;
  const int16_t rc = ZELB(ZELB_CODE_CREATE, block);
  if (rc != 0) {
    Complain("cannot create the user files in " + TextSafe(dir) + ": " + ReadFailure(dir, env->ErrorText(env->LastError())));
    RELEASE_FCB(block);
    return EXIT_REFUSED;
  }
  CloseUserPair(block);
  std::printf("created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in %s\n", TextSafe(dir).c_str());
  return EXIT_DONE;
}

int CmdAdd(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string& name = line.operands[1];
  USER_RECORD rec;
  const std::string why = NamedRecord(name, &rec);
  ApplyAddOptions(line, &rec);
  if (!why.empty()) {
    Complain(TextSafe(name) + ": " + why + "; nothing added");
    return EXIT_REFUSED;
  }
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  const AddResult added = AddUserWith(block, rec, name, ZELB_CODE_ADD);
  const uint32_t number = block->DATFPOS / USER_RECORD_SIZE;
  CloseUserPair(block);
  switch (added.outcome) {
    case ADD_DONE: TellGrowthNotMade(nullptr); break;
    case ADD_FULL: Complain(added.why + ": " + TextSafe(name) + " not added"); return EXIT_REFUSED;
    case ADD_LOCKED: Complain(added.why); return EXIT_REFUSED;
    default: Complain(TextSafe(name) + ": " + added.why + "; nothing added"); return EXIT_REFUSED;
  }
  std::printf("added %s as record %u\n", TextSafe(name).c_str(), number);
  if (rec.USER_PRIVEL == 0) Warn(TextSafe(name) + " has an empty level (no --level given)");
  return EXIT_DONE;
}

int CmdImport(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string& file = line.operands[1];
  const std::string shown = file == "-" ? "standard input" : TextSafe(file);
  std::vector<std::string> lines;
  std::string why_not;
  if (!ReadImportLines(file, &lines, &why_not)) {
    Complain("cannot read " + shown + ": " + why_not);
    return EXIT_REFUSED;
  }
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  // Code 7 skips code 3's search of the whole index for a deleted place to
  // take over; where there is none, both write the same bytes. One read of
  // the index tells, and the import's own adds make the only new ones.
  bool deleted_places = IndexHoldsDeletedPlace(block);
  Progress progress;
  size_t added = 0, bad = 0, empty_levels = 0, first_empty_level = 0;
  std::string stopped;
  for (size_t i = 0; i < lines.size() && stopped.empty(); ++i) {
    if ((i + 1) % 256 == 0 || i + 1 == lines.size()) progress.Show(i + 1, lines.size());
    if (BlankLine(lines[i])) continue;
    USER_RECORD rec;
    std::string key;
    std::string why = ParseImportLine(lines[i], &rec, &key);
    if (why.empty()) {
      const AddResult r = AddUserWith(block, rec, key, deleted_places ? ZELB_CODE_ADD : ZELB_CODE_ADD_NOSEARCH);
      if (r.outcome == ADD_FULL || r.outcome == ADD_LOCKED || r.outcome == ADD_FAILED) {
        size_t left = 0;
        for (size_t j = i; j < lines.size(); ++j) left += BlankLine(lines[j]) ? 0 : 1;
        stopped = r.why + ": " + Thousands(left) + " line" + (left == 1 ? "" : "s") + " not added, the first is line " +
                  std::to_string(i + 1);
        break;
      }
      why = r.why;
      if (r.outcome == ADD_DONE) TellGrowthNotMade(&progress);
    }
    if (!why.empty()) {
      ++bad;
      progress.End();
      Complain(shown + " line " + std::to_string(i + 1) + ": " + why);
      continue;
    }
    ++added;
    if (rec.USER_DELETED != 0) deleted_places = true;
    if (rec.USER_PRIVEL == 0 && empty_levels++ == 0) first_empty_level = i + 1;
  }
  CloseUserPair(block);
  progress.End();
  if (!stopped.empty()) Complain(stopped);
  if (empty_levels != 0) {
    Warn(Thousands(empty_levels) + (empty_levels == 1 ? " user" : " users") +
         " added with an empty level, the first on line " + std::to_string(first_empty_level));
  }
  std::printf("added %zu users, %zu bad lines\n", added, bad);
  return bad == 0 && stopped.empty() ? EXIT_DONE : EXIT_REFUSED;
}
