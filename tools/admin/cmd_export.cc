// export: every live record as one tab-separated line of every field, the
// dump that import reads back into the same 176 bytes.

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "tools/admin/admin.h"

namespace {

// A text column is TextSafe text of the field's bytes without the trailing
// NULs (level and protocol are such one-byte fields); a number is decimal.
enum ColumnKind { TEXT, NUMBER };

// The dump is written out each time this much of it is gathered.
constexpr size_t kFlushAt = 1 << 20;

// One column: its name, how it is written, and the field of the record
// with its width in bytes.
struct Column {
  const char* name;
  ColumnKind kind;
  void* field;
  size_t size;
};

// The columns of a record, in the order of an export line.
std::vector<Column> Columns(USER_RECORD* r) {
  return {
      {"name", TEXT, r->USER_NAME, sizeof r->USER_NAME},
      {"level", TEXT, &r->USER_PRIVEL, 1},
      {"up-k", NUMBER, &r->USER_UPLOAD_K, 2},
      {"down-k", NUMBER, &r->USER_DNLOAD_K, 2},
      {"up-files", NUMBER, &r->USER_UPLOAD_FILES, 2},
      {"down-files", NUMBER, &r->USER_DNLOAD_FILES, 2},
      {"credit", NUMBER, &r->USER_CREDIT, 2},
      {"deleted", NUMBER, &r->USER_DELETED, 1},
      {"first-date", TEXT, r->USER_FIRST_DATE, sizeof r->USER_FIRST_DATE},
      {"first-time", TEXT, r->USER_FIRST_TIME, sizeof r->USER_FIRST_TIME},
      {"last-date", TEXT, r->USER_LAST_DATE, sizeof r->USER_LAST_DATE},
      {"last-time", TEXT, r->USER_LAST_TIME, sizeof r->USER_LAST_TIME},
      {"charges", NUMBER, &r->USER_CHARGES, 2},
      {"times-on", NUMBER, &r->USER_TIMES_ON, 2},
      {"banned", NUMBER, &r->USER_BANNED, 1},
      {"expert", NUMBER, &r->USER_EXPERT, 1},
      {"more", NUMBER, &r->USER_MORE, 1},
      {"home", TEXT, r->USER_HOME, sizeof r->USER_HOME},
      {"phone", TEXT, r->USER_PHONE, sizeof r->USER_PHONE},
      {"password", TEXT, r->USER_PASSWORD, sizeof r->USER_PASSWORD},
      {"calls", NUMBER, &r->USER_CALLS, 2},
      {"accum-time", NUMBER, &r->USER_ACCUM_TIME, 2},
      {"protocol", TEXT, &r->USER_PROTOCOL, 1},
      {"screen-length", NUMBER, &r->USER_SCREEN_LGTH, 2},
      {"caller-no", NUMBER, &r->USER_CALLER_NO, 4},
      {"hash-code", NUMBER, &r->USER_HASH_CODE, 2},
      {"filler", TEXT, r->USER_FILLER, sizeof r->USER_FILLER},
  };
}

uint32_t NumberOf(const Column& c) {
  if (c.size == 1) return *static_cast<uint8_t*>(c.field);
  if (c.size == 2) return *static_cast<uint16_t*>(c.field);
  return *static_cast<uint32_t*>(c.field);
}

void SetNumber(const Column& c, uint32_t v) {
  if (c.size == 1) *static_cast<uint8_t*>(c.field) = static_cast<uint8_t>(v);
  if (c.size == 2) *static_cast<uint16_t*>(c.field) = static_cast<uint16_t>(v);
  if (c.size == 4) *static_cast<uint32_t*>(c.field) = v;
}

uint32_t MaxOf(const Column& c) { return c.size == 1 ? 0xFF : c.size == 2 ? 0xFFFF : 0xFFFFFFFFu; }

// Where the dump goes: a new file of mode 0600, or standard output.
class DumpOutput {
 public:
  ~DumpOutput() {
    if (handle_ > 0) platform::Current()->Close(handle_);
  }
  // "" when open, else why not.
  std::string Open(const std::string& file) {
    if (file.empty() || file == "-") return "";
    platform::Env* env = platform::Current();
    // Only a new file: an existing one may be readable by others, or a
    // link to somewhere else, and the dump holds every password.
    handle_ = env->Open(file, platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_PRIVATE);
    if (handle_ > 0) return "";
    const int error = env->LastError();
    if (error == platform::DOS_FILE_EXISTS) return "it exists; export writes only a new file";
    return env->ErrorText(error);
  }
  // False when a write failed (the reason is then in *why).
  bool Write(const std::string& text, std::string* why) {
    if (handle_ <= 0) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
      *why = "a write to standard output failed";
      return false;
    }
    platform::Env* env = platform::Current();
    size_t done = 0;
    while (done < text.size()) {
      const int n = static_cast<int>(std::min<size_t>(text.size() - done, 1 << 20));
      const int put = env->Write(handle_, text.data() + done, n);
      if (put <= 0) {
        *why = env->ErrorText(put == 0 ? platform::DOS_DISK_FULL : env->LastError());
        return false;
      }
      done += static_cast<size_t>(put);
    }
    return true;
  }
  bool Close(std::string* why) {
    if (handle_ <= 0) {
      if (std::fflush(stdout) == 0) return true;
      *why = "a write to standard output failed";
      return false;
    }
    platform::Env* env = platform::Current();
    const int handle = handle_;
    handle_ = -1;
    if (env->Sync(handle) == 0 && env->Close(handle) == 0) return true;
    *why = env->ErrorText(env->LastError());
    return false;
  }

 private:
  int handle_ = -1;
};

// The columns of rec, tab-separated, without a line end.
std::string RecordLine(const USER_RECORD& rec) {
  USER_RECORD copy = rec;
  std::string line;
  const std::vector<Column> columns = Columns(&copy);
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    if (i > 0) line += '\t';
    const char* bytes = static_cast<const char*>(c.field);
    if (c.kind == NUMBER) {
      line += std::to_string(NumberOf(c));
    } else {
      size_t len = c.size;
      while (len > 0 && bytes[len - 1] == '\0') --len;
      line += TextSafe(std::string(bytes, len));
    }
  }
  return line;
}

}  // namespace

std::string ParseRecordLine(const std::vector<std::string>& cols, USER_RECORD* rec, std::string* key) {
  std::memset(rec, 0, sizeof *rec);
  const std::vector<Column> columns = Columns(rec);
  if (cols.size() != columns.size()) return "not a line of export";
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    if (c.kind == NUMBER) {
      uint32_t n = 0;
      const std::string wrong = CheckNumber(cols[i], MaxOf(c), &n);
      if (!wrong.empty()) return std::string(c.name) + ": " + wrong;
      SetNumber(c, n);
      continue;
    }
    std::string bytes;
    if (!FromTextSafe(cols[i], &bytes)) return std::string(c.name) + ": a \\ that is neither \\\\ nor \\xHH";
    if (bytes.size() > c.size) {
      return std::string(c.name) + ": longer than its " + std::to_string(c.size) + (c.size == 1 ? " byte" : " bytes");
    }
    std::memcpy(c.field, bytes.data(), bytes.size());
  }
  // The key is the name up to its NUL; the field must hold that NUL.
  const std::string name = RecordName(*rec);
  if (name.empty()) return "a name is needed";
  if (name.size() == sizeof rec->USER_NAME) return "name longer than 30 characters";
  *key = name;
  return "";
}

int CmdExport(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string file = line.operands.size() > 1 ? line.operands[1] : "-";
  std::vector<uint8_t> ctl;
  if (!ReadPairFile(dir, "USER.CTL", USER_RECORD_SIZE, &ctl)) return EXIT_REFUSED;
  DumpOutput out;
  const std::string refused = out.Open(file);
  if (!refused.empty()) {
    Complain("cannot make " + TextSafe(file) + ": " + refused);
    return EXIT_REFUSED;
  }
  Warn("the dump holds every caller's password; keep it where only you can read it");
  std::string text, why;
  size_t count = 0;
  for (size_t n = 1; (n + 1) * USER_RECORD_SIZE <= ctl.size(); ++n) {
    USER_RECORD rec;
    UnpackUserRecord(ctl.data() + n * USER_RECORD_SIZE, &rec);
    if (rec.USER_DELETED != 0) continue;
    text += RecordLine(rec) + "\n";
    ++count;
    if (text.size() < kFlushAt) continue;
    if (!out.Write(text, &why)) break;
    text.clear();
  }
  const bool written = why.empty() && out.Write(text, &why) && out.Close(&why);
  if (!written) {
    Complain("cannot write " + (file == "-" ? std::string("the dump") : TextSafe(file)) + ": " + why);
    return EXIT_REFUSED;
  }
  if (file != "-") std::printf("exported %zu users to %s\n", count, TextSafe(file).c_str());
  return EXIT_DONE;
}
