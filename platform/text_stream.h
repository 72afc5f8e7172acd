// DOS text-mode streams over the Env's handles.
//
// A host text file (ZQ.CNF, ZQUSER.BBS, CALLS.BBS, RATIO.BBS) is read as DOS
// text mode reads it: CR LF reads as LF, and a Ctrl-Z byte (0x1A) ends the
// file. Files with plain LF line ends read the same. A lone CR is kept as
// it is. Writing is untranslated: the text goes out as the program formats
// it.

#ifndef TALMERK_PLATFORM_TEXT_STREAM_H_
#define TALMERK_PLATFORM_TEXT_STREAM_H_

#include <memory>
#include <string>

#include "platform/env.h"

namespace platform {

class TextReader {
 public:
  // Opens dos_path for reading as text ("rt"). nullptr when it cannot be
  // opened; env->LastError() tells why.
  static std::unique_ptr<TextReader> Open(Env* env, const std::string& dos_path);
  ~TextReader();

  // fgets: reads up to max_chars characters, stopping after a line feed,
  // which is kept. False at end of file when nothing was read. A line longer
  // than max_chars comes in pieces on successive calls.
  bool ReadLine(std::string* line, size_t max_chars);
  // fscanf "%s": skips white space (blank, tab, LF, CR, VT, FF), then reads
  // the run of other characters whole. False at end of file before a word.
  bool ReadWord(std::string* word);
  // True once a read has met the end of the file (feof).
  bool AtEof() const { return eof_; }
  void Close();

 private:
  TextReader(Env* env, int handle) : env_(env), handle_(handle) {}
  int Get();       // next byte after text-mode translation, or -1 at the end
  void Unget(int c);
  bool Fill();

  Env* env_;
  int handle_;
  char buf_[512];
  int pos_ = 0;
  int len_ = 0;
  int pushed_ = -1;
  bool eof_ = false;
  bool ended_ = false;  // Ctrl-Z or end of file seen
};

// Creates or empties dos_path and writes text to it (fopen "wt", fputs,
// fclose). False when the file cannot be opened or the text not written
// whole.
bool WriteTextFile(Env* env, const std::string& dos_path, const std::string& text);

}  // namespace platform

#endif  // TALMERK_PLATFORM_TEXT_STREAM_H_
