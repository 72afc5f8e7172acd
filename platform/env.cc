#include "platform/env.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix_env.h"

namespace platform {

namespace {
Env* g_current = nullptr;
}  // namespace

long ProcessId() { return static_cast<long>(getpid()); }

int32_t Ticks(Env* env) { return static_cast<int32_t>(env->MonotonicMs() * 182 / 10000); }

const char* DosErrorText(int dos_error) {
  switch (dos_error) {
    case DOS_OK: return "Success";
    case DOS_INVALID_FUNCTION: return "Function not implemented";
    case DOS_FILE_NOT_FOUND:
    case DOS_PATH_NOT_FOUND: return "No such file or directory";
    case DOS_TOO_MANY_OPEN_FILES: return "Too many open files";
    case DOS_ACCESS_DENIED: return "Permission denied";
    case DOS_INVALID_HANDLE: return "Bad file descriptor";
    case DOS_SEEK_ERROR: return "Illegal seek";
    case DOS_GENERAL_FAILURE: return "Input/output error";
    case DOS_LOCK_VIOLATION: return "Resource temporarily unavailable";
    case DOS_DISK_FULL: return "No space left on device";
    case DOS_FILE_EXISTS: return "File exists";
    case DOS_INVALID_ARGUMENT: return "Invalid argument";
    default: return "Unknown error";
  }
}

Env* Posix() {
  // Made once and never destroyed, so it outlives every static that may
  // still write a log line at exit.
  static Env* const env = NewPosixEnv();
  return env;
}

Env* Current() { return g_current != nullptr ? g_current : Posix(); }

void SetCurrent(Env* env) { g_current = env; }

void Startup() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || null_fd == fd) continue;
    dup2(null_fd, fd);
    close(null_fd);
  }
  // A caller who hung up leaves standard output a pipe or socket nobody
  // reads. Its writes (and the flush at exit) must fail with EPIPE, whose
  // errors nobody looks at, rather than end the process with a status the
  // batch file would misread.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
