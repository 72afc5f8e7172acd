// The host's primitives, as a table the DOS layer is written over
// (internal to platform/).
//
// Everything the layer needs of the machine is one of these calls: files
// by descriptor and by a name relative to a directory descriptor, the
// clock, the environment, the console, the keyboard and the process. Each
// call does one thing the host does, with no rule of ours in it; the rules
// (DOS paths and their caches, the case rule, the owner rule of links,
// only regular files, the head's locks, the errors as DOS tells them) live
// once above it, in dos_env.cc, link_walk.cc and dos_path.cc. So the same
// layer runs over the machine (posix_env.cc) and over a fake disk that
// acts out the file systems boards run on (fake_disk.h).
//
// File calls return 0 (or a descriptor, or a count) on success and the
// negated errno on failure: the layer turns errno into DOS errors in one
// place. A descriptor is the host's own number; HOST_CWD stands for the
// current directory wherever a directory descriptor is asked for.

#ifndef TALMERK_PLATFORM_HOST_CALLS_H_
#define TALMERK_PLATFORM_HOST_CALLS_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mount_table.h"

namespace platform {

// The directory relative names start from (AT_FDCWD).
constexpr int HOST_CWD = -100;

// How a name is opened: one access, then any of the rest.
enum HostOpenFlags : int {
  HOST_READ = 0x0,
  HOST_WRITE = 0x1,
  HOST_READWRITE = 0x2,
  HOST_ACCESS_MASK = 0x3,
  HOST_CREATE = 0x4,
  HOST_EXCLUSIVE = 0x8,  // with HOST_CREATE: fail with EEXIST when the name stands (a link included)
  HOST_TRUNCATE = 0x10,
  HOST_APPEND = 0x20,
  HOST_NO_FOLLOW = 0x40,  // a final link fails the open with ELOOP
  HOST_DIRECTORY = 0x80,  // only a directory (ENOTDIR)
  HOST_PATH_ONLY = 0x100,  // a descriptor that only names (O_PATH): stat, readlink, a walk from it
  HOST_NO_WAIT = 0x200,   // the open itself does not wait (a FIFO, a device); transfers do as usual
  // openat2's RESOLVE_NO_SYMLINKS: a link anywhere on the way fails with
  // ELOOP. Where the host has no such open the call fails with ENOSYS.
  HOST_NO_LINKS = 0x400,
};

// What a stat shows: of a name at a directory descriptor (the last part's
// link followed or not), or of a descriptor itself.
struct HostStat {
  FileKind kind = FILE_ABSENT;  // FILE_SYMLINK only for a link not followed
  int64_t length = 0;
  int permissions = 0;  // 07777
  int owner = -1;
  int group = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed_ns = 0;   // the change time (ctime), by the file system's clock
  int64_t modified_ns = 0;  // the modification time
};

// A region lock's kind, as fcntl names them.
enum HostLockKind : int { HOST_UNLOCK = 0, HOST_SHARED_LOCK = 1, HOST_EXCLUSIVE_LOCK = 2 };

class HostCalls {
 public:
  virtual ~HostCalls() = default;

  // --- Names at a directory descriptor --------------------------------------
  // Opens name (relative to dir, or absolute) with the flags; a descriptor.
  virtual int OpenAt(int dir, const std::string& name, int flags, int permissions) = 0;
  // Stats name at dir, a final link followed unless no_follow; name ""
  // stats dir itself.
  virtual int StatAt(int dir, const std::string& name, bool no_follow, HostStat* st) = 0;
  // The target of the link that the descriptor (HOST_PATH_ONLY, opened
  // with HOST_NO_FOLLOW) names.
  virtual int ReadLink(int fd, std::string* target) = 0;
  // True when the descriptor names a link of the process table (/proc),
  // which leads to an open file and not to a path.
  virtual bool IsProcessTableLink(int fd) = 0;
  // The names of the directory open on dir ("." and ".." left out), in the
  // order the directory gives them.
  virtual int ListDirectory(int dir, std::vector<std::string>* names) = 0;
  virtual int RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) = 0;
  virtual int UnlinkAt(int dir, const std::string& name) = 0;
  // A hard link at `to` to what `from` names (a final link itself).
  virtual int LinkAt(int from_dir, const std::string& from, int to_dir, const std::string& to) = 0;
  // The current directory's absolute path ("." when it cannot be told).
  virtual std::string CurrentDirectory() = 0;
  // The mount that holds path (its links followed); false when the path
  // or the host's mount table cannot be read.
  virtual bool MountOf(const std::string& path, MountFacts* facts) = 0;

  // --- Open files --------------------------------------------------------------
  // Transfers at a place; Write with at < 0 appends (the descriptor's end).
  // Neither retries: a count below the one asked is what the host gave.
  virtual int64_t ReadAt(int fd, void* buf, size_t count, int64_t at) = 0;
  virtual int64_t WriteAt(int fd, const void* buf, size_t count, int64_t at) = 0;
  // Reads what comes next from a stream, waiting for it (a pipe, a FIFO).
  virtual int64_t ReadNext(int fd, void* buf, size_t count) = 0;
  // The descriptor's position after an append.
  virtual int64_t Position(int fd) = 0;
  virtual int Truncate(int fd, int64_t length) = 0;
  virtual int Sync(int fd) = 0;
  virtual int SetPermissions(int fd, int permissions) = 0;
  virtual int SetGroup(int fd, int group) = 0;
  // An open-file-description lock over [start, start + len), tried once.
  virtual int Lock(int fd, HostLockKind kind, int64_t start, int64_t len) = 0;
  // Whether another open file holds a lock that conflicts with an
  // exclusive one over the range: *held set, or a failure.
  virtual int TestLock(int fd, int64_t start, int64_t len, bool* held) = 0;
  virtual int Close(int fd) = 0;

  // --- Users -------------------------------------------------------------------
  virtual int UserId() = 0;  // the effective user
  // The login name of a user id, the name of a group id; else the number.
  virtual std::string UserName(int uid) = 0;
  virtual std::string GroupName(int gid) = 0;

  // --- The process ---------------------------------------------------------------
  virtual int ProcessId() = 0;
  virtual const char* GetEnv(const char* name) = 0;
  // Runs `body` in a second process and gives back what it returns (0 to
  // 255), or -1 when no such process could be run. The second process
  // holds nothing of this one's locks.
  virtual int RunInAnotherProcess(const std::function<int()>& body) = 0;
  // From now on a SIGINT, SIGTERM, SIGHUP or SIGQUIT unlinks host_path
  // before it ends the process; "" stops it.
  virtual void UnlinkOnSignal(const std::string& host_path) = 0;
  // Env::HoldSignals, for the process: the same contract.
  virtual int HoldSignals(SignalHold hold) = 0;

  // --- Time ----------------------------------------------------------------------
  virtual int64_t MonotonicMs() = 0;
  virtual void SleepMs(int ms) = 0;
  virtual int64_t WallTime() = 0;
  virtual void LocalTime(int64_t t, std::tm* out) = 0;

  // --- Console and keyboard --------------------------------------------------------
  virtual void ConsoleWrite(const std::string& text) = 0;
  virtual bool ConsoleIsTerminal() = 0;
  virtual void WaitForKey() = 0;
};

// The machine's table (posix_env.cc), made once for the process.
HostCalls* PosixHost();

}  // namespace platform

#endif  // TALMERK_PLATFORM_HOST_CALLS_H_
