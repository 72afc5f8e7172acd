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

DurableResult WriteNewFile(Env* env, const std::string& name, const void* bytes, size_t size, int permissions) {
  // The bits go into the create itself, so a file system without chmod
  // still gets them as far as the umask lets them through; only what the
  // umask took is set afterwards, and where that fails the file is made
  // all the same, never more open than asked.
  const int handle = permissions < 0 ? env->CreateNew(name)
                                     : env->Open(name, OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_EXACT_NAME |
                                                           OpenWithPermissions(permissions));
  if (handle <= 0) return Failed(DURABLE_CREATE, env->LastError());
  if (permissions >= 0 && env->Permissions(handle) != permissions) env->SetPermissions(handle, permissions);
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
                          int permissions) {
  const DurableResult written = WriteNewFile(env, temp, bytes, size, permissions);
  return written.ok() ? PutInPlace(env, temp, target) : written;
}

}  // namespace platform
