#include "platform/text_stream.h"

#include "platform/ascii.h"

namespace platform {

namespace {

constexpr int kCtrlZ = 0x1A;


}  // namespace

std::unique_ptr<TextReader> TextReader::Open(Env* env, const std::string& dos_path) {
  int handle = env->Open(dos_path, OPEN_READ | OPEN_DENY_NONE);
  if (handle <= 0) return nullptr;
  return std::unique_ptr<TextReader>(new TextReader(env, handle));
}

TextReader::~TextReader() { Close(); }

void TextReader::Close() {
  if (handle_ > 0) env_->Close(handle_);
  handle_ = -1;
  ended_ = true;
}

// Refills the buffer; false at the end of the file. A failed read ends the
// stream as the runtime's error flag would.
bool TextReader::Fill() {
  if (ended_ || handle_ <= 0) return false;
  int n = env_->Read(handle_, buf_, static_cast<int>(sizeof buf_));
  if (n <= 0) {
    ended_ = true;
    pos_ = len_ = 0;
    return false;
  }
  pos_ = 0;
  len_ = n;
  return true;
}

int TextReader::Get() {
  if (pushed_ >= 0) {
    int c = pushed_;
    pushed_ = -1;
    return c;
  }
  if (pos_ >= len_ && !Fill()) {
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
    if (pos_ >= len_ && !Fill()) return '\r';
    if (buf_[pos_] == '\n') {
      ++pos_;
      return '\n';
    }
  }
  return c;
}

void TextReader::Unget(int c) {
  if (c >= 0) pushed_ = c;
}

bool TextReader::ReadLine(std::string* line, size_t max_chars) {
  line->clear();
  if (max_chars == 0) return false;
  while (line->size() < max_chars) {
    int c = Get();
    if (c < 0) break;
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

bool TextReader::ReadWord(std::string* word) {
  word->clear();
  int c = Get();
  while (c >= 0 && AsciiIsSpace(c)) c = Get();
  if (c < 0) return false;
  while (c >= 0 && !AsciiIsSpace(c)) {
    word->push_back(static_cast<char>(c));
    c = Get();
  }
  Unget(c);
  return true;
}

bool WriteTextFile(Env* env, const std::string& dos_path, const std::string& text) {
  int handle = env->Create(dos_path);
  if (handle <= 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    size_t left = text.size() - done;
    int chunk = left > 0x7FFF ? 0x7FFF : static_cast<int>(left);
    int n = env->Write(handle, text.data() + done, chunk);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (env->Close(handle) != 0) ok = false;
  return ok;
}

}  // namespace platform
