// An Env held wholly in memory, beside the POSIX one.
//
// The fuzz targets and the unit tests that need no disk run on it: a fresh
// MemEnv per input or test makes no system call, leaves nothing behind and
// meets no other process. It is the DOS layer itself (dos_env.h) over a
// fake disk (fake_disk.h), so it keeps the POSIX Env's contract by being
// the same code (one set of contract tests runs over both), and it lets a
// test set and read what the disk, the clock, the variables and the
// console hold, and tell a directory to behave as a file system this
// machine does not have.
//
// Drive roots come from TALMERK_DRIVE_X among this Env's own variables.
// Hard links share one file, and an open handle keeps its file after a
// remove or a rename over it. Not thread-safe, like the program.

#ifndef TALMERK_PLATFORM_MEM_ENV_H_
#define TALMERK_PLATFORM_MEM_ENV_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fake_disk.h"

namespace platform {

class PathLookup;  // dos_path.h

// What a MemEnv is made of, made before the Env it forwards to.
struct MemEnvParts {
  MemEnvParts();
  ~MemEnvParts();
  std::unique_ptr<FakeDisk> disk_;
  std::unique_ptr<PathLookup> lookup_;
  std::unique_ptr<Env> dos_;
};

class MemEnv : private MemEnvParts, public EnvWrapper {
 public:
  // The disk size a new MemEnv has: enough for any test, small enough that
  // a write far beyond the end of a file fails as a full disk.
  static constexpr int64_t kDefaultCapacity = FakeDisk::kDefaultCapacity;

  MemEnv() : EnvWrapper(dos_.get()) {}
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  // The disk under it, for a test that tells a directory how to behave.
  FakeDisk* disk() { return disk_.get(); }
  // A second DOS layer over the same disk, as another node's process sees
  // it: handles, locks and kept listings of its own; through `host` (a
  // table that forwards to disk(), such as a test's counter) when given.
  // It must not outlive this Env, nor `host`.
  std::unique_ptr<Env> AnotherStation(HostCalls* host = nullptr) const;

  // --- Set-up and inspection for tests (host paths, exact names; a path
  // not starting with "/" is taken from the current directory) ------------
  // Makes the directory and any missing parents; false when a file is in
  // the way.
  bool MakeDir(const std::string& host_path) { return disk_->MakeDir(host_path); }
  // Gives the file these bytes (making it and its directories when
  // missing); false when a directory is in the way. Not limited by the
  // disk size.
  bool PutFile(const std::string& host_path, const std::string& bytes) { return disk_->PutFile(host_path, bytes); }
  // The file's bytes, or "" when there is no such file.
  std::string ReadFile(const std::string& host_path) const { return disk_->ReadFile(host_path); }
  // The names in a directory in byte order (files and directories), or
  // nothing when it does not exist.
  std::vector<std::string> ListDir(const std::string& host_path) const { return disk_->ListDir(host_path); }
  // Gives a file or directory another name, as another station's rename
  // would (a name already at `to` is replaced); false when there is nothing
  // at `from`, no directory for `to`, or `to` lies inside `from`.
  bool RenameEntry(const std::string& from_host, const std::string& to_host) {
    return disk_->RenameEntry(from_host, to_host);
  }
  // Links, owners and modes, for the owner rule of links (env.h, "Links").
  // MakeLink puts a symbolic link owned by `owner` at the name (its
  // directory must exist; false when the name is taken). SetOwner and
  // SetMode change what stands at the name itself, a link not followed;
  // false when nothing is there. Made files and directories belong to the
  // running user; directories get 0755.
  bool MakeLink(const std::string& host_path, const std::string& target, int owner) {
    return disk_->MakeLink(host_path, target, owner);
  }
  bool SetOwner(const std::string& host_path, int owner) { return disk_->SetOwner(host_path, owner); }
  bool SetMode(const std::string& host_path, int mode) { return disk_->SetMode(host_path, mode); }
  // The owner of what stands at the name itself (-1 when nothing).
  int OwnerOf(const std::string& host_path) const { return disk_->OwnerOf(host_path); }
  // Groups, as the owner above: what stands at the name itself gets or
  // tells its group (false, -1 when nothing). Made files and directories
  // get the running user's group, or their directory's where it has the
  // set-group-id bit (02000), as on Linux.
  bool SetGroupOf(const std::string& host_path, int group) { return disk_->SetGroupOf(host_path, group); }
  int GroupOf(const std::string& host_path) const { return disk_->GroupOf(host_path); }
  // The running user's group (0 at first) and the other groups he is a
  // member of: the groups he may give a file of his own.
  void SetUserGroups(int group, const std::vector<int>& others = {}) { disk_->SetUserGroups(group, others); }
  void NameGroup(int gid, const std::string& name) { disk_->NameGroup(gid, name); }
  // The user the program runs as (0 at first), and the login names that
  // the refusal of a link tells (else the number).
  void SetUser(int uid) { disk_->SetUser(uid); }
  void NameUser(int uid, const std::string& name) { disk_->NameUser(uid, name); }
  // The directory relative paths start from ("/" at first).
  void SetCurrentDir(const std::string& host_dir) { disk_->SetCurrentDir(host_dir); }
  // Maps drive X: to a host directory (sets TALMERK_DRIVE_X).
  void SetDrive(char letter, const std::string& host_dir);
  // The disk size in bytes over all files: a write that would grow the
  // files past it is short, with DOS_DISK_FULL.
  void SetCapacity(int64_t bytes) { disk_->SetCapacity(bytes); }
  int64_t UsedBytes() const { return disk_->UsedBytes(); }
  void SetEnvVar(const std::string& name, const std::string& value) { disk_->SetEnvVar(name, value); }
  void UnsetEnvVar(const std::string& name) { disk_->UnsetEnvVar(name); }
  void SetDosVersion(int version) { dos_version_ = version; }
  void SetProcessId(int pid) { disk_->SetProcessId(pid); }
  // The fake clock: MonotonicMs starts at 0 and only SleepMs moves it.
  // LocalTime is UTC shifted by the offset.
  void SetWallTime(int64_t t) { disk_->SetWallTime(t); }
  void SetUtcOffset(int seconds) { disk_->SetUtcOffset(seconds); }
  // Everything written to the console, screen clears included.
  const std::string& console() const { return disk_->console(); }
  void SetConsoleTerminal(bool terminal) { disk_->SetConsoleTerminal(terminal); }
  int key_waits() const { return disk_->key_waits(); }
  // The host path a signal would remove (RemoveOnSignal), "" when none.
  const std::string& removed_on_signal() const { return disk_->removed_on_signal(); }
  // A Ctrl-C, a hang-up or a kill arriving: see FakeDisk::Signal.
  void Signal(int sig) { disk_->Signal(sig); }
  const std::vector<int>& delivered_signals() const { return disk_->delivered_signals(); }
  SignalHold signal_hold() const { return disk_->signal_hold(); }
  // New files get their permission bits less these (022 at first).
  void SetUmask(int umask) { disk_->SetUmask(umask); }

  // --- Env -------------------------------------------------------------------
  int DosVersion() override { return dos_version_; }

 private:
  int dos_version_ = 500;
};

}  // namespace platform

#endif  // TALMERK_PLATFORM_MEM_ENV_H_
