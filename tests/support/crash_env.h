// Crashes on purpose, as a kill leaves the files: an Env that counts every
// call that changes the disk (a write, a truncate, a create, a rename, a
// link, a remove, an open that may create) and ends the process with
// _exit at the Nth, before that call is made or, in tear mode, after only
// the first half of a write went out. RunCrashing runs an operation in a
// child process over it, so the parent can look at what the crash left.

#ifndef TALMERK_TESTS_SUPPORT_CRASH_ENV_H_
#define TALMERK_TESTS_SUPPORT_CRASH_ENV_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class CrashEnv : public platform::EnvWrapper {
 public:
  // The exit status of a process that crashed on purpose.
  static constexpr int kCrashStatus = 86;

  // crash_at 0 never crashes (the calls are only counted). With pause the
  // process is not ended at crash_at but stopped (SIGSTOP) before that
  // call, which it makes once it is continued.
  CrashEnv(platform::Env* target, long crash_at, bool tear, bool pause = false)
      : EnvWrapper(target), crash_at_(crash_at), tear_(tear), pause_(pause) {}

  // Disk-changing calls seen so far, in all and by kind ("write", ...).
  long changes() const { return changes_; }
  const std::map<std::string, long>& by_kind() const { return by_kind_; }

  // A fake clock, no pauses and a silent console: a crash run waits for
  // nothing and prints nothing.
  int64_t MonotonicMs() override { return now_ms_; }
  void SleepMs(int ms) override { now_ms_ += ms; }
  void ConsoleWrite(const std::string&) override {}

  int Write(int h, const void* buf, int n) override;
  int Truncate(int h, int64_t length) override;
  int Create(const std::string& p) override;
  int CreateNew(const std::string& p) override;
  int Open(const std::string& p, int mode) override;
  int Rename(const std::string& a, const std::string& b) override;
  int LinkOrCopy(const std::string& a, const std::string& b) override;
  int Remove(const std::string& p) override;

 private:
  // Counts one change; true when this is the one to crash at.
  bool Change(const char* kind);
  [[noreturn]] void Crash();

  long crash_at_;
  bool tear_;
  bool pause_;
  long changes_ = 0;
  std::map<std::string, long> by_kind_;
  int64_t now_ms_ = 0;
};

struct CrashRun {
  bool crashed = false;  // ended at the crash point
  int status = -1;       // exit status (CrashEnv::kCrashStatus when crashed)
  long changes = 0;      // disk-changing calls, when it ran to its end
  std::map<std::string, long> by_kind;
  std::vector<std::string> notes;  // what the operation said it had finished
};

// What the operation gets: the Env it runs over (already installed with
// platform::SetCurrent) and a way to say that a step is finished. A note
// is written out at once, so it outlives the crash.
using CrashOperation = std::function<void(CrashEnv* env, const std::function<void(const std::string&)>& note)>;

// Runs op in a child process over a CrashEnv on the POSIX Env. The child
// ends with _exit: at the crash point, or with status 0 after op returns.
CrashRun RunCrashing(long crash_at, bool tear, const CrashOperation& op);

// Runs op in a child process over a CrashEnv that stops it before its
// pause_at-th disk change; while it stands there (its locks held),
// while_paused runs in this process, then the child goes on to its end.
// True when the child stopped there (false: it made fewer changes), and
// *status (when given) its exit status.
bool RunPausing(long pause_at, const CrashOperation& op, const std::function<void()>& while_paused,
                int* status = nullptr);

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_CRASH_ENV_H_
