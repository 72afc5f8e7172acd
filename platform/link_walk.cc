#include "platform/link_walk.h"

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/dos_path.h"

namespace platform {

namespace {

// As the kernel's limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

// A part still to walk; host_index is its place in the path as given, or
// -1 for a part that came from a link's target.
struct Part {
  std::string name;
  int host_index;
};

// The textual path after one more step, links already expanded, so ".."
// is the parent of what was reached.
std::string StepText(const std::string& walked, const std::string& name) {
  if (name == ".") return walked;
  if (name == "..") {
    const size_t slash = walked.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : walked.substr(0, slash);
  }
  return Join(walked, name);
}

bool OthersMayWrite(const HostStat& dir) { return (dir.permissions & 022) != 0; }

// The flags of the open that ends the walk, but for the link rule's own.
int EndFlags(int flags, WalkEnd end) {
  switch (end) {
    case WALK_FILE: return flags;
    case WALK_DIRECTORY_FLUSHABLE: return HOST_READ | HOST_DIRECTORY;
    case WALK_DIRECTORY: return HOST_PATH_ONLY | HOST_DIRECTORY;
    default: return HOST_PATH_ONLY;
  }
}

// One open that refuses every link: where it succeeds, the rule had
// nothing to check. -ELOOP when a link is on the way, -ENOSYS where the
// host has no such open.
int OpenWithNoLinkAtAll(HostCalls* host, const std::string& path, int flags, int perms, WalkEnd end,
                        bool* readable) {
  const int fd = host->OpenAt(HOST_CWD, path, EndFlags(flags, end) | HOST_NO_LINKS, perms);
  if (fd == -EACCES && end == WALK_DIRECTORY_FLUSHABLE) {
    // A directory that may be searched but not read: reached all the same.
    return OpenWithNoLinkAtAll(host, path, flags, perms, WALK_DIRECTORY, readable);
  }
  if (fd >= 0 && readable != nullptr) *readable = end == WALK_DIRECTORY_FLUSHABLE;
  return fd;
}

}  // namespace

int OpenWithoutPlantedLinks(HostCalls* host, const std::string& path, const std::string& dos_path, int flags,
                            int perms, WalkEnd end, LinkRefusal* refusal, std::string* reached, bool* readable) {
  if (readable != nullptr) *readable = false;
  if (reached == nullptr) {
    const int fd = OpenWithNoLinkAtAll(host, path, flags, perms, end, readable);
    if (fd != -ELOOP && fd != -ENOSYS) return fd;
  }
  const std::vector<std::string> parts = SplitHostPath(path);
  // The host path ends with the DOS path's parts; those before them are
  // the start directory's, named by their host path.
  const size_t dos_count = SplitDosPath(dos_path).components.size();
  const size_t first_dos = parts.size() >= dos_count ? parts.size() - dos_count : 0;
  std::deque<Part> todo;
  for (size_t i = 0; i < parts.size(); ++i) todo.push_back({parts[i], static_cast<int>(i)});
  if (todo.empty()) todo.push_back({".", -1});

  const bool absolute = !path.empty() && path[0] == '/';
  std::string walked = absolute ? "/" : host->CurrentDirectory();
  const int kDirectoryPath = HOST_PATH_ONLY | HOST_DIRECTORY;
  int dir = host->OpenAt(HOST_CWD, absolute ? "/" : ".", kDirectoryPath, 0);
  if (dir < 0) return dir;
  auto fail = [host, &dir](int e) {
    host->Close(dir);
    return e < 0 ? e : -e;
  };
  int steps = 0;  // links followed, and opens retried after a swap
  while (!todo.empty()) {
    const Part part = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    const std::string& name = part.name;
    // Goes on from `next`, this part's own descriptor: true at the end,
    // where dir is then what the walk opened.
    auto step_into = [&](int next) {
      host->Close(dir);
      dir = next;
      walked = StepText(walked, part.name);
      if (last && reached != nullptr) *reached = walked;
      return last;
    };
    if (last && end == WALK_FILE) {
      const int fd = host->OpenAt(dir, name, flags | HOST_NO_FOLLOW, perms);
      if (fd >= 0) {
        host->Close(dir);
        if (reached != nullptr) *reached = StepText(walked, part.name);
        return fd;
      }
      if (fd != -ELOOP) return fail(fd);
      // The last part is a link: looked at below.
    }
    const int obj = host->OpenAt(dir, name, HOST_PATH_ONLY | HOST_NO_FOLLOW, 0);
    if (obj < 0) return fail(obj);
    HostStat st;
    const int stat_r = host->StatAt(obj, "", true, &st);
    if (stat_r != 0) {
      host->Close(obj);
      return fail(stat_r);
    }
    if (st.kind != FILE_SYMLINK) {
      if (last && end == WALK_FILE) {
        // A link a moment ago, something else now: open it again.
        host->Close(obj);
        if (++steps > kMaxLinks) return fail(ELOOP);
        todo.push_front(part);
        continue;
      }
      if ((!last || end == WALK_DIRECTORY || end == WALK_DIRECTORY_FLUSHABLE) && st.kind != FILE_DIRECTORY) {
        host->Close(obj);
        return fail(ENOTDIR);
      }
      if (step_into(obj)) return dir;
      continue;
    }
    // A link: its owner and target come from the link itself, through the
    // descriptor just checked, never from the name again.
    if (++steps > kMaxLinks) {
      host->Close(obj);
      return fail(ELOOP);
    }
    HostStat dir_st;
    const int dir_r = host->StatAt(dir, "", true, &dir_st);
    if (dir_r != 0) {
      host->Close(obj);
      return fail(dir_r);
    }
    if (OthersMayWrite(dir_st) && st.owner != host->UserId() && st.owner != dir_st.owner) {
      host->Close(obj);
      if (refusal != nullptr) {
        refusal->link = part.host_index >= static_cast<int>(first_dos)
                            ? DosPrefix(dos_path, static_cast<size_t>(part.host_index) - first_dos + 1)
                            : Join(walked, part.name);
        refusal->owner = host->UserName(st.owner);
      }
      return fail(EACCES);
    }
    if (host->IsProcessTableLink(obj)) {
      // The host goes from such a link straight to its file, with no path
      // of names to walk (and none another user could plant a link in).
      host->Close(obj);
      const int flags_here = last && end == WALK_FILE ? flags
                             : HOST_PATH_ONLY | (!last || end != WALK_OBJECT ? HOST_DIRECTORY : 0);
      const int next = host->OpenAt(dir, name, flags_here, perms);
      if (next < 0) return fail(next);
      if (step_into(next)) return dir;
      continue;
    }
    std::string target;
    const int read_r = host->ReadLink(obj, &target);
    host->Close(obj);
    if (read_r != 0) return fail(read_r);
    if (target.empty()) return fail(ENOENT);
    const std::vector<std::string> target_parts = SplitHostPath(target);
    for (size_t i = target_parts.size(); i-- > 0;) todo.push_front({target_parts[i], -1});
    if (todo.empty()) todo.push_back({".", -1});  // a link to "/"
    if (target[0] == '/') {
      host->Close(dir);
      dir = host->OpenAt(HOST_CWD, "/", kDirectoryPath, 0);
      if (dir < 0) return dir;
      walked = "/";
    }
  }
  return fail(ENOENT);
}

std::string RefusalText(const LinkRefusal& r) {
  return r.link + " is a link of user " + r.owner + " in a directory others may write; not followed\n";
}

}  // namespace platform
