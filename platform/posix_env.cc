// The POSIX Env. The mapping of DOS services onto Linux is described at the
// top of env.h; this file holds the details: the handle table, the errno
// translation, the enforced-lock check before a transfer over a guarded head
// and the console.

#include "platform/posix_env.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/dos_path.h"
#include "platform/link_walk.h"

namespace platform {

namespace {

// Handles 0..4 are the DOS standard devices; ours start above them.
constexpr int kFirstHandle = 5;

// The lock request of an open-file-description lock over [start, start+len).
struct flock RegionRequest(short type, int64_t start, int64_t len) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  return fl;
}

int DosErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOS_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return DOS_ACCESS_DENIED;
    case EROFS: return DOS_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    case EEXIST: return DOS_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DOS_DISK_FULL;
    case EBADF: return DOS_INVALID_HANDLE;
    case EBUSY: return DOS_SHARING_VIOLATION;
    case EINVAL: return DOS_INVALID_ARGUMENT;
    // A conflict is told by the call, not by the number: only LockRegion
    // and a transfer (TransferErrorCode) turn EAGAIN and EACCES into
    // DOS_LOCK_VIOLATION.
    case EAGAIN: return DOS_NOT_READY;
    case ENOLCK: return DOS_SHARING_BUFFER_EXCEEDED;
    case ESPIPE: return DOS_SEEK_ERROR;
    case ENOSYS:
    case EOPNOTSUPP: return DOS_INVALID_FUNCTION;
    default: return DOS_GENERAL_FAILURE;
  }
}

// A failed pread or pwrite as DOS tells it. The handle's access was
// granted at its open (and Read and Write refuse a transfer the access does
// not allow before making it), so a transfer on a regular file cannot lack
// the permission: where the file system makes locks mandatory (SMB), a
// range another open holds locked refuses the transfer with EACCES, and
// EAGAIN of a regular file said the same under Linux's own mandatory locks.
// Both are another station's lock, waited out as under DOS.
int TransferErrorCode(int e) {
  if (e == EACCES || e == EAGAIN) return DOS_LOCK_VIOLATION;
  return DosErrorFromErrno(e);
}

// An open's failure as DOS tells it: a FIFO without a reader, a socket, a
// device without its driver and a directory (which the kernel refuses to
// open for writing with EISDIR) are no regular file.
int OpenErrorCode(int e) {
  if (e == ENXIO || e == ENODEV || e == EISDIR) return DOS_NOT_REGULAR_FILE;
  return DosErrorFromErrno(e);
}

// Reads from a stream (a pipe, a FIFO, a terminal) what comes next. Its
// open did not wait for a writer, so this does: poll reports bytes, or a
// writer that came and went (the end), never the writer yet to come.
ssize_t ReadInOrder(int fd, char* buf, size_t count) {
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
  return n;
}

std::string ParentOf(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

std::string LastPart(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

class PosixEnv : public Env {
 public:
  explicit PosixEnv(const PathLookup* lookup) : paths_(lookup), start_ms_(RawMonotonicMs()) {}
  ~PosixEnv() override { DropRenamedDirectory(); }

  int Open(const std::string& dos_path, int mode) override;
  int Create(const std::string& dos_path) override;
  int CreateNew(const std::string& dos_path) override;
  int Read(int handle, void* buf, int count) override;
  int Write(int handle, const void* buf, int count) override;
  int64_t Seek(int handle, int64_t offset, int origin) override;
  int64_t Length(int handle) override;
  int Close(int handle) override;
  int Truncate(int handle, int64_t length) override;
  int Sync(int handle) override;
  FileKind HandleKind(int handle) override;
  int Permissions(int handle) override;
  int SetPermissions(int handle, int permissions) override;
  int Group(int handle) override;
  int SetGroup(int handle, int group) override;
  int LockRegion(int handle, uint32_t offset, uint32_t len) override;
  int UnlockRegion(int handle, uint32_t offset, uint32_t len) override;
  bool SameOpenFile(int a, int b) override;
  int LockFromAnotherProcess(const std::string& dos_path, uint32_t offset, uint32_t len) override;

  int Remove(const std::string& dos_path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int LinkOrCopy(const std::string& from, const std::string& to) override;
  bool FileExists(const std::string& dos_path) override;
  FileKind EntryKind(const std::string& dos_path) override;
  int FactsOf(const std::string& dos_path, FileFacts* facts) override;
  std::string FinalTarget(const std::string& dos_path) override;
  std::string RefusedLink(const std::string& dos_path) override;
  int SyncDirectory(const std::string& dos_path) override;
  std::string HostPath(const std::string& dos_path) override { return paths_.Resolve(dos_path).host; }
  bool SameFile(int handle, const std::string& dos_path) override;
  int ListNames(const std::string& dos_path, std::vector<std::string>* names) override;
  void RemoveOnSignal(const std::string& dos_path) override;

  int LastError() override { return last_error_; }
  const char* ErrorText(int dos_error) override;

  const char* GetEnv(const char* name) override { return getenv(name); }
  int DosVersion() override { return 500; }
  int ProcessId() override { return static_cast<int>(getpid()); }
  int64_t MonotonicMs() override { return RawMonotonicMs() - start_ms_; }
  void SleepMs(int ms) override;
  int64_t WallTime() override { return static_cast<int64_t>(time(nullptr)); }
  void LocalTime(int64_t t, std::tm* out) override;

  void ConsoleWrite(const std::string& text) override;
  void ConsoleClear() override;
  bool ConsoleIsTerminal() override { return isatty(STDERR_FILENO) == 1; }
  void WaitForKey() override;

 private:
  struct Handle {
    int fd = -1;
    int64_t pos = 0;
    int access = OPEN_READ;
    bool append = false;
    int64_t guarded = 0;  // the head whose locks refuse transfers (OPEN_GUARD_HEAD)
    // A lock of this handle's own covers the whole head: no other open can
    // hold one there, so its transfers there ask nothing. (An SMB client
    // answers the question by trying a lock at the server, which the
    // handle's own lock refuses.)
    bool head_held = false;
    // What the handle is open on, once known: an open file never changes
    // its kind, so it is looked up at most once.
    FileKind kind = FILE_ABSENT;
    // What the open's own look at the file saw, so that the first question
    // after it costs no second round trip to a file server: the length
    // until the first transfer or until this process changes any file (a
    // change by another process is no different from one just after the
    // open), the permission bits until they are set; all of it only until
    // the next lock, unlock or wait (ForgetWhatOpensSaw).
    int64_t open_length = -1;
    uint64_t open_changes = 0;
    int open_permissions = -1;
    int open_group = -1;  // likewise, until it is set
    // What the fstat of a Permissions or Group call saw of the other: the
    // answer to that question when it is the very next call on a handle
    // (a file's mode is asked as both, one after the other).
    int companion_permissions = -1;
    int companion_group = -1;
    uint64_t companion_call = 0;
    // The file's identity, once any look at the handle has seen it: an
    // open file stays the same file.
    bool identity_known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool in_order = false;  // OPEN_IN_ORDER
  };

  static int64_t RawMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  int Fail(int dos_error) {
    last_error_ = dos_error;
    return -1;
  }
  // Fails with the DOS meaning of errno; a missing directory on the way
  // turns "file not found" into "path not found".
  int FailErrno(int e, const std::string& host);
  // Opens a resolved path; the fd, or -1 with LastError set. *kind (when
  // given) gets the kind of the file. The open follows no link the owner
  // rule refuses (dos_path names such a link on the console), never waits,
  // and opens only a regular file unless any_kind.
  int OpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind,
               mode_t perms = 0666, bool any_kind = false);
  // OpenHost that leaves the failure untold: -1 with *error (errno; ENXIO
  // for what is no regular file, EISDIR for a directory opened to write) and
  // *refusal, for an open that may yet be made elsewhere (FailOpen tells it).
  int TryOpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind, mode_t perms,
                  bool any_kind, int* error, LinkRefusal* refusal);
  // The ResolvedPath a call on an existing name goes to: where the last
  // open of dos_path led, else dos_path resolved (as one that the call may
  // make, with MAKES_NAME).
  ResolvedPath Named(const std::string& dos_path, Making making = LOOKS_ONLY);
  // An O_PATH descriptor of the directory that holds p's last part, reached
  // under the owner rule, with *name that part; -1 with LastError set.
  // With flushable, the descriptor can flush the directory where the walk
  // allows it (a directory reached through no link that may be read).
  int OpenParent(const ResolvedPath& p, const std::string& dos_path, std::string* name, bool flushable = false);
  // Keeps a flushable descriptor of the directory a rename just changed,
  // for the flush of that directory that follows it; else closes it.
  void KeepRenamedDirectory(int fd, const std::string& host_dir);
  void DropRenamedDirectory();
  // Fails with DOS_ACCESS_DENIED for a refused link (told on the console),
  // else with errno's meaning for host.
  int FailWalk(int e, const LinkRefusal& refusal, const std::string& host);
  // FailWalk for an open: what is no regular file but a directory fails
  // with DOS_NOT_REGULAR_FILE.
  int FailOpen(int e, const LinkRefusal& refusal, const std::string& host);
  // Another station may change a file while this process locks or waits:
  // what every open saw of its file is looked at again.
  void ForgetWhatOpensSaw();
  // A handle over fd; kind is what OpenHost learnt of the file.
  int AddHandle(int fd, FileKind kind, int access, bool append, int64_t guarded = 0);
  Handle* Find(int handle);
  // DOS_LOCK_VIOLATION when the handle guards its head and another open
  // file holds a lock over the part of [start, start + count) inside it,
  // else DOS_OK.
  int CheckRange(const Handle& h, int64_t start, int count);
  int CopyFile(const ResolvedPath& from, const std::string& from_dos, const ResolvedPath& to,
               const std::string& to_dos);

  std::vector<Handle> handles_;
  DosPathResolver paths_;
  int last_error_ = DOS_OK;
  int64_t start_ms_;
  uint64_t handle_calls_ = 0;  // calls on a handle so far (each goes through Find)
  // The directory of the last rename, open, until its flush or the next
  // rename: a replacement's flush costs no second walk to it.
  int renamed_dir_fd_ = -1;
  std::string renamed_dir_;
  // Keeps what a look at the handle's file saw of its identity.
  static void NoteStat(Handle* h, const struct stat& st);
  // The handle's file's identity: from an earlier look, else fstat. False
  // when it cannot be had.
  bool IdentityOf(Handle* h, uint64_t* device, uint64_t* inode);
  // What OpenHost's fstat saw, for the AddHandle that follows it.
  bool seen_ = false;
  struct stat seen_st_ {};
  uint64_t changes_ = 0;  // writes, cuts and creates made through this Env
};

int PosixEnv::FailErrno(int e, const std::string& host) {
  int code = DosErrorFromErrno(e);
  if (code == DOS_FILE_NOT_FOUND && !IsDirectory(ParentOf(host))) code = DOS_PATH_NOT_FOUND;
  return Fail(code);
}

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FILE_REGULAR;
  if (S_ISDIR(mode)) return FILE_DIRECTORY;
  if (S_ISLNK(mode)) return FILE_SYMLINK;
  return FILE_OTHER;
}

}  // namespace

int PosixEnv::AddHandle(int fd, FileKind kind, int access, bool append, int64_t guarded) {
  size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].fd >= 0) ++slot;
  if (slot == handles_.size()) handles_.emplace_back();
  Handle& h = handles_[slot];
  h.fd = fd;
  h.pos = 0;
  h.access = access;
  h.append = append;
  h.guarded = guarded;
  h.kind = kind;
  h.open_changes = changes_;
  h.open_length = seen_ ? static_cast<int64_t>(seen_st_.st_size) : -1;
  h.open_permissions = seen_ ? static_cast<int>(seen_st_.st_mode & 07777) : -1;
  h.open_group = seen_ ? static_cast<int>(seen_st_.st_gid) : -1;
  h.identity_known = false;
  if (seen_) NoteStat(&h, seen_st_);
  seen_ = false;
  h.in_order = false;
  h.companion_permissions = -1;
  h.companion_group = -1;
  return static_cast<int>(slot) + kFirstHandle;
}

void PosixEnv::NoteStat(Handle* h, const struct stat& st) {
  h->identity_known = true;
  h->device = static_cast<uint64_t>(st.st_dev);
  h->inode = static_cast<uint64_t>(st.st_ino);
}

bool PosixEnv::IdentityOf(Handle* h, uint64_t* device, uint64_t* inode) {
  if (!h->identity_known) {
    struct stat st;
    if (fstat(h->fd, &st) != 0) return false;
    NoteStat(h, st);
  }
  *device = h->device;
  *inode = h->inode;
  return true;
}

PosixEnv::Handle* PosixEnv::Find(int handle) {
  ++handle_calls_;
  if (handle < kFirstHandle) return nullptr;
  size_t slot = static_cast<size_t>(handle - kFirstHandle);
  if (slot >= handles_.size() || handles_[slot].fd < 0) return nullptr;
  return &handles_[slot];
}

int PosixEnv::FailWalk(int e, const LinkRefusal& refusal, const std::string& host) {
  if (e == EACCES && !refusal.link.empty()) {
    ConsoleWrite(RefusalText(refusal));
    return Fail(DOS_ACCESS_DENIED);
  }
  return FailErrno(e, host);
}

int PosixEnv::FailOpen(int e, const LinkRefusal& refusal, const std::string& host) {
  if (OpenErrorCode(e) == DOS_NOT_REGULAR_FILE) return Fail(DOS_NOT_REGULAR_FILE);
  return FailWalk(e, refusal, host);
}

// A directory is refused, as DOS refuses to open one as a file, and so is
// a FIFO, a device or a socket where a file is wanted: the open is made
// without waiting (a FIFO without a writer or reader would hold it) and
// the file looked at before it is used.
int PosixEnv::TryOpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind,
                          mode_t perms, bool any_kind, int* error, LinkRefusal* refusal) {
  if (kind != nullptr) *kind = FILE_ABSENT;
  seen_ = false;
  *error = 0;
  if ((flags & (O_CREAT | O_TRUNC)) != 0) ++changes_;
  const int fd = OpenWithoutPlantedLinks(p.host, dos_path, flags | O_NONBLOCK | O_NOCTTY, perms, WALK_FILE, refusal);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (fstat(fd, &seen_st_) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  if (!any_kind && !S_ISREG(seen_st_.st_mode)) {
    close(fd);
    // As the kernel tells a FIFO without a reader: no regular file.
    *error = ENXIO;
    return -1;
  }
  if (kind != nullptr) *kind = KindOfMode(seen_st_.st_mode);
  // What a read-only open saw answers the first questions after it (see
  // Handle); a handle that writes asks the file itself.
  seen_ = (flags & O_ACCMODE) == O_RDONLY;
  // Only the open itself was not to wait; transfers behave as usual. The
  // status flags are those just opened with (F_SETFL passes over the
  // access mode and the creation flags), so they need not be asked for.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (flags & O_CREAT) paths_.NoteCreated(p);
  return fd;
}

int PosixEnv::OpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind, mode_t perms,
                       bool any_kind) {
  int error = 0;
  LinkRefusal refusal;
  const int fd = TryOpenHost(p, dos_path, flags, kind, perms, any_kind, &error, &refusal);
  return fd >= 0 ? fd : FailOpen(error, refusal, p.host);
}

ResolvedPath PosixEnv::Named(const std::string& dos_path, Making making) {
  ResolvedPath p;
  if (!paths_.Recall(dos_path, &p)) p = paths_.Resolve(dos_path, WANT_MATCH, false, making);
  return p;
}

int PosixEnv::Open(const std::string& dos_path, int mode) {
  int access = mode & OPEN_ACCESS_MASK;
  int flags;
  switch (access) {
    case OPEN_READ: flags = O_RDONLY; break;
    case OPEN_WRITE: flags = O_WRONLY; break;
    case OPEN_READWRITE: flags = O_RDWR; break;
    default: return Fail(DOS_INVALID_ARGUMENT);
  }
  const bool creates = (mode & OPEN_CREATE) != 0;
  if (creates) flags |= O_CREAT;
  if (mode & OPEN_APPEND) flags |= O_APPEND;
  const bool exclusive = OpenIsExclusive(mode);
  const int create_perms = OpenCreatePermissions(mode);
  if (create_perms < 0) return Fail(DOS_INVALID_ARGUMENT);
  const mode_t perms = static_cast<mode_t>(create_perms);
  if (exclusive) flags |= O_EXCL;
  const bool exact = (mode & OPEN_EXACT_NAME) != 0;
  const bool any_kind = (mode & OPEN_IN_ORDER) != 0;
  // A plain open goes where the last one of this path went, without
  // resolving it again; one that may make the file resolves it afresh.
  ResolvedPath p;
  const bool recalled = !creates && !exact && paths_.Recall(dos_path, &p);
  // Otherwise the open is the look at the last name, but for a name that
  // must be new: it is looked for in every spelling first.
  const Making making = creates ? MAKES_NAME : LOOKS_ONLY;
  if (!recalled) p = paths_.Resolve(dos_path, exact ? WANT_EXACT : exclusive ? WANT_MATCH : WANT_TYPED, false, making);
  // A name not looked at yet is made only once the open has shown that no
  // other spelling of it stands there.
  const int first_flags = p.unchecked ? flags & ~O_CREAT : flags;
  FileKind kind = FILE_ABSENT;
  int error = 0;
  LinkRefusal refusal;
  int fd = TryOpenHost(p, dos_path, first_flags, &kind, perms, any_kind, &error, &refusal);
  if (fd >= 0 && paths_.Settle(&p)) {
    // A directory that folds case: the entry's own spelling is the file.
    close(fd);
    fd = TryOpenHost(p, dos_path, first_flags, &kind, perms, any_kind, &error, &refusal);
  }
  if (fd < 0 && (error == ENOENT || error == ENOTDIR) && !exact) {
    // The typed name is missing, or a kept spelling has gone (renamed or
    // removed by another process), of the file or of a directory on its
    // way: look again and retry if that changes it.
    paths_.Forget(dos_path);
    ResolvedPath again = paths_.Resolve(dos_path, p.unchecked ? WANT_LISTED : WANT_MATCH, !p.unchecked, making);
    if (again.host != p.host || first_flags != flags) {
      fd = TryOpenHost(again, dos_path, flags, &kind, perms, any_kind, &error, &refusal);
      p = again;
    }
  }
  if (fd < 0) return FailOpen(error, refusal, p.host);
  if (!recalled) paths_.Remember(dos_path, p);
  const int handle = AddHandle(fd, kind, access, (mode & OPEN_APPEND) != 0, OpenGuardedHead(mode));
  Find(handle)->in_order = (mode & OPEN_IN_ORDER) != 0;
  return handle;
}

int PosixEnv::Create(const std::string& dos_path) {
  FileKind kind = FILE_ABSENT;
  int fd = OpenHost(paths_.Resolve(dos_path, WANT_MATCH, false, MAKES_NAME), dos_path, O_RDWR | O_CREAT | O_TRUNC, &kind);
  if (fd < 0) return -1;
  return AddHandle(fd, kind, OPEN_READWRITE, false);
}

int PosixEnv::CreateNew(const std::string& dos_path) {
  FileKind kind = FILE_ABSENT;
  int fd = OpenHost(paths_.Resolve(dos_path, WANT_MATCH, false, MAKES_NAME), dos_path, O_RDWR | O_CREAT | O_EXCL, &kind);
  if (fd < 0) return -1;
  return AddHandle(fd, kind, OPEN_READWRITE, false);
}

int PosixEnv::CheckRange(const Handle& h, int64_t start, int count) {
  // Only the head is ever locked to keep other stations out; a transfer
  // that stays clear of it pays nothing.
  if (count <= 0 || start >= h.guarded) return DOS_OK;  // a zero length would ask about the whole file
  if (h.head_held) return DOS_OK;
  const int64_t len = start + count <= h.guarded ? count : h.guarded - start;
  struct flock fl = RegionRequest(F_WRLCK, start, len);
  // Where the question cannot be asked (no lock support), the transfer goes ahead.
  if (fcntl(h.fd, F_OFD_GETLK, &fl) != 0) return DOS_OK;
  return fl.l_type == F_UNLCK ? DOS_OK : DOS_LOCK_VIOLATION;
}

int PosixEnv::Read(int handle, void* buf, int count) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (count < 0 || (count > 0 && buf == nullptr)) return Fail(DOS_INVALID_ARGUMENT);
  if (h->access == OPEN_WRITE) return Fail(DOS_ACCESS_DENIED);
  if (count == 0) return 0;
  h->open_length = -1;
  int locked = CheckRange(*h, h->pos, count);
  if (locked != DOS_OK) return Fail(locked);
  char* out = static_cast<char*>(buf);
  int total = 0;
  while (total < count) {
    ssize_t n = pread(h->fd, out + total, static_cast<size_t>(count - total), h->pos + total);
    if (n < 0 && errno == ESPIPE && h->in_order) {
      // A stream has no places: what comes next is what is read. One read
      // is enough; the caller asks again.
      n = ReadInOrder(h->fd, out + total, static_cast<size_t>(count - total));
      if (n < 0) return total > 0 ? total : Fail(DosErrorFromErrno(errno));
      total += static_cast<int>(n);
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return Fail(TransferErrorCode(errno));
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  h->pos += total;
  return total;
}

int PosixEnv::Write(int handle, const void* buf, int count) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (count < 0 || (count > 0 && buf == nullptr)) return Fail(DOS_INVALID_ARGUMENT);
  if (h->access == OPEN_READ) return Fail(DOS_ACCESS_DENIED);
  if (count == 0) return 0;
  h->open_length = -1;
  ++changes_;
  int64_t start = h->pos;
  if (h->guarded > 0) {
    // An append lands at the end of the file as it is now.
    struct stat st;
    if (h->append) {
      if (fstat(h->fd, &st) != 0) return Fail(DosErrorFromErrno(errno));
      start = st.st_size;
    }
    int locked = CheckRange(*h, start, count);
    if (locked != DOS_OK) return Fail(locked);
  }
  const char* in = static_cast<const char*>(buf);
  int total = 0;
  while (total < count) {
    size_t want = static_cast<size_t>(count - total);
    ssize_t n = h->append ? write(h->fd, in + total, want)
                          : pwrite(h->fd, in + total, want, h->pos + total);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = TransferErrorCode(errno);
      // A full disk is a short write, as DOS reports it; other failures
      // after some bytes went out also return what was written.
      if (code == DOS_DISK_FULL || total > 0) {
        last_error_ = code;
        break;
      }
      return Fail(code);
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  if (h->append) {
    off_t end = lseek(h->fd, 0, SEEK_CUR);
    h->pos = end >= 0 ? static_cast<int64_t>(end) : start + total;
  } else {
    h->pos += total;
  }
  return total;
}

int64_t PosixEnv::Seek(int handle, int64_t offset, int origin) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = h->pos; break;
    case SEEK_FROM_END: {
      int64_t len = Length(handle);
      if (len < 0) return -1;
      base = len;
      break;
    }
    default: return Fail(DOS_INVALID_ARGUMENT);
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return Fail(DOS_INVALID_ARGUMENT);
  h->pos = base + offset;
  return h->pos;
}

int64_t PosixEnv::Length(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (h->open_length >= 0 && h->open_changes == changes_) {
    const int64_t length = h->open_length;
    h->open_length = -1;
    return length;
  }
  struct stat st;
  if (fstat(h->fd, &st) != 0) return Fail(DosErrorFromErrno(errno));
  NoteStat(h, st);
  return static_cast<int64_t>(st.st_size);
}

int PosixEnv::Close(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  int fd = h->fd;
  h->fd = -1;
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (close(fd) != 0 && errno != EINTR) return Fail(DosErrorFromErrno(errno));
  return 0;
}

int PosixEnv::Truncate(int handle, int64_t length) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (length < 0) return Fail(DOS_INVALID_ARGUMENT);
  h->open_length = -1;
  ++changes_;
  int r;
  do {
    r = ftruncate(h->fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(errno));
}

int PosixEnv::Sync(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  int r;
  do {
    r = fsync(h->fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(errno));
}

FileKind PosixEnv::HandleKind(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return FILE_ABSENT;
  if (h->kind != FILE_ABSENT) return h->kind;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return FILE_ABSENT;
  NoteStat(h, st);
  h->kind = KindOfMode(st.st_mode);
  return h->kind;
}

int PosixEnv::Permissions(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (h->open_permissions >= 0) return h->open_permissions;
  if (h->companion_permissions >= 0 && h->companion_call + 1 == handle_calls_) return h->companion_permissions;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return Fail(DosErrorFromErrno(errno));
  NoteStat(h, st);
  h->companion_group = static_cast<int>(st.st_gid);
  h->companion_permissions = -1;
  h->companion_call = handle_calls_;
  return static_cast<int>(st.st_mode & 07777);
}

int PosixEnv::SetPermissions(int handle, int permissions) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (permissions < 0 || permissions > 07777) return Fail(DOS_INVALID_ARGUMENT);
  h->open_permissions = -1;
  if (fchmod(h->fd, static_cast<mode_t>(permissions)) != 0) return Fail(DosErrorFromErrno(errno));
  return 0;
}

int PosixEnv::Group(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (h->open_group >= 0) return h->open_group;
  if (h->companion_group >= 0 && h->companion_call + 1 == handle_calls_) return h->companion_group;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return Fail(DosErrorFromErrno(errno));
  NoteStat(h, st);
  h->companion_permissions = static_cast<int>(st.st_mode & 07777);
  h->companion_group = -1;
  h->companion_call = handle_calls_;
  return static_cast<int>(st.st_gid);
}

int PosixEnv::SetGroup(int handle, int group) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (group < 0) return Fail(DOS_INVALID_ARGUMENT);
  // A new group may clear the set-id bits: both are asked again.
  h->open_group = -1;
  h->open_permissions = -1;
  if (fchown(h->fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) return Fail(DosErrorFromErrno(errno));
  return 0;
}

void PosixEnv::ForgetWhatOpensSaw() {
  for (Handle& h : handles_) {
    h.open_length = -1;
    h.open_permissions = -1;
    h.open_group = -1;
    h.companion_permissions = -1;
    h.companion_group = -1;
  }
}

int PosixEnv::LockRegion(int handle, uint32_t offset, uint32_t len) {
  ForgetWhatOpensSaw();
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (len == 0) return 0;  // fcntl would take 0 as "to the end of the file and beyond"
  // A write lock needs a writable descriptor; a read-only handle takes a
  // read lock, which still refuses every other station's lock and transfer.
  struct flock fl = RegionRequest(h->access == OPEN_READ ? F_RDLCK : F_WRLCK, offset, len);
  if (fcntl(h->fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Fail(DOS_LOCK_VIOLATION);
    return Fail(DosErrorFromErrno(errno));
  }
  if (h->guarded > 0 && offset == 0 && len >= h->guarded) h->head_held = true;
  return 0;
}

int PosixEnv::UnlockRegion(int handle, uint32_t offset, uint32_t len) {
  ForgetWhatOpensSaw();
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (len == 0) return 0;
  struct flock fl = RegionRequest(F_UNLCK, offset, len);
  if (fcntl(h->fd, F_OFD_SETLK, &fl) != 0) return Fail(DosErrorFromErrno(errno));
  if (offset < h->guarded) h->head_held = false;
  return 0;
}

bool PosixEnv::SameOpenFile(int a, int b) {
  Handle* ha = Find(a);
  Handle* hb = Find(b);
  if (ha == nullptr || hb == nullptr) return false;
  uint64_t dev_a, ino_a, dev_b, ino_b;
  if (!IdentityOf(ha, &dev_a, &ino_a) || !IdentityOf(hb, &dev_b, &ino_b)) return false;
  return dev_a == dev_b && ino_a == ino_b;
}

int PosixEnv::LockFromAnotherProcess(const std::string& dos_path, uint32_t offset, uint32_t len) {
  const ResolvedPath p = paths_.Resolve(dos_path, WANT_EXACT);
  const pid_t pid = fork();
  if (pid < 0) return Fail(DosErrorFromErrno(errno));
  if (pid == 0) {
    // The child tells its outcome as its exit status: 0 granted, else the
    // DOS code. Its lock goes with it. The name is one a member of the
    // board's group may swap: opened as every open is (under the owner
    // rule, never waited on, only a regular file), and never made.
    const int fd = OpenHost(p, dos_path, O_RDWR, nullptr);
    if (fd < 0) _exit(LastError());
    struct flock fl = RegionRequest(F_WRLCK, offset, len);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) _exit(0);
    _exit(errno == EAGAIN || errno == EACCES ? DOS_LOCK_VIOLATION : DosErrorFromErrno(errno));
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return Fail(DOS_GENERAL_FAILURE);
  const int code = WEXITSTATUS(status);
  return code == 0 ? 0 : Fail(code);
}

// The look at the entry is also the look at its name, as an open is.
FileKind PosixEnv::EntryKind(const std::string& dos_path) {
  ResolvedPath p = paths_.Resolve(dos_path, WANT_TYPED);
  struct stat st;
  if (lstat(p.host.c_str(), &st) == 0) {
    if (paths_.Settle(&p) && lstat(p.host.c_str(), &st) != 0) return FILE_ABSENT;
    // A removal or rename of the name that follows goes here too.
    paths_.Remember(dos_path, p);
    return KindOfMode(st.st_mode);
  }
  if (errno != ENOENT || !p.unchecked) return FILE_ABSENT;
  const ResolvedPath listed = paths_.Resolve(dos_path, WANT_LISTED);
  if (listed.host == p.host || lstat(listed.host.c_str(), &st) != 0) return FILE_ABSENT;
  return KindOfMode(st.st_mode);
}

int PosixEnv::FactsOf(const std::string& dos_path, FileFacts* facts) {
  struct stat st;
  const std::string host = paths_.Resolve(dos_path).host;
  if (stat(host.c_str(), &st) != 0) return FailErrno(errno, host);
  facts->kind = KindOfMode(st.st_mode);
  facts->owner = static_cast<int>(st.st_uid);
  facts->group = static_cast<int>(st.st_gid);
  facts->permissions = static_cast<int>(st.st_mode & 07777);
  facts->owner_name = UserName(st.st_uid);
  facts->group_name = GroupName(st.st_gid);
  return 0;
}

std::string PosixEnv::FinalTarget(const std::string& dos_path) {
  const std::string host = Named(dos_path).host;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return dos_path;
  // The target is where the caller will write: it is found by the same walk
  // that checks the links, so the path returned is the one checked.
  LinkRefusal refusal;
  std::string reached;
  const int fd = OpenWithoutPlantedLinks(host, dos_path, 0, 0, WALK_OBJECT, &refusal, &reached);
  if (fd < 0) {
    FailWalk(errno, refusal, host);
    return std::string();
  }
  close(fd);
  return reached;
}

std::string PosixEnv::RefusedLink(const std::string& dos_path) {
  LinkRefusal refusal;
  std::string reached;  // asked for, so the path is walked even without a link on it
  const int fd = OpenWithoutPlantedLinks(paths_.Resolve(dos_path).host, dos_path, 0, 0, WALK_OBJECT, &refusal, &reached);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == EACCES && !refusal.link.empty() ? RefusalText(refusal) : std::string();
}

int PosixEnv::OpenParent(const ResolvedPath& p, const std::string& dos_path, std::string* name, bool flushable) {
  *name = LastPart(p.host);
  const std::string dir = ParentOf(p.host);
  const size_t dos_parts = SplitDosPath(dos_path).components.size();
  LinkRefusal refusal;
  const int fd = OpenWithoutPlantedLinks(dir, DosPrefix(dos_path, dos_parts > 0 ? dos_parts - 1 : 0), 0, 0,
                                         flushable ? WALK_DIRECTORY_FLUSHABLE : WALK_DIRECTORY, &refusal);
  if (fd < 0) return FailWalk(errno, refusal, p.host);
  return fd;
}

void PosixEnv::KeepRenamedDirectory(int fd, const std::string& host_dir) {
  DropRenamedDirectory();
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_PATH) != 0) {
    close(fd);
    return;
  }
  renamed_dir_fd_ = fd;
  renamed_dir_ = host_dir;
}

void PosixEnv::DropRenamedDirectory() {
  if (renamed_dir_fd_ >= 0) close(renamed_dir_fd_);
  renamed_dir_fd_ = -1;
  renamed_dir_.clear();
}

int PosixEnv::SyncDirectory(const std::string& dos_path) {
  // Only the directory is wanted: the last name is not looked up.
  const std::string dir = ParentOf(paths_.Resolve(dos_path, WANT_EXACT).host);
  int fd = -1;
  if (renamed_dir_fd_ >= 0 && renamed_dir_ == dir) {
    // The very directory the rename changed, reached under the link rule.
    fd = renamed_dir_fd_;
    renamed_dir_fd_ = -1;
    renamed_dir_.clear();
  } else {
    DropRenamedDirectory();
    do {
      fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return FailErrno(errno, dir);
  int r = fsync(fd);
  // Some file systems cannot sync a directory; their names are as durable
  // as they will get.
  const bool ok = r == 0 || errno == EINVAL || errno == EROFS;
  const int e = errno;
  close(fd);
  return ok ? 0 : Fail(DosErrorFromErrno(e));
}

// Names change only in directories reached under the owner rule: a
// directory link another user planted would move the change elsewhere.
int PosixEnv::Remove(const std::string& dos_path) {
  const ResolvedPath p = Named(dos_path);
  std::string name;
  const int dir = OpenParent(p, dos_path, &name);
  if (dir < 0) return -1;
  const int r = unlinkat(dir, name.c_str(), 0);
  const int e = errno;
  close(dir);
  if (r != 0) return FailErrno(e, p.host);
  paths_.NoteRemoved(p);
  return 0;
}

int PosixEnv::Rename(const std::string& from, const std::string& to) {
  const ResolvedPath a = Named(from);
  const ResolvedPath b = Named(to, MAKES_NAME);
  std::string name_a, name_b;
  // A swap stays in one directory: walked once, and kept for its flush.
  const bool same_dir = ParentOf(a.host) == ParentOf(b.host);
  const int dir_a = OpenParent(a, from, &name_a, same_dir);
  if (dir_a < 0) return -1;
  const int dir_b = same_dir ? dir_a : OpenParent(b, to, &name_b);
  if (same_dir) name_b = LastPart(b.host);
  if (dir_b < 0) {
    close(dir_a);
    return -1;
  }
  const int r = renameat(dir_a, name_a.c_str(), dir_b, name_b.c_str());
  const int e = errno;
  if (r == 0 && same_dir) {
    KeepRenamedDirectory(dir_a, ParentOf(a.host));
  } else {
    close(dir_a);
  }
  if (!same_dir) close(dir_b);
  if (r != 0) {
    if (e == ENOENT && IsDirectory(ParentOf(a.host))) return FailErrno(e, b.host);
    return FailErrno(e, a.host);
  }
  paths_.NoteRemoved(a);
  paths_.NoteCreated(b);
  return 0;
}

// Copies from into a new file to (which must not exist), synced to disk.
// A partial copy is removed, so `to` is either whole or absent.
int PosixEnv::CopyFile(const ResolvedPath& from, const std::string& from_dos, const ResolvedPath& to,
                       const std::string& to_dos) {
  int in = OpenHost(from, from_dos, O_RDONLY, nullptr);
  if (in < 0) return -1;
  struct stat from_st;
  if (fstat(in, &from_st) != 0) {
    const int e = errno;
    close(in);
    return Fail(DosErrorFromErrno(e));
  }
  // The copy (the old index kept as .BAK) is readable by no more than the
  // file: its owner alone until it has the file's group, then the file's
  // bits, less the group's where that group cannot be given.
  const mode_t bits = from_st.st_mode & 0777;
  int out = OpenHost(to, to_dos, O_WRONLY | O_CREAT | O_EXCL, nullptr, bits & 0700);
  if (out < 0) {
    close(in);
    return -1;
  }
  struct stat out_st;
  const bool group_given =
      fstat(out, &out_st) == 0 && (out_st.st_gid == from_st.st_gid || fchown(out, static_cast<uid_t>(-1), from_st.st_gid) == 0);
  fchmod(out, group_given ? bits : bits & ~070);
  int code = DOS_OK;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = DosErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        code = w < 0 ? DosErrorFromErrno(errno) : DOS_DISK_FULL;
        break;
      }
      done += w;
    }
    if (code != DOS_OK) break;
  }
  if (code == DOS_OK && fsync(out) != 0) code = DosErrorFromErrno(errno);
  if (close(out) != 0 && code == DOS_OK && errno != EINTR) code = DosErrorFromErrno(errno);
  close(in);
  if (code != DOS_OK) {
    unlink(to.host.c_str());
    paths_.NoteRemoved(to);
    return Fail(code);
  }
  return 0;
}

int PosixEnv::LinkOrCopy(const std::string& from, const std::string& to) {
  const ResolvedPath a = Named(from);
  // `to` must be new: the link fails where the name is taken.
  const ResolvedPath b = paths_.Resolve(to, WANT_NEW, false, MAKES_NAME);
  std::string name_a, name_b;
  const int dir_a = OpenParent(a, from, &name_a);
  if (dir_a < 0) return -1;
  // A backup stays in its index's directory: walked once.
  const bool same_dir = ParentOf(a.host) == ParentOf(b.host);
  const int dir_b = same_dir ? dir_a : OpenParent(b, to, &name_b);
  if (same_dir) name_b = LastPart(b.host);
  if (dir_b < 0) {
    close(dir_a);
    return -1;
  }
  // A link at `from` is linked itself, as link() does on Linux.
  const int r = linkat(dir_a, name_a.c_str(), dir_b, name_b.c_str(), 0);
  int e = errno;
  close(dir_a);
  if (!same_dir) close(dir_b);
  if (r == 0) {
    paths_.NoteCreated(b);
    return 0;
  }
  switch (e) {
    case EPERM:
    case EXDEV:
    case ENOTSUP:
    case EMLINK:
    case ENOSYS:
      return CopyFile(a, from, b, to);
    case ENOENT:
      if (IsDirectory(ParentOf(a.host))) return FailErrno(e, b.host);
      return FailErrno(e, a.host);
    default:
      return FailErrno(e, b.host);
  }
}

bool PosixEnv::SameFile(int handle, const std::string& dos_path) {
  Handle* h = Find(handle);
  if (h == nullptr) return false;
  uint64_t device, inode;
  if (!IdentityOf(h, &device, &inode)) return false;
  struct stat named_st;
  // Asked on every operation of an open pair: where the last open of the
  // name went, when there was one.
  const ResolvedPath p = Named(dos_path);
  if (stat(p.host.c_str(), &named_st) != 0) return false;
  return device == static_cast<uint64_t>(named_st.st_dev) && inode == static_cast<uint64_t>(named_st.st_ino);
}

int PosixEnv::ListNames(const std::string& dos_path, std::vector<std::string>* names) {
  names->clear();
  const std::string host = paths_.Resolve(dos_path).host;
  DIR* d = opendir(host.c_str());
  if (d == nullptr) {
    const int e = errno;
    return Fail(e == ENOENT || e == ENOTDIR ? DOS_PATH_NOT_FOUND : DosErrorFromErrno(e));
  }
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int e = errno;
  closedir(d);
  if (e != 0) return Fail(DosErrorFromErrno(e));
  std::sort(names->begin(), names->end());
  return 0;
}

void PosixEnv::RemoveOnSignal(const std::string& dos_path) {
  g_remove_armed = 0;
  if (dos_path.empty()) {
    if (g_remove_installed) {
      for (int i = 0; i < 4; ++i) sigaction(kRemoveSignals[i], &g_remove_old_actions[i], nullptr);
      g_remove_installed = false;
    }
    return;
  }
  const std::string host = paths_.Resolve(dos_path, WANT_EXACT).host;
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

bool PosixEnv::FileExists(const std::string& dos_path) {
  struct stat st;
  return stat(paths_.Resolve(dos_path).host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* PosixEnv::ErrorText(int dos_error) { return DosErrorText(dos_error); }

void PosixEnv::SleepMs(int ms) {
  ForgetWhatOpensSaw();
  if (ms <= 0) return;
  struct timespec req;
  req.tv_sec = ms / 1000;
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void PosixEnv::LocalTime(int64_t t, std::tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (localtime_r(&tt, out) == nullptr) memset(out, 0, sizeof *out);
}

void PosixEnv::ConsoleWrite(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PosixEnv::ConsoleClear() {
  if (ConsoleIsTerminal()) ConsoleWrite("\033[2J\033[H");
}

void PosixEnv::WaitForKey() {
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

Env* NewPosixEnv() { return new PosixEnv(SystemLookup()); }

Env* NewPosixEnv(const PathLookup* lookup) { return new PosixEnv(lookup); }

long ProcessId() { return static_cast<long>(getpid()); }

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
