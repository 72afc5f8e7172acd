// The in-memory Env. A tree of nodes plays the disk; each call gives what
// the POSIX Env (posix_env.cc) gives over the same files: the outcome the
// kernel would have there, told with the same DOS code.

#include "platform/mem_env.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <set>

#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/link_walk.h"

namespace platform {

namespace {

// As in the POSIX Env: handles 0..4 are the DOS standard devices.
constexpr int kFirstHandle = 5;
// A process's usual limit of descriptors.
constexpr int kMaxHandles = 1024;
// The kernel's limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

// A byte range [start, end) locked by one handle. A read-only handle's lock
// is shared, as an F_RDLCK is: it conflicts only with the others' locks of
// a writable handle.
struct RegionLock {
  int handle;
  int64_t start;
  int64_t end;
  bool shared;
};

}  // namespace

struct MemNode {
  bool dir = false;
  bool link = false;
  std::string target;             // a link's target, as readlink gives it
  std::string bytes;              // a file's contents
  int permissions = 0644;         // as a new file gets them under umask 022
  int owner = 0;                  // the user id that owns it
  int group = 0;                  // its group id
  std::vector<RegionLock> locks;  // a file's locks
  std::map<std::string, std::shared_ptr<MemNode>> entries;  // a directory's names, in byte order
};

struct MemEnv::Place {
  std::string host;  // spelled as the POSIX Env would hand it to the system
  NodePtr dir;       // the directory holding the last name; null when missing
  std::string name;  // the last name as resolved
  NodePtr node;      // what the path names; null when nothing
  std::string reached;  // the absolute path of node or of where it would be, links expanded
  // A link the owner rule refuses stood on the way (only when asked to
  // check); nothing else of the place is filled then.
  bool refused = false;
  LinkRefusal refusal;
};

// A part of a path still to walk: whether it may match without regard to
// case, its place among the DOS path's parts (-1 for the start
// directory's and for those of a link's target), and whether its
// spelling is part of the host path handed to the system (the DOS path's
// parts and the drive's directory's, not the current directory's or a
// link target's).
struct MemEnv::Part {
  std::string name;
  bool fold;
  int dos_index;
  bool spelled;
};

namespace {

using NodePtr = std::shared_ptr<MemNode>;

// Moves one component down `trail` (the nodes from the root to the current
// one), as the kernel does: "." stays, ".." goes up (not above the root),
// a name takes the exact entry, else with `fold` the first entry in byte
// order equal to it case-insensitively. False when nothing is there;
// *entry gets the spelling found.
bool Step(std::vector<NodePtr>* trail, const std::string& comp, bool fold, std::string* entry) {
  const MemNode& cur = *trail->back();
  if (!cur.dir) return false;
  if (IsDotComponent(comp)) {
    if (comp == ".." && trail->size() > 1) trail->pop_back();
    return true;
  }
  auto it = cur.entries.find(comp);
  if (it == cur.entries.end() && fold) {
    const std::string key = FoldCase(comp);
    it = std::find_if(cur.entries.begin(), cur.entries.end(),
                      [&](const auto& e) { return FoldCase(e.first) == key; });
  }
  if (it == cur.entries.end()) return false;
  if (entry != nullptr) *entry = it->first;
  trail->push_back(it->second);
  return true;
}

// The parent of an absolute path ("/" stays).
std::string ParentText(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool Overlaps(const RegionLock& l, int64_t start, int64_t end) { return l.start < end && start < l.end; }

// Takes [start, end) out of the handle's locks, splitting those that
// stick out on either side.
void Cut(MemNode* file, int handle, int64_t start, int64_t end) {
  std::vector<RegionLock> kept;
  for (const RegionLock& l : file->locks) {
    if (l.handle != handle || !Overlaps(l, start, end)) {
      kept.push_back(l);
      continue;
    }
    if (l.start < start) kept.push_back({handle, l.start, start, l.shared});
    if (end < l.end) kept.push_back({handle, end, l.end, l.shared});
  }
  file->locks.swap(kept);
}

// True when `inner` is dir or lies anywhere below it.
bool Contains(const MemNode& dir, const MemNode* inner) {
  if (&dir == inner) return true;
  for (const auto& e : dir.entries) {
    if (e.second->dir && Contains(*e.second, inner)) return true;
  }
  return false;
}

}  // namespace

MemEnv::MemEnv() : root_(std::make_shared<MemNode>()) { root_->dir = true; }

MemEnv::~MemEnv() = default;

// --- Set-up and inspection ---------------------------------------------------

std::string MemEnv::Absolute(const std::string& host_path) const {
  return !host_path.empty() && host_path[0] == '/' ? host_path : Join(cwd_, host_path);
}

MemEnv::NodePtr MemEnv::WalkHost(const std::string& host_path, Follow follow) const {
  std::deque<Part> todo;
  for (const std::string& comp : SplitHostPath(Absolute(host_path))) todo.push_back({comp, false, -1, false});
  return Walk(std::move(todo), "/", std::string(), follow, false).node;
}

MemEnv::NodePtr MemEnv::MakeDirs(const std::string& host_dir) {
  std::vector<NodePtr> trail{root_};
  for (const std::string& comp : SplitHostPath(Absolute(host_dir))) {
    MemNode& here = *trail.back();
    if (!here.dir) return nullptr;  // a file in the way
    if (!IsDotComponent(comp) && here.entries.count(comp) == 0) {
      NodePtr made = std::make_shared<MemNode>();
      made->dir = true;
      made->permissions = 0755;
      made->owner = uid_;
      made->group = NewGroupIn(here);
      if ((here.permissions & 02000) != 0) made->permissions |= 02000;
      here.entries[comp] = made;
    }
    Step(&trail, comp, false, nullptr);
  }
  return trail.back()->dir ? trail.back() : nullptr;
}

bool MemEnv::MakeDir(const std::string& host_path) { return MakeDirs(host_path) != nullptr; }

bool MemEnv::PutFile(const std::string& host_path, const std::string& bytes) {
  std::string path = Absolute(host_path);
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  if (name.empty() || IsDotComponent(name)) return false;
  NodePtr dir = MakeDirs(path.substr(0, slash));
  if (dir == nullptr) return false;
  NodePtr& file = dir->entries[name];
  if (file == nullptr) {
    file = std::make_shared<MemNode>();
    file->owner = uid_;
    file->group = NewGroupIn(*dir);
  }
  if (file->dir || file->link) return false;
  file->bytes = bytes;
  return true;
}

std::string MemEnv::ReadFile(const std::string& host_path) const {
  NodePtr node = WalkHost(host_path);
  return node != nullptr && !node->dir ? node->bytes : std::string();
}

bool MemEnv::MakeLink(const std::string& host_path, const std::string& target, int owner) {
  const std::string path = Absolute(host_path);
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  NodePtr dir = WalkHost(slash == 0 ? "/" : path.substr(0, slash));
  if (dir == nullptr || !dir->dir || name.empty() || IsDotComponent(name) || dir->entries.count(name) != 0) {
    return false;
  }
  NodePtr link = std::make_shared<MemNode>();
  link->link = true;
  link->target = target;
  link->permissions = 0777;
  link->owner = owner;
  dir->entries[name] = link;
  return true;
}

bool MemEnv::SetOwner(const std::string& host_path, int owner) {
  NodePtr node = WalkHost(host_path, kKeepLast);
  if (node == nullptr) return false;
  node->owner = owner;
  return true;
}

bool MemEnv::SetMode(const std::string& host_path, int mode) {
  NodePtr node = WalkHost(host_path, kKeepLast);
  if (node == nullptr) return false;
  node->permissions = mode & 07777;
  return true;
}

int MemEnv::OwnerOf(const std::string& host_path) const {
  NodePtr node = WalkHost(host_path, kKeepLast);
  return node != nullptr ? node->owner : -1;
}

bool MemEnv::SetGroupOf(const std::string& host_path, int group) {
  NodePtr node = WalkHost(host_path, kKeepLast);
  if (node == nullptr) return false;
  node->group = group;
  return true;
}

int MemEnv::GroupOf(const std::string& host_path) const {
  NodePtr node = WalkHost(host_path, kKeepLast);
  return node != nullptr ? node->group : -1;
}

int MemEnv::NewGroupIn(const MemNode& dir) const { return (dir.permissions & 02000) != 0 ? dir.group : gid_; }

std::string MemEnv::UserNameOf(int uid) const {
  auto it = user_names_.find(uid);
  return it != user_names_.end() ? it->second : std::to_string(uid);
}

bool MemEnv::Refused(const Place& p) {
  if (!p.refused) return false;
  ConsoleWrite(RefusalText(p.refusal));
  Fail(DOS_ACCESS_DENIED);
  return true;
}

std::vector<std::string> MemEnv::ListDir(const std::string& host_path) const {
  std::vector<std::string> names;
  NodePtr node = WalkHost(host_path);
  if (node != nullptr && node->dir) {
    for (const auto& e : node->entries) names.push_back(e.first);
  }
  return names;
}

bool MemEnv::RenameEntry(const std::string& from_host, const std::string& to_host) {
  // Each side taken apart into its directory and its last name.
  struct Side {
    NodePtr dir;
    std::string name;
  };
  auto side = [this](const std::string& host_path) {
    const std::string path = Absolute(host_path);
    const size_t slash = path.rfind('/');
    Side out{WalkHost(slash == 0 ? "/" : path.substr(0, slash)), path.substr(slash + 1)};
    if (out.dir != nullptr && (!out.dir->dir || out.name.empty() || IsDotComponent(out.name))) out.dir = nullptr;
    return out;
  };
  const Side from = side(from_host);
  const Side to = side(to_host);
  if (from.dir == nullptr || to.dir == nullptr) return false;
  auto it = from.dir->entries.find(from.name);
  if (it == from.dir->entries.end()) return false;
  NodePtr node = it->second;
  if (node->dir && Contains(*node, to.dir.get())) return false;  // into itself
  from.dir->entries.erase(it);
  to.dir->entries[to.name] = node;
  return true;
}

void MemEnv::SetDrive(char letter, const std::string& host_dir) {
  // Upper case, as a path's drive is taken.
  if (AsciiIsLetter(letter)) SetEnvVar(DriveVariable(AsciiUpper(letter)), host_dir);
}

int64_t MemEnv::UsedBytes() const {
  // Files still open after their last name went keep their bytes, and a
  // file with two names counts once.
  std::set<const MemNode*> seen;
  std::vector<const MemNode*> todo{root_.get()};
  for (const Handle& h : handles_) {
    if (h.file != nullptr) todo.push_back(h.file.get());
  }
  int64_t used = 0;
  while (!todo.empty()) {
    const MemNode* n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    if (!n->dir) used += static_cast<int64_t>(n->bytes.size());
    for (const auto& e : n->entries) todo.push_back(e.second.get());
  }
  return used;
}

// --- Paths -----------------------------------------------------------------

const char* MemEnv::Var(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : it->second.c_str();
}

MemEnv::Place MemEnv::Resolve(const std::string& dos_path, bool exact_last, Follow follow, bool check) const {
  DosPathParts parts = SplitDosPath(dos_path);
  const std::string start = StartDirectory(parts, parts.drive != 0 ? Var(DriveVariable(parts.drive)) : nullptr);
  const bool absolute = !start.empty() && start[0] == '/';
  // The current directory's names are the system's, taken as spelled; a
  // drive's directory is spelt as its parents give it, as every name is.
  std::deque<Part> todo;
  if (!absolute) {
    for (const std::string& comp : SplitHostPath(cwd_)) todo.push_back({comp, false, -1, false});
  }
  const bool drive = parts.drive != 0;
  for (const std::string& comp : SplitHostPath(start)) todo.push_back({comp, drive, -1, true});
  for (size_t i = 0; i < parts.components.size(); ++i) {
    const bool fold = !(exact_last && i + 1 == parts.components.size());
    todo.push_back({parts.components[i], fold, static_cast<int>(i), true});
  }
  return Walk(std::move(todo), absolute ? "/" : "", dos_path, follow, check);
}

MemEnv::Place MemEnv::Walk(std::deque<Part> todo, const std::string& start, const std::string& dos_path,
                           Follow follow, bool check) const {
  Place p;
  p.host = start;
  std::vector<NodePtr> trail{root_};
  std::string walked = "/";
  bool found = true;
  int links = 0;
  while (!todo.empty()) {
    const Part part = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    std::string entry = part.name;
    auto spelled = [&]() {
      if (part.spelled) p.host = Join(p.host, entry);
      p.name = entry;
    };
    if (!found) {
      p.dir = nullptr;
      spelled();
      continue;
    }
    const NodePtr here = trail.back();
    if (!here->dir) {
      found = false;
      p.dir = nullptr;
      spelled();
      continue;
    }
    if (IsDotComponent(part.name)) {
      if (part.name == ".." && trail.size() > 1) trail.pop_back();
      walked = part.name == ".." ? ParentText(walked) : walked;
      p.dir = nullptr;
      spelled();
      continue;
    }
    auto it = here->entries.find(part.name);
    if (it == here->entries.end() && part.fold) {
      const std::string key = FoldCase(part.name);
      it = std::find_if(here->entries.begin(), here->entries.end(),
                        [&](const auto& e) { return FoldCase(e.first) == key; });
    }
    p.dir = here;
    if (it == here->entries.end()) {
      found = false;
      spelled();
      continue;
    }
    entry = it->first;
    const NodePtr node = it->second;
    if (node->link && (!last || follow == kFollowLast)) {
      spelled();
      if (check && (here->permissions & 022) != 0 && node->owner != uid_ && node->owner != here->owner) {
        Place refused;
        refused.refused = true;
        refused.refusal.link = part.dos_index >= 0 ? DosPrefix(dos_path, static_cast<size_t>(part.dos_index) + 1)
                                                   : Join(walked, entry);
        refused.refusal.owner = UserNameOf(node->owner);
        return refused;
      }
      if (++links > kMaxLinks || node->target.empty()) {
        found = false;
        p.dir = nullptr;
        continue;
      }
      const std::vector<std::string> target = SplitHostPath(node->target);
      for (size_t i = target.size(); i-- > 0;) todo.push_front({target[i], false, -1, false});
      if (node->target[0] == '/') {
        trail.assign(1, root_);
        walked = "/";
      }
      if (todo.empty()) {
        // A link to "/": the root itself.
        p.dir = nullptr;
        p.name.clear();
      }
      continue;
    }
    trail.push_back(node);
    walked = Join(walked, entry);
    spelled();
  }
  if (found) p.node = trail.back();
  if (p.host.empty()) p.host = ".";
  p.reached = found || p.dir != nullptr ? (found ? walked : Join(walked, p.name)) : std::string();
  return p;
}

std::string MemEnv::HostPath(const std::string& dos_path) { return Resolve(dos_path).host; }

// --- Files by handle -------------------------------------------------------

int MemEnv::OpenPlace(const Place& p, int access, bool append, How how, int64_t guarded, int permissions) {
  size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].file != nullptr) ++slot;
  if (slot >= static_cast<size_t>(kMaxHandles)) return Fail(DOS_TOO_MANY_OPEN_FILES);
  NodePtr file = p.node;
  if (file != nullptr) {
    if (how == kExclusive) return Fail(DOS_FILE_EXISTS);
    if (file->dir) return Fail(DOS_NOT_REGULAR_FILE);  // no directory opens as a file
    if (how == kTruncate) file->bytes.clear();
  } else {
    if (p.dir == nullptr) return Fail(DOS_PATH_NOT_FOUND);
    if (how == kExisting) return Fail(DOS_FILE_NOT_FOUND);
    file = std::make_shared<MemNode>();
    file->owner = uid_;
    file->group = NewGroupIn(*p.dir);
    file->permissions = permissions & ~umask_;
    p.dir->entries[p.name] = file;
  }
  if (slot == handles_.size()) handles_.emplace_back();
  handles_[slot] = Handle{file, 0, access, append, guarded};
  return static_cast<int>(slot) + kFirstHandle;
}

int MemEnv::Open(const std::string& dos_path, int mode) {
  int access = mode & OPEN_ACCESS_MASK;
  if (access != OPEN_READ && access != OPEN_WRITE && access != OPEN_READWRITE) {
    return Fail(DOS_INVALID_ARGUMENT);
  }
  const int permissions = OpenCreatePermissions(mode);
  if (permissions < 0) return Fail(DOS_INVALID_ARGUMENT);
  How how = kExisting;
  if ((mode & OPEN_CREATE) != 0) how = OpenIsExclusive(mode) ? kExclusive : kMakeMissing;
  // An exclusive create follows no link at the name: the name is taken.
  const Place p = Resolve(dos_path, (mode & OPEN_EXACT_NAME) != 0, how == kExclusive ? kKeepLast : kFollowLast, true);
  if (Refused(p)) return -1;
  return OpenPlace(p, access, (mode & OPEN_APPEND) != 0, how, OpenGuardedHead(mode), permissions);
}

int MemEnv::Create(const std::string& dos_path) {
  const Place p = Resolve(dos_path, false, kFollowLast, true);
  if (Refused(p)) return -1;
  return OpenPlace(p, OPEN_READWRITE, false, kTruncate);
}

int MemEnv::CreateNew(const std::string& dos_path) {
  const Place p = Resolve(dos_path, false, kKeepLast, true);
  if (Refused(p)) return -1;
  return OpenPlace(p, OPEN_READWRITE, false, kExclusive);
}

MemEnv::Handle* MemEnv::Find(int handle) {
  if (handle < kFirstHandle) return nullptr;
  size_t slot = static_cast<size_t>(handle - kFirstHandle);
  if (slot >= handles_.size() || handles_[slot].file == nullptr) return nullptr;
  return &handles_[slot];
}

// The POSIX Env's enforced-lock check: on a handle opened guarding its
// head, the part of a transfer that falls in the head fails when another
// handle holds any lock over it, whether or not the file reaches that far.
int MemEnv::CheckRange(int handle, const Handle& h, int64_t start, int count) const {
  if (count <= 0 || start >= h.guarded) return DOS_OK;
  int64_t end = start + count <= h.guarded ? start + count : h.guarded;
  for (const RegionLock& l : h.file->locks) {
    if (l.handle != handle && Overlaps(l, start, end)) return DOS_LOCK_VIOLATION;
  }
  return DOS_OK;
}

int MemEnv::Read(int handle, void* buf, int count) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (count < 0 || (count > 0 && buf == nullptr)) return Fail(DOS_INVALID_ARGUMENT);
  if (h->access == OPEN_WRITE) return Fail(DOS_ACCESS_DENIED);
  if (count == 0) return 0;
  int locked = CheckRange(handle, *h, h->pos, count);
  if (locked != DOS_OK) return Fail(locked);
  const std::string& bytes = h->file->bytes;
  int64_t size = static_cast<int64_t>(bytes.size());
  int n = h->pos >= size ? 0 : static_cast<int>(std::min<int64_t>(count, size - h->pos));
  if (n > 0) memcpy(buf, bytes.data() + h->pos, static_cast<size_t>(n));
  h->pos += n;
  return n;
}

int MemEnv::Write(int handle, const void* buf, int count) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (count < 0 || (count > 0 && buf == nullptr)) return Fail(DOS_INVALID_ARGUMENT);
  if (h->access == OPEN_READ) return Fail(DOS_ACCESS_DENIED);
  if (count == 0) return 0;
  std::string& bytes = h->file->bytes;
  int64_t size = static_cast<int64_t>(bytes.size());
  int64_t start = h->append ? size : h->pos;
  int locked = CheckRange(handle, *h, start, count);
  if (locked != DOS_OK) return Fail(locked);
  // A write that grows the file may take what is left of the disk (a gap
  // before it included); rewriting bytes it has needs none.
  int64_t reach = size;
  if (start > size - count) reach += std::max<int64_t>(capacity_ - UsedBytes(), 0);
  int64_t n = start < reach ? std::min<int64_t>(count, reach - start) : 0;
  if (n > 0) {
    if (start + n > size) bytes.resize(static_cast<size_t>(start + n));
    memcpy(&bytes[static_cast<size_t>(start)], buf, static_cast<size_t>(n));
  }
  if (n < count) last_error_ = DOS_DISK_FULL;  // a short write, as DOS reports a full disk
  h->pos = start + n;
  return static_cast<int>(n);
}

int64_t MemEnv::Seek(int handle, int64_t offset, int origin) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = h->pos; break;
    case SEEK_FROM_END: base = static_cast<int64_t>(h->file->bytes.size()); break;
    default: return Fail(DOS_INVALID_ARGUMENT);
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return Fail(DOS_INVALID_ARGUMENT);
  h->pos = base + offset;
  return h->pos;
}

int64_t MemEnv::Length(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  return static_cast<int64_t>(h->file->bytes.size());
}

int MemEnv::Close(int handle) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  Cut(h->file.get(), handle, 0, INT64_MAX);
  *h = Handle();
  return 0;
}

int MemEnv::Truncate(int handle, int64_t length) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (length < 0) return Fail(DOS_INVALID_ARGUMENT);
  const int64_t size = static_cast<int64_t>(h->file->bytes.size());
  if (length > size && UsedBytes() + (length - size) > capacity_) return Fail(DOS_DISK_FULL);
  h->file->bytes.resize(static_cast<size_t>(length));
  return 0;
}

// Memory is as durable as it gets.
int MemEnv::Sync(int handle) { return Find(handle) != nullptr ? 0 : Fail(DOS_INVALID_HANDLE); }

int MemEnv::HandleFacts(int handle, FileFacts* facts, int wanted) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  FillFacts(*h->file, false, facts);
  if ((wanted & FACTS_IDENTITY) != 0) facts->owner = facts->group = facts->permissions = -1;
  return 0;
}

int MemEnv::SetPermissions(int handle, int permissions) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (permissions < 0 || permissions > 07777) return Fail(DOS_INVALID_ARGUMENT);
  h->file->permissions = permissions;
  return 0;
}

int MemEnv::SetGroup(int handle, int group) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (group < 0) return Fail(DOS_INVALID_ARGUMENT);
  // As chown(2): root gives any group; an owner only one he belongs to.
  const bool member = group == gid_ || std::find(other_groups_.begin(), other_groups_.end(), group) != other_groups_.end();
  if (uid_ != 0 && (h->file->owner != uid_ || !member)) return Fail(DOS_ACCESS_DENIED);
  h->file->group = group;
  return 0;
}

int MemEnv::LockRegion(int handle, uint32_t offset, uint32_t len) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  if (len == 0) return 0;
  RegionLock lock{handle, offset, int64_t{offset} + len, h->access == OPEN_READ};
  for (const RegionLock& l : h->file->locks) {
    if (l.handle != handle && Overlaps(l, lock.start, lock.end) && !(l.shared && lock.shared)) {
      return Fail(DOS_LOCK_VIOLATION);
    }
  }
  // The handle's own locks over the range give way to the new one.
  Cut(h->file.get(), handle, lock.start, lock.end);
  h->file->locks.push_back(lock);
  return 0;
}

int MemEnv::UnlockRegion(int handle, uint32_t offset, uint32_t len) {
  Handle* h = Find(handle);
  if (h == nullptr) return Fail(DOS_INVALID_HANDLE);
  Cut(h->file.get(), handle, offset, int64_t{offset} + len);
  return 0;
}

int MemEnv::LockFromAnotherProcess(const std::string& dos_path, uint32_t offset, uint32_t len) {
  const int h = Open(dos_path, OPEN_READWRITE | OPEN_EXACT_NAME);
  if (h <= 0) return -1;
  const int r = LockRegion(h, offset, len);
  const int error = last_error_;
  if (r == 0) UnlockRegion(h, offset, len);
  Close(h);
  return r == 0 ? 0 : Fail(error);
}

// --- Names -----------------------------------------------------------------

// Names change only in directories reached under the owner rule; a last
// part that is a link is the name changed, not followed.
int MemEnv::Remove(const std::string& dos_path) {
  Place p = Resolve(dos_path, false, kKeepLast, true);
  if (Refused(p)) return -1;
  if (p.node == nullptr) return Fail(p.dir != nullptr ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
  if (p.node->dir || p.dir == nullptr) return Fail(DOS_ACCESS_DENIED);
  p.dir->entries.erase(p.name);
  return 0;
}

int MemEnv::Rename(const std::string& from, const std::string& to) {
  Place a = Resolve(from, false, kKeepLast, true);
  if (Refused(a)) return -1;
  Place b = Resolve(to, false, kKeepLast, true);
  if (Refused(b)) return -1;
  if (a.node == nullptr) {
    return Fail(a.dir != nullptr && b.dir != nullptr ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
  }
  if (a.dir == nullptr || (b.dir == nullptr && b.node != nullptr)) return Fail(DOS_GENERAL_FAILURE);
  if (b.dir == nullptr) return Fail(DOS_PATH_NOT_FOUND);
  if (a.node == b.node) return 0;  // two names of one file: nothing to do
  if (b.node != nullptr) {
    if (a.node->dir && !b.node->dir) return Fail(DOS_PATH_NOT_FOUND);
    if (!a.node->dir && b.node->dir) return Fail(DOS_ACCESS_DENIED);
    if (b.node->dir && !b.node->entries.empty()) return Fail(DOS_GENERAL_FAILURE);
  }
  if (a.node->dir && Contains(*a.node, b.dir.get())) return Fail(DOS_INVALID_ARGUMENT);
  a.dir->entries.erase(a.name);
  b.dir->entries[b.name] = a.node;
  return 0;
}

int MemEnv::LinkOrCopy(const std::string& from, const std::string& to) {
  Place a = Resolve(from, false, kKeepLast, true);
  if (Refused(a)) return -1;
  Place b = Resolve(to, false, kKeepLast, true);
  if (Refused(b)) return -1;
  if (a.node == nullptr) {
    return Fail(a.dir != nullptr && b.dir != nullptr ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
  }
  if (b.node != nullptr) return Fail(DOS_FILE_EXISTS);
  if (b.dir == nullptr) return Fail(DOS_PATH_NOT_FOUND);
  if (a.node->dir) return Fail(DOS_NOT_REGULAR_FILE);  // only a file is linked or copied
  b.dir->entries[b.name] = a.node;
  return 0;
}

void MemEnv::FillFacts(const MemNode& node, bool names, FileFacts* facts) const {
  facts->kind = node.link ? FILE_SYMLINK : node.dir ? FILE_DIRECTORY : FILE_REGULAR;
  facts->owner = node.owner;
  facts->group = node.group;
  facts->permissions = node.permissions;
  facts->device = 1;
  facts->inode = reinterpret_cast<uintptr_t>(&node);
  facts->owner_name = names ? UserNameOf(node.owner) : std::string();
  const auto named = group_names_.find(node.group);
  facts->group_name = !names                      ? std::string()
                      : named != group_names_.end() ? named->second
                                                    : std::to_string(node.group);
}

int MemEnv::FactsOf(const std::string& dos_path, FileFacts* facts, int wanted) {
  const Place p = Resolve(dos_path, false, (wanted & FACTS_ENTRY) != 0 ? kKeepLast : kFollowLast);
  if (p.node == nullptr) return Fail(p.dir != nullptr ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
  FillFacts(*p.node, (wanted & FACTS_NAMES) != 0, facts);
  return 0;
}

std::string MemEnv::FinalTarget(const std::string& dos_path) {
  const Place named = Resolve(dos_path, false, kKeepLast);
  if (named.node == nullptr || !named.node->link) return dos_path;
  const Place p = Resolve(dos_path, false, kFollowLast, true);
  if (Refused(p)) return std::string();
  if (p.node == nullptr) {
    Fail(p.dir != nullptr ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
    return std::string();
  }
  return p.reached;
}

std::string MemEnv::RefusedLink(const std::string& dos_path) {
  const Place p = Resolve(dos_path, false, kFollowLast, true);
  return p.refused ? RefusalText(p.refusal) : std::string();
}

int MemEnv::SyncDirectory(const std::string& dos_path) {
  return Resolve(dos_path).dir != nullptr ? 0 : Fail(DOS_PATH_NOT_FOUND);
}

int MemEnv::ListNames(const std::string& dos_path, std::vector<std::string>* names) {
  names->clear();
  const Place p = Resolve(dos_path);
  if (p.node == nullptr || !p.node->dir) return Fail(DOS_PATH_NOT_FOUND);
  for (const auto& e : p.node->entries) names->push_back(e.first);
  return 0;
}

void MemEnv::RemoveOnSignal(const std::string& dos_path) {
  removed_on_signal_ = dos_path.empty() ? std::string() : Resolve(dos_path, true).host;
}

// --- Errors, environment, time, console ------------------------------------

const char* MemEnv::ErrorText(int dos_error) { return DosErrorText(dos_error); }

const char* MemEnv::GetEnv(const char* name) { return name != nullptr ? Var(name) : nullptr; }

void MemEnv::SleepMs(int ms) {
  if (ms > 0) now_ms_ += ms;
}

void MemEnv::LocalTime(int64_t t, std::tm* out) {
  int64_t local = 0;
  time_t tt = 0;
  if (__builtin_add_overflow(t, int64_t{utc_offset_}, &local) || __builtin_add_overflow(local, 0, &tt) ||
      gmtime_r(&tt, out) == nullptr) {
    memset(out, 0, sizeof *out);
  }
}

void MemEnv::ConsoleClear() {
  if (console_terminal_) console_ += "\033[2J\033[H";
}

}  // namespace platform
