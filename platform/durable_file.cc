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

bool WriteWhole(Env* env, int handle, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < size) {
    const size_t left = size - done;
    const int chunk = left > 0x7FFF ? 0x7FFF : static_cast<int>(left);
    const int n = env->Write(handle, at + done, chunk);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

DurableResult WriteNewFile(Env* env, const std::string& name, const void* bytes, size_t size, int permissions) {
  const int handle = env->CreateNew(name);
  if (handle <= 0) return Failed(DURABLE_CREATE, env->LastError());
  DurableResult result;
  if (permissions >= 0 && env->SetPermissions(handle, permissions) != 0) {
    result = Failed(DURABLE_MODE, env->LastError());
  } else if (!WriteWhole(env, handle, bytes, size)) {
    result = Failed(DURABLE_WRITE, env->LastError());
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

DurableResult ReplaceFile(Env* env, const std::string& temp, const std::string& target, const void* bytes,
                          size_t size, int permissions) {
  const DurableResult written = WriteNewFile(env, temp, bytes, size, permissions);
  return written.ok() ? PutInPlace(env, temp, target) : written;
}

}  // namespace platform
