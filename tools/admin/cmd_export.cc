// export: every live record as one tab-separated line of every field, the
// dump that import reads back into the same 176 bytes.

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "tools/admin/admin.h"

namespace {

// The dump is written out each time this much of it is gathered.
constexpr size_t kFlushAt = 1 << 20;

// One column of an export line: its name and the record's field it holds.
struct Column {
  const char* name;
  const UserField* field;
};

// The columns of a line, in their order: the seven of an import line
// first, then the rest of the record.
constexpr Column kColumns[] = {
    {"name", &UserFieldNamed("USER_NAME")},
    {"level", &UserFieldNamed("USER_PRIVEL")},
    {"up-k", &UserFieldNamed("USER_UPLOAD_K")},
    {"down-k", &UserFieldNamed("USER_DNLOAD_K")},
    {"up-files", &UserFieldNamed("USER_UPLOAD_FILES")},
    {"down-files", &UserFieldNamed("USER_DNLOAD_FILES")},
    {"credit", &UserFieldNamed("USER_CREDIT")},
    {"deleted", &UserFieldNamed("USER_DELETED")},
    {"first-date", &UserFieldNamed("USER_FIRST_DATE")},
    {"first-time", &UserFieldNamed("USER_FIRST_TIME")},
    {"last-date", &UserFieldNamed("USER_LAST_DATE")},
    {"last-time", &UserFieldNamed("USER_LAST_TIME")},
    {"charges", &UserFieldNamed("USER_CHARGES")},
    {"times-on", &UserFieldNamed("USER_TIMES_ON")},
    {"banned", &UserFieldNamed("USER_BANNED")},
    {"expert", &UserFieldNamed("USER_EXPERT")},
    {"more", &UserFieldNamed("USER_MORE")},
    {"home", &UserFieldNamed("USER_HOME")},
    {"phone", &UserFieldNamed("USER_PHONE")},
    {"password", &UserFieldNamed("USER_PASSWORD")},
    {"calls", &UserFieldNamed("USER_CALLS")},
    {"accum-time", &UserFieldNamed("USER_ACCUM_TIME")},
    {"protocol", &UserFieldNamed("USER_PROTOCOL")},
    {"screen-length", &UserFieldNamed("USER_SCREEN_LGTH")},
    {"caller-no", &UserFieldNamed("USER_CALLER_NO")},
    {"hash-code", &UserFieldNamed("USER_HASH_CODE")},
    {"filler", &UserFieldNamed("USER_FILLER")},
};

// Whether every field of the record has exactly one column, so that an
// import of a line gives back all 176 bytes.
constexpr bool EveryFieldOnce() {
  for (const UserField& f : USER_FIELDS) {
    int seen = 0;
    for (const Column& c : kColumns) seen += c.field == &f ? 1 : 0;
    if (seen != 1) return false;
  }
  return sizeof kColumns / sizeof kColumns[0] == RECORD_LINE_COLUMNS;
}
static_assert(EveryFieldOnce(), "an export line holds each field of USER_RECORD once");

// A number field is written in decimal; a text column is TextSafe text of
// the field's bytes without the trailing NULs (level and protocol are such
// one-byte fields, and so is the filler).
bool IsNumber(const UserField& f) { return f.kind == FIELD_U8 || f.kind == FIELD_U16 || f.kind == FIELD_U32; }

uint32_t MaxOf(const UserField& f) { return f.width == 1 ? 0xFF : f.width == 2 ? 0xFFFF : 0xFFFFFFFFu; }

// Where the dump goes: a new file of mode 0600, or standard output. A file
// that was not finished is removed: its torn last line could be imported
// as a user with wrong fields.
class DumpOutput {
 public:
  ~DumpOutput() { Abandon(); }
  // "" when open, else why not.
  std::string Open(const std::string& file) {
    if (file.empty() || file == "-") return "";
    platform::Env* env = platform::Current();
    // Only a new file: an existing one may be readable by others, or a
    // link to somewhere else, and the dump holds every password.
    handle_ = env->Open(file, platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_PRIVATE);
    if (handle_ > 0) {
      path_ = file;
      // A kill in the middle leaves no half dump either.
      env->RemoveOnSignal(path_);
      return "";
    }
    const int error = env->LastError();
    if (error == platform::DOS_FILE_EXISTS) return "it exists; export writes only a new file";
    return platform::DosErrorText(error);
  }
  // False when a write failed (the reason is then in *why).
  bool Write(const std::string& text, std::string* why) {
    if (path_.empty()) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
      std::clearerr(stdout);
      *why = "a write to standard output failed";
      return false;
    }
    platform::Env* env = platform::Current();
    size_t done = 0;
    while (done < text.size()) {
      const int n = static_cast<int>(std::min<size_t>(text.size() - done, 1 << 20));
      const int put = env->Write(handle_, text.data() + done, n);
      if (put <= 0) {
        *why = platform::DosErrorText(put == 0 ? platform::DOS_DISK_FULL : env->LastError());
        return false;
      }
      done += static_cast<size_t>(put);
    }
    return true;
  }
  // The dump flushed, closed and its name synced into the directory: from
  // here on it stays, a power cut included.
  bool Close(std::string* why) {
    if (path_.empty()) {
      if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
      // Told here; the tool's own check of standard output need not tell it again.
      std::clearerr(stdout);
      *why = "a write to standard output failed";
      return false;
    }
    platform::Env* env = platform::Current();
    if (env->Sync(handle_) != 0 || env->Close(handle_) != 0) {
      *why = platform::DosErrorText(env->LastError());
      handle_ = -1;
      return false;
    }
    handle_ = -1;
    // A new name lasts only once its directory is on the disk too; until
    // then it is an unfinished dump, removed as one.
    if (env->SyncDirectory(path_) != 0) {
      *why = platform::DosErrorText(env->LastError());
      return false;
    }
    env->RemoveOnSignal("");
    path_.clear();
    return true;
  }
  // Whether an unfinished dump file was there and is gone.
  bool removed() const { return removed_; }
  // Removes the dump file unless it was finished.
  void Abandon() {
    if (path_.empty()) return;
    platform::Env* env = platform::Current();
    if (handle_ > 0) env->Close(handle_);
    handle_ = -1;
    removed_ = env->Remove(path_) == 0;
    env->RemoveOnSignal("");
    path_.clear();
  }

 private:
  int handle_ = -1;
  std::string path_;  // the dump file while it is unfinished; "" for standard output
  bool removed_ = false;
};

// The columns of rec, tab-separated, without a line end.
std::string RecordLine(const USER_RECORD& rec) {
  std::string line;
  for (size_t i = 0; i < RECORD_LINE_COLUMNS; ++i) {
    const UserField& f = *kColumns[i].field;
    if (i > 0) line += '\t';
    if (IsNumber(f)) {
      line += std::to_string(UserFieldNumber(rec, f));
      continue;
    }
    const char* bytes = reinterpret_cast<const char*>(UserFieldBytes(rec, f));
    size_t len = static_cast<size_t>(f.width);
    while (len > 0 && bytes[len - 1] == '\0') --len;
    line += TextSafe(std::string(bytes, len));
  }
  return line;
}

}  // namespace

std::string ParseRecordLine(const std::vector<std::string>& cols, USER_RECORD* rec, std::string* key) {
  std::memset(rec, 0, sizeof *rec);
  if (cols.size() != RECORD_LINE_COLUMNS) return "not a line of export";
  for (size_t i = 0; i < RECORD_LINE_COLUMNS; ++i) {
    const Column& c = kColumns[i];
    const UserField& f = *c.field;
    if (IsNumber(f)) {
      uint32_t n = 0;
      const std::string wrong = CheckNumber(cols[i], MaxOf(f), &n);
      if (!wrong.empty()) return std::string(c.name) + ": " + wrong;
      SetUserFieldNumber(rec, f, n);
      continue;
    }
    std::string bytes;
    if (!FromTextSafe(cols[i], &bytes)) return std::string(c.name) + ": a \\ that is neither \\\\ nor \\xHH";
    const size_t width = static_cast<size_t>(f.width);
    if (bytes.size() > width) {
      return std::string(c.name) + ": longer than its " + Counted(width, "byte", "bytes");
    }
    std::memcpy(UserFieldBytes(rec, f), bytes.data(), bytes.size());
  }
  // The key is the name up to its NUL; the field must hold that NUL. An
  // empty name is kept: export writes such a record, and the round trip
  // must give it back.
  const std::string name = RecordName(*rec);
  // Bytes after a NUL at the start are no name, only a field that cannot
  // be told apart from junk.
  if (name.empty() && !cols[0].empty()) return "a name is needed";
  if (KeyNameFaults(name) & KEY_NAME_TOO_LONG) return "name longer than 30 characters";
  *key = name;
  return "";
}

int CmdExport(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string file = line.operands.size() > 1 ? line.operands[1] : "-";
  PairBytes pair;
  if (!ReadUserPair(dir, false, false, &pair)) return EXIT_REFUSED;
  const std::vector<uint8_t>& ctl = pair.ctl.bytes;
  DumpOutput out;
  const std::string refused = out.Open(file);
  if (!refused.empty()) {
    Complain("cannot make " + ShownPath(file) + ": " + refused);
    return EXIT_REFUSED;
  }
  Warn("the dump holds every caller's password; keep it where only you can read it");
  std::string text, why;
  size_t count = 0;
  USER_RECORD rec;
  for (size_t n = 1; UnpackRecordOf(ctl, n, &rec); ++n) {
    if (rec.USER_DELETED != 0) continue;
    text += RecordLine(rec) + "\n";
    ++count;
    if (text.size() < kFlushAt) continue;
    if (!out.Write(text, &why)) break;
    text.clear();
  }
  const bool written = why.empty() && out.Write(text, &why) && out.Close(&why);
  if (!written) {
    out.Abandon();
    std::string gone;
    if (file != "-") gone = out.removed() ? "; the unfinished dump was removed" : "; remove the unfinished dump";
    Complain("cannot write " + (file == "-" ? std::string("the dump") : ShownPath(file)) + ": " + why + gone);
    return EXIT_REFUSED;
  }
  if (file != "-") std::printf("exported %s to %s\n", Counted(count, "user", "users").c_str(), ShownPath(file).c_str());
  return EXIT_DONE;
}
