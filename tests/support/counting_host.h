// CountingHost: the host calls that reach the file system (a round trip
// each on a share), counted by name, forwarded to another table; the
// clock, the console, the variables and the position after an append are
// the process's own and pass uncounted. NameParts adds up the parts of
// the names those calls are given: with the entry cache off (a share as
// the README mounts it), each is a lookup of its own on the server.
//
// Header only, like counting_env.h.

#ifndef TALMERK_TESTS_SUPPORT_COUNTING_HOST_H_
#define TALMERK_TESTS_SUPPORT_COUNTING_HOST_H_

#include <map>
#include <string>
#include <vector>

#include "platform/host_calls.h"

namespace testing_support {

// Each counted override passes a finished target_ call as the argument of Count, so the real call
// runs first and its result comes back unchanged; failed calls count like successful ones.
// Overrides that take file names relative to a directory descriptor also run CountParts, before
// forwarding, so the name is counted whatever the outcome.
class CountingHost : public platform::HostCalls {
 public:
  // The table is borrowed: this class never deletes it, so it must outlive the CountingHost.
  explicit CountingHost(platform::HostCalls* target) : target_(target) {}
  // A reference to the live map, which later calls go on changing; copy it to compare before and
  // after. A call never made has no entry rather than a zero, and "NameParts" stands among the
  // calls, so a plain sum of the values would mix lookups with calls.
  const std::map<std::string, long>& counts() const { return counts_; }

  // Opening "boards/a" adds one to "OpenAt" and two to "NameParts".
  int OpenAt(int dir, const std::string& name, int flags, int permissions) override {
    CountParts(name);
    return Count("OpenAt", target_->OpenAt(dir, name, flags, permissions));
  }
  int StatAt(int dir, const std::string& name, bool no_follow, platform::HostStat* st) override {
    CountParts(name);
    return Count("StatAt", target_->StatAt(dir, name, no_follow, st));
  }
  // Works on a descriptor, so there is no name to split. Here `target` is the caller's string,
  // while target_ is the table forwarded to.
  int ReadLink(int fd, std::string* target) override { return Count("ReadLink", target_->ReadLink(fd, target)); }
  bool IsProcessTableLink(int fd) override { return Count("IsProcessTableLink", target_->IsProcessTableLink(fd)); }
  int ListDirectory(int dir, std::vector<std::string>* names) override {
    return Count("ListDirectory", target_->ListDirectory(dir, names));
  }
  // Both names count: renaming "a/b" to "a/c" adds four to "NameParts" but one to "RenameAt".
  int RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    CountParts(from);
    CountParts(to);
    return Count("RenameAt", target_->RenameAt(from_dir, from, to_dir, to));
  }
  int UnlinkAt(int dir, const std::string& name) override {
    CountParts(name);
    return Count("UnlinkAt", target_->UnlinkAt(dir, name));
  }
  int LinkAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    CountParts(from);
    CountParts(to);
    return Count("LinkAt", target_->LinkAt(from_dir, from, to_dir, to));
  }
  // Forwarded without a count, as are the user, group and process queries and the signal calls
  // below.
  std::string CurrentDirectory() override { return target_->CurrentDirectory(); }
  // Only the call is counted; the parts of path are not added to "NameParts".
  bool MountOf(const std::string& path, platform::MountFacts* facts) override {
    return Count("MountOf", target_->MountOf(path, facts));
  }
  // One count per call whatever its size, so a caller that resumes after a short transfer adds one
  // for each attempt.
  int64_t ReadAt(int fd, void* buf, size_t count, int64_t at) override {
    return Count("ReadAt", target_->ReadAt(fd, buf, count, at));
  }
  int64_t WriteAt(int fd, const void* buf, size_t count, int64_t at) override {
    return Count("WriteAt", target_->WriteAt(fd, buf, count, at));
  }
  int64_t ReadNext(int fd, void* buf, size_t count) override {
    return Count("ReadNext", target_->ReadNext(fd, buf, count));
  }
  int64_t Position(int fd) override { return target_->Position(fd); }
  int Truncate(int fd, int64_t length) override { return Count("Truncate", target_->Truncate(fd, length)); }
  int Sync(int fd) override { return Count("Sync", target_->Sync(fd)); }
  int SetPermissions(int fd, int permissions) override {
    return Count("SetPermissions", target_->SetPermissions(fd, permissions));
  }
  int SetGroup(int fd, int group) override { return Count("SetGroup", target_->SetGroup(fd, group)); }
  // A refused lock counts too, so a caller that keeps retrying shows up as a higher number.
  int Lock(int fd, platform::HostLockKind kind, int64_t start, int64_t len) override {
    return Count("Lock", target_->Lock(fd, kind, start, len));
  }
  int TestLock(int fd, int64_t start, int64_t len, bool* held) override {
    return Count("TestLock", target_->TestLock(fd, start, len, held));
  }
  int Close(int fd) override { return Count("Close", target_->Close(fd)); }
  int UserId() override { return target_->UserId(); }
  std::string UserName(int uid) override { return target_->UserName(uid); }
  std::string GroupName(int gid) override { return target_->GroupName(gid); }
  int ProcessId() override { return target_->ProcessId(); }
  const char* GetEnv(const char* name) override { return target_->GetEnv(name); }
  // Not counted, unlike InAnotherProcess in CountingEnv.
  int RunInAnotherProcess(const std::function<int()>& body) override { return target_->RunInAnotherProcess(body); }
  void UnlinkOnSignal(const std::string& host_path) override { target_->UnlinkOnSignal(host_path); }
  int HoldSignals(platform::SignalHold hold) override { return target_->HoldSignals(hold); }
  int64_t MonotonicMs() override { return target_->MonotonicMs(); }
  void SleepMs(int ms) override { target_->SleepMs(ms); }
  int64_t WallTime() override { return target_->WallTime(); }
  void LocalTime(int64_t t, std::tm* out) override { target_->LocalTime(t, out); }
  void ConsoleWrite(const std::string& text) override { target_->ConsoleWrite(text); }
  bool ConsoleIsTerminal() override { return target_->ConsoleIsTerminal(); }
  void WaitForKey() override { target_->WaitForKey(); }

 private:
  // The operator[] starts a new name at zero, so the first call leaves 1. T follows the host
  // call's return type, which lets int, bool and int64_t results through without conversion.
  template <typename T>
  T Count(const char* call, T result) {
    ++counts_[call];
    return result;
  }
  // "." names the directory already at hand: no lookup.
  void CountParts(const std::string& name) {
    // Walks the name from slash to slash. For "./a//b" it skips ".", counts "a", passes over the
    // empty part between the two slashes and counts "b": two parts.
    size_t from = 0;
    while (from < name.size()) {
      size_t slash = name.find('/', from);
      // The last part has no slash after it, so the end of the name stands in for one; from then
      // lands past the end and the loop stops.
      if (slash == std::string::npos) slash = name.size();
      // The comparison covers the whole part, so only a lone "." is skipped, while ".." and names
      // such as ".x" count. The length test drops the empty part that a leading or doubled slash
      // leaves.
      if (slash > from && name.compare(from, slash - from, ".") != 0) ++counts_["NameParts"];
      from = slash + 1;
    }
  }
  platform::HostCalls* target_;
  std::map<std::string, long> counts_;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_COUNTING_HOST_H_
