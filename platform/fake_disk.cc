// The fake disk: a tree of nodes and a table of descriptors, acting out
// Linux's calls over them, and the file systems told in DiskBehaviour.

#include "platform/fake_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>

#include "platform/ascii.h"
#include "platform/dos_path.h"

namespace platform {

namespace {

// The kernel's limit of links followed in one lookup, and a process's
// usual limit of descriptors.
constexpr int kMaxLinks = 40;
constexpr size_t kMaxDescriptors = 1024;
constexpr int64_t kNsPerSecond = 1000000000;

// A byte range [start, end) locked through one descriptor.
struct RangeLock {
  // A lock belongs to the descriptor that took it, not to the process, so two opens of one file
  // conflict with each other here as open-file-description locks do.
  int fd;
  int64_t start;
  int64_t end;
  bool shared;
};

// Both ranges leave out their end, so locks that only touch do not meet: [0, 10) and [10, 20) give
// 10 < 20 but not 10 < 10, hence false.
bool Overlaps(const RangeLock& l, int64_t start, int64_t end) { return l.start < end && start < l.end; }

// Stands in for a node whose behaviour pointer is null, so callers of acts() need no null test.
const DiskBehaviour kPlainDisk;

}  // namespace

// One inode of the tree. Directory entries and open descriptors share ownership of it: a file with
// two names is one node under two entries, and a removed file lives on until its last descriptor
// closes.
struct FakeNode {
  FileKind kind = FILE_REGULAR;  // FILE_REGULAR, FILE_DIRECTORY or FILE_SYMLINK
  std::string target;            // a link's target, as readlink gives it
  std::string bytes;             // a file's contents
  // The bits are stored and reported, but no call here weighs them before granting access; only
  // the set-group-id bit of a directory has an effect, on what is made inside it.
  int permissions = 0644;
  int owner = 0;
  int group = 0;
  uint64_t inode = 0;
  int64_t changed_ns = 0;
  int64_t modified_ns = 0;
  std::map<std::string, std::shared_ptr<FakeNode>> entries;  // a directory's names, in byte order
  // Weak, because the parent already owns this node through its entries and a strong pointer back
  // would keep both alive for good. The root has none, which is how ".." at the root stays there.
  std::weak_ptr<FakeNode> parent;                            // a directory's own
  // Null means the plain disk. New nodes copy the pointer from their directory, so a whole subtree
  // shares one object.
  std::shared_ptr<const DiskBehaviour> behaviour;
  // Kept on the node and not on a name, so locks taken through different names of one file still
  // meet.
  std::vector<RangeLock> locks;
  const DiskBehaviour& acts() const { return behaviour != nullptr ? *behaviour : kPlainDisk; }
  bool dir() const { return kind == FILE_DIRECTORY; }
  bool link() const { return kind == FILE_SYMLINK; }
};

// An open file. It holds the node itself, not a path, so renaming or removing the name does not
// disturb it.
struct FakeDisk::Descriptor {
  NodePtr node;
  int access = HOST_READ;
  bool append = false;
  bool path_only = false;
  int64_t pos = 0;  // where the last append ended
  // What the descriptor learnt of the file's length, and when.
  int64_t known_length = 0;
  int64_t known_at_ms = 0;
  // False makes the next KnownLength look at the file again, whatever the age of the last look.
  bool known = false;
};

// Where a walk ended: the directory that holds the last name, the name as
// found (the entry's own spelling) and as given, and what stands there.
struct FakeDisk::Found {
  // Callers read the fields together. Error 0 means node is set. ENOENT with a parent means only
  // the last name is missing and could be made there; ENOENT without one means the walk failed
  // earlier. A node without a parent is a path ending in "/", "." or "..", which has no entry to
  // rename or remove.
  int error = 0;
  NodePtr parent;
  std::string name;
  std::string typed;
  NodePtr node;
};

namespace {

// The entry of dir matching name: the exact one, else on a disk that
// folds case the one equal to it case aside.
std::map<std::string, std::shared_ptr<FakeNode>>::iterator Entry(FakeNode* dir, const std::string& name) {
  // The exact spelling wins even on a folding disk, and a disk that tells case apart stops here
  // with end() for a miss.
  auto it = dir->entries.find(name);
  if (it != dir->entries.end() || !dir->acts().folds_case) return it;
  const std::string key = FoldCase(name);
  // The map is in byte order, so the first of several matching spellings in that order is taken.
  return std::find_if(dir->entries.begin(), dir->entries.end(),
                      [&](const auto& e) { return FoldCase(e.first) == key; });
}

// Takes [start, end) out of the descriptor's locks, splitting those that
// stick out on either side.
void Cut(FakeNode* file, int fd, int64_t start, int64_t end) {
  // Example: cutting [40, 60) from a lock on [0, 100) keeps [0, 40) and [60, 100), both as shared
  // or exclusive as before. Locks of other descriptors pass through untouched.
  std::vector<RangeLock> kept;
  for (const RangeLock& l : file->locks) {
    if (l.fd != fd || !Overlaps(l, start, end)) {
      kept.push_back(l);
      continue;
    }
    if (l.start < start) kept.push_back({fd, l.start, start, l.shared});
    if (end < l.end) kept.push_back({fd, end, l.end, l.shared});
  }
  file->locks.swap(kept);
}

// True when inner is dir itself or lies anywhere below it. The renames ask this before moving a
// directory; the recursion ends because a directory has just one place in the tree, LinkAt
// refusing to give it a second name.
bool Contains(const FakeNode& dir, const FakeNode* inner) {
  if (&dir == inner) return true;
  for (const auto& e : dir.entries) {
    if (e.second->dir() && Contains(*e.second, inner)) return true;
  }
  return false;
}

// Replaces whatever was set deeper down earlier, so when behaviours are nested the outer directory
// has to be set first.
void SetBelow(FakeNode* node, const std::shared_ptr<const DiskBehaviour>& b) {
  node->behaviour = b;
  for (auto& e : node->entries) SetBelow(e.second.get(), b);
}

}  // namespace

// The root gets no parent and no behaviour, so it acts as the plain disk until SetBehaviour names
// it.
FakeDisk::FakeDisk() : root_(std::make_shared<FakeNode>()) {
  root_->kind = FILE_DIRECTORY;
  root_->permissions = 0755;
  root_->inode = next_inode_++;
}

FakeDisk::~FakeDisk() = default;

int64_t FakeDisk::Now(const FakeNode& node) const {
  const DiskBehaviour& b = node.acts();
  // The file system's own clock may run behind the wall clock: with a lag of 5 a change made at
  // second 100 is stamped 95.
  const int64_t seconds = (wall_time_ - b.clock_lag_seconds) * kNsPerSecond;
  if (b.whole_seconds) return seconds;
  // Runs through 1 to 999999999 and then starts again at 1, so it never spills into the next
  // second. Successive changes within one second thus get different stamps, although the wall time
  // stands still.
  tick_ns_ = tick_ns_ % (kNsPerSecond - 1) + 1;
  return seconds + tick_ns_;
}

// For a change of contents or of a directory's entries. Calls that alter only a node's attributes
// set changed_ns alone.
void FakeDisk::Touch(FakeNode* node) const { node->changed_ns = node->modified_ns = Now(*node); }

// Gives a detached, empty regular file. The caller enters it in a directory and, for a directory
// or a link, sets the kind; a directory also needs its parent set.
FakeDisk::NodePtr FakeDisk::NewNode(const FakeNode& dir) {
  NodePtr n = std::make_shared<FakeNode>();
  n->owner = uid_;
  // A set-group-id directory gives its group, as on Linux.
  n->group = (dir.permissions & 02000) != 0 ? dir.group : gid_;
  n->inode = next_inode_++;
  // Must come before Touch, since the clock that stamps the node is that of its behaviour.
  n->behaviour = dir.behaviour;
  Touch(n.get());
  return n;
}

void FakeDisk::FillStat(const FakeNode& node, HostStat* st) const {
  st->kind = node.kind;
  // The true length at this moment. StatAt replaces it for a regular file looked at through a
  // descriptor, which may remember an older one.
  st->length = node.link() ? static_cast<int64_t>(node.target.size()) : static_cast<int64_t>(node.bytes.size());
  st->permissions = node.permissions;
  st->owner = node.owner;
  st->group = node.group;
  // The same for the whole tree, so the inode alone tells two files apart.
  st->device = 1;
  st->inode = node.inode;
  st->changed_ns = node.changed_ns;
  st->modified_ns = node.modified_ns;
}

FakeDisk::Descriptor* FakeDisk::Fd(int fd) {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : it->second.get();
}

const FakeDisk::Descriptor* FakeDisk::Fd(int fd) const {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : it->second.get();
}

// --- The walk ------------------------------------------------------------------

FakeDisk::Found FakeDisk::Walk(int dir, const std::string& name, bool follow_last, bool no_links) const {
  // Resolves a name part by part from a starting directory. The parts still to go wait in a queue,
  // and following a link puts its target's parts at the front, so no recursion is needed for
  // links. Errors are positive errno values in the result; the calls built on this negate them.
  Found out;
  NodePtr cur;
  if (!name.empty() && name[0] == '/') {
    cur = root_;
  } else if (dir == HOST_CWD) {
    // The current directory is kept as a path and resolved afresh on each call, so it follows
    // renames above it. WalkHost passes an absolute path back in, which takes the branch above and
    // ends the recursion.
    cur = WalkHost(cwd_, true).node;
  } else {
    const Descriptor* d = Fd(dir);
    if (d == nullptr) {
      out.error = EBADF;
      return out;
    }
    cur = d->node;
  }
  if (cur == nullptr) {
    out.error = ENOENT;
    return out;
  }
  std::deque<std::string> todo;
  for (const std::string& part : SplitHostPath(name)) todo.push_back(part);
  if (todo.empty()) {
    out.node = cur;
    return out;
  }
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    // Worked out anew for each part, because a followed link can add parts: the end of a final
    // link's target then becomes the last name.
    const bool last = todo.empty();
    if (!cur->dir()) {
      out.error = ENOTDIR;
      return out;
    }
    if (IsDotComponent(part)) {
      if (part == "..") {
        NodePtr up = cur->parent.lock();
        if (up != nullptr) cur = up;
      }
      if (last) out.node = cur;
      continue;
    }
    auto it = Entry(cur.get(), part);
    if (it == cur->entries.end()) {
      out.error = ENOENT;
      // Only a missing last name reports its directory. After a dangling final link was followed,
      // that is the directory the link's target points into, so a create makes the target and
      // leaves the link in place.
      if (last) {
        out.parent = cur;
        out.name = out.typed = part;
      }
      return out;
    }
    const NodePtr node = it->second;
    // Links in the middle are followed in any case, as the walk cannot go on without them;
    // follow_last decides about the last one only.
    if (node->link() && (!last || follow_last)) {
      // The count covers the whole walk, so a link that leads to itself ends with ELOOP at the
      // 41st step instead of looping.
      if (no_links || ++links > kMaxLinks) {
        out.error = ELOOP;
        return out;
      }
      if (node->target.empty()) {
        out.error = ENOENT;
        return out;
      }
      const std::vector<std::string> target = SplitHostPath(node->target);
      // Pushed last part first so that they come out in order: target "a/b" with "c" still waiting
      // gives a, b, c.
      for (size_t i = target.size(); i-- > 0;) todo.push_front(target[i]);
      // A relative target goes on from cur, which is still the directory that holds the link.
      if (node->target[0] == '/') cur = root_;
      if (todo.empty()) out.node = cur;  // a link to "/"
      continue;
    }
    if (last) {
      out.parent = cur;
      // On a folding disk the two can differ: the entry "USER.CTL" looked up as "user.ctl" gives
      // that name and that typed. Erasing needs the stored spelling, a new entry takes the typed
      // one.
      out.name = it->first;
      out.typed = part;
      out.node = node;
      return out;
    }
    cur = node;
  }
  return out;
}

FakeDisk::Found FakeDisk::WalkHost(const std::string& path, bool follow_last) const {
  const std::string absolute = !path.empty() && path[0] == '/' ? path : Join(cwd_, path);
  return Walk(HOST_CWD, absolute, follow_last, false);
}

// --- Set-up and inspection ------------------------------------------------------------

FakeDisk::NodePtr FakeDisk::MakeDirs(const std::string& path) {
  // Makes the directories that are missing, keeping those already there. It matches names exactly
  // and follows no links, so a file or a link in the way gives nullptr; directories made before
  // that point stay.
  NodePtr cur = root_;
  const std::string absolute = !path.empty() && path[0] == '/' ? path : Join(cwd_, path);
  for (const std::string& part : SplitHostPath(absolute)) {
    if (!cur->dir()) return nullptr;
    if (IsDotComponent(part)) {
      if (part == ".." && cur->parent.lock() != nullptr) cur = cur->parent.lock();
      continue;
    }
    auto it = cur->entries.find(part);
    if (it == cur->entries.end()) {
      NodePtr made = NewNode(*cur);
      made->kind = FILE_DIRECTORY;
      // A new directory inherits the set-group-id bit, so the group goes on passing down to
      // whatever is made deeper.
      made->permissions = 0755 | (cur->permissions & 02000);
      made->parent = cur;
      it = cur->entries.emplace(part, made).first;
    }
    cur = it->second;
  }
  return cur->dir() ? cur : nullptr;
}

bool FakeDisk::MakeDir(const std::string& path) { return MakeDirs(path) != nullptr; }

bool FakeDisk::PutFile(const std::string& path, const std::string& bytes) {
  const std::string absolute = !path.empty() && path[0] == '/' ? path : Join(cwd_, path);
  const size_t slash = absolute.rfind('/');
  const std::string name = absolute.substr(slash + 1);
  // A path ending in "/" has an empty last name and is refused before any directory is made.
  if (name.empty() || IsDotComponent(name)) return false;
  NodePtr dir = MakeDirs(absolute.substr(0, slash));
  if (dir == nullptr) return false;
  // The reference is to the map's own slot. For a new name it starts null and is filled just
  // below, so no null entry is left in the tree.
  NodePtr& file = dir->entries[name];
  if (file == nullptr) {
    file = NewNode(*dir);
    Touch(dir.get());
  }
  if (file->kind != FILE_REGULAR) return false;
  file->bytes = bytes;
  Touch(file.get());
  return true;
}

std::string FakeDisk::ReadFile(const std::string& path) const {
  const Found f = WalkHost(path, true);
  // A missing file and an empty one both give "", so a test that must tell them apart has to look
  // at the directory.
  return f.node != nullptr && f.node->kind == FILE_REGULAR ? f.node->bytes : std::string();
}

std::vector<std::string> FakeDisk::ListDir(const std::string& path) const {
  std::vector<std::string> names;
  const Found f = WalkHost(path, true);
  if (f.node != nullptr && f.node->dir()) {
    for (const auto& e : f.node->entries) names.push_back(e.first);
  }
  return names;
}

// Changes the tree directly, without the checks RenameAt makes for a target held open, of another
// kind or not empty.
bool FakeDisk::RenameEntry(const std::string& from, const std::string& to) {
  const Found a = WalkHost(from, false);
  const Found b = WalkHost(to, false);
  if (a.node == nullptr || a.parent == nullptr || b.parent == nullptr) return false;
  if (a.node->dir() && Contains(*a.node, b.parent.get())) return false;
  // The found results still own both nodes, so erasing the entries frees neither before the move
  // is done.
  a.parent->entries.erase(a.name);
  if (b.node != nullptr) b.parent->entries.erase(b.name);
  b.parent->entries[b.typed] = a.node;
  if (a.node->dir()) a.node->parent = b.parent;
  Touch(a.parent.get());
  Touch(b.parent.get());
  return true;
}

bool FakeDisk::MakeLink(const std::string& path, const std::string& target, int owner) {
  const Found f = WalkHost(path, false);
  // Refuses a name already taken and one whose directory is missing. The target is stored
  // unexamined, so dangling and looping links can be set up.
  if (f.parent == nullptr || f.node != nullptr || f.typed.empty()) return false;
  NodePtr link = NewNode(*f.parent);
  link->kind = FILE_SYMLINK;
  link->target = target;
  link->permissions = 0777;
  link->owner = owner;
  f.parent->entries[f.typed] = link;
  Touch(f.parent.get());
  return true;
}

bool FakeDisk::SetOwner(const std::string& path, int owner) {
  const Found f = WalkHost(path, false);
  if (f.node == nullptr) return false;
  // This and the other set-up calls for mode and group act on a link itself and leave the change
  // time alone, unlike SetPermissions and SetGroup.
  f.node->owner = owner;
  return true;
}

bool FakeDisk::SetMode(const std::string& path, int mode) {
  const Found f = WalkHost(path, false);
  if (f.node == nullptr) return false;
  f.node->permissions = mode & 07777;
  return true;
}

int FakeDisk::OwnerOf(const std::string& path) const {
  const Found f = WalkHost(path, false);
  return f.node != nullptr ? f.node->owner : -1;
}

bool FakeDisk::SetGroupOf(const std::string& path, int group) {
  const Found f = WalkHost(path, false);
  if (f.node == nullptr) return false;
  f.node->group = group;
  return true;
}

int FakeDisk::GroupOf(const std::string& path) const {
  const Found f = WalkHost(path, false);
  return f.node != nullptr ? f.node->group : -1;
}

bool FakeDisk::SetBehaviour(const std::string& path, const DiskBehaviour& behaviour) {
  const Found f = WalkHost(path, true);
  if (f.node == nullptr || !f.node->dir()) return false;
  // One copy is shared by the whole subtree. Descriptors already open act by it at once, as they
  // ask their node each time.
  SetBelow(f.node.get(), std::make_shared<const DiskBehaviour>(behaviour));
  return true;
}

int64_t FakeDisk::UsedBytes() const {
  // Files still open after their last name went keep their bytes, and a
  // file with two names counts once.
  std::set<const FakeNode*> seen;
  std::vector<const FakeNode*> todo{root_.get()};
  // Starting from the descriptors as well as the root finds files that no name leads to any more.
  for (const auto& d : fds_) todo.push_back(d.second->node.get());
  int64_t used = 0;
  while (!todo.empty()) {
    const FakeNode* n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    if (n->kind == FILE_REGULAR) used += static_cast<int64_t>(n->bytes.size());
    for (const auto& e : n->entries) todo.push_back(e.second.get());
  }
  return used;
}

// --- Names at a directory descriptor ---------------------------------------------------

int FakeDisk::AddDescriptor(const NodePtr& node, int flags) {
  auto d = std::make_unique<Descriptor>();
  d->node = node;
  d->access = flags & HOST_ACCESS_MASK;
  d->append = (flags & HOST_APPEND) != 0;
  d->path_only = (flags & HOST_PATH_ONLY) != 0;
  // An open counts as a fresh look at the file, so the cached length starts out right.
  d->known_length = static_cast<int64_t>(node->bytes.size());
  d->known_at_ms = now_ms_;
  d->known = true;
  // Numbers count upwards and a closed one is not given out again, so using it later fails with
  // EBADF instead of reaching another file.
  const int fd = next_fd_++;
  fds_[fd] = std::move(d);
  return fd;
}

// Returns a descriptor, or an errno value negated. A missing last name is made when the flags ask
// for it; otherwise the flags are checked against what stands there before anything is cut.
int FakeDisk::OpenAt(int dir, const std::string& name, int flags, int permissions) {
  if (fds_.size() >= kMaxDescriptors) return -EMFILE;
  const bool creates = (flags & HOST_CREATE) != 0 && (flags & HOST_PATH_ONLY) == 0;
  const bool exclusive = creates && (flags & HOST_EXCLUSIVE) != 0;
  // An exclusive create follows no link at the name: the name is taken.
  const bool follow = (flags & HOST_NO_FOLLOW) == 0 && !exclusive;
  Found f = Walk(dir, name, follow, (flags & HOST_NO_LINKS) != 0);
  // ENOENT with a parent is let through, as it may still become a create.
  if (f.error != 0 && !(f.error == ENOENT && f.parent != nullptr)) return -f.error;
  const int access = flags & HOST_ACCESS_MASK;
  if (f.node == nullptr) {
    if (!creates) return -ENOENT;
    NodePtr made = NewNode(*f.parent);
    // The umask applies as on Linux: 0666 under a umask of 022 gives 0644.
    made->permissions = permissions & ~umask_ & 07777;
    f.parent->entries[f.typed] = made;
    Touch(f.parent.get());
    return AddDescriptor(made, flags);
  }
  if (exclusive) return -EEXIST;
  const NodePtr& node = f.node;
  // An unfollowed link opens only as a path, which is how ReadLink gets a descriptor on the link
  // itself.
  if (node->link() && !((flags & HOST_PATH_ONLY) != 0)) return -ELOOP;
  if ((flags & HOST_DIRECTORY) != 0 && !node->dir()) return -ENOTDIR;
  if (node->dir() && access != HOST_READ && (flags & HOST_PATH_ONLY) == 0) return -EISDIR;
  // Done before the descriptor is added, so that it learns length 0. Other descriptors with a
  // cached length keep the old one until they look again.
  if ((flags & HOST_TRUNCATE) != 0 && node->kind == FILE_REGULAR && access != HOST_READ) {
    node->bytes.clear();
    Touch(node.get());
  }
  return AddDescriptor(node, flags);
}

int FakeDisk::StatAt(int dir, const std::string& name, bool no_follow, HostStat* st) {
  // An empty name asks about the descriptor itself.
  if (name.empty() && dir != HOST_CWD) {
    Descriptor* d = Fd(dir);
    if (d == nullptr) return -EBADF;
    FillStat(*d->node, st);
    // The same file can therefore show two lengths: the current one when looked up by name, and
    // the remembered one through a descriptor whose cache has not run out.
    if (d->node->kind == FILE_REGULAR) st->length = KnownLength(d);
    return 0;
  }
  const Found f = Walk(dir, name, !no_follow, false);
  if (f.error != 0) return -f.error;
  FillStat(*f.node, st);
  return 0;
}

int FakeDisk::ReadLink(int fd, std::string* target) {
  const Descriptor* d = Fd(fd);
  if (d == nullptr) return -EBADF;
  if (!d->node->link()) return -EINVAL;
  *target = d->node->target;
  return 0;
}

int FakeDisk::ListDirectory(int dir, std::vector<std::string>* names) {
  const Descriptor* d = Fd(dir);
  if (d == nullptr || d->path_only) return -EBADF;
  if (!d->node->dir()) return -ENOTDIR;
  // Names are added to the vector without clearing it, in byte order, and "." and ".." are not
  // among them.
  for (const auto& e : d->node->entries) names->push_back(e.first);
  return 0;
}

bool FakeDisk::HeldOpen(const FakeNode* node) const {
  for (const auto& d : fds_) {
    // A path-only descriptor does not count as holding the file open.
    if (d.second->node.get() == node && !d.second->path_only) return true;
  }
  return false;
}

int FakeDisk::RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  const Found a = Walk(from_dir, from, false, false);
  if (a.error != 0) return -a.error;
  const Found b = Walk(to_dir, to, false, false);
  // A free destination name is fine; any other failure on the way to it is not.
  if (b.error != 0 && !(b.error == ENOENT && b.parent != nullptr)) return -b.error;
  if (a.parent == nullptr || b.parent == nullptr) return -EBUSY;  // "/" or "." itself
  if (a.node == b.node) return 0;  // two names of one file: nothing to do
  if (b.node != nullptr) {
    if (a.node->dir() && !b.node->dir()) return -ENOTDIR;
    if (!a.node->dir() && b.node->dir()) return -EISDIR;
    if (b.node->dir() && !b.node->entries.empty()) return -ENOTEMPTY;
    // A share's server will not put a file in the place of one held open.
    if (b.parent->acts().mandatory_locks && HeldOpen(b.node.get())) return -EBUSY;
  }
  // Moving "/a" to "/a/b/c" would cut the directory loose from the root and make it its own
  // ancestor, and the recursive walks over the tree would then not end.
  if (a.node->dir() && Contains(*a.node, b.parent.get())) return -EINVAL;
  // The entry takes the name as given, on a disk that folds case too.
  a.parent->entries.erase(a.name);
  // Erased by its stored spelling, since on a folding disk the entry added next may be spelt
  // differently and would otherwise stand beside it.
  if (b.node != nullptr) b.parent->entries.erase(b.name);
  b.parent->entries[b.typed] = a.node;
  // Without this ".." inside the moved directory would still lead to its old place.
  if (a.node->dir()) a.node->parent = b.parent;
  Touch(a.parent.get());
  Touch(b.parent.get());
  a.node->changed_ns = Now(*a.node);
  return 0;
}

int FakeDisk::UnlinkAt(int dir, const std::string& name) {
  const Found f = Walk(dir, name, false, false);
  if (f.error != 0) return -f.error;
  // No parent means the name was "/" or a dot name, which is a directory too.
  if (f.parent == nullptr || f.node->dir()) return -EISDIR;
  if (f.parent->acts().mandatory_locks && HeldOpen(f.node.get())) return -EBUSY;
  // Only the entry goes. Other names and open descriptors keep the node and its bytes, which go on
  // counting in UsedBytes.
  f.parent->entries.erase(f.name);
  Touch(f.parent.get());
  f.node->changed_ns = Now(*f.node);
  return 0;
}

int FakeDisk::LinkAt(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // The source is not followed, so linking a symbolic link gives the link itself a second name.
  const Found a = Walk(from_dir, from, false, false);
  if (a.error != 0) return -a.error;
  const Found b = Walk(to_dir, to, false, false);
  if (b.node != nullptr) return -EEXIST;
  if (b.error != 0 && !(b.error == ENOENT && b.parent != nullptr)) return -b.error;
  if (a.node->dir()) return -EPERM;
  if (a.parent->acts().no_hard_links || b.parent->acts().no_hard_links) return -EPERM;
  b.parent->entries[b.typed] = a.node;
  Touch(b.parent.get());
  a.node->changed_ns = Now(*a.node);
  return 0;
}

// The points are matched against the path with "." and ".." worked out;
// the disk has no links above a board.
bool FakeDisk::MountOf(const std::string& path, MountFacts* facts) {
  const std::string absolute = !path.empty() && path[0] == '/' ? path : Join(cwd_, path);
  std::string real;
  for (const std::string& part : SplitHostPath(absolute)) {
    if (part == "..") {
      // Drops the last part worked out so far; at the top there is none to drop, and the path
      // stays at the root.
      const size_t slash = real.rfind('/');
      real = slash == std::string::npos ? std::string() : real.substr(0, slash);
    } else if (part != ".") {
      real += "/" + part;
    }
  }
  if (real.empty()) real = "/";
  bool found = false;
  for (const MountFacts& m : mounts_) {
    // The slash is part of the comparison, so the point "/srv" holds "/srv/zq" but not "/srvx".
    const bool holds = m.point == "/" || real == m.point || real.compare(0, m.point.size() + 1, m.point + "/") == 0;
    // The longest point wins, and among equal ones the later in the list, as a later mount covers
    // an earlier one. The found test comes first because facts may hold anything on entry.
    if (holds && (!found || m.point.size() >= facts->point.size())) {
      *facts = m;
      found = true;
    }
  }
  return found;
}

// --- Open files --------------------------------------------------------------------

int64_t FakeDisk::KnownLength(Descriptor* d) {
  // Acts out a network client's attribute cache. With a cache of 1000 ms, a length learnt at 5000
  // is given out up to 5999 even if another descriptor has changed the file, and is read afresh
  // from 6000 on.
  const int64_t now = static_cast<int64_t>(d->node->bytes.size());
  const int cache_ms = d->node->acts().attribute_cache_ms;
  if (cache_ms == 0) return now;
  if (!d->known || now_ms_ - d->known_at_ms >= cache_ms) {
    d->known_length = now;
    d->known_at_ms = now_ms_;
    d->known = true;
  }
  return d->known_length;
}

bool FakeDisk::LockedElsewhere(int fd, const Descriptor& d, int64_t start, int64_t end) const {
  // On other disks locks are advisory and stop no transfer; a caller that cares has to ask
  // TestLock.
  if (!d.node->acts().mandatory_locks) return false;
  for (const RangeLock& l : d.node->locks) {
    // A shared lock still lets others read.
    if (l.fd != fd && Overlaps(l, start, end) && !(l.shared && d.access == HOST_READ)) return true;
  }
  return false;
}

int64_t FakeDisk::ReadAt(int fd, void* buf, size_t count, int64_t at) {
  Descriptor* d = Fd(fd);
  if (d == nullptr || d->path_only || d->access == HOST_WRITE) return -EBADF;
  if (d->node->dir()) return -EISDIR;
  if (at < 0) return -EINVAL;
  // The whole range asked for is tested, even the part beyond the end of the file.
  if (LockedElsewhere(fd, *d, at, at + static_cast<int64_t>(count))) return -EACCES;
  const std::string& bytes = d->node->bytes;
  const int64_t size = static_cast<int64_t>(bytes.size());
  // A read over the end comes back short: 8 bytes wanted at 6 of a 10-byte file give 4, and at 10
  // or beyond they give 0.
  const int64_t n = at >= size ? 0 : std::min<int64_t>(static_cast<int64_t>(count), size - at);
  if (n > 0) memcpy(buf, bytes.data() + at, static_cast<size_t>(n));
  return n;
}

// A negative place means an append at the length the descriptor knows. With a cached length that
// can be old: if it knows 100 and another descriptor has grown the file to 120, the append starts
// at 100 and overwrites. A lock taken first makes it look again.
int64_t FakeDisk::WriteAt(int fd, const void* buf, size_t count, int64_t at) {
  Descriptor* d = Fd(fd);
  if (d == nullptr || d->path_only || d->access == HOST_READ) return -EBADF;
  // An append lands where the descriptor believes the end is.
  const int64_t start = at < 0 ? KnownLength(d) : at;
  const int64_t want = static_cast<int64_t>(count);
  if (LockedElsewhere(fd, *d, start, start + want)) return -EACCES;
  std::string& bytes = d->node->bytes;
  const int64_t size = static_cast<int64_t>(bytes.size());
  // A write that grows the file may take what is left of the disk (a gap
  // before it included); rewriting bytes it has needs none.
  int64_t reach = size;
  // Example: a 100-byte file, 10 bytes left on the disk and 20 to write at 95. As 95 > 80 the
  // reach becomes 110, so 15 bytes are written and the count comes back short. At 50 the same
  // write stays inside the file and needs no space.
  if (start > size - want) reach += std::max<int64_t>(capacity_ - UsedBytes(), 0);
  const int64_t n = start < reach ? std::min<int64_t>(want, reach - start) : 0;
  if (n == 0 && want > 0) return -ENOSPC;
  // A gap between the old end and the start is filled with zero bytes.
  if (start + n > size) bytes.resize(static_cast<size_t>(start + n));
  if (n > 0) memcpy(&bytes[static_cast<size_t>(start)], buf, static_cast<size_t>(n));
  Touch(d->node.get());
  // Only appends move this, so Position tells the caller where its appended bytes ended.
  if (at < 0) d->pos = start + n;
  // A client knows of its own writes.
  if (d->known && start + n > d->known_length) d->known_length = start + n;
  return n;
}

int64_t FakeDisk::ReadNext(int fd, void* buf, size_t count) {
  // Nothing here is a stream: what comes next is what a read at the start gives.
  return ReadAt(fd, buf, count, 0);
}

int64_t FakeDisk::Position(int fd) {
  const Descriptor* d = Fd(fd);
  return d == nullptr ? -EBADF : d->pos;
}

int FakeDisk::Truncate(int fd, int64_t length) {
  Descriptor* d = Fd(fd);
  if (d == nullptr || d->path_only || d->access == HOST_READ) return -EBADF;
  if (length < 0) return -EINVAL;
  const int64_t size = static_cast<int64_t>(d->node->bytes.size());
  // Growing takes space from the disk for the zero bytes added; cutting always fits.
  if (length > size && UsedBytes() + (length - size) > capacity_) return -ENOSPC;
  d->node->bytes.resize(static_cast<size_t>(length));
  Touch(d->node.get());
  if (d->known) d->known_length = length;
  return 0;
}

// Memory is as durable as it gets.
int FakeDisk::Sync(int fd) { return Fd(fd) != nullptr ? 0 : -EBADF; }

int FakeDisk::SetPermissions(int fd, int permissions) {
  Descriptor* d = Fd(fd);
  if (d == nullptr) return -EBADF;
  d->node->permissions = permissions & 07777;
  d->node->changed_ns = Now(*d->node);
  return 0;
}

int FakeDisk::SetGroup(int fd, int group) {
  Descriptor* d = Fd(fd);
  if (d == nullptr) return -EBADF;
  // As chown(2): root gives any group; an owner only one he belongs to.
  const bool member =
      group == gid_ || std::find(other_groups_.begin(), other_groups_.end(), group) != other_groups_.end();
  if (uid_ != 0 && (d->node->owner != uid_ || !member)) return -EPERM;
  d->node->group = group;
  d->node->changed_ns = Now(*d->node);
  return 0;
}

int FakeDisk::Lock(int fd, HostLockKind kind, int64_t start, int64_t len) {
  Descriptor* d = Fd(fd);
  if (d == nullptr) return -EBADF;
  // Unlocks fail in the same way, as on a file system that has no locks at all.
  if (d->node->acts().refuse_locks != 0) return -d->node->acts().refuse_locks;
  // A lock or unlock makes the client look at the file afresh.
  d->known = false;
  // Length 0 locks from start to the end of the file however far it grows, as fcntl has it.
  const int64_t end = len == 0 ? INT64_MAX : start + len;
  if (kind == HOST_UNLOCK) {
    Cut(d->node.get(), fd, start, end);
    return 0;
  }
  const bool shared = kind == HOST_SHARED_LOCK;
  // As on Linux, a shared lock needs a descriptor that can read and an exclusive one a descriptor
  // that can write.
  if ((shared && d->access == HOST_WRITE) || (!shared && d->access == HOST_READ)) return -EBADF;
  // All conflicts are looked for before anything is changed, so a refused lock leaves the
  // descriptor's own locks as they were.
  for (const RangeLock& l : d->node->locks) {
    if (l.fd != fd && Overlaps(l, start, end) && !(l.shared && shared)) return -EAGAIN;
  }
  // The descriptor's own locks over the range give way to the new one.
  Cut(d->node.get(), fd, start, end);
  d->node->locks.push_back({fd, start, end, shared});
  return 0;
}

int FakeDisk::TestLock(int fd, int64_t start, int64_t len, bool* held) {
  const Descriptor* d = Fd(fd);
  if (d == nullptr) return -EBADF;
  if (d->node->acts().refuse_locks != 0) return -d->node->acts().refuse_locks;
  const int64_t end = len == 0 ? INT64_MAX : start + len;
  *held = false;
  for (const RangeLock& l : d->node->locks) {
    // Answers as for an exclusive lock, so another descriptor's shared lock counts as held too.
    // The descriptor's own locks do not.
    if (l.fd != fd && Overlaps(l, start, end)) *held = true;
  }
  return 0;
}

int FakeDisk::Close(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return -EBADF;
  // Locks go with the descriptor. This has to come before the erase, which may destroy the node
  // when no name is left.
  Cut(it->second->node.get(), fd, 0, INT64_MAX);
  fds_.erase(it);
  return 0;
}

// --- Users, the process, time ------------------------------------------------------

std::string FakeDisk::UserName(int uid) {
  auto it = user_names_.find(uid);
  return it != user_names_.end() ? it->second : std::to_string(uid);
}

std::string FakeDisk::GroupName(int gid) {
  auto it = group_names_.find(gid);
  return it != group_names_.end() ? it->second : std::to_string(gid);
}

const char* FakeDisk::GetEnv(const char* name) {
  if (name == nullptr) return nullptr;
  auto it = vars_.find(name);
  // The pointer leads into the stored variable, so it is good only until that variable is changed
  // or removed.
  return it == vars_.end() ? nullptr : it->second.c_str();
}

// Runs body in this very process. Since locks belong to descriptors, those that body opens
// conflict with the caller's just as another process's would, and whatever it leaves open is
// closed afterwards, as at a process's end.
int FakeDisk::RunInAnotherProcess(const std::function<int()>& body) {
  std::set<int> before;
  for (const auto& d : fds_) before.insert(d.first);
  const int r = body();
  // Collected first, because Close erases from the table being walked.
  std::vector<int> opened;
  for (const auto& d : fds_) {
    if (before.count(d.first) == 0) opened.push_back(d.first);
  }
  for (int fd : opened) Close(fd);
  // Only the low eight bits survive, as in an exit status: 256 comes back as 0 and -1 as 255.
  return r & 0xFF;
}

void FakeDisk::LocalTime(int64_t t, std::tm* out) {
  int64_t local = 0;
  time_t tt = 0;
  // The offset is added first and the result broken down as UTC, so the time zone of the machine
  // running the test plays no part. The second addition only checks that the sum fits time_t; on
  // any failure the result is all zeros.
  if (__builtin_add_overflow(t, int64_t{utc_offset_}, &local) || __builtin_add_overflow(local, 0, &tt) ||
      gmtime_r(&tt, out) == nullptr) {
    memset(out, 0, sizeof *out);
  }
}

void FakeDisk::Signal(int sig) {
  // Under SIGNALS_NOTED a signal is noted at once, under SIGNALS_BLOCKED it waits. Either slot
  // keeps the first signal and drops later ones.
  int* slot = signal_hold_ == SIGNALS_NOTED ? &noted_signal_ : &pending_signal_;
  if (signal_hold_ == SIGNALS_FREE) {
    delivered_signals_.push_back(sig);
  } else if (*slot == 0) {
    *slot = sig;
  }
}

int FakeDisk::HoldSignals(SignalHold hold) {
  // Naming the hold in force only asks. A signal waiting under SIGNALS_BLOCKED is not told here,
  // as it is not noted yet.
  if (hold == signal_hold_) return noted_signal_;
  // A new hold starts with nothing noted, while a change between the two kinds of hold keeps what
  // was.
  if (signal_hold_ == SIGNALS_FREE) noted_signal_ = 0;
  // One that waited under SIGNALS_BLOCKED is noted at the change.
  if (noted_signal_ == 0) noted_signal_ = pending_signal_;
  pending_signal_ = 0;
  signal_hold_ = hold;
  if (hold != SIGNALS_FREE) return noted_signal_;
  // Going free delivers the signal and forgets it, yet still returns it. A SIGINT that came under
  // SIGNALS_BLOCKED moves from pending to noted above, is delivered once here and is the value
  // returned.
  const int noted = noted_signal_;
  if (noted != 0) delivered_signals_.push_back(noted);
  noted_signal_ = 0;
  return noted;
}

}  // namespace platform
