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
  const int permissions = env->Permissions(handle);
  // Set-id and sticky bits mean nothing on a data file, and a copy must
  // not gain them.
  if (permissions >= 0) mode.permissions = permissions & 0777;
  mode.group = env->Group(handle);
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
  if (mode.group >= 0 && env->Group(handle) != mode.group && env->SetGroup(handle, mode.group) != 0 && mode.copy &&
      permissions >= 0) {
    permissions &= ~070;
  }
  // The group goes first: giving it may clear bits the chmod then sets.
  if (permissions >= 0 && env->Permissions(handle) != permissions) env->SetPermissions(handle, permissions);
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

}  // namespace platform
