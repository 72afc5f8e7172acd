#include "tests/support/fault_env.h"

namespace testing_support {

bool FaultEnv::Take(int* counter) {
  if (*counter == 0) return false;
  if (*counter > 0) --*counter;
  injected_error_ = fail_error;
  return true;
}

int FaultEnv::LastError() {
  if (injected_error_ != 0) return injected_error_;
  return EnvWrapper::LastError();
}

int FaultEnv::Read(int h, void* buf, int n) {
  ++reads;
  injected_error_ = 0;
  if (Take(&fail_reads)) return -1;
  if (transfer_hook && !transfer_hook(h, false)) {
    injected_error_ = fail_error;
    return -1;
  }
  return EnvWrapper::Read(h, buf, n);
}

int FaultEnv::Write(int h, const void* buf, int n) {
  ++writes;
  injected_error_ = 0;
  if (Take(&fail_writes)) return -1;
  if (transfer_hook && !transfer_hook(h, true)) {
    injected_error_ = fail_error;
    return -1;
  }
  if (short_write_limit >= 0 && n > short_write_limit) n = short_write_limit;
  if (n == 0) return 0;
  return EnvWrapper::Write(h, buf, n);
}

int FaultEnv::LockRegion(int h, uint32_t off, uint32_t len) {
  ++locks;
  injected_error_ = 0;
  if (Take(&fail_locks)) return -1;
  return EnvWrapper::LockRegion(h, off, len);
}

int FaultEnv::UnlockRegion(int h, uint32_t off, uint32_t len) {
  ++unlocks;
  injected_error_ = 0;
  return EnvWrapper::UnlockRegion(h, off, len);
}

int FaultEnv::Create(const std::string& p) {
  injected_error_ = 0;
  if (Take(&fail_creates)) return -1;
  return EnvWrapper::Create(p);
}

int FaultEnv::Open(const std::string& p, int mode) {
  injected_error_ = 0;
  const int exclusive = platform::OPEN_CREATE | platform::OPEN_EXCLUSIVE;
  if ((mode & exclusive) == exclusive && Take(&fail_creates)) return -1;
  return EnvWrapper::Open(p, mode);
}

int FaultEnv::CreateNew(const std::string& p) {
  injected_error_ = 0;
  if (Take(&fail_creates)) return -1;
  return EnvWrapper::CreateNew(p);
}

int FaultEnv::Rename(const std::string& a, const std::string& b) {
  injected_error_ = 0;
  if (Take(&fail_renames)) return -1;
  return EnvWrapper::Rename(a, b);
}

int FaultEnv::LinkOrCopy(const std::string& a, const std::string& b) {
  injected_error_ = 0;
  if (Take(&fail_links)) return -1;
  return EnvWrapper::LinkOrCopy(a, b);
}

int FaultEnv::SetPermissions(int h, int permissions) {
  ++chmods;
  injected_error_ = 0;
  if (Take(&fail_chmods)) return -1;
  return EnvWrapper::SetPermissions(h, permissions);
}

const char* FaultEnv::GetEnv(const char* name) {
  auto it = env_vars.find(name);
  return it != env_vars.end() ? it->second.c_str() : EnvWrapper::GetEnv(name);
}

}  // namespace testing_support
