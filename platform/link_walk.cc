#include "platform/link_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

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

std::string CurrentDirectoryText() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

int OpenDirectoryPath(const char* path) {
  int fd;
  do {
    fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool OthersMayWrite(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The links of the process table (/dev/fd/N and /dev/stdin lead there)
// name an open file, not a path: their text may be "pipe:[123]".
constexpr long kProcSuperMagic = 0x9fa0;
bool IsProcessTableLink(int link_fd) {
  struct statfs fs;
  return fstatfs(link_fd, &fs) == 0 && static_cast<long>(fs.f_type) == kProcSuperMagic;
}

// One openat2 that refuses every link: where it succeeds, the rule had
// nothing to check. -2 when a link is on the way or the call is missing.
int OpenWithNoLinkAtAll(const std::string& host, int flags, mode_t perms, WalkEnd end) {
  struct open_how how;
  memset(&how, 0, sizeof how);
  if (end == WALK_FILE) {
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    if (flags & O_CREAT) how.mode = perms;
  } else if (end == WALK_DIRECTORY_FLUSHABLE) {
    how.flags = O_RDONLY | O_CLOEXEC | O_DIRECTORY;
  } else {
    how.flags = O_PATH | O_CLOEXEC | (end == WALK_DIRECTORY ? O_DIRECTORY : 0);
  }
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES && end == WALK_DIRECTORY_FLUSHABLE) {
    // A directory that may be searched but not read: reached all the same.
    return OpenWithNoLinkAtAll(host, flags, perms, WALK_DIRECTORY);
  }
  if (fd >= 0) return static_cast<int>(fd);
  // ELOOP: a link somewhere; the others: no openat2 here (old kernel,
  // a filter that refuses it).
  if (errno == ELOOP || errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG) return -2;
  return -1;
}

}  // namespace

int OpenWithoutPlantedLinks(const std::string& host, const std::string& dos_path, int flags, mode_t perms,
                            WalkEnd end, LinkRefusal* refusal, std::string* reached) {
  if (reached == nullptr) {
    const int fd = OpenWithNoLinkAtAll(host, flags, perms, end);
    if (fd != -2) return fd;
  }
  const std::vector<std::string> parts = SplitHostPath(host);
  // The host path ends with the DOS path's parts; those before them are
  // the start directory's, named by their host path.
  const size_t dos_count = SplitDosPath(dos_path).components.size();
  const size_t first_dos = parts.size() >= dos_count ? parts.size() - dos_count : 0;
  std::deque<Part> todo;
  for (size_t i = 0; i < parts.size(); ++i) todo.push_back({parts[i], static_cast<int>(i)});
  if (todo.empty()) todo.push_back({".", -1});

  const bool absolute = !host.empty() && host[0] == '/';
  std::string walked = absolute ? "/" : CurrentDirectoryText();
  int dir = OpenDirectoryPath(absolute ? "/" : ".");
  if (dir < 0) return -1;
  auto fail = [&dir](int e) {
    close(dir);
    errno = e;
    return -1;
  };
  int steps = 0;  // links followed, and opens retried after a swap
  while (!todo.empty()) {
    const Part part = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    const char* name = part.name.c_str();
    // Goes on from `next`, this part's own descriptor: true at the end,
    // where dir is then what the walk opened.
    auto step_into = [&](int next) {
      close(dir);
      dir = next;
      walked = StepText(walked, part.name);
      if (last && reached != nullptr) *reached = walked;
      return last;
    };
    if (last && end == WALK_FILE) {
      int fd;
      do {
        fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, perms);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        close(dir);
        if (reached != nullptr) *reached = StepText(walked, part.name);
        return fd;
      }
      if (errno != ELOOP) return fail(errno);
      // The last part is a link: looked at below.
    }
    int obj;
    do {
      obj = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (obj < 0 && errno == EINTR);
    if (obj < 0) return fail(errno);
    struct stat st;
    if (fstat(obj, &st) != 0) {
      const int e = errno;
      close(obj);
      return fail(e);
    }
    if (!S_ISLNK(st.st_mode)) {
      if (last && end == WALK_FILE) {
        // A link a moment ago, something else now: open it again.
        close(obj);
        if (++steps > kMaxLinks) return fail(ELOOP);
        todo.push_front(part);
        continue;
      }
      if ((!last || end == WALK_DIRECTORY || end == WALK_DIRECTORY_FLUSHABLE) && !S_ISDIR(st.st_mode)) {
        close(obj);
        return fail(ENOTDIR);
      }
      if (step_into(obj)) return dir;
      continue;
    }
    // A link: its owner and target come from the link itself, through the
    // descriptor just checked, never from the name again.
    if (++steps > kMaxLinks) {
      close(obj);
      return fail(ELOOP);
    }
    struct stat dir_st;
    if (fstat(dir, &dir_st) != 0) {
      const int e = errno;
      close(obj);
      return fail(e);
    }
    if (OthersMayWrite(dir_st) && st.st_uid != geteuid() && st.st_uid != dir_st.st_uid) {
      close(obj);
      if (refusal != nullptr) {
        refusal->link = part.host_index >= static_cast<int>(first_dos)
                            ? DosPrefix(dos_path, static_cast<size_t>(part.host_index) - first_dos + 1)
                            : Join(walked, part.name);
        refusal->owner = UserName(st.st_uid);
      }
      return fail(EACCES);
    }
    if (IsProcessTableLink(obj)) {
      // The kernel goes from such a link straight to its file, with no
      // path of names to walk (and none another user could plant a link in).
      close(obj);
      const int flags_here = last && end == WALK_FILE ? flags | O_CLOEXEC
                             : O_PATH | O_CLOEXEC | (!last || end != WALK_OBJECT ? O_DIRECTORY : 0);
      int next;
      do {
        next = openat(dir, name, flags_here, perms);
      } while (next < 0 && errno == EINTR);
      if (next < 0) return fail(errno);
      if (step_into(next)) return dir;
      continue;
    }
    char buf[PATH_MAX];
    const ssize_t n = readlinkat(obj, "", buf, sizeof buf);
    const int read_errno = errno;
    close(obj);
    if (n < 0) return fail(read_errno);
    if (n == 0) return fail(ENOENT);
    if (static_cast<size_t>(n) >= sizeof buf) return fail(ENAMETOOLONG);
    const std::string target(buf, static_cast<size_t>(n));
    const std::vector<std::string> target_parts = SplitHostPath(target);
    for (size_t i = target_parts.size(); i-- > 0;) todo.push_front({target_parts[i], -1});
    if (todo.empty()) todo.push_back({".", -1});  // a link to "/"
    if (target[0] == '/') {
      close(dir);
      dir = OpenDirectoryPath("/");
      if (dir < 0) return -1;
      walked = "/";
    }
  }
  close(dir);
  errno = ENOENT;
  return -1;
}

std::string RefusalText(const LinkRefusal& r) {
  return r.link + " is a link of user " + r.owner + " in a directory others may write; not followed\n";
}

namespace {

// The name of an id in a file of lines "name:password:id:...", as
// /etc/passwd and /etc/group hold them; the number when none has it.
std::string NameOfId(const char* file, unsigned long id) {
  const std::string number = std::to_string(id);
  FILE* f = fopen(file, "re");
  if (f == nullptr) return number;
  std::string found = number;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    const char* first = strchr(line, ':');
    if (first == nullptr) continue;
    const char* second = strchr(first + 1, ':');
    if (second == nullptr) continue;
    const char* third = strchr(second + 1, ':');
    if (third == nullptr) continue;
    if (std::string(second + 1, third) == number) {
      found.assign(line, static_cast<size_t>(first - line));
      break;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

std::string UserName(uid_t uid) { return NameOfId("/etc/passwd", static_cast<unsigned long>(uid)); }

std::string GroupName(gid_t gid) { return NameOfId("/etc/group", static_cast<unsigned long>(gid)); }

}  // namespace platform
