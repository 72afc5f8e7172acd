#include "tests/support/power_cut_env.h"

#include <cstring>
#include <random>

namespace testing_support {

namespace {

// A host path with "." and ".." worked out and every separator single,
// taken from "/".
std::string Normal(const std::string& host) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= host.size()) {
    size_t slash = host.find('/', from);
    if (slash == std::string::npos) slash = host.size();
    const std::string comp = host.substr(from, slash - from);
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != ".") {
      parts.push_back(comp);
    }
    from = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// One directory change made to its names: each set to its file, or gone
// where that is 0.
void SetNames(std::map<std::string, int>* names, const std::vector<std::pair<std::string, int>>& change) {
  for (const auto& set : change) {
    if (set.second == 0) {
      names->erase(set.first);
    } else {
      (*names)[set.first] = set.second;
    }
  }
}

void Apply(std::string* bytes, int64_t offset, const std::string& data, bool truncate) {
  const size_t at = static_cast<size_t>(offset);
  if (truncate) {
    bytes->resize(at);
    return;
  }
  if (bytes->size() < at + data.size()) bytes->resize(at + data.size());
  std::memcpy(&(*bytes)[at], data.data(), data.size());
}

}  // namespace

PowerCutEnv::PowerCutEnv(platform::MemEnv* target) : EnvWrapper(target) {
  dirs_["/"];
  Scan(target, "/");
}

void PowerCutEnv::Scan(platform::MemEnv* mem, const std::string& dir) {
  for (const std::string& name : mem->ListDir(dir)) {
    const std::string path = JoinPath(dir, name);
    if (platform::KindAt(mem, path, platform::FACTS_ENTRY) == platform::FILE_DIRECTORY) {
      dirs_[path];
      Scan(mem, path);
      continue;
    }
    const int id = next_file_++;
    files_[id].durable = mem->ReadFile(path);
    dirs_[dir].durable[name] = id;
    dirs_[dir].current[name] = id;
  }
}

void PowerCutEnv::Begin() {
  ++changes_;
  if (changes_ == stop_at_ && stop_) stop_();
}

std::pair<std::string, std::string> PowerCutEnv::Where(const std::string& dos_path) {
  const std::string host = Normal(target()->HostPath(dos_path));
  const size_t slash = host.rfind('/');
  return {slash == 0 ? "/" : host.substr(0, slash), host.substr(slash + 1)};
}

void PowerCutEnv::NameDir(const std::string& dir, const NameChange& change) {
  Dir& d = dirs_[dir];
  SetNames(&d.current, change);
  d.pending.push_back(change);
}

void PowerCutEnv::Track(int h, const std::string& p, bool truncated, bool append) {
  const auto where = Where(p);
  Dir& d = dirs_[where.first];
  auto it = d.current.find(where.second);
  int id = 0;
  if (it != d.current.end() && platform::NamesOpenFile(target(), h, JoinPath(where.first, where.second))) {
    id = it->second;
    if (truncated) files_[id].pending.push_back(Change{true, 0, ""});
  } else {
    id = next_file_++;
    files_[id];
    NameDir(where.first, {{where.second, id}});
  }
  handles_[h] = Opened{id, append};
}

int PowerCutEnv::Open(const std::string& p, int mode) {
  if ((mode & platform::OPEN_CREATE) != 0) Begin();
  const int h = target()->Open(p, mode);
  if (h > 0) Track(h, p, false, (mode & platform::OPEN_APPEND) != 0);
  return h;
}

int PowerCutEnv::Create(const std::string& p) {
  Begin();
  const int h = target()->Create(p);
  if (h > 0) Track(h, p, true, false);
  return h;
}

int PowerCutEnv::CreateNew(const std::string& p) {
  Begin();
  const int h = target()->CreateNew(p);
  if (h > 0) Track(h, p, false, false);
  return h;
}

int PowerCutEnv::Write(int h, const void* buf, int n) {
  Begin();
  auto it = handles_.find(h);
  int64_t at = -1;
  if (it != handles_.end()) at = it->second.append ? target()->Length(h) : target()->Seek(h, 0, platform::SEEK_FROM_CURRENT);
  const int wrote = target()->Write(h, buf, n);
  if (wrote > 0 && at >= 0) {
    files_[it->second.file].pending.push_back(
        Change{false, at, std::string(static_cast<const char*>(buf), static_cast<size_t>(wrote))});
  }
  return wrote;
}

int PowerCutEnv::Truncate(int h, int64_t length) {
  Begin();
  const int r = target()->Truncate(h, length);
  auto it = handles_.find(h);
  if (r == 0 && it != handles_.end()) files_[it->second.file].pending.push_back(Change{true, length, ""});
  return r;
}

int PowerCutEnv::Sync(int h) {
  Begin();
  const int r = target()->Sync(h);
  auto it = handles_.find(h);
  if (r == 0 && it != handles_.end()) {
    File& f = files_[it->second.file];
    for (const Change& c : f.pending) Apply(&f.durable, c.offset, c.bytes, c.truncate);
    f.pending.clear();
  }
  return r;
}

int PowerCutEnv::Close(int h) {
  handles_.erase(h);
  return target()->Close(h);
}

int PowerCutEnv::Remove(const std::string& p) {
  const auto where = Where(p);
  Begin();
  const int r = target()->Remove(p);
  if (r == 0) NameDir(where.first, {{where.second, 0}});
  return r;
}

int PowerCutEnv::Rename(const std::string& a, const std::string& b) {
  const auto from = Where(a);
  const auto to = Where(b);
  Begin();
  const int r = target()->Rename(a, b);
  if (r != 0) return r;
  auto it = dirs_[from.first].current.find(from.second);
  if (it == dirs_[from.first].current.end() || from == to) return r;
  const int id = it->second;
  if (from.first == to.first) {
    NameDir(from.first, {{from.second, 0}, {to.second, id}});
  } else {
    NameDir(to.first, {{to.second, id}});
    NameDir(from.first, {{from.second, 0}});
  }
  return r;
}

int PowerCutEnv::LinkOrCopy(const std::string& a, const std::string& b) {
  const auto from = Where(a);
  const auto to = Where(b);
  Begin();
  const int r = target()->LinkOrCopy(a, b);
  if (r != 0) return r;
  auto it = dirs_[from.first].current.find(from.second);
  if (it != dirs_[from.first].current.end()) NameDir(to.first, {{to.second, it->second}});
  return r;
}

int PowerCutEnv::SyncDirectory(const std::string& p) {
  const std::string dir = Where(p).first;
  Begin();
  const int r = target()->SyncDirectory(p);
  if (r == 0) {
    Dir& d = dirs_[dir];
    d.durable = d.current;
    d.pending.clear();
  }
  return r;
}

void PowerCutEnv::CutInto(uint32_t seed, platform::MemEnv* out) const {
  std::mt19937 rng(seed);
  // Each file gets its own share of unflushed writes kept, from none to
  // all, so that the states at both ends come up as well as the mixed.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::map<int, std::string> contents;
  for (const auto& f : files_) {
    const double keep = unit(rng);
    std::string bytes = f.second.durable;
    for (const Change& c : f.second.pending) {
      if (unit(rng) < keep) {
        Apply(&bytes, c.offset, c.bytes, c.truncate);
      } else if (!c.truncate && c.bytes.size() > 1 && unit(rng) < 0.5) {
        const size_t part = 1 + rng() % (c.bytes.size() - 1);
        Apply(&bytes, c.offset, c.bytes.substr(0, part), false);
      }
    }
    contents[f.first] = bytes;
  }
  for (const auto& d : dirs_) {
    out->MakeDir(d.first);
    std::map<std::string, int> names = d.second.durable;
    const size_t kept = rng() % (d.second.pending.size() + 1);
    for (size_t i = 0; i < kept; ++i) SetNames(&names, d.second.pending[i]);
    for (const auto& n : names) out->PutFile(JoinPath(d.first, n.first), contents[n.second]);
  }
}

size_t PowerCutEnv::UnflushedWrites() const {
  size_t n = 0;
  for (const auto& f : files_) n += f.second.pending.size();
  return n;
}

size_t PowerCutEnv::UnsyncedNames() const {
  size_t n = 0;
  for (const auto& d : dirs_) n += d.second.pending.size();
  return n;
}

}  // namespace testing_support
