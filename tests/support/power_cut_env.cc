/*
 * Models what a disk may hold after a power cut. PowerCutHost forwards the host calls to the fake
 * disk, so the running program sees ordinary results, and keeps each change to bytes or names as
 * pending beside the last durable state until a Sync covers it. CutInto draws from a seed which
 * pending changes survive and builds the outcome in another MemEnv, leaving the tracked state as
 * it was. StopAt runs a callback just before a chosen change reaches the disk, so a test can cut
 * there.
 */
#include "tests/support/power_cut_env.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "platform/fake_disk.h"
#include "platform/host_calls.h"

namespace testing_support {

namespace {

using platform::HostStat;

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// One directory change made to its names: each set to its file, or gone
// where that is 0.
using NameChange = std::vector<std::pair<std::string, uint64_t>>;

// Pairs are applied in order, so a rename within a directory erases the old name and then sets the
// new one, replacing whatever file stood there.
void SetNames(std::map<std::string, uint64_t>* names, const NameChange& change) {
  for (const auto& set : change) {
    if (set.second == 0) {
      names->erase(set.first);
    } else {
      (*names)[set.first] = set.second;
    }
  }
}

// Replays one change on a file's bytes. A resize fills with NULs: 2 bytes written at 5 to a 3-byte
// string make it 7 long, with bytes 3 and 4 zero. Such a gap appears after a cut when an earlier
// write is lost and a later one kept.
void Apply(std::string* bytes, int64_t offset, const std::string& data, bool truncate) {
  const size_t at = static_cast<size_t>(offset);
  if (truncate) {
    bytes->resize(at);
    return;
  }
  if (bytes->size() < at + data.size()) bytes->resize(at + data.size());
  std::memcpy(&(*bytes)[at], data.data(), data.size());
}

// A name relative to a directory descriptor, taken apart: the directory
// part ("" for the descriptor's own directory) and the last part.
std::pair<std::string, std::string> Split(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  // A slash at position 0 is itself the directory and must be kept: "/a" gives "/" and "a", while
  // "b/c" gives "b" and "c".
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

}  // namespace

// The host calls of the DOS layer, forwarded to the disk, each change kept
// as pending until the flush that makes it durable. Files are known by
// their inode, directories (all made before, as the Env makes none) by
// their inode and path.
class PowerCutHost : public platform::HostCalls {
 public:
  // Whatever the disk holds now counts as durable, so files that should survive every cut have to
  // be in place before this runs.
  explicit PowerCutHost(platform::MemEnv* mem) : disk_(mem->disk()) { Scan(mem, "/"); }

  long changes() const { return changes_; }
  // n counts from the creation of the host, not from this call, and the first change is 1; the
  // default of 0 therefore never matches.
  void StopAt(long n, std::function<void()> stop) {
    stop_at_ = n;
    stop_ = std::move(stop);
  }
  void CutInto(uint32_t seed, platform::MemEnv* out) const;
  size_t UnflushedWrites() const {
    size_t n = 0;
    for (const auto& f : files_) n += f.second.pending.size();
    return n;
  }
  // A rename within one directory counts as one change, a rename between two directories as two.
  size_t UnsyncedNames() const {
    size_t n = 0;
    for (const auto& d : dirs_) n += d.second.pending.size();
    return n;
  }

  int OpenAt(int dir, const std::string& name, int flags, int permissions) override {
    const bool creates = (flags & platform::HOST_CREATE) != 0;
    const bool cuts = (flags & platform::HOST_TRUNCATE) != 0;
    if (!creates && !cuts) return disk_->OpenAt(dir, name, flags, permissions);
    Begin();
    HostStat before;
    // Looked up before the open, since afterwards a file just created can't be told from an old
    // one.
    const bool existed = disk_->StatAt(dir, name, false, &before) == 0;
    const int fd = disk_->OpenAt(dir, name, flags, permissions);
    HostStat st;
    if (fd < 0 || disk_->StatAt(fd, "", false, &st) != 0) return fd;
    if (!existed) {
      // The bare lookup makes an entry with no durable bytes, so if the name survives a cut but no
      // write does, the file comes out empty. The name is pending in its directory, and a Sync of
      // the file alone does not make it durable.
      files_[st.inode];
      NameIn(dir, name, st.inode);
    } else if (cuts && st.kind == platform::FILE_REGULAR) {
      files_[st.inode].pending.push_back(Change{true, 0, ""});
    }
    return fd;
  }
  int StatAt(int dir, const std::string& name, bool no_follow, HostStat* st) override {
    return disk_->StatAt(dir, name, no_follow, st);
  }
  int ReadLink(int fd, std::string* target) override { return disk_->ReadLink(fd, target); }
  bool IsProcessTableLink(int fd) override { return disk_->IsProcessTableLink(fd); }
  int ListDirectory(int dir, std::vector<std::string>* names) override { return disk_->ListDirectory(dir, names); }
  int RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    Begin();
    HostStat st;
    // The inode is read while the old name still leads to it, without following a link, because
    // the rename moves the link itself.
    const bool known = disk_->StatAt(from_dir, from, true, &st) == 0;
    const int r = disk_->RenameAt(from_dir, from, to_dir, to);
    if (r != 0 || !known) return r;
    const auto a = Where(from_dir, from);
    const auto b = Where(to_dir, to);
    if (a == b) return r;
    if (a.first == b.first) {
      // One NameChange holds both halves, so a cut keeps this rename whole or not at all.
      Name(a.first, {{a.second, 0}, {b.second, st.inode}});
    } else {
      // Across directories the halves go to separate pending lists, which a cut shortens
      // independently: the file may come out under both names, either one, or neither.
      Name(b.first, {{b.second, st.inode}});
      Name(a.first, {{a.second, 0}});
    }
    return r;
  }
  int UnlinkAt(int dir, const std::string& name) override {
    Begin();
    const auto where = Where(dir, name);
    const int r = disk_->UnlinkAt(dir, name);
    // Only the name goes. The entry in files_ stays, as another name, or this one if the cut
    // undoes the unlink, may still need the bytes.
    if (r == 0) Name(where.first, {{where.second, 0}});
    return r;
  }
  int LinkAt(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    Begin();
    HostStat st;
    const bool known = disk_->StatAt(from_dir, from, true, &st) == 0;
    const int r = disk_->LinkAt(from_dir, from, to_dir, to);
    if (r == 0 && known) NameIn(to_dir, to, st.inode);
    return r;
  }
  std::string CurrentDirectory() override { return disk_->CurrentDirectory(); }
  bool MountOf(const std::string& path, platform::MountFacts* facts) override { return disk_->MountOf(path, facts); }
  int64_t ReadAt(int fd, void* buf, size_t count, int64_t at) override { return disk_->ReadAt(fd, buf, count, at); }
  int64_t WriteAt(int fd, const void* buf, size_t count, int64_t at) override {
    Begin();
    const int64_t n = disk_->WriteAt(fd, buf, count, at);
    HostStat st;
    if (n > 0 && disk_->StatAt(fd, "", false, &st) == 0) {
      // With a negative at the write went to the descriptor's own position, which has since moved
      // on: 10 bytes that end at 50 began at 40. Only the n bytes the disk took are recorded, not
      // count.
      const int64_t offset = at >= 0 ? at : disk_->Position(fd) - n;
      files_[st.inode].pending.push_back(Change{false, offset, std::string(static_cast<const char*>(buf), n)});
    }
    return n;
  }
  int64_t ReadNext(int fd, void* buf, size_t count) override { return disk_->ReadNext(fd, buf, count); }
  int64_t Position(int fd) override { return disk_->Position(fd); }
  int Truncate(int fd, int64_t length) override {
    Begin();
    const int r = disk_->Truncate(fd, length);
    HostStat st;
    if (r == 0 && disk_->StatAt(fd, "", false, &st) == 0) files_[st.inode].pending.push_back(Change{true, length, ""});
    return r;
  }
  // A flush of a file makes its bytes durable; of a directory, its names.
  int Sync(int fd) override {
    // The flush is counted too, so a stop can fall just before it, with everything it would cover
    // still pending.
    Begin();
    const int r = disk_->Sync(fd);
    HostStat st;
    if (r != 0 || disk_->StatAt(fd, "", false, &st) != 0) return r;
    if (st.kind == platform::FILE_DIRECTORY) {
      auto it = dir_paths_.find(st.inode);
      if (it != dir_paths_.end()) {
        Dir& d = dirs_[it->second];
        // No replay is needed, since current already is durable with the pending changes applied.
        d.durable = d.current;
        d.pending.clear();
      }
      return r;
    }
    File& f = files_[st.inode];
    // Replayed in the order made, because a later write may overlap an earlier one or follow a
    // truncation.
    for (const Change& c : f.pending) Apply(&f.durable, c.offset, c.bytes, c.truncate);
    f.pending.clear();
    return r;
  }
  int SetPermissions(int fd, int permissions) override { return disk_->SetPermissions(fd, permissions); }
  int SetGroup(int fd, int group) override { return disk_->SetGroup(fd, group); }
  int Lock(int fd, platform::HostLockKind kind, int64_t start, int64_t len) override {
    return disk_->Lock(fd, kind, start, len);
  }
  int TestLock(int fd, int64_t start, int64_t len, bool* held) override {
    return disk_->TestLock(fd, start, len, held);
  }
  int Close(int fd) override { return disk_->Close(fd); }
  int UserId() override { return disk_->UserId(); }
  std::string UserName(int uid) override { return disk_->UserName(uid); }
  std::string GroupName(int gid) override { return disk_->GroupName(gid); }
  int ProcessId() override { return disk_->ProcessId(); }
  const char* GetEnv(const char* name) override { return disk_->GetEnv(name); }
  int RunInAnotherProcess(const std::function<int()>& body) override { return disk_->RunInAnotherProcess(body); }
  void UnlinkOnSignal(const std::string& host_path) override { disk_->UnlinkOnSignal(host_path); }
  int HoldSignals(platform::SignalHold hold) override { return disk_->HoldSignals(hold); }
  int64_t MonotonicMs() override { return disk_->MonotonicMs(); }
  void SleepMs(int ms) override { disk_->SleepMs(ms); }
  int64_t WallTime() override { return disk_->WallTime(); }
  void LocalTime(int64_t t, std::tm* out) override { disk_->LocalTime(t, out); }
  void ConsoleWrite(const std::string& text) override { disk_->ConsoleWrite(text); }
  bool ConsoleIsTerminal() override { return disk_->ConsoleIsTerminal(); }
  void WaitForKey() override { disk_->WaitForKey(); }

 private:
  // A write (bytes at offset) or, with truncate set, a cut to offset.
  struct Change {
    bool truncate = false;
    int64_t offset = 0;
    std::string bytes;
  };
  struct File {
    std::string durable;
    std::vector<Change> pending;
  };
  // Applying pending in order to durable gives current. Name updates current and pending together,
  // and Sync closes the gap; a change to one alone would break this.
  struct Dir {
    std::map<std::string, uint64_t> durable;
    std::map<std::string, uint64_t> current;
    std::vector<NameChange> pending;
  };

  void Scan(platform::MemEnv* mem, const std::string& dir) {
    HostStat st;
    if (disk_->StatAt(platform::HOST_CWD, dir, false, &st) != 0) return;
    dir_paths_[st.inode] = dir;
    // The reference stays good while the recursive calls add directories, because inserting into a
    // std::map does not move its elements.
    Dir& d = dirs_[dir];
    for (const std::string& name : mem->ListDir(dir)) {
      const std::string path = JoinPath(dir, name);
      HostStat entry;
      // Links are not followed, so a link to a directory is not walked into and cannot make the
      // scan loop.
      if (disk_->StatAt(platform::HOST_CWD, path, true, &entry) != 0) continue;
      if (entry.kind == platform::FILE_DIRECTORY) {
        Scan(mem, path);
        continue;
      }
      files_[entry.inode].durable = mem->ReadFile(path);
      d.durable[name] = entry.inode;
      d.current[name] = entry.inode;
    }
  }
  // Counts a change and calls the stop when it is the one.
  void Begin() {
    // Runs before the change is forwarded, so the stop sees the state left by change n - 1. A call
    // that then fails has still been counted.
    ++changes_;
    if (changes_ == stop_at_ && stop_) stop_();
  }
  // The path of the directory that holds name (at dir) and its last part.
  std::pair<std::string, std::string> Where(int dir, const std::string& name) {
    const auto parts = Split(name);
    HostStat st;
    if (disk_->StatAt(dir, parts.first, false, &st) != 0) return {"", parts.second};
    auto it = dir_paths_.find(st.inode);
    return {it != dir_paths_.end() ? it->second : "", parts.second};
  }
  void NameIn(int dir, const std::string& name, uint64_t inode) {
    const auto where = Where(dir, name);
    Name(where.first, {{where.second, inode}});
  }
  void Name(const std::string& dir, const NameChange& change) {
    // Where gives an empty path for a directory that Scan did not record; its name changes are not
    // tracked.
    if (dir.empty()) return;
    Dir& d = dirs_[dir];
    SetNames(&d.current, change);
    d.pending.push_back(change);
  }

  platform::FakeDisk* disk_;
  // Keyed by inode, so a renamed or hard-linked file keeps a single history of writes.
  std::map<uint64_t, File> files_;
  std::map<std::string, Dir> dirs_;
  std::map<uint64_t, std::string> dir_paths_;
  long changes_ = 0;
  long stop_at_ = 0;
  std::function<void()> stop_;
};

// Works on copies, so many seeds can be tried at one moment. The maps are walked in key order and
// the draws come in a fixed sequence, so the same seed and history give the same result.
void PowerCutHost::CutInto(uint32_t seed, platform::MemEnv* out) const {
  std::mt19937 rng(seed);
  // Each file gets its own share of unflushed writes kept, from none to
  // all, so that the states at both ends come up as well as the mixed.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::map<uint64_t, std::string> contents;
  for (const auto& f : files_) {
    const double keep = unit(rng);
    std::string bytes = f.second.durable;
    for (const Change& c : f.second.pending) {
      // Writes are judged one by one, so a later one may survive an earlier one that is lost. With
      // keep at 0.8 about four in five stay.
      if (unit(rng) < keep) {
        Apply(&bytes, c.offset, c.bytes, c.truncate);
      } else if (!c.truncate && c.bytes.size() > 1 && unit(rng) < 0.5) {
        // About half of the lost writes leave a torn beginning. For 512 bytes part runs from 1 to
        // 511; the size check above keeps the divisor from being zero.
        const size_t part = 1 + rng() % (c.bytes.size() - 1);
        Apply(&bytes, c.offset, c.bytes.substr(0, part), false);
      }
    }
    contents[f.first] = bytes;
  }
  for (const auto& d : dirs_) {
    // Keys sort a parent before its children, so "/" and "/a" are made before "/a/b".
    out->MakeDir(d.first);
    std::map<std::string, uint64_t> names = d.second.durable;
    // Name changes survive only as a prefix: with three pending, kept is 0 to 3, and a later
    // change never outlives an earlier one in the same directory. Each directory draws its own
    // count, so no order holds between directories.
    const size_t kept = rng() % (d.second.pending.size() + 1);
    for (size_t i = 0; i < kept; ++i) SetNames(&names, d.second.pending[i]);
    for (const auto& n : names) out->PutFile(JoinPath(d.first, n.first), contents[n.second]);
  }
}

// dos_ is built from host_.get(), and members are initialised in the order of their declaration,
// so host_ must stay declared before dos_.
PowerCutParts::PowerCutParts(platform::MemEnv* target)
    : host_(new PowerCutHost(target)), dos_(target->AnotherStation(host_.get())) {}

PowerCutParts::~PowerCutParts() = default;

long PowerCutEnv::changes() const { return host_->changes(); }

void PowerCutEnv::StopAt(long n, std::function<void()> stop) { host_->StopAt(n, std::move(stop)); }

void PowerCutEnv::CutInto(uint32_t seed, platform::MemEnv* out) const { host_->CutInto(seed, out); }

size_t PowerCutEnv::UnflushedWrites() const { return host_->UnflushedWrites(); }

size_t PowerCutEnv::UnsyncedNames() const { return host_->UnsyncedNames(); }

}  // namespace testing_support
