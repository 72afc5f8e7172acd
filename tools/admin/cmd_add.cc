// create, add and import: new pairs and new records, through the store.

#include <algorithm>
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
  const unsigned faults = KeyNameFaults(name);
  if (faults & KEY_NAME_HOLDS_NUL) return "the name holds a NUL byte";
  if (faults & KEY_NAME_TOO_LONG) return "name longer than 30 characters";
  SetTextField(rec->USER_NAME, sizeof rec->USER_NAME, name.c_str());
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

// The longest line that can hold a user: export's, with each of the
// record's 176 bytes written as \xHH (704) and 26 tabs between the
// columns. A longer line is a bad line and is read through without being
// kept.
constexpr size_t kLongestLine = 730;

// The lines of the import input, read in order a piece at a time, so that
// a pipe, a FIFO or a file of any size is read with the same small memory.
// CR LF reads as LF; a byte-order mark before the first line is dropped.
class ImportLines {
 public:
  ~ImportLines() {
    if (handle_ > 0) platform::Current()->Close(handle_);
  }
  // "" when open, else why not.
  std::string Open(const std::string& file) {
    if (file == "-") return "";
    platform::Env* env = platform::Current();
    if (platform::KindAt(env, file, platform::FACTS_ENTRY) == platform::FILE_DIRECTORY) return "it is a directory";
    handle_ = env->Open(file, platform::OPEN_READ | platform::OPEN_DENY_NONE | platform::OPEN_IN_ORDER);
    if (handle_ <= 0) return ErrorWhy(env->LastError());
    platform::FileFacts facts;
    if (env->HandleFacts(handle_, &facts, platform::FACTS_IDENTITY) == 0 && facts.kind == platform::FILE_REGULAR) {
      size_ = env->Length(handle_);
    }
    return "";
  }
  // The next line into *line, without its line end; *too_long when it was
  // longer than kLongestLine (then *line holds its start). False at the
  // end of the input, or when a read failed (failed() then says so).
  bool Next(std::string* line, bool* too_long) {
    line->clear();
    *too_long = false;
    bool any = false;
    for (;;) {
      if (at_ == buf_.size() && !Fill()) {
        if (!any) return false;
        break;
      }
      any = true;
      const size_t end = buf_.find('\n', at_);
      const size_t stop = end == std::string::npos ? buf_.size() : end;
      const size_t room = kLongestLine + 1 - std::min(line->size(), kLongestLine + 1);
      line->append(buf_, at_, std::min(stop - at_, room));
      if (stop - at_ > room) *too_long = true;
      at_ = stop;
      if (end != std::string::npos) {
        ++at_;
        break;
      }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > kLongestLine) {
      *too_long = true;
      line->resize(kLongestLine);
    }
    ++number_;
    if (number_ == 1 && line->compare(0, 3, "\xEF\xBB\xBF") == 0) {
      line->erase(0, 3);
      bom_ = true;
    }
    return true;
  }
  // Whether nothing is left to read (a read that fails counts as the end).
  bool AtEnd() { return at_ == buf_.size() && !Fill(); }
  // Whether the input is known to be read to its end, without reading on.
  bool ReadWhole() const {
    if (at_ != buf_.size() || failed_) return false;
    return ended_ || (size_ >= 0 && consumed_ >= size_);
  }
  size_t number() const { return number_; }  // of the last line read, from 1
  bool failed() const { return failed_; }
  bool dropped_mark() const { return bom_; }
  int64_t size() const { return size_; }       // -1 where the input does not tell
  int64_t consumed() const { return consumed_ - static_cast<int64_t>(buf_.size() - at_); }

 private:
  bool Fill() {
    if (ended_) return false;
    buf_.resize(kPiece);
    int got;
    if (handle_ > 0) {
      got = platform::Current()->Read(handle_, &buf_[0], static_cast<int>(kPiece));
    } else {
      got = static_cast<int>(std::fread(&buf_[0], 1, kPiece, stdin));
      if (got == 0 && std::ferror(stdin)) got = -1;
    }
    if (got <= 0) {
      failed_ = got < 0;
      ended_ = true;
      buf_.clear();
      at_ = 0;
      return false;
    }
    buf_.resize(static_cast<size_t>(got));
    at_ = 0;
    consumed_ += got;
    return true;
  }

  static constexpr size_t kPiece = 1 << 16;
  int handle_ = -1;  // -1: standard input
  std::string buf_;
  size_t at_ = 0;
  size_t number_ = 0;
  int64_t size_ = -1;
  int64_t consumed_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool bom_ = false;
};

// The progress line on a terminal; it is ended with a line feed before any
// other message, so that none runs into it.
class Progress {
 public:
  // The lines done; with the input's size, how much of it that is.
  void Show(size_t lines, int64_t consumed, int64_t size) {
    platform::Env* env = platform::Current();
    if (!env->ConsoleIsTerminal()) return;
    char buf[96];
    if (size > 0) {
      std::snprintf(buf, sizeof buf, "\rtalmerk-admin: line %zu, %d%% of the file", lines,
                    static_cast<int>(consumed * 100 / size));
    } else {
      std::snprintf(buf, sizeof buf, "\rtalmerk-admin: line %zu", lines);
    }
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
  if (swap.result != SWAP_NOT_MADE && swap.result != SWAP_INDEX_TAKEN) return;
  if (progress != nullptr) {
    if (!progress->FirstGrowthNotice()) return;
    progress->End();
  }
  const bool taken = swap.result == SWAP_INDEX_TAKEN;
  Complain(std::string("USER.IDX could not grow: ") + swap.why + "; " +
           (taken ? kIndexTaken : "the index stays as it was and fills up"));
}

// Why talmerk can never match NAME as a caller: it takes a caller's name
// from the first and last words of ZQUSER.BBS, joined by one blank. ""
// when it can.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "an empty name";
  size_t words = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != ' ' && (i == 0 || name[i - 1] == ' ')) ++words;
  }
  if (name.front() == ' ' || name.back() == ' ') return "blanks at its start or end";
  if (name.find("  ") != std::string::npos) return "doubled blanks";
  if (words == 1) return "one word";
  if (words > 2) return "more than two words";
  return "";
}

constexpr char kNeverMatched[] =
    "talmerk, which takes a caller's name from the first and last words of ZQUSER.BBS, can never match";

// What an import tells of its lines on standard error: the first bad lines
// one by one, then only how many more there were; the names talmerk can
// never match in one warning.
class ImportTold {
 public:
  ImportTold(const std::string& shown, Progress* progress) : shown_(shown), progress_(progress) {}
  void BadLine(size_t number, const std::string& why) {
    if (bad_++ >= kNamed) return;
    progress_->End();
    Complain(shown_ + " line " + std::to_string(number) + ": " + why);
  }
  // One warning for them all, at the end, naming the first.
  void NameWarning(size_t number, const std::string& name) {
    const std::string problem = NameProblem(name);
    if (problem.empty() || unmatched_++ != 0) return;
    first_unmatched_ = "line " + std::to_string(number) + " (" + (name.empty() ? "" : TextSafe(name) + ": ") + problem + ")";
  }
  void End() {
    if (bad_ > kNamed) Complain(Counted(bad_ - kNamed, "more bad line", "more bad lines") + " not named");
  }
  void Unmatched() {
    if (unmatched_ != 0) {
      Warn(Counted(unmatched_, "user", "users") + " added under a name " + kNeverMatched +
           ", the first on " + first_unmatched_);
    }
  }

 private:
  static constexpr size_t kNamed = 20;
  std::string shown_;
  Progress* progress_;
  size_t bad_ = 0;
  size_t unmatched_ = 0;
  std::string first_unmatched_;
};

// More than the files of a new pair ever hold.
constexpr int64_t kNewPairFileMost = 64 * 1024;

// Whether the file open on the handle can be what a create that stopped
// part way left: nothing but the zero bytes the store writes into a new
// pair, and no more of them than a new pair holds.
bool HoldsOnlyWhatCreateWrites(platform::Env* env, int handle) {
  const int64_t length = env->Length(handle);
  if (length < 0 || length > kNewPairFileMost) return false;
  char buf[4096];
  int n;
  while ((n = env->Read(handle, buf, sizeof buf)) > 0) {
    if (std::any_of(buf, buf + n, [](char c) { return c != 0; })) return false;
  }
  return n == 0;
}

// What became of a file of the pair a failed create made.
enum MadeFate { MADE_GONE, MADE_NOT_OURS, MADE_STAYS };

// Removes one file of the pair a failed create made, only while the name
// still stands for it: `handle` is the store's own (the pair still open),
// or 0 when the store has closed it, and the name is then opened and taken
// for the create's only if it holds nothing the create did not write.
MadeFate RemoveMadeFile(platform::Env* env, const std::string& path, int handle) {
  if (platform::KindAt(env, path, platform::FACTS_PLAIN) != platform::FILE_REGULAR) return MADE_GONE;
  const bool own = handle <= 0;
  if (own) handle = env->Open(path, platform::OPEN_READ | platform::OPEN_DENY_NONE);
  if (handle <= 0) return MADE_STAYS;
  MadeFate fate = MADE_NOT_OURS;
  if ((!own || HoldsOnlyWhatCreateWrites(env, handle)) && platform::NamesOpenFile(env, handle, path)) {
    fate = env->Remove(path) == 0 ? MADE_GONE : MADE_STAYS;
  }
  if (own) env->Close(handle);
  return fate;
}

// Takes back what a failed create made, so that it can be run again: the
// files it made (the block open on them, or nullptr when the store has
// closed them), then the directory synced so their removal lasts. The
// block is closed and released. What the message adds: "" when nothing
// had been made, else what is left.
std::string UndoCreate(const std::string& dir, struct ZELB* block) {
  platform::Env* env = platform::Current();
  const std::string ctl = DirFile(dir, "USER.CTL"), idx = DirFile(dir, "USER.IDX");
  const bool made = block != nullptr || platform::KindAt(env, ctl, platform::FACTS_PLAIN) == platform::FILE_REGULAR ||
                    platform::KindAt(env, idx, platform::FACTS_PLAIN) == platform::FILE_REGULAR;
  const MadeFate fates[] = {RemoveMadeFile(env, ctl, block != nullptr ? block->DAT_HANDLE : 0),
                            RemoveMadeFile(env, idx, block != nullptr ? block->IDX_HANDLE : 0)};
  CloseUserPair(block);
  if (!made) return "";
  const bool synced = env->SyncDirectory(ctl) == 0;
  std::string told;
  const char* names[] = {"USER.CTL", "USER.IDX"};
  for (int i = 0; i < 2; ++i) {
    if (fates[i] == MADE_NOT_OURS) told += std::string("; ") + names[i] + " is no longer the file it made and was kept";
    if (fates[i] == MADE_STAYS) told += std::string("; remove the unfinished ") + names[i] + " before running it again";
  }
  if (!told.empty()) return told;
  return synced ? "; nothing was left" : "; the removal of what it made may not last a power cut";
}

// What a stopped import says it leaves: the users of the lines before the
// stop are in the pair.
std::string AddedBefore(size_t added) {
  if (added == 0) return "";
  return "; the " + (added == 1 ? std::string("user") : std::to_string(added) + " users") + " before it added";
}

// Why an import's batch could not be written, and that none of its users
// was added.
std::string BatchTrouble(size_t added) {
  const SwapOutcome& swap = ZelbLastSwap();
  const std::string users = added == 1 ? std::string("user") : std::to_string(added) + " users";
  if (swap.result == SWAP_INDEX_TAKEN) {
    // The records and the new index that names them are on the disk; the
    // operator's rename of USER.NDX adds them.
    return std::string("USER.IDX could not grow: ") + swap.why + "; " + kIndexTaken + "; the " + users +
           (added == 1 ? " is" : " are") + " in USER.CTL and USER.NDX, added once it is renamed";
  }
  const std::string why =
      swap.result == SWAP_NOT_MADE ? std::string("USER.IDX could not grow: ") + swap.why : StoreTrouble();
  return why + "; none of the " + users + " was added";
}

// The exit status a shell shows for a process a signal ended, less the
// signal's number.
constexpr int kEndedBySignal = 128;

// A Ctrl-C, a hang-up or a kill, held back for the whole import: while
// its lines are read, one stops it before the next line, as any other stop
// does; from the batch's end writes to its last message it waits, so that
// it never cuts those writes short. It is delivered when the import is
// done (with the default action the process then ends with it).
class ImportSignals {
 public:
  ImportSignals() : env_(platform::Current()) { env_->HoldSignals(hold_); }
  ~ImportSignals() { env_->HoldSignals(platform::SIGNALS_FREE); }
  ImportSignals(const ImportSignals&) = delete;
  ImportSignals& operator=(const ImportSignals&) = delete;
  // The signal that came, 0 when none.
  int Noted() { return env_->HoldSignals(hold_); }
  // The exit status, once the last message is out (the end's hold is eased
  // to see whether a signal waited): where one came, the process ends with
  // it once the hold is let go, and this is the status a shell then shows.
  int Status(int otherwise) {
    hold_ = platform::SIGNALS_NOTED;
    const int noted = Noted();
    return noted != 0 ? kEndedBySignal + noted : otherwise;
  }
  void HoldForTheEnd() {
    hold_ = platform::SIGNALS_BLOCKED;
    env_->HoldSignals(hold_);
  }

 private:
  platform::Env* env_;
  platform::SignalHold hold_ = platform::SIGNALS_NOTED;
};

}  // namespace

int CmdCreate(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  platform::Env* env = platform::Current();
  // The store's create would leave one new empty file behind when the
  // other exists; refuse before touching anything.
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    if (platform::KindAt(env, DirFile(dir, name), platform::FACTS_PLAIN) == platform::FILE_REGULAR) {
      Complain(ShownPath(DirFile(dir, name)) + " exists; nothing created");
      return EXIT_REFUSED;
    }
  }
  struct ZELB* block = NewUserBlock(dir);
  if (block == nullptr) return EXIT_REFUSED;
  const int16_t rc = ZELB(ZELB_CODE_CREATE, block);
  if (rc != 0) {
    // A write that failed is noted by the store; the closes after it would
    // leave their own success as the last error.
    const int error = ZelbLastFailureError() != 0 ? ZelbLastFailureError() : env->LastError();
    const std::string why = ReadFailure(dir, platform::DosErrorText(error));
    // The store has closed whatever it made; a file of the pair may stand.
    RELEASE_FCB(block);
    Complain("cannot create the user files in " + ShownPath(dir) + ": " + why + UndoCreate(dir, nullptr));
    return EXIT_REFUSED;
  }
  // Told made only once both files and their names are on the disk.
  std::string unflushed = ZelbFlush(block) != 0 ? StoreTrouble() : "";
  if (unflushed.empty()) {
    CloseUserPair(block);
    block = nullptr;
    if (env->SyncDirectory(DirFile(dir, "USER.CTL")) != 0) {
      unflushed = std::string("cannot write the user files: ") + platform::DosErrorText(env->LastError());
    }
  }
  if (!unflushed.empty()) {
    // A pair whose names did not reach the disk is taken back as well: the
    // next create must not find half a pair in its way.
    Complain(unflushed + UndoCreate(dir, block));
    return EXIT_REFUSED;
  }
  std::printf("created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in %s\n", ShownPath(dir).c_str());
  return EXIT_DONE;
}

int CmdAdd(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string& name = line.operands[1];
  // No caller can ever be found by an empty name; it is a wrong argument.
  if (name.empty()) return UsageError("add", "NAME is empty");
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
  // Told added only once the record and its slot are on the disk.
  const std::string unflushed = added.outcome == ADD_DONE && ZelbFlush(block) != 0 ? StoreTrouble() : "";
  CloseUserPair(block);
  switch (added.outcome) {
    case ADD_DONE: TellGrowthNotMade(nullptr); break;
    case ADD_FULL: Complain(added.why + ": " + TextSafe(name) + " not added"); return EXIT_REFUSED;
    case ADD_LOCKED: Complain(added.why); return EXIT_REFUSED;
    default: Complain(TextSafe(name) + ": " + added.why + "; nothing added"); return EXIT_REFUSED;
  }
  if (!unflushed.empty()) {
    // Written but perhaps not on the disk: neither added nor "nothing added".
    Complain(TextSafe(name) + ": " + unflushed);
    return EXIT_REFUSED;
  }
  std::printf("added %s as record %u\n", TextSafe(name).c_str(), number);
  const std::string problem = NameProblem(name);
  if (!problem.empty()) Warn(TextSafe(name) + ": " + problem + "; " + kNeverMatched + " it");
  if (rec.USER_PRIVEL == 0) Warn(TextSafe(name) + " has an empty level (no --level given)");
  return EXIT_DONE;
}

int CmdImport(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string& file = line.operands[1];
  const std::string shown = file == "-" ? "standard input" : ShownPath(file);
  ImportLines lines;
  const std::string cannot = lines.Open(file);
  if (!cannot.empty()) {
    Complain("cannot read " + shown + ": " + cannot);
    return EXIT_REFUSED;
  }
  ImportSignals signals;
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  // Code 7 skips code 3's search of the whole index for a deleted place to
  // take over; where there is none, both write the same bytes. One read of
  // the index tells, and the import's own adds make the only new ones.
  bool deleted_places = IndexHoldsDeletedPlace(block);
  // The adds run over the pair in memory, under one claim, and go to the
  // disk together at the end.
  ZelbBeginBatch(block);
  Progress progress;
  ImportTold told(shown, &progress);
  size_t added = 0, bad = 0, read = 0, empty_levels = 0, first_empty_level = 0;
  std::string stopped, unread, text;
  bool too_long = false;
  while (stopped.empty() && signals.Noted() == 0 && lines.Next(&text, &too_long)) {
    const size_t number = lines.number();
    if (number == 1 && lines.dropped_mark()) {
      progress.End();
      Complain("note: " + shown + " starts with a byte-order mark; it was dropped");
    }
    if (number % 256 == 0) progress.Show(number, lines.consumed(), lines.size());
    if (!too_long && BlankLine(text)) continue;
    ++read;
    USER_RECORD rec;
    std::string key;
    std::string why = too_long ? "longer than " + std::to_string(kLongestLine) + " bytes, the longest a user's line can be"
                               : ParseImportLine(text, &rec, &key);
    if (why.empty()) {
      const AddResult r = AddUserWith(block, rec, key, deleted_places ? ZELB_CODE_ADD : ZELB_CODE_ADD_NOSEARCH);
      if (r.outcome == ADD_FULL || r.outcome == ADD_LOCKED || r.outcome == ADD_FAILED) {
        // Only the lines read are counted: the rest is left unread.
        stopped = r.why + ": " + Counted(read, "line", "lines") + " read, " + std::to_string(bad + 1) +
                  " of them not added (the last, line " + std::to_string(number) + ")";
        if (!lines.AtEnd()) unread = "; the rest of " + shown + " was not read";
        break;
      }
      why = r.why;
      if (r.outcome == ADD_DONE) TellGrowthNotMade(&progress);
    }
    if (!why.empty()) {
      ++bad;
      told.BadLine(number, why);
      continue;
    }
    ++added;
    told.NameWarning(number, key);
    if (rec.USER_DELETED != 0) deleted_places = true;
    if (rec.USER_PRIVEL == 0 && empty_levels++ == 0) first_empty_level = number;
  }
  if (lines.number() > 0) progress.Show(lines.number(), lines.consumed(), lines.size());
  if (stopped.empty() && signals.Noted() != 0) {
    // The line it reached is not read: the lines before it are what it leaves.
    stopped = "interrupted: " + Counted(read, "line", "lines") + " read";
    if (!lines.ReadWhole()) unread = "; the rest of " + shown + " was not read";
  }
  if (stopped.empty() && lines.failed()) {
    stopped = "a read of " + shown + " failed after line " + std::to_string(lines.number());
    unread = "; the rest was not read";
  }
  // What it counts as added is on the disk once the batch is written;
  // a batch that cannot be written whole is taken back whole.
  signals.HoldForTheEnd();
  const std::string unwritten = ZelbEndBatch(block) != 0 ? BatchTrouble(added) : "";
  CloseUserPair(block);
  progress.End();
  told.End();
  if (!stopped.empty()) Complain(stopped + (unwritten.empty() ? AddedBefore(added) : "") + unread);
  if (!unwritten.empty()) {
    Complain(unwritten);
    return signals.Status(EXIT_REFUSED);
  }
  told.Unmatched();
  if (empty_levels != 0) {
    Warn(Counted(empty_levels, "user", "users") +
         " added with an empty level, the first on line " + std::to_string(first_empty_level));
  }
  std::printf("added %s, %s\n", Counted(added, "user", "users").c_str(), Counted(bad, "bad line", "bad lines").c_str());
  return signals.Status(bad == 0 && stopped.empty() ? EXIT_DONE : EXIT_REFUSED);
}
