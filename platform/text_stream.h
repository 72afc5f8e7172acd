// DOS text-mode streams over the Env's handles.
//
// A host text file (ZQ.CNF, ZQUSER.BBS, CALLS.BBS, RATIO.BBS) is read as DOS
// text mode reads it: CR LF reads as LF, and a Ctrl-Z byte (0x1A) ends the
// file. Files with plain LF line ends read the same. A lone CR is kept as
// it is. Writing is untranslated: the text goes out as the program formats
// it.
//
// The host's values are NUL-ended texts, and a host program may pad them
// with NULs. So NULs that pad a value (a run of NULs directly before the
// end of its line, of its word or, where the reader asks for it, before a
// bar) read as if they were not there. A run of NULs followed by any other
// byte is handed out as it is; the value that holds it is unusable, and its
// user treats it so (a name with a NUL matches no record).
//
// Host files are other programs' files and may be anything: a stream opens
// only a regular file, never waits in the open (a FIFO), can refuse a file
// over a given size, and holds no line or word past TEXT_VALUE_LIMIT bytes,
// so neither a device nor a file of gigabytes makes a run hang or grow.

#ifndef TALMERK_PLATFORM_TEXT_STREAM_H_
#define TALMERK_PLATFORM_TEXT_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"

namespace platform {

// Bytes of a word or whole line a reader keeps; the rest is read through.
constexpr size_t TEXT_VALUE_LIMIT = 4096;
// The size of a host file that is read whole (ZQ.CNF, ZQUSER.BBS, CALLS.BBS).
constexpr int64_t HOST_FILE_MAX = 1 << 20;

// Why TextReader::Open gave no stream (or OpenRegularFile no handle).
enum TextOpenResult : int {
  TEXT_OPENED = 0,
  TEXT_ABSENT = 1,       // no such file (env->LastError() says which)
  TEXT_NOT_OPENED = 2,   // any other failure of the open (env->LastError())
  TEXT_NOT_REGULAR = 3,  // a directory, a FIFO, a device, a socket
  TEXT_TOO_LARGE = 4,    // longer than the size asked for
};

// What ends a value, for the NULs that pad it.
enum ValueEnd : int {
  ENDS_AT_LINE_END = 0,     // a line feed
  ENDS_AT_WHITE_SPACE = 1,  // blank, tab, LF, CR, VT, FF
  ENDS_AT_BAR = 2,          // a line feed or "|"
};

// Opens dos_path with mode, OPEN_IN_ORDER left out, so
// only a regular file: a FIFO would hold the run, a device swallow or make
// up bytes. The open never waits, so a FIFO without a writer cannot hold
// it either. The handle > 0 with *why TEXT_OPENED, else -1 with *why (when
// given) TEXT_ABSENT, TEXT_NOT_OPENED or TEXT_NOT_REGULAR.
int OpenRegularFile(Env* env, const std::string& dos_path, int mode, TextOpenResult* why);

class TextReader {
 public:
  // Opens dos_path for reading as text ("rt"), without waiting. nullptr
  // when it cannot be opened, is not a regular file, or is longer than
  // max_bytes (when max_bytes >= 0); *why (when given) tells which, and
  // nothing of the file is read.
  static std::unique_ptr<TextReader> Open(Env* env, const std::string& dos_path, int64_t max_bytes = -1,
                                          TextOpenResult* why = nullptr);
  // A stream over bytes already read (by ReadRegularFile), read as the file
  // they came from would be.
  static std::unique_ptr<TextReader> OverBytes(std::string bytes);
  ~TextReader();

  // fgets: reads up to max_chars characters, stopping after a line feed,
  // which is kept. False at end of file when nothing was read. A line longer
  // than max_chars comes in pieces on successive calls.
  bool ReadLine(std::string* line, size_t max_chars);
  // fscanf "%s": skips white space (blank, tab, LF, CR, VT, FF), then reads
  // the run of other characters. False at end of file before a word. A word
  // over TEXT_VALUE_LIMIT bytes keeps its first TEXT_VALUE_LIMIT bytes and
  // sets *too_long (when given); the rest is read through.
  bool ReadWord(std::string* word, bool* too_long = nullptr);
  // Reads a whole line, its line feed kept, the NULs that pad a value
  // before `ends` dropped. A line of over TEXT_VALUE_LIMIT bytes before its
  // line feed keeps its first TEXT_VALUE_LIMIT bytes, is read through to its
  // end and sets *too_long. False at end of file when nothing was read.
  bool ReadWholeLine(std::string* line, ValueEnd ends, bool* too_long);
  // True once a read has met the end of the file (feof).
  bool AtEof() const { return eof_; }
  // The facts of the file (its permission bits and group among them): 0,
  // or -1 when there is no file under the stream.
  int Facts(FileFacts* facts);
  void Close();

 private:
  TextReader(Env* env, int handle, int64_t max_bytes);
  int Get();       // next byte after text-mode translation, or -1 at the end
  int Next(ValueEnd ends);  // the same with padding NULs dropped
  int64_t SkipNuls();       // passes over NULs; how many
  void Unget(int c);
  // How many bytes from pos_ in the buffer read as themselves: no line
  // feed, CR, NUL or Ctrl-Z among them, nothing pushed back or pending.
  size_t PlainRun() const;
  bool Fill(int want);  // reads up to want bytes into the buffer

  Env* env_;
  int handle_;
  int64_t max_bytes_;   // never reads past this: the size at the open (-1: not known)
  std::string held_;    // the bytes of a stream over bytes (handle_ -1)
  bool over_bytes_ = false;
  int64_t read_ = 0;    // bytes read from the file so far
  std::unique_ptr<char[]> buf_;
  int pos_ = 0;
  int len_ = 0;
  int pushed_ = -1;
  int64_t nuls_ = 0;    // NULs still to hand out before after_nuls_
  int after_nuls_ = -1;
  bool eof_ = false;
  bool ended_ = false;  // Ctrl-Z or end of file seen
};

// Reads the whole of dos_path, a regular file of at most max_bytes, into
// *bytes: one open, one look at its size, reads up to that size and none
// past it. False when TextReader::Open would give no stream, *why (when
// given) telling why. A read that fails keeps what came before it, as a
// stream would end there.
bool ReadRegularFile(Env* env, const std::string& dos_path, int64_t max_bytes, std::string* bytes,
                     TextOpenResult* why = nullptr);

// Creates or empties dos_path and writes text to it (fopen "wt", fputs,
// fclose). False when the file cannot be opened or the text not written
// whole.
bool WriteTextFile(Env* env, const std::string& dos_path, const std::string& text);

}  // namespace platform

#endif  // TALMERK_PLATFORM_TEXT_STREAM_H_
