// Power cuts, as a disk cache leaves the files: the DOS layer over a table
// of host calls that stands between it and the in-memory Env's fake disk
// and remembers, per file, the writes and truncates not yet followed by a
// flush of that file, and per directory the names made, renamed, linked
// and removed not yet followed by a flush of the directory. CutInto then
// makes a state the disk could be in had the power failed at that moment:
// every flushed byte and name as it is; each unflushed write of a file
// kept, dropped or cut short on its own; each directory's unflushed name
// changes kept in order up to some point (a rename whole or not at all). A
// new file whose name was never flushed may so vanish with its flushed
// bytes, and a rename may reach the disk before the data of the file
// renamed. A copy made where no link can be is the writes and flushes it
// is made of.
//
// StopAt calls back just before the Nth disk change (a write, a truncate,
// an open that may create or cut, a rename, a link, a remove, a flush of a
// file or a directory), so an operation can be stopped there: CutInto
// from the callback gives the states of a cut at that point.
//
// The files and directories the MemEnv holds when the wrapper is made are
// taken as on the disk; set up everything before, and change the disk
// only through the wrapper after. A fake clock and a silent console come
// with it, so a stopped run waits for nothing.

#ifndef TALMERK_TESTS_SUPPORT_POWER_CUT_ENV_H_
#define TALMERK_TESTS_SUPPORT_POWER_CUT_ENV_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/mem_env.h"

namespace testing_support {

class PowerCutHost;  // power_cut_env.cc

// What a PowerCutEnv is made of, made before the Env it forwards to.
struct PowerCutParts {
  explicit PowerCutParts(platform::MemEnv* target);
  ~PowerCutParts();
  std::unique_ptr<PowerCutHost> host_;
  std::unique_ptr<platform::Env> dos_;
};

class PowerCutEnv : private PowerCutParts, public platform::EnvWrapper {
 public:
  explicit PowerCutEnv(platform::MemEnv* target) : PowerCutParts(target), EnvWrapper(dos_.get()) {}

  // Disk changes made or begun so far.
  long changes() const;
  // Calls stop() just before the nth disk change is made (1 is the first;
  // 0 never). stop may end the process or return, and the change is then
  // made.
  void StopAt(long n, std::function<void()> stop);

  // Fills `out` (a fresh MemEnv) with a state a power cut now could leave;
  // the seed picks which unflushed changes are kept. The same seed gives
  // the same state.
  void CutInto(uint32_t seed, platform::MemEnv* out) const;

  // What is not yet durable, for tests of this Env: writes and truncates
  // over all files, name changes over all directories.
  size_t UnflushedWrites() const;
  size_t UnsyncedNames() const;

  int64_t MonotonicMs() override { return now_ms_; }
  void SleepMs(int ms) override { now_ms_ += ms > 0 ? ms : 0; }
  void ConsoleWrite(const std::string&) override {}

 private:
  int64_t now_ms_ = 0;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_POWER_CUT_ENV_H_
