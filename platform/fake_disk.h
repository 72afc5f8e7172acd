// A disk in memory that implements the host's table of calls and nothing
// above it (internal to platform/ and the tests). The DOS layer runs over
// it as it runs over the machine, so what the layer does about a file
// system is tried here on file systems this machine does not have: told
// per directory (and so for all made below it), the disk folds case, keeps
// times from a clock behind ours and in whole seconds, caches what it
// knows of a file and where an append lands, refuses locks, makes locks
// mandatory and refuses a rename over an open file, refuses hard links,
// and runs out of room.
//
// Its calls behave as Linux's over the same tree: the same errno for the
// same failure, links followed as the kernel follows them, open-file-
// description locks.

#ifndef TALMERK_PLATFORM_FAKE_DISK_H_
#define TALMERK_PLATFORM_FAKE_DISK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_calls.h"

namespace platform {

struct FakeNode;  // a file, a directory or a link (fake_disk.cc)

// What a directory, and what is made below it, does as a file system.
struct DiskBehaviour {
  // One entry for every spelling of a name (exFAT, NTFS, SMB): a name is
  // found whatever its case, and a create of another spelling opens it.
  bool folds_case = false;
  // The times a change stamps come from a clock this many seconds behind
  // ours, and only in whole seconds (FAT, exFAT, some shares).
  int clock_lag_seconds = 0;
  bool whole_seconds = false;
  // What a descriptor learnt of its file (its length, and so where an
  // append lands) is kept for this many milliseconds of our clock after
  // it was learnt, unless the descriptor locks or unlocks (sshfs, NFS,
  // SMB). 0: every look is fresh.
  int attribute_cache_ms = 0;
  // The errno every lock and lock test fails with (ENOLCK, ENOSYS); 0 for
  // working locks.
  int refuse_locks = 0;
  // A range one descriptor holds locked refuses reads and writes through
  // every other with EACCES, and a rename over a file some descriptor holds
  // open fails with EBUSY (SMB).
  bool mandatory_locks = false;
  // A hard link fails with EPERM (FAT, exFAT, many shares).
  bool no_hard_links = false;
};

class FakeDisk : public HostCalls {
 public:
  // The room a new disk has: enough for any test, small enough that a
  // write far beyond the end of a file fails as a full disk.
  static constexpr int64_t kDefaultCapacity = int64_t{64} << 20;

  FakeDisk();
  ~FakeDisk() override;
  FakeDisk(const FakeDisk&) = delete;
  FakeDisk& operator=(const FakeDisk&) = delete;

  // --- Set-up and inspection (host paths, exact names; a path not starting
  // with "/" is taken from the current directory) ----------------------------
  bool MakeDir(const std::string& path);
  bool PutFile(const std::string& path, const std::string& bytes);
  std::string ReadFile(const std::string& path) const;
  std::vector<std::string> ListDir(const std::string& path) const;
  bool RenameEntry(const std::string& from, const std::string& to);
  bool MakeLink(const std::string& path, const std::string& target, int owner);
  bool SetOwner(const std::string& path, int owner);
  bool SetMode(const std::string& path, int mode);
  int OwnerOf(const std::string& path) const;
  bool SetGroupOf(const std::string& path, int group);
  int GroupOf(const std::string& path) const;
  // The mount that holds path and everything below it (the deepest such
  // point wins); a disk with none tells no mount.
  void SetMount(const MountFacts& mount) { mounts_.push_back(mount); }
  // The behaviour of the directory at path and of everything below it,
  // now and made later; false when there is no directory there.
  bool SetBehaviour(const std::string& path, const DiskBehaviour& behaviour);
  void SetUserGroups(int group, const std::vector<int>& others) {
    gid_ = group;
    other_groups_ = others;
  }
  void NameGroup(int gid, const std::string& name) { group_names_[gid] = name; }
  void SetUser(int uid) { uid_ = uid; }
  void NameUser(int uid, const std::string& name) { user_names_[uid] = name; }
  void SetCurrentDir(const std::string& dir) { cwd_ = dir; }
  void SetCapacity(int64_t bytes) { capacity_ = bytes; }
  int64_t UsedBytes() const;
  void SetEnvVar(const std::string& name, const std::string& value) { vars_[name] = value; }
  void UnsetEnvVar(const std::string& name) { vars_.erase(name); }
  void SetProcessId(int pid) { process_id_ = pid; }
  void SetWallTime(int64_t t) { wall_time_ = t; }
  void SetUtcOffset(int seconds) { utc_offset_ = seconds; }
  void SetUmask(int umask) { umask_ = umask; }
  const std::string& console() const { return console_; }
  void SetConsoleTerminal(bool terminal) { console_terminal_ = terminal; }
  int key_waits() const { return key_waits_; }
  const std::string& removed_on_signal() const { return removed_on_signal_; }
  // A Ctrl-C, a hang-up or a kill arriving (SIGINT, SIGHUP, SIGTERM):
  // held while a hold is in force (HoldSignals), else delivered at once.
  // The signals delivered, in order; nothing here ends the process.
  void Signal(int sig);
  const std::vector<int>& delivered_signals() const { return delivered_signals_; }
  SignalHold signal_hold() const { return signal_hold_; }

  // --- HostCalls ---------------------------------------------------------------
  int OpenAt(int dir, const std::string& name, int flags, int permissions) override;
  int StatAt(int dir, const std::string& name, bool no_follow, HostStat* st) override;
  int ReadLink(int fd, std::string* target) override;
  bool IsProcessTableLink(int) override { return false; }
  int ListDirectory(int dir, std::vector<std::string>* names) override;
  int RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  int UnlinkAt(int dir, const std::string& name) override;
  int LinkAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  std::string CurrentDirectory() override { return cwd_; }
  bool MountOf(const std::string& path, MountFacts* facts) override;
  int64_t ReadAt(int fd, void* buf, size_t count, int64_t at) override;
  int64_t WriteAt(int fd, const void* buf, size_t count, int64_t at) override;
  int64_t ReadNext(int fd, void* buf, size_t count) override;
  int64_t Position(int fd) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int SetPermissions(int fd, int permissions) override;
  int SetGroup(int fd, int group) override;
  int Lock(int fd, HostLockKind kind, int64_t start, int64_t len) override;
  int TestLock(int fd, int64_t start, int64_t len, bool* held) override;
  int Close(int fd) override;
  int UserId() override { return uid_; }
  std::string UserName(int uid) override;
  std::string GroupName(int gid) override;
  int ProcessId() override { return process_id_; }
  const char* GetEnv(const char* name) override;
  // Another process stands as the body run here, whose descriptors are
  // closed after it as a process's are when it ends.
  int RunInAnotherProcess(const std::function<int()>& body) override;
  void UnlinkOnSignal(const std::string& host_path) override { removed_on_signal_ = host_path; }
  int HoldSignals(SignalHold hold) override;
  int64_t MonotonicMs() override { return now_ms_; }
  void SleepMs(int ms) override {
    if (ms > 0) now_ms_ += ms;
  }
  int64_t WallTime() override { return wall_time_; }
  void LocalTime(int64_t t, std::tm* out) override;
  void ConsoleWrite(const std::string& text) override { console_ += text; }
  bool ConsoleIsTerminal() override { return console_terminal_; }
  void WaitForKey() override { ++key_waits_; }

 private:
  using NodePtr = std::shared_ptr<FakeNode>;
  struct Descriptor;
  struct Found;
  Descriptor* Fd(int fd);
  const Descriptor* Fd(int fd) const;
  // Walks name from the directory of dir (HOST_CWD: the current one), as
  // the kernel does: links on the way followed, the last one only with
  // follow_last, none at all with no_links (ELOOP).
  Found Walk(int dir, const std::string& name, bool follow_last, bool no_links) const;
  Found WalkHost(const std::string& path, bool follow_last) const;
  NodePtr MakeDirs(const std::string& path);
  NodePtr NewNode(const FakeNode& dir);
  // The time of a change to node, by its disk's clock.
  int64_t Now(const FakeNode& node) const;
  void Touch(FakeNode* node) const;
  void FillStat(const FakeNode& node, HostStat* st) const;
  int AddDescriptor(const NodePtr& node, int flags);
  // What the descriptor knows of its file's length, as its cache keeps it.
  int64_t KnownLength(Descriptor* d);
  // True when another descriptor holds a lock over [start, end) of d's
  // file that refuses d's transfer there.
  bool LockedElsewhere(int fd, const Descriptor& d, int64_t start, int64_t end) const;
  // True when some descriptor other than a path-only one holds node open.
  bool HeldOpen(const FakeNode* node) const;

  NodePtr root_;
  std::map<int, std::unique_ptr<Descriptor>> fds_;
  int next_fd_ = 3;
  uint64_t next_inode_ = 2;
  mutable int64_t tick_ns_ = 0;  // sets apart changes made within one second
  int uid_ = 0;
  int gid_ = 0;
  std::vector<int> other_groups_;
  std::map<int, std::string> user_names_;
  std::map<int, std::string> group_names_;
  std::map<std::string, std::string> vars_;
  std::string cwd_ = "/";
  int64_t capacity_ = kDefaultCapacity;
  int process_id_ = 1;
  int64_t now_ms_ = 0;
  int64_t wall_time_ = 0;
  int utc_offset_ = 0;
  int umask_ = 022;
  std::string console_;
  bool console_terminal_ = false;
  int key_waits_ = 0;
  std::string removed_on_signal_;
  SignalHold signal_hold_ = SIGNALS_FREE;
  int noted_signal_ = 0;
  int pending_signal_ = 0;  // came under SIGNALS_BLOCKED
  std::vector<int> delivered_signals_;
  std::vector<MountFacts> mounts_;
};

}  // namespace platform

#endif  // TALMERK_PLATFORM_FAKE_DISK_H_
