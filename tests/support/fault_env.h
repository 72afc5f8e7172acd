// A test Env over the POSIX one: a fake clock and sleep, and injected
// failures (reads or writes that fail n times, short writes, a disk that
// fills, refused locks, failing creates, renames and flushes). Install it
// with platform::SetCurrent.
//
// It also keeps the region locks each handle holds, and fails the test
// that closes a handle still holding one: on a file system that forwards
// locks the close need not drop them, so every lock is let go first.

#ifndef TALMERK_TESTS_SUPPORT_FAULT_ENV_H_
#define TALMERK_TESTS_SUPPORT_FAULT_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(platform::Posix()) {}
  explicit FaultEnv(platform::Env* target) : EnvWrapper(target) {}

  // Fake clock: MonotonicMs returns now_ms; SleepMs adds to it and records
  // the sleep.
  int64_t now_ms = 0;
  std::vector<int> sleeps;

  // Failure counters: the next N calls fail with the given DOS error (a
  // negative count fails every call).
  int fail_reads = 0;
  int fail_writes = 0;
  int fail_locks = 0;
  int fail_creates = 0;
  int fail_renames = 0;
  int fail_links = 0;
  int fail_syncs = 0;
  int fail_chmods = 0;
  int fail_error = platform::DOS_LOCK_VIOLATION;
  // Writes of more than short_write_limit bytes write only that many (a
  // full disk: 0). A negative value means no limit.
  int short_write_limit = -1;
  // The bytes the disk has left, used up by the writes: a write that needs
  // more writes what fits and fails with DOS_DISK_FULL, as a full disk
  // does. A negative value means no limit.
  int64_t disk_room = -1;

  // Environment variables seen through GetEnv in place of the process's
  // own (a name absent here is looked up in the process environment).
  std::map<std::string, std::string> env_vars;

  // Counts of calls seen.
  int reads = 0;
  int writes = 0;
  int locks = 0;
  int unlocks = 0;
  int syncs = 0;
  int chmods = 0;

  // Optional hook run before every Read/Write: return false to fail it.
  std::function<bool(int handle, bool is_write)> transfer_hook;
  // Optional hook run before every Rename not failed by fail_renames:
  // return false to fail it with fail_error.
  std::function<bool(const std::string& from, const std::string& to)> rename_hook;

  int64_t MonotonicMs() override { return now_ms; }
  // Fake wall clock: seconds it runs ahead of the system's (behind when
  // negative), as ours runs against a file server's that lags.
  int64_t wall_ahead_s = 0;
  int64_t WallTime() override { return EnvWrapper::WallTime() + wall_ahead_s; }
  // Optional hook run after every fake sleep (to let go of a lock, say).
  std::function<void()> sleep_hook;

  // The key wait of the statistics screen ends at once: a key is always
  // pending in a test.
  void WaitForKey() override {}

  void SleepMs(int ms) override {
    sleeps.push_back(ms);
    now_ms += ms;
    if (sleep_hook) sleep_hook();
  }
  int Read(int h, void* buf, int n) override;
  int Write(int h, const void* buf, int n) override;
  int LockRegion(int h, uint32_t off, uint32_t len) override;
  int UnlockRegion(int h, uint32_t off, uint32_t len) override;
  int Close(int h) override;
  int Create(const std::string& p) override;
  int CreateNew(const std::string& p) override;
  // An exclusive create through Open counts as a create.
  int Open(const std::string& p, int mode) override;
  int Rename(const std::string& a, const std::string& b) override;
  int LinkOrCopy(const std::string& a, const std::string& b) override;
  int Sync(int h) override;
  int SetPermissions(int h, int permissions) override;
  int LastError() override;
  const char* GetEnv(const char* name) override;

 private:
  bool Take(int* counter);
  int injected_error_ = 0;  // set when this wrapper failed the last call
  // The ranges [start, end) each open handle holds locked.
  std::map<int, std::vector<std::pair<int64_t, int64_t>>> held_;
};

// Installs a FaultEnv for the life of the object and removes it after.
class ScopedFaultEnv {
 public:
  ScopedFaultEnv() { platform::SetCurrent(&env); }
  ~ScopedFaultEnv() { platform::SetCurrent(nullptr); }
  FaultEnv env;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_FAULT_ENV_H_
