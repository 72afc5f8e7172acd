// The one door to the operating system.
//
// TALMERK's logic is written for DOS services: DOS paths, file handles with
// sharing modes, byte-range locks (function 5Ch), text-mode streams, the
// 18.2 Hz timer tick, the keyboard status call and the local console. On
// Linux this layer stands in for them. Nothing outside platform/ calls POSIX;
// everything above speaks DOS to an Env.
//
// How the DOS model maps onto Linux:
//
// * Paths. A DOS path ("C:\ZQ\USER.CTL", "\SRV\BBS\ZQ.CNF", "ZQ.CNF") is
//   turned into a host path on every call that names a file. "\" and "/"
//   both separate components; empty components are skipped. A drive "X:"
//   maps to $TALMERK_DRIVE_X, else "/". A path that starts with a separator
//   is rooted at "/", any other path is relative to the current directory.
//   Each component is looked up in its directory: the exact name when it
//   exists, else the one entry equal to it case-insensitively (the first in
//   byte order when several are). A component that matches nothing keeps the
//   program's spelling, so new files get the names the program gives them.
//   A name that exists exactly as spelled is taken without reading its
//   directory, once the directory is known to tell case apart (the first
//   name found there is also looked up with its case flipped, which fails
//   on such a directory); a directory that folds case (every spelling
//   resolves) or holds two entries differing only in case is read, and so
//   is one where a name is missing. On a share every look is a round trip,
//   so each is made once: an open is itself the look at its last name
//   (one that may make the file makes it only where the listing shows no
//   other spelling), a directory's spelling and listing are kept for the
//   life of the process, and a name missing from a kept listing is read
//   for again unless the directory is shown unchanged since, by its own
//   fine change time (dos_path.h); a call that makes a name always reads
//   for it again. The drive's own directory is spelt by the same rule. An
//   open remembers where its path led, so the batch load, which opens the
//   user files once per line, resolves them once, and a later rename,
//   removal or flush of the name goes there too; a remembered path that
//   fails to open is resolved afresh (another station may have renamed
//   the file). Each directory whose files the run opens (the board's, the
//   log's, the node's) is reached once under the link rule and held: its
//   files are opened, made, renamed, removed and flushed by their names
//   relative to that handle, so a share looks up no part of its path
//   again, while every name is looked up afresh. A name missing there, or
//   a first use after a wait, looks at the path once more, and where it
//   names another directory now, that one is reached and held instead.
//
// * Links. A board is shared by several Unix users of one group, so a
//   member of the group can put a symbolic link at any name in the board's
//   directory. Every call that opens or changes a name (Open for reading
//   too, Create, CreateNew, Remove, Rename, LinkOrCopy, FinalTarget, and
//   share-check's second process) follows a link on its way (the last part
//   or a directory part) that stands in a directory others than its owner
//   may write only when the link belongs to the running user or to that
//   directory's owner: a read through another's link would hand root the
//   bytes of a file the link's maker chose. Any other link makes the call
//   fail with DOS_ACCESS_DENIED, as a file that cannot be opened, and names
//   the link and its owner on the console; what it leads to is neither
//   read nor replaced. The check and the open are one walk, part by part,
//   relative to the directory already checked (link_walk.h), so a link
//   swapped in between is never followed.
//
// * Opens never wait. Every open is made with O_NONBLOCK (cleared again
//   once it is made), so a FIFO without a writer or reader, or a device,
//   cannot hold the run; and whatever is not a regular file (a FIFO, a
//   device, a socket, a directory) fails the open with
//   DOS_NOT_REGULAR_FILE, nothing read or cut, unless the mode has
//   OPEN_IN_ORDER (an input the operator named, which may be a stream; its
//   first read waits for the stream's writer instead). A directory never
//   opens as a file, not even so. So the store never reads, writes or
//   replaces a device or a FIFO that stands (or a link leads) where a file
//   of the pair should be.
//
// * Handles. A handle is a small positive integer of this layer (never 0,
//   which the DOS-style callers treat as a failure) over a file descriptor
//   and a file position that the layer keeps itself: reads and writes are
//   positional (pread/pwrite at the tracked position), so a seek costs no
//   system call. Deny-none sharing needs nothing on Linux. Startup() makes
//   sure descriptors 0, 1 and 2 are open (on /dev/null when they are not),
//   so that no file of ours ever lands on standard output. What an open's
//   own look saw of the file (its length, mode and group) answers the next
//   question about it only until the next lock, unlock or wait: after
//   those another station may have changed the file, so it is looked at
//   again.
//
// * Standard output. It goes to the caller, who may have hung up: it is then
//   a pipe or socket nobody reads. Startup() ignores SIGPIPE, so such a
//   write fails with EPIPE instead of ending the process; nobody looks at
//   the errors of standard output, and the flush at exit ignores them too,
//   so the exit status stays the one the run decided.
//
// * Region locks. DOS function 5Ch becomes a non-blocking open-file-
//   description lock (F_OFD_SETLK). Classic fcntl locks belong to the
//   process and vanish when any descriptor of the file is closed, and two
//   handles of one process never conflict; DOS locks belong to the handle.
//   OFD locks behave like DOS: they belong to the open file, they conflict
//   between two opens in one process, and they are released with it.
//   Under DOS a locked range also refuses other stations' reads and writes.
//   Linux locks are advisory, so the layer keeps that meaning where it can
//   matter and nowhere else: for the store's user file pair (USER.CTL,
//   USER.IDX, the temporary ".NDX" and the backup ".BAK" index), which the
//   store opens with OPEN_GUARD_HEAD, and there only for transfers that
//   overlap the file's head (record 0 of USER.CTL, the index header), the
//   one range a client of the store ever locks to claim the pair. Before
//   such a transfer the layer asks (F_OFD_GETLK) whether another open file
//   holds a lock over the overlap and, if so, fails the transfer with
//   DOS_LOCK_VIOLATION; the store's retries then wait for it as they would
//   under DOS. Every other transfer (the host's text files, CALLS.BBS, the
//   log, the records of the pair) goes ahead whatever advisory locks others
//   hold: a refused transfer there would lose data, not wait for it. Our
//   own runs still take the log's whole-file lock when file sharing works,
//   and a lock over a record around its read-modify-write, and wait for
//   each other through those locks, not through the transfers.
//   Some file systems make locks mandatory themselves: on an SMB share a
//   range that one open holds locked refuses reads and writes through every
//   other open, on this machine too, with EACCES. Such a transfer failure is
//   a lock conflict, and is told as one. It cannot be a real lack of
//   permission: the access a transfer needs is checked once, when the handle
//   is opened (by the kernel, and by an SMB server when it grants the
//   handle), and Read and Write refuse a transfer the handle's access does
//   not allow (DOS_ACCESS_DENIED) before they make it. So EACCES from pread
//   or pwrite on an open handle means a lock held elsewhere, and so does
//   EAGAIN (what Linux's own mandatory locks gave). Asking F_OFD_GETLK
//   after the failure would not tell it better: the holder may let go in
//   between, and a lock held through a server need not show there.
//   DOS_LOCK_VIOLATION means only that: a lock call refused with EAGAIN or
//   EACCES, a transfer refused by the head's check, or a transfer that the
//   file system refused with EACCES or EAGAIN. It is the one failure the
//   callers wait out; every other (EPERM, ENOSYS, EROFS, ENOSPC, EIO, and
//   an open refused with EACCES) fails at once with its own text. And every
//   lock is let go before its handle is closed: over a FUSE or network file
//   system that forwards locks, a close need not drop them.
//
// * Text mode. Host text files are read as DOS text mode reads them: CR LF
//   becomes LF and a Ctrl-Z byte ends the file (see text_stream.h).
//
// * Time. The tick clock (18.2 ticks a second) comes from a monotonic clock.
//   Waits sleep. Clock and sleep are virtual, so a test wrapper can run the
//   lock retries on a fake clock in microseconds.
//
// * Console and keyboard. The local console is standard error; the screen
//   clear is written only when it is a terminal. The key wait polls
//   standard input and leaves the key pending; on a terminal it switches to
//   non-canonical mode for the wait and restores the settings afterwards.
//
// Failures return -1 (or false) and leave a DOS error code in LastError().

#ifndef TALMERK_PLATFORM_ENV_H_
#define TALMERK_PLATFORM_ENV_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// DOS error codes, as the callers test them.
enum DosError : int {
  DOS_OK = 0,
  DOS_INVALID_FUNCTION = 1,  // the file system does not do it (ENOSYS, EOPNOTSUPP)
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_OPEN_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_WRITE_PROTECT = 19,  // a read-only file system (EROFS)
  DOS_NOT_READY = 21,      // an open or a stream the system would make wait (EAGAIN): no lock's conflict
  DOS_SEEK_ERROR = 25,  // the handle cannot be read or written at a place (a FIFO)
  DOS_GENERAL_FAILURE = 31,
  // A file another open holds in a way that refuses the call (EBUSY): an
  // SMB server refusing to rename or remove a file that is open elsewhere.
  DOS_SHARING_VIOLATION = 32,
  // Only another open file's lock: a lock call refused for a conflict, a
  // transfer refused by the check of the head's locks, or one the file
  // system refused for a lock of its own. Nothing else is.
  DOS_LOCK_VIOLATION = 33,
  DOS_SHARING_BUFFER_EXCEEDED = 36,  // the system has no lock left to give (ENOLCK)
  DOS_DISK_FULL = 39,
  DOS_FILE_EXISTS = 80,
  DOS_INVALID_ARGUMENT = 87,
  // Not DOS's own: the name stands for a FIFO, a device, a socket or a
  // directory where only a regular file will do. An open never waits on one.
  DOS_NOT_REGULAR_FILE = 90,
};

// Open modes. The low bits choose the access; the sharing bits of DOS
// (DENY_NONE = 0x40) are accepted and need nothing here.
enum OpenMode : int {
  OPEN_READ = 0x0,
  OPEN_WRITE = 0x1,
  OPEN_READWRITE = 0x2,
  OPEN_ACCESS_MASK = 0x3,
  OPEN_DENY_NONE = 0x40,
  OPEN_CREATE = 0x100,  // create the file when it is missing (mode 0666 & ~umask)
  OPEN_APPEND = 0x200,  // every write goes to the end of the file at that moment
  // What is not a regular file (a pipe, a FIFO, a device) may be opened,
  // and is read in order, as its bytes come, where a read at a place fails
  // (DOS_SEEK_ERROR): for an input that may be a stream. A regular file
  // reads as always. (DOS's inherit bit.)
  OPEN_IN_ORDER = 0x80,
  // With OPEN_CREATE: fail with DOS_FILE_EXISTS when the name exists. With
  // OPEN_EXACT_NAME (in any open), the last component is taken exactly as
  // spelled (no case-insensitive match, no directory listing), for the
  // program's own scratch files.
  OPEN_EXCLUSIVE = 0x800,
  OPEN_EXACT_NAME = 0x1000,
  // A file of the store's user pair: its transfers that overlap the head
  // (the first bytes, as many as the mode names in its bits from
  // OPEN_HEAD_SHIFT up) fail with DOS_LOCK_VIOLATION while another open file
  // holds a lock there. Build the mode with OpenGuardingHead.
  OPEN_GUARD_HEAD = 0x2000,
  // With OPEN_CREATE: only a new file, mode 0600 (DOS_FILE_EXISTS when the
  // name exists, a symbolic link included), for files that hold secrets.
  OPEN_PRIVATE = 0x4000,
  // With OPEN_CREATE: a file the open makes gets the permission bits that
  // the mode names in its bits from OPEN_HEAD_SHIFT up (as far as the
  // umask lets them through), in the create itself, so that a file can
  // take another's mode where no chmod works. Build the mode with
  // OpenWithPermissions; not together with OPEN_GUARD_HEAD or OPEN_PRIVATE.
  OPEN_PERMISSIONS = 0x8000,
};
constexpr int OPEN_HEAD_SHIFT = 16;
constexpr int OPEN_HEAD_MAX = 0x7FFF;
// OPEN_PERMISSIONS with these permission bits (07777 at most).
constexpr int OpenWithPermissions(int permissions) {
  return OPEN_PERMISSIONS | ((permissions & 07777) << OPEN_HEAD_SHIFT);
}
// OPEN_GUARD_HEAD with a head of head_length bytes (1 to OPEN_HEAD_MAX).
constexpr int OpenGuardingHead(int head_length) {
  return OPEN_GUARD_HEAD | ((head_length & OPEN_HEAD_MAX) << OPEN_HEAD_SHIFT);
}
// What an Env reads back from a mode: whether the open may only make a new
// file, and the head it guards (0 without OPEN_GUARD_HEAD).
constexpr bool OpenIsExclusive(int mode) {
  return (mode & OPEN_CREATE) != 0 && (mode & (OPEN_EXCLUSIVE | OPEN_PRIVATE)) != 0;
}
constexpr int OpenGuardedHead(int mode) {
  return (mode & OPEN_GUARD_HEAD) != 0 ? (mode >> OPEN_HEAD_SHIFT) & OPEN_HEAD_MAX : 0;
}
// The permission bits a file made by the open gets before the umask: those
// of OPEN_PERMISSIONS, else 0600 for OPEN_PRIVATE and 0666 for the rest.
// -1 for a mode that names both a head and permissions.
constexpr int OpenCreatePermissions(int mode) {
  if ((mode & OPEN_PERMISSIONS) != 0) {
    return (mode & (OPEN_GUARD_HEAD | OPEN_PRIVATE)) != 0 ? -1 : (mode >> OPEN_HEAD_SHIFT) & 07777;
  }
  return (mode & OPEN_PRIVATE) != 0 ? 0600 : 0666;
}

// What stands at a name, or what a handle is open on.
enum FileKind : int {
  FILE_ABSENT = 0,
  FILE_REGULAR = 1,
  FILE_DIRECTORY = 2,
  FILE_SYMLINK = 3,  // only the facts of a name with FACTS_ENTRY: a final link not followed
  FILE_OTHER = 4,    // a FIFO, a device, a socket
};

// What a facts call looks at. FACTS_PLAIN: of a name, what it finally
// stands for (links followed, as a read follows them); of a handle,
// everything. FACTS_ENTRY: what stands at the name itself. FACTS_NAMES:
// the owner's and group's names are looked up too. FACTS_IDENTITY, of a
// handle: only the kind and identity, which an open file keeps, so that
// they cost no look once known. FACTS_MOUNT, of a name: which mount holds
// it too.
enum FactsWanted : int { FACTS_PLAIN = 0, FACTS_ENTRY = 1, FACTS_NAMES = 2, FACTS_IDENTITY = 4, FACTS_MOUNT = 8 };

// What a file is, who owns it and who may write it, as the check of a
// shared board names them, and which file it is.
struct FileFacts {
  FileKind kind = FILE_ABSENT;
  int owner = -1;
  int group = -1;
  int permissions = -1;    // 07777
  // The file's identity: two opens, or an open and a name, are of one
  // file (the same inode) when these agree.
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string owner_name;  // the login name, else the number (FACTS_NAMES)
  std::string group_name;  // the group's name, else the number (FACTS_NAMES)
  // The mount that holds it, from the mount table (FACTS_MOUNT): its type
  // ("cifs", "nfs4", "ext4", ...), point and options; "" where none is told.
  std::string mount_type;
  std::string mount_point;
  std::string mount_options;
  bool SameFileAs(const FileFacts& o) const {
    return kind != FILE_ABSENT && o.kind != FILE_ABSENT && device == o.device && inode == o.inode;
  }
};

// Seek origins, as DOS counts them.
enum SeekOrigin : int { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// How HoldSignals holds a Ctrl-C, a hang-up or a kill.
enum SignalHold : int { SIGNALS_FREE = 0, SIGNALS_NOTED = 1, SIGNALS_BLOCKED = 2 };

class Env {
 public:
  virtual ~Env() = default;

  // --- Files by handle -----------------------------------------------------
  // Opens an existing file (or, with OPEN_CREATE, makes it). Returns a
  // handle > 0, or -1 with LastError() set (DOS_FILE_NOT_FOUND,
  // DOS_PATH_NOT_FOUND, DOS_ACCESS_DENIED, DOS_TOO_MANY_OPEN_FILES,
  // DOS_NOT_REGULAR_FILE).
  virtual int Open(const std::string& dos_path, int mode) = 0;
  // Creates a file or cuts an existing one to length 0, open for reading
  // and writing (the DOS create service). Handle > 0, or -1.
  virtual int Create(const std::string& dos_path) = 0;
  // Creates a new file and fails with DOS_FILE_EXISTS when it exists.
  virtual int CreateNew(const std::string& dos_path) = 0;
  // Reads up to count bytes at the handle's position and advances it.
  // Returns the bytes read (0 at end of file) or -1 (DOS_LOCK_VIOLATION when
  // the handle guards its head and another open file holds a lock over the
  // part of the head the read covers, or when the file system refused the
  // read for a lock of its own: see "Region locks" above).
  virtual int Read(int handle, void* buf, int count) = 0;
  // Writes count bytes at the handle's position (at the end of the file for
  // an OPEN_APPEND handle). Returns the bytes written, which is less than
  // count when the disk is full, or -1 (DOS_LOCK_VIOLATION as for Read).
  virtual int Write(int handle, const void* buf, int count) = 0;
  // Moves the handle's position. Returns the new position, or -1. A
  // position beyond the end of the file is allowed.
  virtual int64_t Seek(int handle, int64_t offset, int origin) = 0;
  // The file's length in bytes, or -1.
  virtual int64_t Length(int handle) = 0;
  // Closes the handle, releasing its locks. 0, or -1.
  virtual int Close(int handle) = 0;
  // Cuts (or stretches) the file open on the handle to length bytes; the
  // handle's position is left as it was. 0, or -1.
  virtual int Truncate(int handle, int64_t length) = 0;
  // Makes the file's bytes durable (fsync). 0, or -1.
  virtual int Sync(int handle) = 0;
  // The facts of the file open on the handle: what it is (FILE_REGULAR,
  // FILE_DIRECTORY, FILE_OTHER), its owner, group, permission bits and
  // identity (no names); with FACTS_IDENTITY only the kind and identity
  // (the rest -1). One look answers all of them. 0, or -1
  // (DOS_INVALID_HANDLE).
  virtual int HandleFacts(int handle, FileFacts* facts, int wanted) = 0;
  // Gives the file open on the handle exactly these permission bits. 0, or -1.
  virtual int SetPermissions(int handle, int permissions) = 0;
  // Gives the file open on the handle this group, its owner unchanged: 0,
  // or -1 (DOS_ACCESS_DENIED where the running user is neither root nor
  // the owner and a member of the group).
  virtual int SetGroup(int handle, int group) = 0;
  // DOS function 5Ch: a try-once lock (or unlock) of len bytes from offset.
  // Lengths up to 0x7FFFFFFF are taken as given. 0, or -1 with
  // DOS_LOCK_VIOLATION when another open file holds a conflicting lock.
  virtual int LockRegion(int handle, uint32_t offset, uint32_t len) = 0;
  virtual int UnlockRegion(int handle, uint32_t offset, uint32_t len) = 0;

  // --- Names -----------------------------------------------------------------
  // Removes the name (a symbolic link itself, never what it leads to).
  // A handle still open on the file keeps reading and writing it. 0, or -1
  // with DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND, or DOS_ACCESS_DENIED for
  // a directory or a directory that refuses the change.
  virtual int Remove(const std::string& dos_path) = 0;
  // Renames from over to in one atomic step (an existing `to` is replaced).
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Makes `to` a hard link to `from`, or a copy where links are not
  // possible, with the permission bits and (where the running user may
  // give it) the group of `from`, never more readable. Fails when `to`
  // exists.
  virtual int LinkOrCopy(const std::string& from, const std::string& to) = 0;
  // The facts of what the name stands for, as `wanted` (FactsWanted bits)
  // says: the kind, owner, group, permission bits and identity, with the
  // names of the owner and group for FACTS_NAMES. With FACTS_ENTRY the look
  // at the entry is also the look at its name, as an open is: a later call
  // on the name goes where it led. 0, or -1 (DOS_FILE_NOT_FOUND,
  // DOS_PATH_NOT_FOUND).
  virtual int FactsOf(const std::string& dos_path, FileFacts* facts, int wanted) = 0;
  // The path of what a name finally stands for: dos_path itself unless it
  // is a symbolic link, else the host path of the link's final target
  // (which works as a DOS path too). "" for a link that leads nowhere, or
  // one on the way that the owner rule refuses (see "Links" above).
  virtual std::string FinalTarget(const std::string& dos_path) = 0;
  // The refusal of a link on the way to dos_path (the last part or a
  // directory part) that the owner rule does not let an open follow, as
  // the console line names it; "" when every link there may be followed
  // (or there is none). Tells nothing on the console itself.
  virtual std::string RefusedLink(const std::string& dos_path) = 0;
  // Makes the directory that holds dos_path durable (the names created,
  // renamed or removed in it). 0, or -1.
  virtual int SyncDirectory(const std::string& dos_path) = 0;
  // The names in the directory dos_path, in byte order, "." and ".." left
  // out, into *names. 0, or -1 (DOS_PATH_NOT_FOUND when there is no such
  // directory).
  virtual int ListNames(const std::string& dos_path, std::vector<std::string>* names) = 0;
  // From now on a SIGINT, SIGTERM, SIGHUP or SIGQUIT removes the file
  // dos_path (as it resolves now) before it ends the process, so a scratch
  // file of ours is not left behind by an operator's Ctrl-C. "" stops it.
  virtual void RemoveOnSignal(const std::string& dos_path) = 0;
  // Holds back a Ctrl-C, a hang-up or a kill (SIGINT, SIGHUP, SIGTERM), so
  // that a run can finish a change it must not leave half made. Under
  // SIGNALS_NOTED such a signal no longer ends the process: the first is
  // noted, and it makes a wait for standard input give up (the read fails)
  // so that the run can stop where it chooses. Under SIGNALS_BLOCKED it
  // waits and interrupts nothing; it is noted when the hold changes. Back to
  // SIGNALS_FREE, the signals act as before the hold, and the one noted is
  // then delivered as it would have been (by default it ends the process;
  // standard output and error are flushed first). A signal the process
  // ignores stays ignored and is never noted. The first signal noted since
  // the hold began, 0 when none: a call naming the hold in force only asks.
  virtual int HoldSignals(SignalHold hold) = 0;
  // Runs body in a second process of this machine, as another node would
  // run, and gives back what body returns (0 to 255), or -1
  // (DOS_GENERAL_FAILURE) when no second process could be run. The second
  // process holds none of this one's locks, and the locks body takes there
  // go when it ends. Body closes the handles it opens and tells its outcome
  // only by what it returns: LastError() here is left as it was.
  virtual int InAnotherProcess(const std::function<int()>& body) = 0;

  // --- Errors ----------------------------------------------------------------
  // The DOS error code of the last failed call.
  virtual int LastError() = 0;

  // --- Environment and time ----------------------------------------------------
  // The value of an environment variable, or nullptr.
  virtual const char* GetEnv(const char* name) = 0;
  // DOS version as major * 100 + minor; always at least 310 here.
  virtual int DosVersion() = 0;
  // A number no other live process on this machine has (the process id):
  // it makes a scratch file's name this run's own.
  virtual int ProcessId() = 0;
  // Milliseconds of a monotonic clock since the Env was made.
  virtual int64_t MonotonicMs() = 0;
  // Sleeps (does not spin) for ms milliseconds.
  virtual void SleepMs(int ms) = 0;
  // Wall-clock seconds since the epoch, and their local broken-down form.
  virtual int64_t WallTime() = 0;
  virtual void LocalTime(int64_t t, std::tm* out) = 0;

  // --- Console and keyboard --------------------------------------------------
  // Writes text to the local console (standard error).
  virtual void ConsoleWrite(const std::string& text) = 0;
  // True when standard error is a terminal.
  virtual bool ConsoleIsTerminal() = 0;
  // Waits until a key is pending on standard input without taking it.
  // Ends at once on end of file, a closed standard input or an error.
  virtual void WaitForKey() = 0;
};

// What stands at the name (FactsOf's kind): FILE_ABSENT where nothing
// can be seen.
FileKind KindAt(Env* env, const std::string& dos_path, int wanted);

// True when dos_path names the very file open on the handle. Under DOS a
// file that another station holds open cannot be renamed away; on Linux it
// can, so a client that keeps a file open across another process's swap
// asks this to notice that its handle now reads the old file.
bool NamesOpenFile(Env* env, int handle, const std::string& dos_path);

// Tries, once, the lock of len bytes from offset on the file dos_path from
// a second process (InAnotherProcess), as another node of this machine
// would: the file is opened there as every open is (under the owner rule,
// never waited on, only a regular file), its last part exactly as spelled,
// and never made. DOS_OK when granted (and let go again),
// DOS_LOCK_VIOLATION when refused for a conflict, else the DOS code of
// what failed there (the open, the lock call, the second process).
int TryLockFromAnotherProcess(Env* env, const std::string& dos_path, uint32_t offset, uint32_t len);

// Timer ticks (18.2 a second) since the Env was made, from MonotonicMs.
int32_t Ticks(Env* env);

// The strerror-style text of a DOS error code ("No such file or
// directory", "Permission denied", "Too many open files", ...; "Unknown
// error" for a code it does not know).
const char* DosErrorText(int dos_error);

// Clears the local screen, only when the console is a terminal.
void ConsoleClear(Env* env);

// The process's Env. Current() is the POSIX one unless a test installed
// another with SetCurrent (pass nullptr to go back to the POSIX one).
Env* Posix();
Env* Current();
void SetCurrent(Env* env);

// Called first thing in main: makes sure descriptors 0, 1 and 2 are open,
// and that a write to a standard output nobody reads fails instead of
// ending the process (SIGPIPE ignored).
void Startup();

// Forwards every call to another Env; a test overrides just what it breaks.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  int Open(const std::string& p, int mode) override { return target_->Open(p, mode); }
  int Create(const std::string& p) override { return target_->Create(p); }
  int CreateNew(const std::string& p) override { return target_->CreateNew(p); }
  int Read(int h, void* buf, int n) override { return target_->Read(h, buf, n); }
  int Write(int h, const void* buf, int n) override { return target_->Write(h, buf, n); }
  int64_t Seek(int h, int64_t off, int origin) override { return target_->Seek(h, off, origin); }
  int64_t Length(int h) override { return target_->Length(h); }
  int Close(int h) override { return target_->Close(h); }
  int Truncate(int h, int64_t length) override { return target_->Truncate(h, length); }
  int Sync(int h) override { return target_->Sync(h); }
  int HandleFacts(int h, FileFacts* facts, int wanted) override { return target_->HandleFacts(h, facts, wanted); }
  int SetPermissions(int h, int permissions) override { return target_->SetPermissions(h, permissions); }
  int SetGroup(int h, int group) override { return target_->SetGroup(h, group); }
  int LockRegion(int h, uint32_t off, uint32_t len) override { return target_->LockRegion(h, off, len); }
  int UnlockRegion(int h, uint32_t off, uint32_t len) override { return target_->UnlockRegion(h, off, len); }
  int Remove(const std::string& p) override { return target_->Remove(p); }
  int Rename(const std::string& a, const std::string& b) override { return target_->Rename(a, b); }
  int LinkOrCopy(const std::string& a, const std::string& b) override { return target_->LinkOrCopy(a, b); }
  int FactsOf(const std::string& p, FileFacts* facts, int wanted) override {
    return target_->FactsOf(p, facts, wanted);
  }
  std::string FinalTarget(const std::string& p) override { return target_->FinalTarget(p); }
  std::string RefusedLink(const std::string& p) override { return target_->RefusedLink(p); }
  int SyncDirectory(const std::string& p) override { return target_->SyncDirectory(p); }
  int ListNames(const std::string& p, std::vector<std::string>* names) override {
    return target_->ListNames(p, names);
  }
  void RemoveOnSignal(const std::string& p) override { target_->RemoveOnSignal(p); }
  int HoldSignals(SignalHold hold) override { return target_->HoldSignals(hold); }
  int InAnotherProcess(const std::function<int()>& body) override { return target_->InAnotherProcess(body); }
  int LastError() override { return target_->LastError(); }
  const char* GetEnv(const char* name) override { return target_->GetEnv(name); }
  int DosVersion() override { return target_->DosVersion(); }
  int ProcessId() override { return target_->ProcessId(); }
  int64_t MonotonicMs() override { return target_->MonotonicMs(); }
  void SleepMs(int ms) override { target_->SleepMs(ms); }
  int64_t WallTime() override { return target_->WallTime(); }
  void LocalTime(int64_t t, std::tm* out) override { target_->LocalTime(t, out); }
  void ConsoleWrite(const std::string& text) override { target_->ConsoleWrite(text); }
  bool ConsoleIsTerminal() override { return target_->ConsoleIsTerminal(); }
  void WaitForKey() override { target_->WaitForKey(); }

 private:
  Env* target_;
};

}  // namespace platform

#endif  // TALMERK_PLATFORM_ENV_H_
