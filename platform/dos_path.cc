#include "platform/dos_path.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }


std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

// Drops trailing slashes of a host directory, keeping a lone "/".
std::string TrimDirectory(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

}  // namespace

DosPathParts SplitDosPath(const std::string& dos_path) {
  DosPathParts out;
  size_t from = 0;
  if (dos_path.size() >= 2 && AsciiIsLetter(dos_path[0]) && dos_path[1] == ':') {
    char drive = dos_path[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    out.drive = drive;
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

void DosPathResolver::AddName(Listing* l, const std::string& name) {
  if (!l->names.insert(name).second) return;
  std::string key = FoldCase(name);
  auto it = l->folded.find(key);
  if (it == l->folded.end()) {
    l->folded.emplace(key, name);
  } else if (name < it->second) {
    it->second = name;
  }
}

DosPathResolver::Listing& DosPathResolver::Scan(const std::string& dir_key) {
  ++scans_;
  Listing fresh;
  if (DIR* d = opendir(dir_key.c_str())) {
    fresh.present = true;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      AddName(&fresh, name);
    }
    closedir(d);
  }
  Listing& slot = cache_[dir_key];
  slot = std::move(fresh);
  return slot;
}

bool DosPathResolver::Lookup(const Listing& l, const std::string& comp, std::string* entry) {
  if (l.names.count(comp) != 0) {
    *entry = comp;
    return true;
  }
  auto it = l.folded.find(FoldCase(comp));
  if (it == l.folded.end()) return false;
  *entry = it->second;
  return true;
}

bool DosPathResolver::Match(const std::string& dir_key, const std::string& comp, bool rescan,
                            std::string* entry, bool* dir_present) {
  auto it = cache_.find(dir_key);
  bool fresh = rescan || it == cache_.end();
  Listing* l = fresh ? &Scan(dir_key) : &it->second;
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

ResolvedPath DosPathResolver::Resolve(const std::string& dos_path, bool rescan) {
  DosPathParts parts = SplitDosPath(dos_path);
  // Through the Env, so that a test can map drives without touching the
  // process environment.
  const char* drive_root = parts.drive != 0 ? Current()->GetEnv(DriveVariable(parts.drive).c_str()) : nullptr;
  std::string host = StartDirectory(parts, drive_root);  // as handed to the system
  std::string key;  // the same directory, absolute, for the cache
  if (!host.empty() && host[0] == '/') {
    key = host;
  } else {
    key = host.empty() ? CurrentDirectory() : Join(CurrentDirectory(), host);
  }

  ResolvedPath out;
  bool matching = true;  // false once a directory on the way does not exist
  for (const std::string& comp : parts.components) {
    std::string entry = comp;
    if (matching && comp != "." && comp != "..") {
      bool present = false;
      if (!Match(key, comp, rescan, &entry, &present)) {
        entry = comp;
        // The name is absent from an existing directory (or the directory
        // itself is missing): nothing below it can exist either.
        matching = false;
      }
    }
    out.dir_key = key;
    out.name = entry;
    host = Join(host, entry);
    key = Join(key, entry);
  }
  out.host = host.empty() ? "." : host;
  return out;
}

void DosPathResolver::NoteCreated(const ResolvedPath& p) {
  if (p.name.empty()) return;
  auto it = cache_.find(p.dir_key);
  if (it != cache_.end() && it->second.present) AddName(&it->second, p.name);
}

void DosPathResolver::NoteRemoved(const ResolvedPath& p) {
  if (p.name.empty()) return;
  auto it = cache_.find(p.dir_key);
  if (it == cache_.end()) return;
  Listing& l = it->second;
  if (l.names.erase(p.name) == 0) return;
  std::string key = FoldCase(p.name);
  auto f = l.folded.find(key);
  if (f == l.folded.end() || f->second != p.name) return;
  // The first entry of this fold went: find the next one.
  l.folded.erase(f);
  for (const std::string& n : l.names) {
    if (FoldCase(n) == key) {
      auto g = l.folded.find(key);
      if (g == l.folded.end()) {
        l.folded.emplace(key, n);
      } else if (n < g->second) {
        g->second = n;
      }
    }
  }
}

}  // namespace platform
