/*
 * Counts disk changes in a child process and ends or stops it at a chosen one. Each override asks
 * Change before forwarding, so the chosen call has not yet touched the disk. RunCrashing gets its
 * results as text lines through a pipe, because the counters die with the child; a crashed run
 * therefore brings back its notes but no counts. RunPausing needs no pipe and works by signals and
 * wait status alone.
 */
#include "tests/support/crash_env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/child_report.h"

namespace testing_support {

bool CrashEnv::Change(const char* kind) {
  ++changes_;
  ++by_kind_[kind];
  // The count is already raised here, so crash_at 1 means the first change. Equality makes the
  // point fire once, and a continued process runs on past it.
  if (crash_at_ == 0 || changes_ != crash_at_) return false;
  if (!pause_) return true;
  // The process stands still inside raise until SIGCONT arrives; returning false then lets the
  // caller make its call.
  raise(SIGSTOP);
  return false;
}

// _exit skips exit handlers and leaves stdio buffers unwritten, much as a kill would.
void CrashEnv::Crash() { _exit(kCrashStatus); }

int CrashEnv::Write(int h, const void* buf, int n) {
  // A torn write of 5 bytes puts out 2; a write of 1 byte cannot be halved and leaves nothing.
  if (Change("write")) {
    // Torn: the first half reached the disk, the process died in the rest.
    if (tear_ && n > 1) EnvWrapper::Write(h, buf, n / 2);
    Crash();
  }
  return EnvWrapper::Write(h, buf, n);
}

int CrashEnv::Truncate(int h, int64_t length) {
  if (Change("truncate")) Crash();
  return EnvWrapper::Truncate(h, length);
}

int CrashEnv::Create(const std::string& p) {
  if (Change("create")) Crash();
  return EnvWrapper::Create(p);
}

int CrashEnv::CreateNew(const std::string& p) {
  if (Change("create")) Crash();
  return EnvWrapper::CreateNew(p);
}

int CrashEnv::Open(const std::string& p, int mode) {
  // The mode is tested first, so an open without OPEN_CREATE is not counted. One with it counts
  // even if the file already exists.
  if ((mode & platform::OPEN_CREATE) != 0 && Change("create")) Crash();
  return EnvWrapper::Open(p, mode);
}

int CrashEnv::Rename(const std::string& a, const std::string& b) {
  if (Change("rename")) Crash();
  return EnvWrapper::Rename(a, b);
}

int CrashEnv::LinkOrCopy(const std::string& a, const std::string& b) {
  if (Change("link")) Crash();
  return EnvWrapper::LinkOrCopy(a, b);
}

int CrashEnv::Remove(const std::string& p) {
  if (Change("remove")) Crash();
  return EnvWrapper::Remove(p);
}

namespace {

// write may take only part of the text, so this loops on the rest and retries when a signal
// interrupts it. Any other failure drops the remainder silently.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

CrashRun RunCrashing(long crash_at, bool tear, const CrashOperation& op) {
  CrashRun run;
  const ChildReport child = RunReportingChild([&](int fd) {
    CrashEnv env(platform::Posix(), crash_at, tear);
    platform::SetCurrent(&env);
    op(&env, [&](const std::string& line) { WriteAll(fd, "note " + line + "\n"); });
    // Reached only when op returns, so after a crash changes stays 0 and by_kind empty in the
    // parent.
    std::ostringstream end;
    end << "changes " << env.changes() << "\n";
    for (const auto& [kind, count] : env.by_kind()) end << "kind " << kind << " " << count << "\n";
    WriteAll(fd, end.str());
  });
  if (child.wait_status == -1) return run;
  const int status = child.wait_status;
  // A child killed by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.crashed = WIFEXITED(status) && WEXITSTATUS(status) == CrashEnv::kCrashStatus;
  std::istringstream lines(child.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("note ", 0) == 0) {
      run.notes.push_back(line.substr(5));
    } else if (line.rfind("changes ", 0) == 0) {
      run.changes = std::atol(line.c_str() + 8);
    } else if (line.rfind("kind ", 0) == 0) {
      // In "kind write 12" the last space is at 10, giving the key "write" and the count 12.
      const size_t gap = line.rfind(' ');
      run.by_kind[line.substr(5, gap - 5)] = std::atol(line.c_str() + gap + 1);
    }
  }
  return run;
}

bool RunPausing(long pause_at, const CrashOperation& op, const std::function<void()>& while_paused, int* status) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    CrashEnv env(platform::Posix(), pause_at, false, true);
    platform::SetCurrent(&env);
    op(&env, [](const std::string&) {});
    _exit(0);
  }
  int st = 0;
  // WUNTRACED makes waitpid return for a stop as well as for an end.
  while (waitpid(pid, &st, WUNTRACED) < 0 && errno == EINTR) {
  }
  const bool paused = WIFSTOPPED(st);
  if (paused) {
    while_paused();
    kill(pid, SIGCONT);
    // Without WUNTRACED this waits for the real end, and st then holds the final status instead of
    // the stop.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return paused;
}

}  // namespace testing_support
