// An Env held wholly in memory, beside the POSIX one.
//
// The fuzz targets and the unit tests that need no disk run on it: a fresh
// MemEnv per input or test makes no system call, leaves nothing behind and
// meets no other process. It keeps the POSIX Env's contract (one set of
// contract tests runs over both) and lets a test set and read what the
// disk, the clock, the variables and the console hold.
//
// Files and directories form a tree of host names, against which a DOS path
// is resolved as the POSIX Env resolves it against the disk; drive roots
// come from TALMERK_DRIVE_X among this Env's own variables. Hard links share
// one file, and an open handle keeps its file after a remove or a rename
// over it. Not thread-safe, like the program.

#ifndef TALMERK_PLATFORM_MEM_ENV_H_
#define TALMERK_PLATFORM_MEM_ENV_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace platform {

struct MemNode;  // a file or a directory of a MemEnv (mem_env.cc)

class MemEnv : public Env {
 public:
  // The disk size a new MemEnv has: enough for any test, small enough that
  // a write far beyond the end of a file fails as a full disk.
  static constexpr int64_t kDefaultCapacity = int64_t{64} << 20;

  MemEnv();
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  // --- Set-up and inspection for tests (host paths, exact names; a path
  // not starting with "/" is taken from the current directory) ------------
  // Makes the directory and any missing parents; false when a file is in
  // the way.
  bool MakeDir(const std::string& host_path);
  // Gives the file these bytes (making it and its directories when
  // missing); false when a directory is in the way. Not limited by the
  // disk size.
  bool PutFile(const std::string& host_path, const std::string& bytes);
  // The file's bytes, or "" when there is no such file.
  std::string ReadFile(const std::string& host_path) const;
  // The names in a directory in byte order (files and directories), or
  // nothing when it does not exist.
  std::vector<std::string> ListDir(const std::string& host_path) const;
  // Gives a file or directory another name, as another station's rename
  // would (a name already at `to` is replaced); false when there is nothing
  // at `from`, no directory for `to`, or `to` lies inside `from`.
  bool RenameEntry(const std::string& from_host, const std::string& to_host);
  // Links, owners and modes, for the owner rule of links (env.h, "Links").
  // MakeLink puts a symbolic link owned by `owner` at the name (its
  // directory must exist; false when the name is taken). SetOwner and
  // SetMode change what stands at the name itself, a link not followed;
  // false when nothing is there. Made files and directories belong to the
  // running user; directories get 0755.
  bool MakeLink(const std::string& host_path, const std::string& target, int owner);
  bool SetOwner(const std::string& host_path, int owner);
  bool SetMode(const std::string& host_path, int mode);
  // The owner of what stands at the name itself (-1 when nothing).
  int OwnerOf(const std::string& host_path) const;
  // Groups, as the owner above: what stands at the name itself gets or
  // tells its group (false, -1 when nothing). Made files and directories
  // get the running user's group, or their directory's where it has the
  // set-group-id bit (02000), as on Linux.
  bool SetGroupOf(const std::string& host_path, int group);
  int GroupOf(const std::string& host_path) const;
  // The running user's group (0 at first) and the other groups he is a
  // member of: the groups he may give a file of his own.
  void SetUserGroups(int group, const std::vector<int>& others = {}) {
    gid_ = group;
    other_groups_ = others;
  }
  void NameGroup(int gid, const std::string& name) { group_names_[gid] = name; }
  // The user the program runs as (0 at first), and the login names that
  // the refusal of a link tells (else the number).
  void SetUser(int uid) { uid_ = uid; }
  void NameUser(int uid, const std::string& name) { user_names_[uid] = name; }
  // The directory relative paths start from ("/" at first).
  void SetCurrentDir(const std::string& host_dir) { cwd_ = host_dir; }
  // Maps drive X: to a host directory (sets TALMERK_DRIVE_X).
  void SetDrive(char letter, const std::string& host_dir);
  // The disk size in bytes over all files: a write that would grow the
  // files past it is short, with DOS_DISK_FULL.
  void SetCapacity(int64_t bytes) { capacity_ = bytes; }
  int64_t UsedBytes() const;
  void SetEnvVar(const std::string& name, const std::string& value) { vars_[name] = value; }
  void UnsetEnvVar(const std::string& name) { vars_.erase(name); }
  void SetDosVersion(int version) { dos_version_ = version; }
  void SetProcessId(int pid) { process_id_ = pid; }
  // The fake clock: MonotonicMs starts at 0 and only SleepMs moves it.
  // LocalTime is UTC shifted by the offset.
  void SetWallTime(int64_t t) { wall_time_ = t; }
  void SetUtcOffset(int seconds) { utc_offset_ = seconds; }
  // Everything written to the console, screen clears included.
  const std::string& console() const { return console_; }
  void SetConsoleTerminal(bool terminal) { console_terminal_ = terminal; }
  int key_waits() const { return key_waits_; }
  // The host path a signal would remove (RemoveOnSignal), "" when none.
  const std::string& removed_on_signal() const { return removed_on_signal_; }
  // New files get their permission bits less these (022 at first).
  void SetUmask(int umask) { umask_ = umask; }

  // --- Env -------------------------------------------------------------------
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
  // Another process stands as another handle, opened for the try.
  int LockFromAnotherProcess(const std::string& dos_path, uint32_t offset, uint32_t len) override;

  int Remove(const std::string& dos_path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int LinkOrCopy(const std::string& from, const std::string& to) override;
  // Files, directories and symbolic links live here: no FIFOs or devices.
  int FactsOf(const std::string& dos_path, FileFacts* facts, int wanted) override;
  std::string FinalTarget(const std::string& dos_path) override;
  std::string RefusedLink(const std::string& dos_path) override;
  int SyncDirectory(const std::string& dos_path) override;
  std::string HostPath(const std::string& dos_path) override;
  int ListNames(const std::string& dos_path, std::vector<std::string>* names) override;
  void RemoveOnSignal(const std::string& dos_path) override;

  int LastError() override { return last_error_; }
  const char* ErrorText(int dos_error) override;

  const char* GetEnv(const char* name) override;
  int DosVersion() override { return dos_version_; }
  int ProcessId() override { return process_id_; }
  int64_t MonotonicMs() override { return now_ms_; }
  void SleepMs(int ms) override;
  int64_t WallTime() override { return wall_time_; }
  void LocalTime(int64_t t, std::tm* out) override;

  void ConsoleWrite(const std::string& text) override { console_ += text; }
  void ConsoleClear() override;
  bool ConsoleIsTerminal() override { return console_terminal_; }
  void WaitForKey() override { ++key_waits_; }

 private:
  using NodePtr = std::shared_ptr<MemNode>;
  struct Place;  // what a DOS path names (mem_env.cc)
  struct Part;   // a part of a path still to walk (mem_env.cc)
  // Whether a last part that is a link is followed; links on the way are.
  enum Follow { kFollowLast, kKeepLast };
  struct Handle {
    NodePtr file;  // null when the slot is free
    int64_t pos = 0;
    int access = OPEN_READ;
    bool append = false;
    int64_t guarded = 0;  // the head whose locks refuse transfers (OPEN_GUARD_HEAD)
  };

  int Fail(int dos_error) {
    last_error_ = dos_error;
    return -1;
  }
  std::string Absolute(const std::string& host_path) const;
  const char* Var(const std::string& name) const;
  // With exact_last, the last component keeps its spelling whatever case
  // variant the directory holds (OPEN_EXACT_NAME). With check, a link the
  // owner rule refuses makes a place with `refused` set.
  Place Resolve(const std::string& dos_path, bool exact_last = false, Follow follow = kFollowLast,
                bool check = false) const;
  Place Walk(std::deque<Part> todo, const std::string& start, const std::string& dos_path, Follow follow,
             bool check) const;
  // True (with the refusal told and DOS_ACCESS_DENIED) for a refused place.
  bool Refused(const Place& p);
  std::string UserNameOf(int uid) const;
  // The facts of a node; its identity is the node's own address.
  void FillFacts(const MemNode& node, bool names, FileFacts* facts) const;
  NodePtr WalkHost(const std::string& host_path, Follow follow = kFollowLast) const;
  NodePtr MakeDirs(const std::string& host_dir);
  // What an open does about the file: needs it, makes it when missing,
  // also cuts it, or insists on making it.
  enum How { kExisting, kMakeMissing, kTruncate, kExclusive };
  int OpenPlace(const Place& p, int access, bool append, How how, int64_t guarded = 0, int permissions = 0666);
  Handle* Find(int handle);
  int CheckRange(int handle, const Handle& h, int64_t start, int count) const;

  NodePtr root_;
  // The group a file or directory made in dir gets.
  int NewGroupIn(const MemNode& dir) const;

  int uid_ = 0;
  int gid_ = 0;
  std::vector<int> other_groups_;
  std::map<int, std::string> user_names_;
  std::map<int, std::string> group_names_;
  std::vector<Handle> handles_;
  std::map<std::string, std::string> vars_;
  std::string cwd_ = "/";
  int64_t capacity_ = kDefaultCapacity;
  int last_error_ = DOS_OK;
  int dos_version_ = 500;
  int process_id_ = 1;
  int64_t now_ms_ = 0;
  int64_t wall_time_ = 0;
  int utc_offset_ = 0;
  std::string console_;
  bool console_terminal_ = false;
  int key_waits_ = 0;
  std::string removed_on_signal_;
  int umask_ = 022;
};

}  // namespace platform

#endif  // TALMERK_PLATFORM_MEM_ENV_H_
