// The DOS layer. The mapping of DOS services onto the host is explained at
// the top of env.h; this file holds the details: the handle table, the
// errno translation, the enforced-lock check before a transfer over a
// guarded head, durable copies with the kept mode, and the calls that look
// at names, all over the host's table of calls (host_calls.h).

#include "platform/dos_env.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/host_calls.h"
#include "platform/link_walk.h"

namespace platform {

namespace {

// Handles 0..4 are the DOS standard devices; ours start above them.
constexpr int kFirstHandle = 5;

// The one place errno becomes a DOS error.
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

// A failed transfer as DOS tells it. The handle's access was granted at
// its open (and Read and Write refuse a transfer the access does not allow
// before making it), so a transfer on a regular file cannot lack the
// permission: where the file system makes locks mandatory (SMB), a range
// another open holds locked refuses the transfer with EACCES, and EAGAIN
// of a regular file said the same under Linux's own mandatory locks. Both
// are another station's lock, waited out as under DOS.
int TransferErrorCode(int e) {
  if (e == EACCES || e == EAGAIN) return DOS_LOCK_VIOLATION;
  return DosErrorFromErrno(e);
}

// A lock call's failure: a conflict, or the call's own failure.
int LockErrorCode(int e) {
  if (e == EAGAIN || e == EACCES) return DOS_LOCK_VIOLATION;
  return DosErrorFromErrno(e);
}

// An open's failure as DOS tells it: a FIFO without a reader, a socket, a
// device without its driver and a directory (which the kernel refuses to
// open for writing with EISDIR) are no regular file.
int OpenErrorCode(int e) {
  if (e == ENXIO || e == ENODEV || e == EISDIR) return DOS_NOT_REGULAR_FILE;
  return DosErrorFromErrno(e);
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

class DosEnv : public Env {
 public:
  DosEnv(HostCalls* host, const PathLookup* lookup)
      : host_(host),
        own_lookup_(lookup == nullptr ? new HostPathLookup(host) : nullptr),
        paths_(lookup != nullptr ? lookup : own_lookup_.get()),
        start_ms_(host->MonotonicMs()) {}
  ~DosEnv() override {
    for (KeptDir& d : kept_dirs_) DropKept(&d);
  }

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
  int HandleFacts(int handle, FileFacts* facts, int wanted) override;
  int SetPermissions(int handle, int permissions) override;
  int SetGroup(int handle, int group) override;
  int LockRegion(int handle, uint32_t offset, uint32_t len) override;
  int UnlockRegion(int handle, uint32_t offset, uint32_t len) override;

  int Remove(const std::string& dos_path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int LinkOrCopy(const std::string& from, const std::string& to) override;
  int FactsOf(const std::string& dos_path, FileFacts* facts, int wanted) override;
  std::string FinalTarget(const std::string& dos_path) override;
  std::string RefusedLink(const std::string& dos_path) override;
  int SyncDirectory(const std::string& dos_path) override;
  int ListNames(const std::string& dos_path, std::vector<std::string>* names) override;
  void RemoveOnSignal(const std::string& dos_path) override;
  int HoldSignals(SignalHold hold) override { return host_->HoldSignals(hold); }
  int InAnotherProcess(const std::function<int()>& body) override;

  // Where dos_path resolves now, for HostPathOf.
  std::string HostPath(const std::string& dos_path) { return paths_.Resolve(dos_path).host; }

  int LastError() override { return last_error_; }

  const char* GetEnv(const char* name) override { return host_->GetEnv(name); }
  int DosVersion() override { return 500; }
  int ProcessId() override { return host_->ProcessId(); }
  int64_t MonotonicMs() override { return host_->MonotonicMs() - start_ms_; }
  void SleepMs(int ms) override;
  int64_t WallTime() override { return host_->WallTime(); }
  void LocalTime(int64_t t, std::tm* out) override { host_->LocalTime(t, out); }

  void ConsoleWrite(const std::string& text) override { host_->ConsoleWrite(text); }
  bool ConsoleIsTerminal() override { return host_->ConsoleIsTerminal(); }
  void WaitForKey() override { host_->WaitForKey(); }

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
    // open), the owner, group and permission bits until either is set; all
    // of it only until the next lock, unlock or wait (ForgetWhatOpensSaw).
    int64_t open_length = -1;
    uint64_t open_changes = 0;
    bool open_facts = false;
    HostStat open_st;
    // The file's identity, once any look at the handle has seen it: an
    // open file stays the same file.
    bool identity_known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool in_order = false;  // OPEN_IN_ORDER
  };

  int Fail(int dos_error) {
    last_error_ = dos_error;
    return -1;
  }
  // Fails with the DOS meaning of errno; a missing directory on the way
  // turns "file not found" into "path not found".
  int FailErrno(int e, const std::string& host);
  bool IsDirectory(const std::string& host);
  // Opens a resolved path; the descriptor, or -1 with LastError set. *kind
  // (when given) gets the kind of the file. The open follows no link the
  // owner rule refuses (dos_path names such a link on the console), never
  // waits, and opens only a regular file unless any_kind. With near, the
  // name is opened relative to its directory's kept handle (OpenNear).
  int OpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind, int perms = 0666,
               bool any_kind = false, bool near = false);
  // OpenHost that leaves the failure untold: -1 with *error (errno; ENXIO
  // for what is no regular file, EISDIR for a directory opened to write) and
  // *refusal, for an open that may yet be made elsewhere (FailOpen tells it).
  int TryOpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind, int perms,
                  bool any_kind, int* error, LinkRefusal* refusal, bool near = false);
  // The open of p's last part relative to the handle kept on its directory:
  // the descriptor or the negated errno. A link at the name fails it with
  // -ELOOP, and a path that has no kept directory with -ENOSYS: the walk
  // of the whole path (the link rule's) takes over there.
  int OpenNear(const ResolvedPath& p, const std::string& dos_path, int flags, int perms);
  // The ResolvedPath a call on an existing name goes to: where the last
  // open of dos_path led, else dos_path resolved (as one that the call may
  // make, with MAKES_NAME).
  ResolvedPath Named(const std::string& dos_path, Making making = LOOKS_ONLY);

  // A handle kept on a directory the run resolved (the board's, the log's,
  // the node's), reached once under the owner rule: its files are opened,
  // made, renamed and removed by their names relative to it, so that on a
  // share no call looks up the directory's path again. Only the directory
  // is held; each name is looked up afresh, so another station's swap of a
  // file in it is seen. Whether the path still names the directory held
  // (renamed or replaced since) is looked at again when a name is missing
  // there or a share answers ESTALE, and before the first use after a wait
  // (SleepMs: other stations had time to act). No clock is read on the way
  // of an open: a directory moved away while a run neither waits nor misses
  // a name is one moved just after the run's last open, and the files the
  // run reads there are the ones it read before the move.
  struct KeptDir {
    std::string host;  // its absolute host path
    int fd = -1;       // -1: none held
    bool flushable = false;  // fd can flush the directory
    // Its identity, asked of fd only when the path is looked at again.
    bool identity_known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool due = false;  // looked at again before the next use
  };
  // The kept handle of the directory host_dir (absolute), which holds
  // dos_path's last part: held already and still named so, else reached
  // now; nullptr with *error (an errno) and *refusal when it cannot be.
  KeptDir* KeptDirectory(std::string_view host_dir, const std::string& dos_path, int* error, LinkRefusal* refusal);
  // True when d's path names the directory held; else d is dropped.
  bool StillNamed(KeptDir* d);
  void DropKept(KeptDir* d);
  // The kept handle of the directory that holds p's last part (HOST_CWD for
  // a name in the current directory), with *name that part; -1 with
  // LastError set. Not to be closed.
  int ParentHandle(const ResolvedPath& p, const std::string& dos_path, std::string* name);
  // After a call at dir (from ParentHandle) failed with e: true when dir was
  // a kept handle whose path no longer names it, so the call is worth one
  // more try at a fresh ParentHandle.
  bool DirectoryMoved(int dir, int e);
  // A directory's flush as its result tells it (r: 0 or the negated errno).
  int SyncedDirectory(int r);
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
  // Copies the bytes of one descriptor into another, from their starts:
  // DOS_OK or the error of the transfer that failed.
  int CopyBytes(int in, int out);
  // Keeps what a look at the handle's file saw of its identity.
  static void NoteStat(Handle* h, const HostStat& st);
  // The facts a look at a file gave, the names looked up when wanted.
  void FillFacts(const HostStat& st, bool names, FileFacts* facts);
  // FactsOf with FACTS_ENTRY: the look at the entry is the look at its name.
  int EntryFacts(const std::string& dos_path, HostStat* st);

  HostCalls* host_;
  std::unique_ptr<PathLookup> own_lookup_;
  std::vector<Handle> handles_;
  DosPathResolver paths_;
  int last_error_ = DOS_OK;
  int64_t start_ms_;
  // A few at most; a dropped one is reached again in its place.
  std::vector<KeptDir> kept_dirs_;
  int missed_in_ = -1;  // the kept directory OpenNear last missed a name in
  // What OpenHost's stat saw, for the AddHandle that follows it.
  bool seen_ = false;
  HostStat seen_st_;
  uint64_t changes_ = 0;  // writes, cuts and creates made through this Env
};

bool DosEnv::IsDirectory(const std::string& host) {
  HostStat st;
  return host_->StatAt(HOST_CWD, host, false, &st) == 0 && st.kind == FILE_DIRECTORY;
}

int DosEnv::FailErrno(int e, const std::string& host) {
  int code = DosErrorFromErrno(e);
  if (code == DOS_FILE_NOT_FOUND && !IsDirectory(ParentOf(host))) code = DOS_PATH_NOT_FOUND;
  return Fail(code);
}

int DosEnv::AddHandle(int fd, FileKind kind, int access, bool append, int64_t guarded) {
  size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].fd >= 0) ++slot;
  if (slot == handles_.size()) handles_.emplace_back();
  Handle& h = handles_[slot];
  h.fd = fd;
  h.pos = 0;
  h.access = access;
  h.append = append;
  h.guarded = guarded;
  h.head_held = false;
  h.kind = kind;
  h.open_changes = changes_;
  h.open_length = seen_ ? seen_st_.length : -1;
  h.open_facts = seen_;
  h.open_st = seen_st_;
  h.identity_known = false;
  if (seen_) NoteStat(&h, seen_st_);
  seen_ = false;
  h.in_order = false;
  return static_cast<int>(slot) + kFirstHandle;
}

void DosEnv::NoteStat(Handle* h, const HostStat& st) {
  h->identity_known = true;
  h->device = st.device;
  h->inode = st.inode;
}

void DosEnv::FillFacts(const HostStat& st, bool names, FileFacts* facts) {
  facts->kind = st.kind;
  facts->owner = st.owner;
  facts->group = st.group;
  facts->permissions = st.permissions;
  facts->device = st.device;
  facts->inode = st.inode;
  facts->owner_name = names ? host_->UserName(st.owner) : std::string();
  facts->group_name = names ? host_->GroupName(st.group) : std::string();
  facts->mount_type.clear();
  facts->mount_point.clear();
  facts->mount_options.clear();
}

DosEnv::Handle* DosEnv::Find(int handle) {
  if (handle < kFirstHandle) return nullptr;
  size_t slot = static_cast<size_t>(handle - kFirstHandle);
  if (slot >= handles_.size() || handles_[slot].fd < 0) return nullptr;
  return &handles_[slot];
}

int DosEnv::FailWalk(int e, const LinkRefusal& refusal, const std::string& host) {
  if (e == EACCES && !refusal.link.empty()) {
    ConsoleWrite(RefusalText(refusal));
    return Fail(DOS_ACCESS_DENIED);
  }
  return FailErrno(e, host);
}

int DosEnv::FailOpen(int e, const LinkRefusal& refusal, const std::string& host) {
  if (OpenErrorCode(e) == DOS_NOT_REGULAR_FILE) return Fail(DOS_NOT_REGULAR_FILE);
  return FailWalk(e, refusal, host);
}

// A directory is refused, as DOS refuses to open one as a file, and so is
// a FIFO, a device or a socket where a file is wanted: the open is made
// without waiting (a FIFO without a writer or reader would hold it) and
// the file looked at before it is used.
int DosEnv::TryOpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind, int perms,
                        bool any_kind, int* error, LinkRefusal* refusal, bool near) {
  if (kind != nullptr) *kind = FILE_ABSENT;
  seen_ = false;
  *error = 0;
  if ((flags & (HOST_CREATE | HOST_TRUNCATE)) != 0) ++changes_;
  missed_in_ = -1;
  int fd = near ? OpenNear(p, dos_path, flags | HOST_NO_WAIT, perms) : -ENOSYS;
  if (fd == -ELOOP || fd == -ENOSYS) {
    fd = OpenWithoutPlantedLinks(host_, p.host, dos_path, flags | HOST_NO_WAIT, perms, WALK_FILE, refusal);
    if (fd >= 0 && missed_in_ >= 0) DropKept(&kept_dirs_[static_cast<size_t>(missed_in_)]);
  }
  if (fd < 0) {
    *error = -fd;
    return -1;
  }
  const int stat_r = host_->StatAt(fd, "", false, &seen_st_);
  if (stat_r != 0) {
    *error = -stat_r;
    host_->Close(fd);
    return -1;
  }
  if (!any_kind && seen_st_.kind != FILE_REGULAR) {
    host_->Close(fd);
    // As the kernel tells a FIFO without a reader: no regular file.
    *error = ENXIO;
    return -1;
  }
  if (kind != nullptr) *kind = seen_st_.kind;
  // What a read-only open saw answers the first questions after it (see
  // Handle); a handle that writes asks the file itself.
  seen_ = (flags & HOST_ACCESS_MASK) == HOST_READ;
  if (flags & HOST_CREATE) paths_.NoteCreated(p);
  return fd;
}

int DosEnv::OpenHost(const ResolvedPath& p, const std::string& dos_path, int flags, FileKind* kind, int perms,
                     bool any_kind, bool near) {
  int error = 0;
  LinkRefusal refusal;
  const int fd = TryOpenHost(p, dos_path, flags, kind, perms, any_kind, &error, &refusal, near);
  return fd >= 0 ? fd : FailOpen(error, refusal, p.host);
}

ResolvedPath DosEnv::Named(const std::string& dos_path, Making making) {
  const ResolvedPath* kept = paths_.Recall(dos_path);
  return kept != nullptr ? *kept : paths_.Resolve(dos_path, WANT_MATCH, false, making);
}

int DosEnv::Open(const std::string& dos_path, int mode) {
  int access = mode & OPEN_ACCESS_MASK;
  int flags;
  switch (access) {
    case OPEN_READ: flags = HOST_READ; break;
    case OPEN_WRITE: flags = HOST_WRITE; break;
    case OPEN_READWRITE: flags = HOST_READWRITE; break;
    default: return Fail(DOS_INVALID_ARGUMENT);
  }
  const bool creates = (mode & OPEN_CREATE) != 0;
  if (creates) flags |= HOST_CREATE;
  if (mode & OPEN_APPEND) flags |= HOST_APPEND;
  const bool exclusive = OpenIsExclusive(mode);
  const int perms = OpenCreatePermissions(mode);
  if (perms < 0) return Fail(DOS_INVALID_ARGUMENT);
  if (exclusive) flags |= HOST_EXCLUSIVE;
  const bool exact = (mode & OPEN_EXACT_NAME) != 0;
  const bool any_kind = (mode & OPEN_IN_ORDER) != 0;
  // A plain open goes where the last one of this path went, without
  // resolving it again (and without copying where that was); one that may
  // make the file resolves it afresh.
  const ResolvedPath* kept = !creates && !exact ? paths_.Recall(dos_path) : nullptr;
  const bool recalled = kept != nullptr;
  // Otherwise the open is the look at the last name, but for a name that
  // must be new: it is looked for in every spelling first.
  const Making making = creates ? MAKES_NAME : LOOKS_ONLY;
  ResolvedPath resolved;
  if (!recalled) {
    resolved = paths_.Resolve(dos_path, exact ? WANT_EXACT : exclusive ? WANT_MATCH : WANT_TYPED, false, making);
  }
  const ResolvedPath* p = recalled ? kept : &resolved;
  // A name not looked at yet is made only once the open has shown that no
  // other spelling of it stands there.
  const int first_flags = p->unchecked ? flags & ~HOST_CREATE : flags;
  FileKind kind = FILE_ABSENT;
  int error = 0;
  LinkRefusal refusal;
  int fd = TryOpenHost(*p, dos_path, first_flags, &kind, perms, any_kind, &error, &refusal, true);
  if (fd >= 0 && !recalled && paths_.Settle(&resolved)) {
    // A directory that folds case: the entry's own spelling is the file.
    host_->Close(fd);
    fd = TryOpenHost(resolved, dos_path, first_flags, &kind, perms, any_kind, &error, &refusal, true);
  }
  if (fd < 0 && (error == ENOENT || error == ENOTDIR) && !exact) {
    // The typed name is missing, or a kept spelling has gone (renamed or
    // removed by another process), of the file or of a directory on its
    // way: look again and retry if that changes it.
    const bool unchecked = p->unchecked;
    const std::string before = p->host;
    paths_.Forget(dos_path);  // what kept pointed to is gone
    resolved = paths_.Resolve(dos_path, unchecked ? WANT_LISTED : WANT_MATCH, !unchecked, making);
    p = &resolved;
    if (resolved.host != before || first_flags != flags) {
      fd = TryOpenHost(resolved, dos_path, flags, &kind, perms, any_kind, &error, &refusal, true);
    }
  }
  if (fd < 0) return FailOpen(error, refusal, p->host);
  if (!recalled) paths_.Remember(dos_path, *p);
  const int handle = AddHandle(fd, kind, access, (mode & OPEN_APPEND) != 0, OpenGuardedHead(mode));
  Find(handle)->in_order = (mode & OPEN_IN_ORDER) != 0;
  return handle;
}

int DosEnv::Create(const std::string& dos_path) {
  FileKind kind = FILE_ABSENT;
  int fd = OpenHost(paths_.Resolve(dos_path, WANT_MATCH, false, MAKES_NAME), dos_path,
                    HOST_READWRITE | HOST_CREATE | HOST_TRUNCATE, &kind, 0666, false, true);
  if (fd < 0) return -1;
  return AddHandle(fd, kind, OPEN_READWRITE, false);
}

int DosEnv::CreateNew(const std::string& dos_path) {
  FileKind kind = FILE_ABSENT;
  int fd = OpenHost(paths_.Resolve(dos_path, WANT_MATCH, false, MAKES_NAME), dos_path,
                    HOST_READWRITE | HOST_CREATE | HOST_EXCLUSIVE, &kind, 0666, false, true);
  if (fd < 0) return -1;
  return AddHandle(fd, kind, OPEN_READWRITE, false);
}

int DosEnv::CheckRange(const Handle& h, int64_t start, int count) {
  // Only the head is ever locked to keep other stations out; a transfer
  // that stays clear of it pays nothing.
  if (count <= 0 || start >= h.guarded) return DOS_OK;  // a zero length would ask about the whole file
  if (h.head_held) return DOS_OK;
  const int64_t len = start + count <= h.guarded ? count : h.guarded - start;
  bool held = false;
  // Where the question cannot be asked (no lock support), the transfer goes ahead.
  if (host_->TestLock(h.fd, start, len, &held) != 0) return DOS_OK;
  return held ? DOS_LOCK_VIOLATION : DOS_OK;
}

int DosEnv::Read(int handle, void* buf, int count) {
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
    int64_t n = host_->ReadAt(h->fd, out + total, static_cast<size_t>(count - total), h->pos + total);
    if (n == -ESPIPE && h->in_order) {
      // A stream has no places: what comes next is what is read. One read
      // is enough; the caller asks again.
      n = host_->ReadNext(h->fd, out + total, static_cast<size_t>(count - total));
      if (n < 0) return total > 0 ? total : Fail(DosErrorFromErrno(static_cast<int>(-n)));
      total += static_cast<int>(n);
      break;
    }
    if (n < 0) {
      if (total > 0) break;
      return Fail(TransferErrorCode(static_cast<int>(-n)));
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  h->pos += total;
  return total;
}

int DosEnv::Write(int handle, const void* buf, int count) {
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
    if (h->append) {
      HostStat st;
      const int r = host_->StatAt(h->fd, "", false, &st);
      if (r != 0) return Fail(DosErrorFromErrno(-r));
      start = st.length;
    }
    int locked = CheckRange(*h, start, count);
    if (locked != DOS_OK) return Fail(locked);
  }
  const char* in = static_cast<const char*>(buf);
  int total = 0;
  while (total < count) {
    size_t want = static_cast<size_t>(count - total);
    const int64_t n = host_->WriteAt(h->fd, in + total, want, h->append ? -1 : h->pos + total);
    if (n < 0) {
      int code = TransferErrorCode(static_cast<int>(-n));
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
    const int64_t end = host_->Position(h->fd);
    h->pos = end >= 0 ? end : start + total;
  } else {
    h->pos += total;
  }
  return total;
}

int64_t DosEnv::Seek(int handle, int64_t offset, int origin) {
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

int64_t DosEnv::Length(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (h->open_length >= 0 && h->open_changes == changes_) {
    const int64_t length = h->open_length;
    h->open_length = -1;
    return length;
  }
  HostStat st;
  const int r = host_->StatAt(h->fd, "", false, &st);
  if (r != 0) return Fail(DosErrorFromErrno(-r));
  NoteStat(h, st);
  return st.length;
}

int DosEnv::Close(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  int fd = h->fd;
  h->fd = -1;
  const int r = host_->Close(fd);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(-r));
}

int DosEnv::Truncate(int handle, int64_t length) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (length < 0) return Fail(DOS_INVALID_ARGUMENT);
  h->open_length = -1;
  ++changes_;
  const int r = host_->Truncate(h->fd, length);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(-r));
}

int DosEnv::Sync(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  const int r = host_->Sync(h->fd);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(-r));
}

int DosEnv::HandleFacts(int handle, FileFacts* facts, int wanted) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if ((wanted & FACTS_IDENTITY) != 0 && h->identity_known && h->kind != FILE_ABSENT) {
    *facts = FileFacts();
    facts->kind = h->kind;
    facts->device = h->device;
    facts->inode = h->inode;
    return 0;
  }
  if (!h->open_facts) {
    const int r = host_->StatAt(h->fd, "", false, &h->open_st);
    if (r != 0) return Fail(DosErrorFromErrno(-r));
    NoteStat(h, h->open_st);
    h->kind = h->open_st.kind;
    // A second question before anything may have changed it is answered
    // by this look.
    h->open_facts = true;
  }
  FillFacts(h->open_st, false, facts);
  return 0;
}

int DosEnv::SetPermissions(int handle, int permissions) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (permissions < 0 || permissions > 07777) return Fail(DOS_INVALID_ARGUMENT);
  h->open_facts = false;
  const int r = host_->SetPermissions(h->fd, permissions);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(-r));
}

int DosEnv::SetGroup(int handle, int group) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (group < 0) return Fail(DOS_INVALID_ARGUMENT);
  // A new group may clear the set-id bits: both are asked again.
  h->open_facts = false;
  const int r = host_->SetGroup(h->fd, group);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(-r));
}

void DosEnv::ForgetWhatOpensSaw() {
  for (Handle& h : handles_) {
    h.open_length = -1;
    h.open_facts = false;
  }
}

int DosEnv::LockRegion(int handle, uint32_t offset, uint32_t len) {
  ForgetWhatOpensSaw();
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (len == 0) return 0;  // fcntl would take 0 as "to the end of the file and beyond"
  // A write lock needs a writable descriptor; a read-only handle takes a
  // read lock, which still refuses every other station's lock and transfer.
  const int r = host_->Lock(h->fd, h->access == OPEN_READ ? HOST_SHARED_LOCK : HOST_EXCLUSIVE_LOCK, offset, len);
  if (r != 0) return Fail(LockErrorCode(-r));
  if (h->guarded > 0 && offset == 0 && len >= h->guarded) h->head_held = true;
  return 0;
}

int DosEnv::UnlockRegion(int handle, uint32_t offset, uint32_t len) {
  ForgetWhatOpensSaw();
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (len == 0) return 0;
  const int r = host_->Lock(h->fd, HOST_UNLOCK, offset, len);
  if (r != 0) return Fail(DosErrorFromErrno(-r));
  if (offset < h->guarded) h->head_held = false;
  return 0;
}

// What body leaves in LastError is the second process's own; on the fake
// disk body runs in this one, so the code is put back as it was.
int DosEnv::InAnotherProcess(const std::function<int()>& body) {
  const int kept = last_error_;
  const int r = host_->RunInAnotherProcess(body);
  last_error_ = kept;
  return r < 0 ? Fail(DOS_GENERAL_FAILURE) : r;
}

int DosEnv::EntryFacts(const std::string& dos_path, HostStat* st) {
  ResolvedPath p = paths_.Resolve(dos_path, WANT_TYPED);
  int r = host_->StatAt(HOST_CWD, p.host, true, st);
  if (r == 0) {
    if (paths_.Settle(&p)) {
      r = host_->StatAt(HOST_CWD, p.host, true, st);
      if (r != 0) return Fail(DosErrorFromErrno(-r));
    }
    // A removal or rename of the name that follows goes here too.
    paths_.Remember(dos_path, p);
    return 0;
  }
  if (r != -ENOENT || !p.unchecked) return Fail(DosErrorFromErrno(-r));
  const ResolvedPath listed = paths_.Resolve(dos_path, WANT_LISTED);
  if (listed.host != p.host) r = host_->StatAt(HOST_CWD, listed.host, true, st);
  return r == 0 ? 0 : Fail(DosErrorFromErrno(-r));
}

// What the name finally stands for is looked at where the last open of it
// went, when there was one: asked on every operation of an open pair.
int DosEnv::FactsOf(const std::string& dos_path, FileFacts* facts, int wanted) {
  HostStat st;
  if ((wanted & FACTS_ENTRY) != 0) {
    if (EntryFacts(dos_path, &st) != 0) return -1;
  } else {
    const std::string host = Named(dos_path).host;
    const int r = host_->StatAt(HOST_CWD, host, false, &st);
    if (r != 0) return FailErrno(-r, host);
  }
  FillFacts(st, (wanted & FACTS_NAMES) != 0, facts);
  MountFacts mount;
  if ((wanted & FACTS_MOUNT) != 0 && host_->MountOf(Named(dos_path).host, &mount)) {
    facts->mount_type = mount.type;
    facts->mount_point = mount.point;
    facts->mount_options = mount.options;
  }
  return 0;
}

std::string DosEnv::FinalTarget(const std::string& dos_path) {
  const std::string host = Named(dos_path).host;
  HostStat st;
  if (host_->StatAt(HOST_CWD, host, true, &st) != 0 || st.kind != FILE_SYMLINK) return dos_path;
  // The target is where the caller will write: it is found by the same walk
  // that checks the links, so the path returned is the one checked.
  LinkRefusal refusal;
  std::string reached;
  const int fd = OpenWithoutPlantedLinks(host_, host, dos_path, 0, 0, WALK_OBJECT, &refusal, &reached);
  if (fd < 0) {
    FailWalk(-fd, refusal, host);
    return std::string();
  }
  host_->Close(fd);
  return reached;
}

std::string DosEnv::RefusedLink(const std::string& dos_path) {
  LinkRefusal refusal;
  std::string reached;  // asked for, so the path is walked even without a link on it
  const int fd =
      OpenWithoutPlantedLinks(host_, paths_.Resolve(dos_path).host, dos_path, 0, 0, WALK_OBJECT, &refusal, &reached);
  if (fd >= 0) host_->Close(fd);
  return fd == -EACCES && !refusal.link.empty() ? RefusalText(refusal) : std::string();
}

namespace {

// Where p's last part (p.name, which ends p.host) starts in p.host, when
// it is a plain entry name ("." and ".." are not); npos otherwise.
size_t LastPartAt(const ResolvedPath& p) {
  const std::string& name = p.name;
  if (name.empty() || IsDotComponent(name) || name.size() > p.host.size()) return std::string::npos;
  const size_t at = p.host.size() - name.size();
  return at == 0 || p.host[at - 1] == '/' ? at : std::string::npos;
}

// The DOS name of the directory that holds dos_path's last part.
std::string DosDirectoryOf(const std::string& dos_path) {
  const size_t parts = SplitDosPath(dos_path).components.size();
  return DosPrefix(dos_path, parts > 0 ? parts - 1 : 0);
}

}  // namespace

DosEnv::KeptDir* DosEnv::KeptDirectory(std::string_view host_dir, const std::string& dos_path, int* error,
                                       LinkRefusal* refusal) {
  KeptDir* slot = nullptr;
  for (KeptDir& d : kept_dirs_) {
    if (d.host != host_dir) continue;
    if (d.fd >= 0 && (!d.due || StillNamed(&d))) return &d;
    slot = &d;
    break;
  }
  if (slot == nullptr) {
    kept_dirs_.emplace_back();
    slot = &kept_dirs_.back();
    slot->host.assign(host_dir.data(), host_dir.size());
  }
  bool readable = false;
  const int fd = OpenWithoutPlantedLinks(host_, slot->host, DosDirectoryOf(dos_path), 0, 0, WALK_DIRECTORY_FLUSHABLE,
                                         refusal, nullptr, &readable);
  if (fd < 0) {
    *error = -fd;
    return nullptr;
  }
  slot->fd = fd;
  slot->flushable = readable;
  slot->identity_known = false;
  slot->due = false;
  return slot;
}

bool DosEnv::StillNamed(KeptDir* d) {
  HostStat st;
  if (!d->identity_known && host_->StatAt(d->fd, "", false, &st) == 0) {
    d->identity_known = true;
    d->device = st.device;
    d->inode = st.inode;
  }
  if (d->identity_known && host_->StatAt(HOST_CWD, d->host, false, &st) == 0 && st.kind == FILE_DIRECTORY &&
      st.device == d->device && st.inode == d->inode) {
    d->due = false;
    return true;
  }
  DropKept(d);
  return false;
}

void DosEnv::DropKept(KeptDir* d) {
  if (d->fd >= 0) host_->Close(d->fd);
  d->fd = -1;
}

int DosEnv::OpenNear(const ResolvedPath& p, const std::string& dos_path, int flags, int perms) {
  const size_t at = LastPartAt(p);
  if (at == std::string::npos || (at > 0 && p.host[0] != '/')) return -ENOSYS;
  // One name, no directory on the way: refusing a final link is refusing
  // every link, and the name cannot lead out of the directory.
  const std::string& name = p.name;
  if (at == 0) return host_->OpenAt(HOST_CWD, name, flags | HOST_NO_FOLLOW, perms);
  const std::string_view dir(p.host.data(), at == 1 ? 1 : at - 1);
  int error = 0;
  LinkRefusal refusal;
  KeptDir* d = KeptDirectory(dir, dos_path, &error, &refusal);
  if (d == nullptr) return -ENOSYS;  // the walk tells why, as it always has
  const int fd = host_->OpenAt(d->fd, name, flags | HOST_NO_FOLLOW, perms);
  if (fd != -ENOENT && fd != -ESTALE && fd != -ENOTDIR) return fd;
  // Missing in the directory held: the walk of the path looks where the
  // path leads now, and where it finds the name, the directory held is no
  // longer the one the path names.
  missed_in_ = static_cast<int>(d - kept_dirs_.data());
  return -ENOSYS;
}

int DosEnv::ParentHandle(const ResolvedPath& p, const std::string& dos_path, std::string* name) {
  const size_t at = LastPartAt(p);
  *name = LastPart(p.host);
  // A name in the current directory is changed there, opening nothing.
  if (at == 0) return HOST_CWD;
  int error = 0;
  LinkRefusal refusal;
  if (at != std::string::npos && p.host[0] == '/') {
    KeptDir* d = KeptDirectory(std::string_view(p.host.data(), at == 1 ? 1 : at - 1), dos_path,
                               &error, &refusal);
    if (d == nullptr) return FailWalk(error, refusal, p.host);
    return d->fd;
  }
  // A relative path of several parts, or one ending in a dot: its directory
  // is reached as ever, and kept under its absolute name.
  const std::string dir = ParentOf(p.host);
  const std::string absolute = dir[0] == '/' ? dir : Join(host_->CurrentDirectory(), dir);
  KeptDir* d = KeptDirectory(absolute, dos_path, &error, &refusal);
  if (d == nullptr) return FailWalk(error, refusal, p.host);
  return d->fd;
}

bool DosEnv::DirectoryMoved(int dir, int e) {
  if (e != ENOENT && e != ESTALE && e != ENOTDIR) return false;
  for (KeptDir& d : kept_dirs_) {
    if (d.fd == dir && dir >= 0) return !StillNamed(&d);
  }
  return false;
}

int DosEnv::SyncDirectory(const std::string& dos_path) {
  // Only the directory is wanted: the last name is not looked up.
  const std::string dir = ParentOf(paths_.Resolve(dos_path, WANT_EXACT).host);
  for (KeptDir& d : kept_dirs_) {
    if (d.fd >= 0 && d.flushable && d.host == dir) return SyncedDirectory(host_->Sync(d.fd));
  }
  const int fd = host_->OpenAt(HOST_CWD, dir, HOST_READ | HOST_DIRECTORY, 0);
  if (fd < 0) return FailErrno(-fd, dir);
  const int r = host_->Sync(fd);
  host_->Close(fd);
  return SyncedDirectory(r);
}

int DosEnv::SyncedDirectory(int r) {
  // Some file systems cannot sync a directory; their names are as durable
  // as they will get.
  return r == 0 || r == -EINVAL || r == -EROFS ? 0 : Fail(DosErrorFromErrno(-r));
}

// Names change only in directories reached under the owner rule: a
// directory link another user planted would move the change elsewhere.
int DosEnv::Remove(const std::string& dos_path) {
  const ResolvedPath p = Named(dos_path);
  std::string name;
  int r = 0;
  for (int tries = 0; tries < 2; ++tries) {
    const int dir = ParentHandle(p, dos_path, &name);
    if (dir < 0 && dir != HOST_CWD) return -1;
    r = host_->UnlinkAt(dir, name);
    if (r == 0 || !DirectoryMoved(dir, -r)) break;
  }
  if (r != 0) return FailErrno(-r, p.host);
  paths_.NoteRemoved(p);
  return 0;
}

int DosEnv::Rename(const std::string& from, const std::string& to) {
  const ResolvedPath a = Named(from);
  const ResolvedPath b = Named(to, MAKES_NAME);
  std::string name_a, name_b;
  int r = 0;
  for (int tries = 0; tries < 2; ++tries) {
    const int dir_a = ParentHandle(a, from, &name_a);
    if (dir_a < 0 && dir_a != HOST_CWD) return -1;
    const int dir_b = ParentHandle(b, to, &name_b);
    if (dir_b < 0 && dir_b != HOST_CWD) return -1;
    r = host_->RenameAt(dir_a, name_a, dir_b, name_b);
    if (r == 0 || !(DirectoryMoved(dir_a, -r) || DirectoryMoved(dir_b, -r))) break;
  }
  if (r != 0) {
    if (r == -ENOENT && IsDirectory(ParentOf(a.host))) return FailErrno(-r, b.host);
    return FailErrno(-r, a.host);
  }
  paths_.NoteRemoved(a);
  paths_.NoteCreated(b);
  return 0;
}

int DosEnv::CopyBytes(int in, int out) {
  char buf[65536];
  for (int64_t at = 0;;) {
    const int64_t n = host_->ReadAt(in, buf, sizeof buf, at);
    if (n < 0) return DosErrorFromErrno(static_cast<int>(-n));
    if (n == 0) return DOS_OK;
    for (int64_t done = 0; done < n;) {
      const int64_t w = host_->WriteAt(out, buf + done, static_cast<size_t>(n - done), at + done);
      if (w <= 0) return w < 0 ? DosErrorFromErrno(static_cast<int>(-w)) : DOS_DISK_FULL;
      done += w;
    }
    at += n;
  }
}

// Copies from into a new file to (which must not exist), synced to disk.
// A partial copy is removed, so `to` is either whole or absent.
int DosEnv::CopyFile(const ResolvedPath& from, const std::string& from_dos, const ResolvedPath& to,
                     const std::string& to_dos) {
  int in = OpenHost(from, from_dos, HOST_READ, nullptr);
  if (in < 0) return -1;
  HostStat from_st;
  const int stat_r = host_->StatAt(in, "", false, &from_st);
  if (stat_r != 0) {
    host_->Close(in);
    return Fail(DosErrorFromErrno(-stat_r));
  }
  // The copy (the old index kept as .BAK) is readable by no more than the
  // file: its owner alone until it has the file's group, then the file's
  // bits, less the group's where that group cannot be given.
  const int bits = from_st.permissions & 0777;
  int out = OpenHost(to, to_dos, HOST_WRITE | HOST_CREATE | HOST_EXCLUSIVE, nullptr, bits & 0700);
  if (out < 0) {
    host_->Close(in);
    return -1;
  }
  HostStat out_st;
  const bool group_given = host_->StatAt(out, "", false, &out_st) == 0 &&
                           (out_st.group == from_st.group || host_->SetGroup(out, from_st.group) == 0);
  host_->SetPermissions(out, group_given ? bits : bits & ~070);
  int code = CopyBytes(in, out);
  if (code == DOS_OK) {
    const int r = host_->Sync(out);
    if (r != 0) code = DosErrorFromErrno(-r);
  }
  const int closed = host_->Close(out);
  if (closed != 0 && code == DOS_OK) code = DosErrorFromErrno(-closed);
  host_->Close(in);
  if (code != DOS_OK) {
    host_->UnlinkAt(HOST_CWD, to.host);
    paths_.NoteRemoved(to);
    return Fail(code);
  }
  return 0;
}

int DosEnv::LinkOrCopy(const std::string& from, const std::string& to) {
  const ResolvedPath a = Named(from);
  // `to` must be new: the link fails where the name is taken.
  const ResolvedPath b = paths_.Resolve(to, WANT_NEW, false, MAKES_NAME);
  std::string name_a, name_b;
  const int dir_a = ParentHandle(a, from, &name_a);
  if (dir_a < 0 && dir_a != HOST_CWD) return -1;
  const int dir_b = ParentHandle(b, to, &name_b);
  if (dir_b < 0 && dir_b != HOST_CWD) return -1;
  // A link at `from` is linked itself, as link() does on Linux.
  const int r = host_->LinkAt(dir_a, name_a, dir_b, name_b);
  if (r == 0) {
    paths_.NoteCreated(b);
    return 0;
  }
  const int e = -r;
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

int DosEnv::ListNames(const std::string& dos_path, std::vector<std::string>* names) {
  names->clear();
  const std::string host = paths_.Resolve(dos_path).host;
  const int fd = host_->OpenAt(HOST_CWD, host, HOST_READ | HOST_DIRECTORY, 0);
  if (fd < 0) return Fail(fd == -ENOENT || fd == -ENOTDIR ? DOS_PATH_NOT_FOUND : DosErrorFromErrno(-fd));
  const int r = host_->ListDirectory(fd, names);
  host_->Close(fd);
  if (r != 0) return Fail(DosErrorFromErrno(-r));
  std::sort(names->begin(), names->end());
  return 0;
}

void DosEnv::RemoveOnSignal(const std::string& dos_path) {
  host_->UnlinkOnSignal(dos_path.empty() ? std::string() : paths_.Resolve(dos_path, WANT_EXACT).host);
}

void DosEnv::SleepMs(int ms) {
  ForgetWhatOpensSaw();
  for (KeptDir& d : kept_dirs_) d.due = true;
  host_->SleepMs(ms);
}

}  // namespace

Env* NewDosEnv(HostCalls* host, const PathLookup* lookup) { return new DosEnv(host, lookup); }

std::string HostPathOf(Env* env, const std::string& dos_path) {
  for (;;) {
    if (DosEnv* dos = dynamic_cast<DosEnv*>(env)) return dos->HostPath(dos_path);
    EnvWrapper* wrapper = dynamic_cast<EnvWrapper*>(env);
    if (wrapper == nullptr) return std::string();
    env = wrapper->target();
  }
}

}  // namespace platform
