#include "platform/durable_file.h"

namespace platform {

namespace {

DurableResult Failed(DurableStep step, int dos_error) {
  DurableResult result;
  result.step = step;
  result.dos_error = dos_error;
  return result;
}

}  // namespace

int WriteWhole(Env* env, int handle, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < size) {
    const size_t left = size - done;
    const int chunk = left > 0x7FFF ? 0x7FFF : static_cast<int>(left);
    const int n = env->Write(handle, at + done, chunk);
    // A write that takes nothing is how DOS reports a full disk.
    if (n == 0) return DOS_DISK_FULL;
    if (n < 0) return env->LastError();
    done += static_cast<size_t>(n);
  }
  return DOS_OK;
}

KeptMode ModeOf(Env* env, int handle, bool copy) {
  KeptMode mode;
  FileFacts facts;
  if (env->HandleFacts(handle, &facts, FACTS_PLAIN) == 0) {
    // Set-id and sticky bits mean nothing on a data file, and a copy must
    // not gain them.
    mode.permissions = facts.permissions & 0777;
    mode.group = facts.group;
  }
  mode.copy = copy;
  return mode;
}

int CreateModeFor(const KeptMode& mode, bool exact) {
  int open_mode = OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE | (exact ? OPEN_EXACT_NAME : 0);
  // A copy starts readable by its owner alone and gains the group's bits
  // only once it has the file's group (ApplyMode): a handle opened on it
  // meanwhile by another member of the creator's group would keep reading.
  if (mode.permissions >= 0) open_mode |= OpenWithPermissions(mode.copy ? mode.permissions & 0700 : mode.permissions);
  return open_mode;
}

void ApplyMode(Env* env, int handle, const KeptMode& mode) {
  int permissions = mode.permissions;
  FileFacts facts;
  bool seen = env->HandleFacts(handle, &facts, FACTS_PLAIN) == 0;
  if (mode.group >= 0 && (!seen || facts.group != mode.group)) {
    if (env->SetGroup(handle, mode.group) == 0) {
      // A new group may clear bits: looked at again.
      seen = env->HandleFacts(handle, &facts, FACTS_PLAIN) == 0;
    } else if (mode.copy && permissions >= 0) {
      permissions &= ~070;
    }
  }
  // The group goes first: giving it may clear bits the chmod then sets.
  if (permissions >= 0 && (!seen || facts.permissions != permissions)) env->SetPermissions(handle, permissions);
}

DurableResult WriteNewFile(Env* env, const std::string& name, const void* bytes, size_t size, const KeptMode& mode) {
  const int handle = env->Open(name, CreateModeFor(mode, true));
  if (handle <= 0) return Failed(DURABLE_CREATE, env->LastError());
  ApplyMode(env, handle, mode);
  DurableResult result;
  const int unwritten = WriteWhole(env, handle, bytes, size);
  if (unwritten != DOS_OK) {
    result = Failed(DURABLE_WRITE, unwritten);
  } else if (env->Sync(handle) != 0) {
    result = Failed(DURABLE_FLUSH, env->LastError());
  }
  if (env->Close(handle) != 0 && result.ok()) result = Failed(DURABLE_CLOSE, env->LastError());
  if (!result.ok()) env->Remove(name);
  return result;
}

DurableResult PutInPlace(Env* env, const std::string& temp, const std::string& target) {
  if (env->Rename(temp, target) != 0) {
    const DurableResult result = Failed(DURABLE_RENAME, env->LastError());
    env->Remove(temp);
    return result;
  }
  env->SyncDirectory(target);
  return DurableResult{};
}

DurableResult ReplaceFile(Env* env, const std::string& temp, const std::string& target, const void* bytes, size_t size,
                          const KeptMode& mode) {
  const DurableResult written = WriteNewFile(env, temp, bytes, size, mode);
  return written.ok() ? PutInPlace(env, temp, target) : written;
}

namespace {

constexpr int kReplaceTries = 16;  // new names tried when another run holds one

}  // namespace

namespace {

// Writes text whole to the handle, then makes it durable.
bool WriteAllAndSync(Env* env, int handle, const std::string& text) {
  return WriteWhole(env, handle, text.data(), text.size()) == DOS_OK && env->Sync(handle) == 0;
}

}  // namespace

namespace {

// Where no new file can be made beside the old one (a directory that only
// lets its files be written), the text is written over the old bytes from
// the start and the file is then cut to its length: never emptied on the
// way, so a reader still finds a whole count (a count only grows, so its
// new digits cover the old ones).
bool RewriteInPlace(Env* env, const std::string& target, const std::string& text) {
  const int handle = env->Open(target, OPEN_READWRITE | OPEN_DENY_NONE);
  if (handle <= 0) return false;
  bool ok = WriteAllAndSync(env, handle, text);
  ok = ok && env->Truncate(handle, static_cast<int64_t>(text.size())) == 0;
  if (env->Close(handle) != 0) ok = false;
  return ok;
}

}  // namespace

bool ReplaceTextFile(Env* env, const std::string& dos_path, const std::string& text, int permissions,
                     int* dos_error, int group) {
  int ignored = DOS_OK;
  if (dos_error == nullptr) dos_error = &ignored;
  *dos_error = DOS_OK;
  // A rename cannot cross file systems, and renaming over a symbolic link
  // would replace the link: the new file goes beside the link's target.
  const std::string target = env->FinalTarget(dos_path);
  if (target.empty()) {
    *dos_error = env->LastError();
    return false;
  }
  // The process id makes the name this run's own on one machine; the
  // exclusive create makes it so between nodes that share the directory.
  const std::string stem = target + "." + std::to_string(env->ProcessId()) + "-";
  // The old file's bits go into the create itself (a file system without
  // chmod, a FAT drive through FUSE, still gets them as far as the umask
  // lets them through); only those the umask took are set afterwards, and
  // where that fails the file is replaced all the same, never more open
  // than the old one.
  KeptMode kept;
  kept.permissions = permissions;
  kept.group = group;
  for (int attempt = 0; attempt < kReplaceTries; ++attempt) {
    // By its exact name: this run's own file needs no directory listing.
    const std::string temp = stem + std::to_string(attempt) + ".$$$";
    const DurableResult written = WriteNewFile(env, temp, text.data(), text.size(), kept);
    if (written.step == DURABLE_CREATE) {
      *dos_error = written.dos_error;
      if (*dos_error == DOS_FILE_EXISTS) continue;
      if (*dos_error != DOS_ACCESS_DENIED || KindAt(env, target, FACTS_PLAIN) != FILE_REGULAR) return false;
      if (RewriteInPlace(env, target, text)) return true;
      *dos_error = env->LastError();
      return false;
    }
    const DurableResult placed = written.ok() ? PutInPlace(env, temp, target) : written;
    *dos_error = placed.dos_error;
    return placed.ok();
  }
  return false;
}

}  // namespace platform
