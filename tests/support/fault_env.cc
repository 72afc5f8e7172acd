/*
 * File calls pass to the wrapped Env unless a counter, hook or limit set by the test stops or
 * shortens them first. Each of them zeroes injected_error_ on entry, so LastError reports an
 * injected error only until the next such call and otherwise asks the wrapped Env. Successful
 * locks and unlocks are mirrored in held_, which Close reads to find ranges still locked.
 */
#include "tests/support/fault_env.h"

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// Takes [start, end) out of a handle's locked ranges.
void CutRange(std::vector<std::pair<int64_t, int64_t>>* ranges, int64_t start, int64_t end) {
  std::vector<std::pair<int64_t, int64_t>> kept;
  for (const auto& r : *ranges) {
    if (r.second <= start || end <= r.first) {
      kept.push_back(r);
      continue;
    }
    // A range wider than the cut leaves two pieces: [10, 20) out of [0, 100) keeps [0, 10) and
    // [20, 100). One inside the cut leaves none.
    if (r.first < start) kept.emplace_back(r.first, start);
    if (end < r.second) kept.emplace_back(end, r.second);
  }
  ranges->swap(kept);
}

}  // namespace

// A counter of 2 fails two calls and rests at 0; -1 is not decremented, so it goes on failing.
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
  // The limits combine: 100 bytes with short_write_limit 50 and disk_room 30 become 50, then 30.
  // DOS_DISK_FULL is then set although the call returns a count, not -1.
  if (short_write_limit >= 0 && n > short_write_limit) n = short_write_limit;
  if (disk_room >= 0 && n > disk_room) {
    n = static_cast<int>(disk_room);
    injected_error_ = platform::DOS_DISK_FULL;
  }
  if (disk_room >= 0) disk_room -= n;
  if (n == 0) return 0;
  return EnvWrapper::Write(h, buf, n);
}

int FaultEnv::LockRegion(int h, uint32_t off, uint32_t len) {
  ++locks;
  injected_error_ = 0;
  if (Take(&fail_locks)) return -1;
  const int r = EnvWrapper::LockRegion(h, off, len);
  if (r == 0 && len > 0) {
    auto& ranges = held_[h];
    // Cutting first keeps the ranges disjoint when locks overlap. The end is summed in 64 bits, as
    // off + len can pass 32.
    CutRange(&ranges, off, int64_t{off} + len);
    ranges.emplace_back(off, int64_t{off} + len);
  }
  return r;
}

int FaultEnv::UnlockRegion(int h, uint32_t off, uint32_t len) {
  ++unlocks;
  injected_error_ = 0;
  const int r = EnvWrapper::UnlockRegion(h, off, len);
  if (r == 0) {
    auto it = held_.find(h);
    if (it != held_.end()) CutRange(&it->second, off, int64_t{off} + len);
  }
  return r;
}

int FaultEnv::Close(int h) {
  injected_error_ = 0;
  auto it = held_.find(h);
  if (it != held_.end()) {
    for (const auto& r : it->second) {
      ADD_FAILURE() << "handle " << h << " closed holding a region lock over bytes " << r.first << " to "
                    << r.second - 1;
    }
    // Erased so that a later file given the same handle number starts with no ranges.
    held_.erase(it);
  }
  return EnvWrapper::Close(h);
}

int FaultEnv::Create(const std::string& p) {
  injected_error_ = 0;
  if (Take(&fail_creates)) return -1;
  return EnvWrapper::Create(p);
}

int FaultEnv::Open(const std::string& p, int mode) {
  injected_error_ = 0;
  const int exclusive = platform::OPEN_CREATE | platform::OPEN_EXCLUSIVE;
  // Both flags must be set: OPEN_CREATE alone leaves fail_creates untouched.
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
  if (rename_hook && !rename_hook(a, b)) {
    injected_error_ = fail_error;
    return -1;
  }
  return EnvWrapper::Rename(a, b);
}

int FaultEnv::LinkOrCopy(const std::string& a, const std::string& b) {
  injected_error_ = 0;
  if (Take(&fail_links)) return -1;
  return EnvWrapper::LinkOrCopy(a, b);
}

int FaultEnv::Sync(int h) {
  ++syncs;
  injected_error_ = 0;
  if (Take(&fail_syncs)) return -1;
  return EnvWrapper::Sync(h);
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
