#include "platform/dos_path.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the path starts with a drive "X:".
bool HasDrive(const std::string& dos_path) {
  return dos_path.size() >= 2 && AsciiIsLetter(dos_path[0]) && dos_path[1] == ':';
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

class SystemPathLookup : public PathLookup {
 public:
  bool Exists(const std::string& host) const override {
    struct stat st;
    return lstat(host.c_str(), &st) == 0;
  }
  bool List(const std::string& dir, std::vector<std::string>* names) const override {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (!IsDotComponent(name)) names->push_back(std::move(name));
    }
    closedir(d);
    return true;
  }
};

// Drops trailing slashes of a host directory, keeping a lone "/".
std::string TrimDirectory(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

}  // namespace

const PathLookup* SystemLookup() {
  static const SystemPathLookup lookup;
  return &lookup;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

bool IsDotComponent(const std::string& comp) { return comp == "." || comp == ".."; }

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
  auto it = cache_.find(dir_key);
  std::string entry;
  bool present = false;
  return Match(dir_key, it != cache_.end() ? &it->second : nullptr, comp, &entry, &present) ? entry : comp;
}

bool DosPathResolver::Listing::Has(const std::string& name) const {
  return std::binary_search(names.begin(), names.end(), name);
}

void DosPathResolver::AddName(Listing* l, const std::string& name) {
  auto at = std::lower_bound(l->names.begin(), l->names.end(), name);
  if (at == l->names.end() || *at != name) l->names.insert(at, name);
}

DosPathResolver::Listing& DosPathResolver::Scan(const std::string& dir_key) {
  ++scans_;
  Listing fresh;
  if (lookup_->List(dir_key, &fresh.names)) {
    fresh.present = true;
    std::sort(fresh.names.begin(), fresh.names.end());
    fresh.names.erase(std::unique(fresh.names.begin(), fresh.names.end()), fresh.names.end());
  } else {
    fresh.names.clear();
  }
  Listing& slot = cache_[dir_key];
  slot = std::move(fresh);
  return slot;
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
  if (l.Has(comp)) {
    *entry = comp;
    return true;
  }
  // In byte order, so the first that matches is the one to take.
  for (const std::string& name : l.names) {
    if (EqualWithoutCase(name, comp)) {
      *entry = name;
      return true;
    }
  }
  return false;
}

bool DosPathResolver::Match(const std::string& dir_key, Listing* cached, const std::string& comp,
                            std::string* entry, bool* dir_present) {
  const bool fresh = cached == nullptr;
  Listing* l = fresh ? &Scan(dir_key) : cached;
  if (Lookup(*l, comp, entry)) {
    *dir_present = true;
    return true;
  }
  if (!fresh) {
    // Another process may have made the name since the listing was read.
    l = &Scan(dir_key);
    if (Lookup(*l, comp, entry)) {
      *dir_present = true;
      return true;
    }
  }
  *dir_present = l->present;
  return false;
}

ResolvedPath DosPathResolver::Resolve(const std::string& dos_path, bool rescan, bool exact_last) {
  DosPathParts parts = SplitDosPath(dos_path);
  // Through the Env, so that a test can map drives without touching the
  // process environment.
  const char* drive_root = parts.drive != 0 ? Current()->GetEnv(DriveVariable(parts.drive).c_str()) : nullptr;
  const std::string start = StartDirectory(parts, drive_root);  // as handed to the system
  std::string start_key;  // the same directory, absolute, for the cache
  if (!start.empty() && start[0] == '/') {
    start_key = start;
  } else {
    start_key = start.empty() ? CurrentDirectory() : Join(CurrentDirectory(), start);
  }

  ResolvedPath out;
  std::string host = start;
  std::string key = start_key;
  // A path that exists exactly as the program spells it needs no listing.
  // Where a listing already read shows a name on the way is not there as
  // spelled, that look would only fail.
  if (!rescan && !parts.components.empty()) {
    bool may_exist = true;
    for (const std::string& comp : parts.components) {
      if (may_exist && !IsDotComponent(comp)) {
        auto it = cache_.find(key);
        if (it != cache_.end() && it->second.present && !it->second.Has(comp)) may_exist = false;
      }
      out.dir_key = key;
      out.name = comp;
      host = Join(host, comp);
      key = Join(key, comp);
    }
    if (may_exist && lookup_->Exists(host)) {
      // Each name as its entry spells it: the typed one unless its
      // directory folds case.
      host = start;
      key = start_key;
      for (size_t i = 0; i < parts.components.size(); ++i) {
        const std::string& comp = parts.components[i];
        const bool keep = IsDotComponent(comp) || (exact_last && i + 1 == parts.components.size());
        const std::string entry = keep ? comp : OwnSpelling(key, comp);
        out.dir_key = key;
        out.name = entry;
        host = Join(host, entry);
        key = Join(key, entry);
      }
      out.host = host;
      return out;
    }
    host = start;
    key = start_key;
  }

  bool matching = true;  // false once a directory on the way does not exist
  // True while every component so far kept the program's spelling: the
  // last one is then the path looked at above, known to be missing.
  bool as_spelled = true;
  for (size_t i = 0; i < parts.components.size(); ++i) {
    const std::string& comp = parts.components[i];
    const bool last = i + 1 == parts.components.size();
    std::string entry = comp;
    if (matching && !IsDotComponent(comp) && !(exact_last && last)) {
      bool present = false;
      Listing* listed = nullptr;  // the listing at hand, when it may be used
      if (!rescan) {
        auto it = cache_.find(key);
        if (it != cache_.end()) listed = &it->second;
      }
      // Without a listing at hand, the exact name is looked at first.
      if (!rescan && listed == nullptr && !(last && as_spelled) && lookup_->Exists(Join(key, comp))) {
        entry = OwnSpelling(key, comp);
      } else if (!Match(key, listed, comp, &entry, &present)) {
        entry = comp;
        // The name is absent from an existing directory (or the directory
        // itself is missing): nothing below it can exist either.
        matching = false;
      }
    }
    as_spelled = as_spelled && entry == comp;
    out.dir_key = key;
    out.name = entry;
    host = Join(host, entry);
    key = Join(key, entry);
  }
  out.host = host.empty() ? "." : host;
  return out;
}

std::string DosPathResolver::RecallKey(const std::string& dos_path) {
  // Only how the path starts matters here (a drive, a root or neither), and
  // this runs on every open: no splitting into components.
  if (HasDrive(dos_path)) {
    // A drive's directory may be mapped anew (a test's Env): it is part of the key.
    const char* root = Current()->GetEnv(DriveVariable(AsciiUpper(dos_path[0])).c_str());
    return std::string(root != nullptr ? root : "") + '\n' + dos_path;
  }
  return !dos_path.empty() && IsSeparator(dos_path[0]) ? dos_path : std::string();
}

bool DosPathResolver::Recall(const std::string& dos_path, ResolvedPath* out) const {
  if (opened_.empty()) return false;
  auto it = opened_.find(RecallKey(dos_path));
  if (it == opened_.end()) return false;
  *out = it->second;
  return true;
}

void DosPathResolver::Remember(const std::string& dos_path, const ResolvedPath& p) {
  const std::string key = RecallKey(dos_path);
  if (!key.empty()) opened_[key] = p;
}

void DosPathResolver::Forget(const std::string& dos_path) { opened_.erase(RecallKey(dos_path)); }

void DosPathResolver::ForgetNear(const ResolvedPath& p) {
  const std::string fold = FoldCase(p.name);
  for (auto it = opened_.begin(); it != opened_.end();) {
    if (it->second.dir_key == p.dir_key && FoldCase(it->second.name) == fold) {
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
  if (it != cache_.end() && it->second.present) AddName(&it->second, p.name);
}

void DosPathResolver::NoteRemoved(const ResolvedPath& p) {
  if (p.name.empty()) return;
  ForgetNear(p);
  auto it = cache_.find(p.dir_key);
  if (it == cache_.end()) return;
  Listing& l = it->second;
  auto at = std::lower_bound(l.names.begin(), l.names.end(), p.name);
  if (at != l.names.end() && *at == p.name) l.names.erase(at);
}

}  // namespace platform
