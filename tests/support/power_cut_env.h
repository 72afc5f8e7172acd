// Power cuts, as a disk cache leaves the files: an Env over the in-memory
// one that remembers, per file, the writes and truncates not yet followed
// by a flush of that file, and per directory the creates, renames, links
// and removes not yet followed by its sync. CutInto then makes a state the
// disk could be in had the power failed at that moment: every flushed byte
// and name as it is; each unflushed write of a file kept, dropped or cut
// short on its own; each directory's unsynced name changes kept in order up
// to some point (a rename whole or not at all). A new file whose name was
// never synced may so vanish with its flushed bytes, and a rename may reach
// the disk before the data of the file renamed.
//
// StopAt calls back just before the Nth disk change (a write, a truncate,
// an open that may create, a create, a rename, a link, a remove, a flush of
// a file or a directory), so an operation can be stopped there: CutInto
// from the callback gives the states of a cut at that point.
//
// The files and directories the MemEnv holds when the wrapper is made are
// taken as on the disk; set up everything before, and change the MemEnv
// only through the wrapper after. Paths are taken from "/" (the MemEnv's
// current directory must be "/"). A fake clock and a silent console come
// with it, so a stopped run waits for nothing.

#ifndef TALMERK_TESTS_SUPPORT_POWER_CUT_ENV_H_
#define TALMERK_TESTS_SUPPORT_POWER_CUT_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"

namespace testing_support {

class PowerCutEnv : public platform::EnvWrapper {
 public:
  explicit PowerCutEnv(platform::MemEnv* target);

  // Disk changes made or begun so far.
  long changes() const { return changes_; }
  // Calls stop() just before the nth disk change is made (1 is the first;
  // 0 never). stop may end the process or return, and the change is then
  // made.
  void StopAt(long n, std::function<void()> stop) {
    stop_at_ = n;
    stop_ = std::move(stop);
  }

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

  int Open(const std::string& p, int mode) override;
  int Create(const std::string& p) override;
  int CreateNew(const std::string& p) override;
  int Write(int h, const void* buf, int n) override;
  int Truncate(int h, int64_t length) override;
  int Sync(int h) override;
  int Close(int h) override;
  int Remove(const std::string& p) override;
  int Rename(const std::string& a, const std::string& b) override;
  int LinkOrCopy(const std::string& a, const std::string& b) override;
  int SyncDirectory(const std::string& p) override;

 private:
  // A write (bytes at offset) or, with truncate set, a cut to offset.
  struct Change {
    bool truncate = false;
    int64_t offset = 0;
    std::string bytes;
  };
  struct File {
    std::string durable;
    std::vector<Change> pending;
  };
  // One atomic change to a directory: names set to a file (0: removed).
  using NameChange = std::vector<std::pair<std::string, int>>;
  struct Dir {
    std::map<std::string, int> durable;
    std::map<std::string, int> current;
    std::vector<NameChange> pending;
  };
  struct Opened {
    int file = 0;
    bool append = false;
  };

  // Counts a change and calls the stop when it is the one.
  void Begin();
  // The directory and last name of a DOS path as the target resolves it.
  std::pair<std::string, std::string> Where(const std::string& dos_path);
  // Records what an open that returned h made of the file at p.
  void Track(int h, const std::string& p, bool truncated, bool append);
  void Scan(platform::MemEnv* mem, const std::string& dir);
  void NameDir(const std::string& dir, const NameChange& change);

  std::map<int, File> files_;
  std::map<std::string, Dir> dirs_;
  std::map<int, Opened> handles_;
  int next_file_ = 1;
  long changes_ = 0;
  long stop_at_ = 0;
  std::function<void()> stop_;
  int64_t now_ms_ = 0;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_POWER_CUT_ENV_H_
