#include "platform/dos_path.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/host_calls.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the path starts with a drive "X:".
bool HasDrive(const std::string& dos_path) {
  return dos_path.size() >= 2 && AsciiIsLetter(dos_path[0]) && dos_path[1] == ':';
}

constexpr int64_t kNsPerSecond = 1000000000;

// The change time, not the modification time: a utimes (an archive
// unpacked, a copy that keeps times, a server that sets them) can put the
// latter back to a value it had before a change.
DirStamp StampOf(const HostStat& st) {
  DirStamp s;
  s.known = true;
  s.device = st.device;
  s.inode = st.inode;
  s.changed_ns = st.changed_ns;
  return s;
}

// Drops trailing slashes of a host directory, keeping a lone "/".
std::string TrimDirectory(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

}  // namespace

std::string PathLookup::CurrentDirectory() const { return PosixHost()->CurrentDirectory(); }

bool HostPathLookup::Exists(const std::string& path) const {
  HostStat st;
  return host_->StatAt(HOST_CWD, path, true, &st) == 0;
}

bool HostPathLookup::List(const std::string& dir, std::vector<std::string>* names) const {
  DirStamp ignored;
  return ListStamped(dir, names, &ignored);
}

// The directory's own descriptor, its stamp from it, then its entries:
// nothing looks at it twice.
bool HostPathLookup::ListStamped(const std::string& dir, std::vector<std::string>* names, DirStamp* stamp) const {
  *stamp = DirStamp();
  const int fd = host_->OpenAt(HOST_CWD, dir, HOST_READ | HOST_DIRECTORY, 0);
  if (fd < 0) return false;
  HostStat st;
  if (host_->StatAt(fd, "", false, &st) == 0) *stamp = StampOf(st);
  const bool ok = host_->ListDirectory(fd, names) == 0;
  host_->Close(fd);
  if (!ok) *stamp = DirStamp();
  return ok;
}

bool HostPathLookup::Stamp(const std::string& dir, DirStamp* stamp) const {
  HostStat st;
  if (host_->StatAt(HOST_CWD, dir, false, &st) != 0) {
    *stamp = DirStamp();
    return false;
  }
  *stamp = StampOf(st);
  return true;
}

std::string HostPathLookup::CurrentDirectory() const { return host_->CurrentDirectory(); }

const char* PathLookup::Variable(const char* name) const { return Current()->GetEnv(name); }

int64_t PathLookup::WallClock() const { return Current()->WallTime(); }

const char* HostPathLookup::Variable(const char* name) const {
  return host_ != PosixHost() ? host_->GetEnv(name) : PathLookup::Variable(name);
}

int64_t HostPathLookup::WallClock() const { return host_ != PosixHost() ? host_->WallTime() : PathLookup::WallClock(); }

const PathLookup* SystemLookup() {
  static const HostPathLookup lookup(PosixHost());
  return &lookup;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

bool IsDotComponent(const std::string& comp) {
  // By length first: asked on every open, of names that are almost never dots.
  return (comp.size() == 1 && comp[0] == '.') || (comp.size() == 2 && comp[0] == '.' && comp[1] == '.');
}

DosPathParts SplitDosPath(const std::string& dos_path) {
  DosPathParts out;
  size_t from = 0;
  if (HasDrive(dos_path)) {
    out.drive = AsciiUpper(dos_path[0]);
    from = 2;
  } else if (!dos_path.empty() && IsSeparator(dos_path[0])) {
    out.rooted = true;
  }
  std::string cur;
  for (size_t i = from; i < dos_path.size(); ++i) {
    if (IsSeparator(dos_path[i])) {
      if (!cur.empty()) out.components.push_back(cur);
      cur.clear();
    } else {
      cur += dos_path[i];
    }
  }
  if (!cur.empty()) out.components.push_back(cur);
  return out;
}

std::string DosPrefix(const std::string& dos_path, size_t count) {
  size_t i = HasDrive(dos_path) ? 2 : 0;
  size_t seen = 0;
  while (i < dos_path.size()) {
    while (i < dos_path.size() && IsSeparator(dos_path[i])) ++i;
    if (i == dos_path.size()) break;
    while (i < dos_path.size() && !IsSeparator(dos_path[i])) ++i;
    if (++seen == count) return dos_path.substr(0, i);
  }
  return dos_path;
}

std::vector<std::string> SplitHostPath(const std::string& host) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= host.size()) {
    size_t slash = host.find('/', from);
    if (slash == std::string::npos) slash = host.size();
    if (slash > from) out.push_back(host.substr(from, slash - from));
    from = slash + 1;
  }
  return out;
}

std::string DriveVariable(char drive) { return std::string("TALMERK_DRIVE_") + drive; }

std::string StartDirectory(const DosPathParts& parts, const char* drive_root) {
  if (parts.drive != 0) {
    return (drive_root != nullptr && *drive_root != '\0') ? TrimDirectory(drive_root) : "/";
  }
  return parts.rooted ? "/" : "";
}

std::string FoldCase(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string FlipCase(const std::string& s) {
  std::string out(s);
  bool letter = false;
  for (char& c : out) {
    if (!AsciiIsLetter(c)) continue;
    letter = true;
    c = AsciiLower(c) == c ? AsciiUpper(c) : AsciiLower(c);
  }
  return letter ? out : std::string();
}

std::string DosPathResolver::OwnSpelling(const std::string& dir_key, const std::string& comp) {
  CaseUse& use = case_use_[dir_key];
  if (use == CASE_UNKNOWN) {
    const std::string flipped = FlipCase(comp);
    if (flipped.empty()) return comp;  // no letter: a later name will tell
    use = lookup_->Exists(Join(dir_key, flipped)) ? CASE_FOLDS : CASE_EXACT;
  }
  if (use != CASE_FOLDS) return comp;
  std::string entry;
  return Match(dir_key, comp, false, LOOKS_ONLY, &entry) ? entry : comp;
}

DosPathResolver::Listing& DosPathResolver::Scan(const std::string& dir_key) {
  ++scans_;
  Listing fresh;
  fresh.present = lookup_->ListStamped(dir_key, &fresh.names, &fresh.stamp);
  if (!fresh.present) {
    fresh.names.clear();
    fresh.stamp = DirStamp();
  }
  fresh.stamp.settled = Settled(fresh.stamp);
  Listing& slot = cache_[dir_key];
  slot = std::move(fresh);
  return slot;
}

bool DosPathResolver::Settled(const DirStamp& stamp) const {
  if (!stamp.known || stamp.changed_ns % kNsPerSecond == 0) return false;
  // Our clock through the Env, so that a test can move it; whole seconds
  // that only err towards "too recent".
  const int64_t now_ns = lookup_->WallClock() * kNsPerSecond;
  return stamp.changed_ns <= now_ns - 2 * kNsPerSecond;
}

bool DosPathResolver::StillCurrent(const std::string& dir_key, const Listing& l) const {
  if (!l.stamp.known || !l.stamp.settled) return false;
  DirStamp now;
  return lookup_->Stamp(dir_key, &now) && now.SameAs(l.stamp);
}

namespace {

bool EqualWithoutCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool DosPathResolver::Lookup(const Listing& l, const std::string& comp, std::string* entry) {
  // The exact name when there is one, else the first match in byte order.
  const std::string* first = nullptr;
  for (const std::string& name : l.names) {
    if (name.size() != comp.size()) continue;
    if (name == comp) {
      *entry = name;
      return true;
    }
    if (EqualWithoutCase(name, comp) && (first == nullptr || name < *first)) first = &name;
  }
  if (first == nullptr) return false;
  *entry = *first;
  return true;
}

bool DosPathResolver::Match(const std::string& dir_key, const std::string& comp, bool rescan, Making making,
                            std::string* entry) {
  auto it = cache_.find(dir_key);
  bool fresh = it == cache_.end();
  bool checked = false;  // the kept listing was shown current
  Listing* l = fresh ? &Scan(dir_key) : &it->second;
  if (!fresh && rescan) {
    checked = StillCurrent(dir_key, *l);
    if (!checked) {
      l = &Scan(dir_key);
      fresh = true;
    }
  }
  if (Lookup(*l, comp, entry)) return true;
  if (!fresh && (making == MAKES_NAME || (!checked && !StillCurrent(dir_key, *l)))) {
    // Another process may have made the name since the listing was read.
    l = &Scan(dir_key);
    if (Lookup(*l, comp, entry)) return true;
  }
  return false;
}

bool DosPathResolver::StepInto(const std::string& dir_key, const std::string& comp, bool rescan,
                               std::string* entry) {
  if (cache_.count(dir_key) != 0) return Match(dir_key, comp, rescan, LOOKS_ONLY, entry);
  const std::string typed = Join(dir_key, comp);
  if (!rescan) {
    auto seen = seen_dirs_.find(typed);
    if (seen != seen_dirs_.end()) {
      *entry = seen->second;
      return true;
    }
  }
  seen_dirs_.erase(typed);
  // Looked at as spelled first: that spares the listing when it is there.
  if (lookup_->Exists(typed)) {
    *entry = OwnSpelling(dir_key, comp);
    seen_dirs_[typed] = *entry;
    return true;
  }
  return Match(dir_key, comp, rescan, LOOKS_ONLY, entry);
}

bool DosPathResolver::TakeLast(const std::string& dir_key, const std::string& comp, Want want, bool rescan,
                               Making making, std::string* entry, bool* unchecked) {
  *unchecked = false;
  *entry = comp;
  if (want == WANT_EXACT) return true;
  const bool listed = cache_.count(dir_key) != 0;
  if (want == WANT_NEW && listed) {
    // The spelling the listing shows, looked for afresh where the kept one
    // shows none; the call itself tells whether the name is taken.
    Match(dir_key, comp, rescan, MAKES_NAME, entry);
    return true;
  }
  if (listed) return Match(dir_key, comp, rescan, making, entry);
  if (want == WANT_TYPED) {
    *unchecked = true;
    return true;
  }
  // A name to be made new is not looked at as spelled: where it stands so,
  // the call that makes it fails as taken.
  if (want == WANT_MATCH && lookup_->Exists(Join(dir_key, comp))) {
    *entry = OwnSpelling(dir_key, comp);
    return true;
  }
  return Match(dir_key, comp, rescan, making, entry);
}

ResolvedPath DosPathResolver::Resolve(const std::string& dos_path, Want want, bool rescan, Making making) {
  DosPathParts parts = SplitDosPath(dos_path);
  // Through the Env, so that a test can map drives without touching the
  // process environment.
  const char* drive_root = parts.drive != 0 ? lookup_->Variable(DriveVariable(parts.drive).c_str()) : nullptr;
  const std::string start = StartDirectory(parts, drive_root);
  const bool absolute = !start.empty() && start[0] == '/';
  std::string host = absolute ? "/" : "";                // as handed to the system
  std::string key = absolute ? "/" : lookup_->CurrentDirectory();  // the same directory, absolute, for the cache
  bool matching = true;  // false once a name on the way matches nothing
  // The drive's directory as its parents spell it (a "/" or the current
  // directory has no parts here). It is configuration, not a name another
  // station changes: looked at once for the process, even on a rescan.
  for (const std::string& comp : SplitHostPath(start)) {
    std::string entry = comp;
    if (matching && !IsDotComponent(comp) && !StepInto(key, comp, false, &entry)) matching = false;
    host = Join(host, entry);
    key = Join(key, entry);
  }

  ResolvedPath out;
  for (size_t i = 0; i < parts.components.size(); ++i) {
    const std::string& comp = parts.components[i];
    const bool last = i + 1 == parts.components.size();
    std::string entry = comp;
    if (matching && !IsDotComponent(comp)) {
      const bool found = last ? TakeLast(key, comp, want, rescan, making, &entry, &out.unchecked)
                              : StepInto(key, comp, rescan, &entry);
      // Nothing below a missing name can exist either.
      if (!found) matching = false;
    }
    out.dir_key = key;
    out.name = entry;
    host = Join(host, entry);
    key = Join(key, entry);
  }
  out.host = host.empty() ? "." : host;
  return out;
}

bool DosPathResolver::Settle(ResolvedPath* p) {
  if (!p->unchecked) return false;
  p->unchecked = false;
  const std::string entry = OwnSpelling(p->dir_key, p->name);
  if (entry == p->name) return false;
  p->host.replace(p->host.size() - p->name.size(), p->name.size(), entry);
  p->name = entry;
  return true;
}

std::string DosPathResolver::RecallBase(const std::string& dos_path) const {
  // Only how the path starts matters here (a drive, a root or neither).
  if (HasDrive(dos_path)) {
    // A drive's directory may be mapped anew (a test's Env).
    const char* root = lookup_->Variable(DriveVariable(AsciiUpper(dos_path[0])).c_str());
    return root != nullptr ? root : "";
  }
  if (!dos_path.empty() && IsSeparator(dos_path[0])) return std::string();
  // Where a relative path leads depends on the current directory.
  return lookup_->CurrentDirectory();
}

bool DosPathResolver::SameBase(const std::string& dos_path, const std::string& base) const {
  if (HasDrive(dos_path)) {
    char variable[] = "TALMERK_DRIVE_X";
    variable[sizeof variable - 2] = AsciiUpper(dos_path[0]);
    const char* root = lookup_->Variable(variable);
    return base == (root != nullptr ? root : "");
  }
  if (!dos_path.empty() && IsSeparator(dos_path[0])) return true;
  return base == lookup_->CurrentDirectory();
}

const ResolvedPath* DosPathResolver::Recall(const std::string& dos_path) const {
  if (opened_.empty()) return nullptr;
  auto it = opened_.find(dos_path);
  if (it == opened_.end() || !SameBase(dos_path, it->second.base)) return nullptr;
  return &it->second.path;
}

void DosPathResolver::Remember(const std::string& dos_path, const ResolvedPath& p) {
  Opened& kept = opened_[dos_path];
  kept.base = RecallBase(dos_path);
  kept.path = p;
  kept.path.unchecked = false;
}

void DosPathResolver::Forget(const std::string& dos_path) { opened_.erase(dos_path); }

void DosPathResolver::ForgetNear(const ResolvedPath& p) {
  const std::string fold = FoldCase(p.name);
  for (auto it = opened_.begin(); it != opened_.end();) {
    if (it->second.path.dir_key == p.dir_key && FoldCase(it->second.path.name) == fold) {
      it = opened_.erase(it);
    } else {
      ++it;
    }
  }
}

void DosPathResolver::NoteCreated(const ResolvedPath& p) {
  if (p.name.empty()) return;
  ForgetNear(p);
  auto it = cache_.find(p.dir_key);
  if (it == cache_.end() || !it->second.present) return;
  Listing& l = it->second;
  // The directory changed under this process's own hand: its stamp can no
  // longer vouch for what another process did meanwhile.
  l.stamp = DirStamp();
  if (std::find(l.names.begin(), l.names.end(), p.name) == l.names.end()) l.names.push_back(p.name);
}

void DosPathResolver::NoteRemoved(const ResolvedPath& p) {
  if (p.name.empty()) return;
  ForgetNear(p);
  auto it = cache_.find(p.dir_key);
  if (it == cache_.end()) return;
  Listing& l = it->second;
  l.stamp = DirStamp();
  auto at = std::find(l.names.begin(), l.names.end(), p.name);
  if (at != l.names.end()) l.names.erase(at);
}

}  // namespace platform
