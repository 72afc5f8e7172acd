// Files written so that a power cut leaves either the old file or the new
// one whole, never a torn one: a new file is made new (a file or link of
// another's under its name is never cut or followed), written whole and
// flushed before anything relies on it; a replacement goes to a temporary
// file beside its target and is renamed over it, then the directory is
// flushed so the rename itself survives.

#ifndef TALMERK_PLATFORM_DURABLE_FILE_H_
#define TALMERK_PLATFORM_DURABLE_FILE_H_

#include <cstddef>
#include <string>

#include "platform/env.h"

namespace platform {

// The step of a durable write that failed.
enum DurableStep : int {
  DURABLE_DONE = 0,
  DURABLE_CREATE,  // the new file could not be made (DOS_FILE_EXISTS: the name is taken)
  DURABLE_WRITE,   // a write failed or came short
  DURABLE_FLUSH,
  DURABLE_CLOSE,
  DURABLE_RENAME,  // the new file could not be put in the target's place
};
struct DurableResult {
  DurableStep step = DURABLE_DONE;
  int dos_error = 0;  // the DOS error of the step that failed
  bool ok() const { return step == DURABLE_DONE; }
};

// Writes bytes whole from the handle's position, in chunks a DOS write
// takes (a short write goes on from where it stopped). DOS_OK, or the DOS
// error of the write that failed (DOS_DISK_FULL for one that took nothing).
int WriteWhole(Env* env, int handle, const void* bytes, size_t size);

// Makes `name` a new file holding bytes, with `permissions` (when >= 0,
// as far as the file system and umask allow), flushed to disk and closed. On failure no file of that name is left.
DurableResult WriteNewFile(Env* env, const std::string& name, const void* bytes, size_t size, int permissions);

// Renames the flushed file `temp` over `target` in one step and flushes
// the directory. Where the directory cannot be flushed the new file is in
// place all the same. On a failed rename `temp` is removed.
DurableResult PutInPlace(Env* env, const std::string& temp, const std::string& target);

// WriteNewFile of `temp` (beside target, so the rename stays on one file
// system), then PutInPlace.
DurableResult ReplaceFile(Env* env, const std::string& temp, const std::string& target, const void* bytes, size_t size,
                          int permissions);

}  // namespace platform

#endif  // TALMERK_PLATFORM_DURABLE_FILE_H_
