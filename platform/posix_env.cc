// The machine's host calls: the table of host_calls.h over Linux,
// and the process's start-up. Nothing here knows DOS: the rules the
// program keeps over these calls are in dos_env.cc, link_walk.cc and
// dos_path.cc.

#include "platform/posix_env.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/dos_env.h"
#include "platform/host_calls.h"

namespace platform {

namespace {

// The call's result, or the negated errno of its failure.
int64_t Result(int64_t r) { return r < 0 ? -errno : r; }

int OpenFlags(int flags) {
  int out = O_CLOEXEC | O_NOCTTY;
  switch (flags & HOST_ACCESS_MASK) {
    case HOST_WRITE: out |= O_WRONLY; break;
    case HOST_READWRITE: out |= O_RDWR; break;
    default: out |= O_RDONLY; break;
  }
  if (flags & HOST_CREATE) out |= O_CREAT;
  if (flags & HOST_EXCLUSIVE) out |= O_EXCL;
  if (flags & HOST_TRUNCATE) out |= O_TRUNC;
  if (flags & HOST_APPEND) out |= O_APPEND;
  if (flags & HOST_NO_FOLLOW) out |= O_NOFOLLOW;
  if (flags & HOST_DIRECTORY) out |= O_DIRECTORY;
  if (flags & HOST_PATH_ONLY) out = O_PATH | O_CLOEXEC | (out & (O_NOFOLLOW | O_DIRECTORY));
  if (flags & HOST_NO_WAIT) out |= O_NONBLOCK;
  return out;
}

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FILE_REGULAR;
  if (S_ISDIR(mode)) return FILE_DIRECTORY;
  if (S_ISLNK(mode)) return FILE_SYMLINK;
  return FILE_OTHER;
}

constexpr int64_t kNsPerSecond = 1000000000;

void FillStat(const struct stat& st, HostStat* out) {
  out->kind = KindOfMode(st.st_mode);
  out->length = static_cast<int64_t>(st.st_size);
  out->permissions = static_cast<int>(st.st_mode & 07777);
  out->owner = static_cast<int>(st.st_uid);
  out->group = static_cast<int>(st.st_gid);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * kNsPerSecond + st.st_ctim.tv_nsec;
  out->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
}

struct flock RegionRequest(short type, int64_t start, int64_t len) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  return fl;
}

// The name of an id in a file of lines "name:password:id:...", as
// /etc/passwd and /etc/group hold them (read directly: the program is
// linked statically); the number when none has it.
std::string NameOfId(const char* file, int id) {
  const std::string number = std::to_string(static_cast<unsigned>(id));
  FILE* f = fopen(file, "re");
  if (f == nullptr) return number;
  std::string found = number;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    const char* first = strchr(line, ':');
    if (first == nullptr) continue;
    const char* second = strchr(first + 1, ':');
    if (second == nullptr) continue;
    const char* third = strchr(second + 1, ':');
    if (third == nullptr) continue;
    if (std::string(second + 1, third) == number) {
      found.assign(line, static_cast<size_t>(first - line));
      break;
    }
  }
  fclose(f);
  return found;
}

// Terminal state saved by WaitForKey, restored by it or by a signal.
struct termios g_saved_termios;
volatile sig_atomic_t g_termios_saved = 0;
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndReraise(int sig) {
  if (g_termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once the handler returns
}

// A suspended wait (Ctrl-Z) gives the shell its terminal back as it was;
// once continued in the foreground, one key counts again.
struct termios g_wait_termios;  // the non-canonical settings of the wait
struct sigaction g_stop_action;

extern "C" void SuspendWithTerminalRestored(int) {
  const int saved_errno = errno;
  if (g_termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stops here until continued
  sigaction(SIGTSTP, &g_stop_action, nullptr);
  errno = saved_errno;
}

extern "C" void ReapplyWaitMode(int) {
  const int saved_errno = errno;
  // Not while another job has the terminal: that would change its modes.
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (g_termios_saved && (foreground < 0 || foreground == getpgrp())) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_wait_termios);
  }
  errno = saved_errno;
}

// The scratch file a signal removes (RemoveOnSignal): a host path, taken
// only while g_remove_armed is set.
char g_remove_path[PATH_MAX];
volatile sig_atomic_t g_remove_armed = 0;
const int kRemoveSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_remove_old_actions[4];
bool g_remove_installed = false;

extern "C" void RemoveScratchAndReraise(int sig) {
  if (g_remove_armed) unlink(g_remove_path);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once the handler returns
}

// The hold of HoldSignals: the signal noted (0: none), and the actions
// and signal mask the hold replaced, put back when it ends.
const int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_noted_signal = 0;
struct sigaction g_held_old_actions[3];
sigset_t g_held_old_mask;
SignalHold g_signal_hold = SIGNALS_FREE;

extern "C" void NoteHeldSignal(int sig) {
  if (g_noted_signal == 0) g_noted_signal = sig;
}

void MaskHeldSignals(int how, sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHeldSignals) sigaddset(&set, sig);
  sigprocmask(how, &set, old);
}


class PosixHostCalls : public HostCalls {
 public:
  PosixHostCalls() : start_ms_(RawMonotonicMs()) {}

  int OpenAt(int dir, const std::string& name, int flags, int permissions) override {
    const int host_flags = OpenFlags(flags);
    long fd;
    if (flags & HOST_NO_LINKS) {
      struct open_how how;
      memset(&how, 0, sizeof how);
      how.flags = static_cast<uint64_t>(host_flags);
      if (host_flags & O_CREAT) how.mode = static_cast<uint64_t>(permissions);
      how.resolve = RESOLVE_NO_SYMLINKS;
      do {
        fd = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
      } while (fd < 0 && errno == EINTR);
      // No openat2 here (an old kernel, a filter that refuses it).
      if (fd < 0 && (errno == EPERM || errno == EINVAL || errno == E2BIG)) return -ENOSYS;
    } else {
      do {
        fd = openat(dir, name.c_str(), host_flags, static_cast<mode_t>(permissions));
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return -errno;
    // Only the open was not to wait; transfers behave as usual.
    if (flags & HOST_NO_WAIT) fcntl(static_cast<int>(fd), F_SETFL, host_flags & ~O_NONBLOCK);
    return static_cast<int>(fd);
  }
  int StatAt(int dir, const std::string& name, bool no_follow, HostStat* out) override {
    struct stat st;
    const int flags = (no_follow ? AT_SYMLINK_NOFOLLOW : 0) | (name.empty() ? AT_EMPTY_PATH : 0);
    if (fstatat(dir, name.c_str(), &st, flags) != 0) return -errno;
    FillStat(st, out);
    return 0;
  }
  int ReadLink(int fd, std::string* target) override {
    char buf[PATH_MAX];
    const ssize_t n = readlinkat(fd, "", buf, sizeof buf);
    if (n < 0) return -errno;
    if (static_cast<size_t>(n) >= sizeof buf) return -ENAMETOOLONG;
    target->assign(buf, static_cast<size_t>(n));
    return 0;
  }
  bool IsProcessTableLink(int fd) override {
    constexpr long kProcSuperMagic = 0x9fa0;
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kProcSuperMagic;
  }
  // Its entries in large reads, straight from the descriptor: opendir
  // would look at the directory once more.
  int ListDirectory(int dir, std::vector<std::string>* names) override {
    alignas(struct dirent64) char buf[32768];
    for (;;) {
      const ssize_t n = getdents64(dir, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -errno;
      if (n == 0) return 0;
      for (ssize_t at = 0; at < n;) {
        const struct dirent64* e = reinterpret_cast<const struct dirent64*>(buf + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) names->emplace_back(name);
      }
    }
  }
  int RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    return static_cast<int>(Result(renameat(from_dir, from.c_str(), to_dir, to.c_str())));
  }
  int UnlinkAt(int dir, const std::string& name) override {
    return static_cast<int>(Result(unlinkat(dir, name.c_str(), 0)));
  }
  int LinkAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    return static_cast<int>(Result(linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0)));
  }
  std::string CurrentDirectory() override {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
  }
  bool MountOf(const std::string& path, MountFacts* facts) override {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return false;
    std::ifstream in(MountTablePath());
    if (!in) return false;
    std::ostringstream table;
    table << in.rdbuf();
    return MountHolding(table.str(), real, facts);
  }

  int64_t ReadAt(int fd, void* buf, size_t count, int64_t at) override {
    ssize_t n;
    do {
      n = pread(fd, buf, count, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    return Result(n);
  }
  int64_t WriteAt(int fd, const void* buf, size_t count, int64_t at) override {
    ssize_t n;
    do {
      n = at < 0 ? write(fd, buf, count) : pwrite(fd, buf, count, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    return Result(n);
  }
  // Its open did not wait for a writer, so this does: poll reports bytes,
  // or a writer that came and went (the end), never the writer yet to come.
  int64_t ReadNext(int fd, void* buf, size_t count) override {
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    int ready;
    do {
      p.revents = 0;
      ready = poll(&p, 1, -1);
    } while (ready < 0 && errno == EINTR);
    ssize_t n;
    do {
      n = read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return Result(n);
  }
  int64_t Position(int fd) override { return Result(lseek(fd, 0, SEEK_CUR)); }
  int Truncate(int fd, int64_t length) override {
    int r;
    do {
      r = ftruncate(fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return static_cast<int>(Result(r));
  }
  int Sync(int fd) override {
    int r;
    do {
      r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    return static_cast<int>(Result(r));
  }
  int SetPermissions(int fd, int permissions) override {
    return static_cast<int>(Result(fchmod(fd, static_cast<mode_t>(permissions))));
  }
  int SetGroup(int fd, int group) override {
    return static_cast<int>(Result(fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group))));
  }
  int Lock(int fd, HostLockKind kind, int64_t start, int64_t len) override {
    const short type = kind == HOST_UNLOCK ? F_UNLCK : kind == HOST_SHARED_LOCK ? F_RDLCK : F_WRLCK;
    struct flock fl = RegionRequest(type, start, len);
    return static_cast<int>(Result(fcntl(fd, F_OFD_SETLK, &fl)));
  }
  int TestLock(int fd, int64_t start, int64_t len, bool* held) override {
    struct flock fl = RegionRequest(F_WRLCK, start, len);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -errno;
    *held = fl.l_type != F_UNLCK;
    return 0;
  }
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  int Close(int fd) override { return close(fd) != 0 && errno != EINTR ? -errno : 0; }

  int UserId() override { return static_cast<int>(geteuid()); }
  std::string UserName(int uid) override { return NameOfId("/etc/passwd", uid); }
  std::string GroupName(int gid) override { return NameOfId("/etc/group", gid); }

  int ProcessId() override { return static_cast<int>(getpid()); }
  const char* GetEnv(const char* name) override { return getenv(name); }
  // What the child returns is its exit status; whatever it holds goes with it.
  int RunInAnotherProcess(const std::function<int()>& body) override {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body() & 0xFF);
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  void UnlinkOnSignal(const std::string& host_path) override;
  int HoldSignals(SignalHold hold) override;

  int64_t MonotonicMs() override { return RawMonotonicMs() - start_ms_; }
  void SleepMs(int ms) override {
    if (ms <= 0) return;
    struct timespec req;
    req.tv_sec = ms / 1000;
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
  int64_t WallTime() override { return static_cast<int64_t>(time(nullptr)); }
  void LocalTime(int64_t t, std::tm* out) override {
    time_t tt = static_cast<time_t>(t);
    if (localtime_r(&tt, out) == nullptr) memset(out, 0, sizeof *out);
  }

  void ConsoleWrite(const std::string& text) override {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  bool ConsoleIsTerminal() override { return isatty(STDERR_FILENO) == 1; }
  void WaitForKey() override;

 private:
  static int64_t RawMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  int64_t start_ms_;
};

int PosixHostCalls::HoldSignals(SignalHold hold) {
  if (hold == g_signal_hold) return g_noted_signal;
  if (g_signal_hold == SIGNALS_FREE) {
    g_noted_signal = 0;
    MaskHeldSignals(SIG_BLOCK, &g_held_old_mask);  // none comes while the handler goes in
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // No SA_RESTART: a read of standard input that waits gives up, so the
    // run can stop. The platform's own transfers retry what is interrupted.
    sa.sa_handler = NoteHeldSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) {
      sigaction(kHeldSignals[i], &sa, &g_held_old_actions[i]);
      if (g_held_old_actions[i].sa_handler == SIG_IGN) sigaction(kHeldSignals[i], &g_held_old_actions[i], nullptr);
    }
  }
  g_signal_hold = hold;
  // One that came while blocked reaches the handler here and is noted.
  MaskHeldSignals(hold == SIGNALS_BLOCKED ? SIG_BLOCK : SIG_UNBLOCK, nullptr);
  if (hold != SIGNALS_FREE) return g_noted_signal;
  for (int i = 0; i < 3; ++i) sigaction(kHeldSignals[i], &g_held_old_actions[i], nullptr);
  // Blocked again only where the hold found them so.
  sigset_t again;
  sigemptyset(&again);
  for (int sig : kHeldSignals) {
    if (sigismember(&g_held_old_mask, sig) == 1) sigaddset(&again, sig);
  }
  sigprocmask(SIG_BLOCK, &again, nullptr);
  const int noted = g_noted_signal;
  g_noted_signal = 0;
  if (noted != 0) {
    fflush(stdout);
    fflush(stderr);
    raise(noted);
  }
  return noted;
}

void PosixHostCalls::UnlinkOnSignal(const std::string& host) {
  g_remove_armed = 0;
  if (host.empty()) {
    if (g_remove_installed) {
      for (int i = 0; i < 4; ++i) sigaction(kRemoveSignals[i], &g_remove_old_actions[i], nullptr);
      g_remove_installed = false;
    }
    return;
  }
  if (host.size() >= sizeof g_remove_path) return;
  memcpy(g_remove_path, host.c_str(), host.size() + 1);
  g_remove_armed = 1;
  if (!g_remove_installed) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveScratchAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 4; ++i) {
      sigaction(kRemoveSignals[i], &sa, &g_remove_old_actions[i]);
      // A signal the process was told to ignore (nohup) stays ignored.
      if (g_remove_old_actions[i].sa_handler == SIG_IGN) sigaction(kRemoveSignals[i], &g_remove_old_actions[i], nullptr);
    }
    g_remove_installed = true;
  }
}

void PosixHostCalls::WaitForKey() {
  // On a terminal one key must count, not a whole line: switch to
  // non-canonical mode for the wait, and make sure a signal that ends the
  // process meanwhile does not leave the terminal that way.
  struct sigaction old_actions[4];
  struct sigaction old_stop, old_continue;
  bool raw = false;
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
    struct termios t = g_saved_termios;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    g_wait_termios = t;
    g_termios_saved = 1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(kRestoreSignals[i], &sa, &old_actions[i]);
    // SIGTTOU held off in both: a terminal change made from the background
    // would otherwise stop the process in its handler.
    memset(&g_stop_action, 0, sizeof g_stop_action);
    g_stop_action.sa_handler = SuspendWithTerminalRestored;
    sigemptyset(&g_stop_action.sa_mask);
    sigaddset(&g_stop_action.sa_mask, SIGTTOU);
    sigaction(SIGTSTP, &g_stop_action, &old_stop);
    struct sigaction cont = g_stop_action;
    cont.sa_handler = ReapplyWaitMode;
    sigaction(SIGCONT, &cont, &old_continue);
    // TCSANOW: a key typed before the wait stays pending.
    raw = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
  }

  struct pollfd p;
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  for (;;) {
    p.revents = 0;
    int n = poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    break;  // a key, end of file, a hang-up, a closed descriptor or an error
  }

  if (g_termios_saved) {
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_termios_saved = 0;
    for (int i = 0; i < 4; ++i) sigaction(kRestoreSignals[i], &old_actions[i], nullptr);
    sigaction(SIGTSTP, &old_stop, nullptr);
    sigaction(SIGCONT, &old_continue, nullptr);
  }
}

}  // namespace

HostCalls* PosixHost() {
  // Made once and never destroyed, as the Env over it.
  static HostCalls* const host = new PosixHostCalls();
  return host;
}

Env* NewPosixEnv() { return NewDosEnv(PosixHost()); }

Env* NewPosixEnv(const PathLookup* lookup) { return NewDosEnv(PosixHost(), lookup); }

Env* Posix() {
  // Made once and never destroyed, so it outlives every static that may
  // still write a log line at exit.
  static Env* const env = NewPosixEnv();
  return env;
}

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
