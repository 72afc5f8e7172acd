#include "platform/text_stream.h"

#include <cstring>
#include <utility>

#include "platform/ascii.h"
#include "platform/durable_file.h"

namespace platform {

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kReadBytes = 512;          // a read, as the DOS runtime's buffer
constexpr int kNulRunReadBytes = 65536;  // a read inside a run of NULs (a sparse file)

bool EndsValue(int c, ValueEnd ends) {
  switch (ends) {
    case ENDS_AT_LINE_END: return c == '\n';
    case ENDS_AT_WHITE_SPACE: return AsciiIsSpace(c);
    case ENDS_AT_BAR: return c == '\n' || c == '|';
  }
  return false;
}

}  // namespace

int OpenRegularFile(Env* env, const std::string& dos_path, int mode, TextOpenResult* why) {
  TextOpenResult dummy;
  if (why == nullptr) why = &dummy;
  // The Env itself opens nothing but a regular file without these.
  const int handle = env->Open(dos_path, mode & ~OPEN_IN_ORDER);
  if (handle <= 0) {
    const int e = env->LastError();
    if (e == DOS_NOT_REGULAR_FILE) *why = TEXT_NOT_REGULAR;
    else *why = (e == DOS_FILE_NOT_FOUND || e == DOS_PATH_NOT_FOUND) ? TEXT_ABSENT : TEXT_NOT_OPENED;
    return -1;
  }
  *why = TEXT_OPENED;
  return handle;
}

TextReader::TextReader(Env* env, int handle, int64_t max_bytes)
    : env_(env), handle_(handle), max_bytes_(max_bytes), buf_(new char[kNulRunReadBytes]) {}

std::unique_ptr<TextReader> TextReader::Open(Env* env, const std::string& dos_path, int64_t max_bytes,
                                             TextOpenResult* why) {
  TextOpenResult dummy;
  if (why == nullptr) why = &dummy;
  const int handle = OpenRegularFile(env, dos_path, OPEN_READ | OPEN_DENY_NONE, why);
  if (handle <= 0) return nullptr;
  int64_t length = -1;
  if (max_bytes >= 0) {
    length = env->Length(handle);
    if (length < 0) *why = TEXT_NOT_OPENED;
    else if (length > max_bytes) *why = TEXT_TOO_LARGE;
  }
  if (*why != TEXT_OPENED) {
    env->Close(handle);
    return nullptr;
  }
  // Read to the size just seen: the read that would only meet the end is
  // one more round trip on a share, and bytes appended since are not ours.
  return std::unique_ptr<TextReader>(new TextReader(env, handle, length));
}

std::unique_ptr<TextReader> TextReader::OverBytes(std::string bytes) {
  std::unique_ptr<TextReader> reader(new TextReader(nullptr, -1, static_cast<int64_t>(bytes.size())));
  reader->held_ = std::move(bytes);
  reader->over_bytes_ = true;
  return reader;
}

bool ReadRegularFile(Env* env, const std::string& dos_path, int64_t max_bytes, std::string* bytes,
                     TextOpenResult* why) {
  TextOpenResult dummy;
  if (why == nullptr) why = &dummy;
  bytes->clear();
  const int handle = OpenRegularFile(env, dos_path, OPEN_READ | OPEN_DENY_NONE, why);
  if (handle <= 0) return false;
  const int64_t length = env->Length(handle);
  if (length < 0 || length > max_bytes) {
    *why = length < 0 ? TEXT_NOT_OPENED : TEXT_TOO_LARGE;
    env->Close(handle);
    return false;
  }
  bytes->resize(static_cast<size_t>(length));
  size_t got = 0;
  while (got < bytes->size()) {
    const size_t left = bytes->size() - got;
    const int want = left > 0x7FFFFFF ? 0x7FFFFFF : static_cast<int>(left);
    const int n = env->Read(handle, &(*bytes)[got], want);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  env->Close(handle);
  return true;
}

TextReader::~TextReader() { Close(); }

void TextReader::Close() {
  if (handle_ > 0) env_->Close(handle_);
  held_.clear();
  handle_ = -1;
  ended_ = true;
}

int TextReader::Facts(FileFacts* facts) { return handle_ > 0 ? env_->HandleFacts(handle_, facts, FACTS_PLAIN) : -1; }

// Refills the buffer; false at the end of the file. A failed read ends the
// stream as the runtime's error flag would. A file that grew past the size
// it was opened at ends there.
bool TextReader::Fill(int want) {
  if (ended_ || (handle_ <= 0 && !over_bytes_)) return false;
  if (max_bytes_ >= 0 && max_bytes_ - read_ < want) want = static_cast<int>(max_bytes_ - read_);
  int n = 0;
  if (want > 0 && over_bytes_) {
    n = want;
    std::memcpy(buf_.get(), held_.data() + read_, static_cast<size_t>(n));
  } else if (want > 0) {
    n = env_->Read(handle_, buf_.get(), want);
  }
  if (n <= 0) {
    ended_ = true;
    pos_ = len_ = 0;
    return false;
  }
  read_ += n;
  pos_ = 0;
  len_ = n;
  return true;
}

int TextReader::Get() {
  if (pos_ >= len_ && !Fill(kReadBytes)) {
    eof_ = true;
    return -1;
  }
  int c = static_cast<unsigned char>(buf_[pos_++]);
  if (c == kCtrlZ) {
    ended_ = true;
    pos_ = len_ = 0;
    eof_ = true;
    return -1;
  }
  if (c == '\r') {
    // CR LF reads as LF; a CR before anything else stays.
    if (pos_ >= len_ && !Fill(kReadBytes)) return '\r';
    if (buf_[pos_] == '\n') {
      ++pos_;
      return '\n';
    }
  }
  return c;
}

int64_t TextReader::SkipNuls() {
  int64_t n = 0;
  for (;;) {
    // Eight bytes at a time: a sparse file of gigabytes is one long run.
    uint64_t word = 0;
    while (len_ - pos_ >= 8 && (std::memcpy(&word, &buf_[pos_], 8), word == 0)) {
      pos_ += 8;
      n += 8;
    }
    while (pos_ < len_ && buf_[pos_] == '\0') {
      ++pos_;
      ++n;
    }
    if (pos_ < len_ || !Fill(kNulRunReadBytes)) return n;
  }
}

// A run of NULs is counted, never stored, so even gigabytes of them cost
// nothing; what follows the run decides whether it was padding.
int TextReader::Next(ValueEnd ends) {
  if (pushed_ >= 0) {
    const int c = pushed_;
    pushed_ = -1;
    return c;
  }
  if (nuls_ > 0) {
    --nuls_;
    return 0;
  }
  if (after_nuls_ >= 0) {
    const int c = after_nuls_;
    after_nuls_ = -1;
    return c;
  }
  int c = Get();
  if (c != 0) return c;
  const int64_t run = 1 + SkipNuls();
  c = Get();
  if (c < 0 || EndsValue(c, ends)) return c;
  nuls_ = run - 1;
  after_nuls_ = c;
  return 0;
}

void TextReader::Unget(int c) {
  if (c >= 0) pushed_ = c;
}

bool TextReader::ReadLine(std::string* line, size_t max_chars) {
  line->clear();
  if (max_chars == 0) return false;
  while (line->size() < max_chars) {
    int c = Next(ENDS_AT_LINE_END);
    if (c < 0) break;
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

bool TextReader::ReadWord(std::string* word, bool* too_long) {
  word->clear();
  if (too_long != nullptr) *too_long = false;
  int c = Next(ENDS_AT_WHITE_SPACE);
  while (c >= 0 && AsciiIsSpace(c)) c = Next(ENDS_AT_WHITE_SPACE);
  if (c < 0) return false;
  while (c >= 0 && !AsciiIsSpace(c)) {
    if (word->size() < TEXT_VALUE_LIMIT) {
      word->push_back(static_cast<char>(c));
    } else {
      if (too_long != nullptr) *too_long = true;
      nuls_ = 0;  // NULs inside a word already too long: pass them at once
    }
    c = Next(ENDS_AT_WHITE_SPACE);
  }
  Unget(c);
  return true;
}

size_t TextReader::PlainRun() const {
  if (pushed_ >= 0 || nuls_ > 0 || after_nuls_ >= 0 || pos_ >= len_) return 0;
  const char* from = &buf_[pos_];
  const size_t left = static_cast<size_t>(len_ - pos_);
  // The run ends at the first byte that text mode or the padding rule
  // treats apart: each looked for over the bytes before the line feed.
  const void* lf = std::memchr(from, '\n', left);
  size_t run = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) : left;
  for (const char special : {'\r', '\0', static_cast<char>(kCtrlZ)}) {
    const void* at = std::memchr(from, special, run);
    if (at != nullptr) run = static_cast<size_t>(static_cast<const char*>(at) - from);
  }
  return run;
}

bool TextReader::ReadWholeLine(std::string* line, ValueEnd ends, bool* too_long) {
  line->clear();
  *too_long = false;
  bool any = false;
  for (;;) {
    // The bytes that read as themselves go in one piece; what ends the run
    // is read by Next as before.
    const size_t run = PlainRun();
    if (run > 0) {
      any = true;
      const size_t room = TEXT_VALUE_LIMIT > line->size() ? TEXT_VALUE_LIMIT - line->size() : 0;
      line->append(&buf_[pos_], run < room ? run : room);
      if (run > room) *too_long = true;
      pos_ += static_cast<int>(run);
    }
    const int c = Next(ends);
    if (c < 0) break;
    any = true;
    if (c == '\n') {
      line->push_back('\n');
      break;
    }
    if (line->size() < TEXT_VALUE_LIMIT) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
      nuls_ = 0;
    }
  }
  return any;
}

bool WriteTextFile(Env* env, const std::string& dos_path, const std::string& text) {
  int handle = env->Create(dos_path);
  if (handle <= 0) return false;
  bool ok = WriteWhole(env, handle, text.data(), text.size()) == DOS_OK;
  if (env->Close(handle) != 0) ok = false;
  return ok;
}

}  // namespace platform
