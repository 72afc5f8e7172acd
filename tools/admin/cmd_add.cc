// create, add and import: new pairs and new records, through the store.

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// Fills a record field from one option's value; false on a bad value.
bool SetNumberField(const std::string& value, uint32_t max, uint32_t* out) {
  return ParseNumber(value, max, out);
}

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

// The add options after NAME. False on a usage error.
bool ParseAddOptions(const Args& args, size_t from, USER_RECORD* rec) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--banned") {
      rec->USER_BANNED = 1;
      continue;
    }
    if (opt == "--deleted") {
      rec->USER_DELETED = 1;
      continue;
    }
    if (i + 1 >= args.size()) return false;
    const std::string& value = args[++i];
    uint32_t n = 0;
    if (opt == "--level") {
      if (value.size() != 1) return false;
      rec->USER_PRIVEL = static_cast<int8_t>(value[0]);
    } else if (opt == "--caller-no") {
      if (!SetNumberField(value, 0xFFFFFFFFu, &n)) return false;
      rec->USER_CALLER_NO = n;
    } else {
      uint16_t* field = nullptr;
      if (opt == "--up-k") field = &rec->USER_UPLOAD_K;
      if (opt == "--down-k") field = &rec->USER_DNLOAD_K;
      if (opt == "--up-files") field = &rec->USER_UPLOAD_FILES;
      if (opt == "--down-files") field = &rec->USER_DNLOAD_FILES;
      if (opt == "--credit") field = &rec->USER_CREDIT;
      if (field == nullptr || !SetNumberField(value, 0xFFFF, &n)) return false;
      *field = static_cast<uint16_t>(n);
    }
  }
  return true;
}

// One line of an import file into rec. "" when good, else what is wrong.
std::string ParseImportLine(const std::string& line, USER_RECORD* rec) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (cols.size() > 7) return "more than 7 columns";
  cols.resize(7);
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

// The lines of the import input, CR LF taken as LF.
bool ReadImportLines(const std::string& file, std::vector<std::string>* lines) {
  std::string text;
  if (file == "-") {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
  } else {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, &bytes)) return false;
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

void ShowProgress(size_t done, size_t total) {
  platform::Env* env = platform::Current();
  if (!env->ConsoleIsTerminal()) return;
  char buf[80];
  std::snprintf(buf, sizeof buf, "\rtalmerk-admin: line %zu of %zu", done, total);
  env->ConsoleWrite(buf);
  if (done == total) env->ConsoleWrite("\n");
}

// Says once, on standard error, that an add stored its record but the
// index could not grow; later adds may then be refused as the index fills.
void TellGrowthNotMade(bool* told) {
  const SwapOutcome& swap = ZelbLastSwap();
  if (*told || swap.result != SWAP_NOT_MADE) return;
  *told = true;
  Complain(std::string("USER.IDX could not grow: ") + swap.why + "; the index stays as it was and fills up");
}

}  // namespace

std::string AddUser(struct ZELB* block, const USER_RECORD& rec, const std::string& name) {
  if (ZelbSetKey(block, name.c_str()) != 0) return "name does not fit the key";
  *block->USER_REC = rec;
  ZelbNoteSwap(SWAP_NOT_TRIED, 0, nullptr);  // so that a growth this add tried can be told
  if (ZELB(ZELB_CODE_ADD, block) == 0) return "";
  // Tell the operator which refusal it was.
  ZelbSetKey(block, name.c_str());
  if (ZELB(ZELB_CODE_READ, block) == 0) return "a live user of that name exists";
  return "the store refused the add (index full or no record number left)";
}

int CmdCreate(const Args& args) {
  if (args.size() != 1) return Usage();
  const std::string& dir = args[0];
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
    Complain("cannot create the user files in " + TextSafe(dir) + ": " + env->ErrorText(env->LastError()));
    RELEASE_FCB(block);
    return EXIT_REFUSED;
  }
  CloseUserPair(block);
  std::printf("created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in %s\n", TextSafe(dir).c_str());
  return EXIT_DONE;
}

int CmdAdd(const Args& args) {
  if (args.size() < 2) return Usage();
  const std::string& dir = args[0];
  const std::string& name = args[1];
  USER_RECORD rec;
  const std::string why = NamedRecord(name, &rec);
  if (!ParseAddOptions(args, 2, &rec)) return Usage();
  if (!why.empty()) {
    Complain(TextSafe(name) + ": " + why + "; nothing added");
    return EXIT_REFUSED;
  }
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  const std::string refused = AddUser(block, rec, name);
  const uint32_t number = block->DATFPOS / USER_RECORD_SIZE;
  CloseUserPair(block);
  bool told = false;
  if (refused.empty()) TellGrowthNotMade(&told);
  if (!refused.empty()) {
    Complain(TextSafe(name) + ": " + refused + "; nothing added");
    return EXIT_REFUSED;
  }
  std::printf("added %s as record %u\n", TextSafe(name).c_str(), number);
  return EXIT_DONE;
}

int CmdImport(const Args& args) {
  if (args.size() != 2) return Usage();
  const std::string& dir = args[0];
  const std::string& file = args[1];
  const std::string shown = file == "-" ? "standard input" : TextSafe(file);
  std::vector<std::string> lines;
  if (!ReadImportLines(file, &lines)) {
    Complain("cannot read " + shown);
    return EXIT_REFUSED;
  }
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  size_t added = 0, bad = 0;
  bool told = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    USER_RECORD rec;
    std::string why = ParseImportLine(lines[i], &rec);
    if (why.empty()) why = AddUser(block, rec, lines[i].substr(0, lines[i].find('\t')));
    if (why.empty()) {
      TellGrowthNotMade(&told);
      ++added;
    } else {
      ++bad;
      Complain(shown + " line " + std::to_string(i + 1) + ": " + why);
    }
    if ((i + 1) % 256 == 0 || i + 1 == lines.size()) ShowProgress(i + 1, lines.size());
  }
  CloseUserPair(block);
  std::printf("added %zu users, %zu bad lines\n", added, bad);
  return bad == 0 ? EXIT_DONE : EXIT_REFUSED;
}
