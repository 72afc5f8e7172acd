// Files written so that a power cut leaves either the old file or the new
// one whole, never a torn one: a new file is made new (a file or link of
// another's under its name is never cut or followed), written whole and
// flushed before anything relies on it; a replacement goes to a temporary
// file beside its target and is renamed over it, then the directory is
// flushed so the rename itself survives.
//
// A board is shared by several Unix users of one group, so a file that
// replaces another takes the old one's permission bits and, where the
// running user may give it, its group: else one node's growth of the index
// under umask 022 would shut every other node out. A copy of a file (of the
// pair, which holds every password) is never more readable than the file:
// where it cannot be given the file's group it keeps no group bits.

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

// The mode a new file takes from the file it stands in for.
struct KeptMode {
  int permissions = -1;  // 0777 at most; -1: as the umask makes them
  int group = -1;        // -1: the one the system gives
  bool copy = false;     // a copy: no group bits for a group not the file's
};

// The mode of the file open on the handle, for a file that replaces it
// (copy false) or copies it (copy true); -1 for what cannot be read.
KeptMode ModeOf(Env* env, int handle, bool copy);

// The open mode that creates a new file with the mode's permission bits
// in the create itself (as far as the umask lets them through), so a file
// system without chmod still gets them; a copy's only its owner's, until
// ApplyMode has given it the group. Read-write, exclusive, the name's last
// part as spelled when exact.
int CreateModeFor(const KeptMode& mode, bool exact);

// Gives the new file open on the handle the mode's group (where allowed)
// and then exactly its permission bits. Where the group cannot be given,
// a copy loses its group bits and a replacement keeps them; where chmod
// fails the file keeps what its create gave it, never more than asked.
void ApplyMode(Env* env, int handle, const KeptMode& mode);

// Writes bytes whole from the handle's position, in chunks a DOS write
// takes (a short write goes on from where it stopped). DOS_OK, or the DOS
// error of the write that failed (DOS_DISK_FULL for one that took nothing).
int WriteWhole(Env* env, int handle, const void* bytes, size_t size);

// Makes `name` a new file holding bytes (its last part as spelled, no
// link followed), with the mode (ApplyMode), flushed to disk and closed.
// On failure no file of that name is left.
DurableResult WriteNewFile(Env* env, const std::string& name, const void* bytes, size_t size, const KeptMode& mode);

// Renames the flushed file `temp` over `target` in one step and flushes
// the directory. Where the directory cannot be flushed the new file is in
// place all the same. On a failed rename `temp` is removed.
DurableResult PutInPlace(Env* env, const std::string& temp, const std::string& target);

// WriteNewFile of `temp` (beside target, so the rename stays on one file
// system), then PutInPlace.
DurableResult ReplaceFile(Env* env, const std::string& temp, const std::string& target, const void* bytes, size_t size,
                          const KeptMode& mode);

// Replaces dos_path by a file holding text, so that a reader at any moment
// sees the old file or the new one, whole: the text goes to a new file of
// this run's own in the same directory (of the link's target, when dos_path
// is a symbolic link), made durable, and is renamed over the old name,
// whose spelling stays. The new file is created with `permissions` (when
// >= 0) as far as the umask lets them through, and the rest are set after;
// where that cannot be done (no chmod on the file system) the file is
// replaced with the bits its create gave it, never more than the old
// file's. In a directory where no file may be made, the old file is written
// over from its start and cut to length instead (never emptied). False when
// anything fails, with the DOS error of the failing call in *dos_error
// (when given); no new file is left behind. The new file gets `group`
// (when >= 0) where the running user may give it, so that the other users
// of a shared board keep the access the old file gave them.
bool ReplaceTextFile(Env* env, const std::string& dos_path, const std::string& text, int permissions,
                     int* dos_error = nullptr, int group = -1);

}  // namespace platform

#endif  // TALMERK_PLATFORM_DURABLE_FILE_H_
