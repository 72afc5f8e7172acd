/*
 * Makes and removes temporary directories, reads and writes whole files, and runs a program as a
 * child process with its output collected. Run prepares the arguments and environment, forks,
 * wires the child's descriptors, polls both output pipes until they close or time runs out, and
 * then reaps the child. InstallBuild goes through Run, with the cmake named in the build's cache
 * or else the first one on PATH.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string ScratchRoot() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the template would start at the root directory.
  return tmp && *tmp ? tmp : "/tmp";
}

ScratchDir::ScratchDir() {
  std::string templ = ScratchRoot() + "/talmerk-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) abort();
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

namespace {

// Does one read of at most 4096 bytes. End of file or a real error clears *open; EINTR and EAGAIN
// leave it set, so the next poll tries again.
void Drain(int fd, std::string* into, bool* open) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

}  // namespace

RunResult Run(const std::string& binary, const RunOptions& opts) {
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) abort();
  if (!opts.stdin_devnull && pipe(in_pipe) != 0) abort();

  std::vector<std::string> env_strings;
  for (const char* name : {"PATH", "HOME", "TZ", "LANG"}) {
    const char* v = getenv(name);
    // A name that opts.env also sets is skipped here, so it is not passed twice.
    if (v != nullptr && opts.env.count(name) == 0) env_strings.push_back(std::string(name) + "=" + v);
  }
  for (const auto& kv : opts.env) env_strings.push_back(kv.first + "=" + kv.second);
  // Pointers are taken only once env_strings is complete, since growing the vector could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(binary);
  for (const auto& a : opts.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    if (opts.address_space_kb > 0) {
      struct rlimit limit;
      // Set in the child, so the test process keeps its own limit; 1024 KB becomes 1048576 bytes.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(opts.address_space_kb) * 1024;
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (opts.stdin_devnull) {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
      // If descriptor 0 was closed, open returns 0 itself, and closing it would take standard
      // input away again.
      if (fd > 0) close(fd);
    } else {
      dup2(in_pipe[0], 0);
      close(in_pipe[0]);
      close(in_pipe[1]);
    }
    // An ignored signal stays ignored across execve, and an earlier Run that fed standard input
    // has left SIGPIPE ignored in this process.
    signal(SIGPIPE, SIG_DFL);
    if (!opts.stdout_path.empty()) {
      int fd = open(opts.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
      close(fd);
    } else if (opts.stdout_reader_gone) {
      int gone[2];
      if (pipe(gone) != 0) _exit(127);
      // With the only read end closed before execve, the program's first write to standard output
      // already meets a broken pipe.
      close(gone[0]);
      dup2(gone[1], 1);
      close(gone[1]);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execve(binary.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // The parent must drop its own write ends, or the reads below would never see end of file after
  // the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!opts.stdin_devnull) {
    close(in_pipe[0]);
    // A child may exit without reading its input; with SIGPIPE ignored, write then fails and ends
    // the loop instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    size_t off = 0;
    while (off < opts.stdin_data.size()) {
      ssize_t n = write(in_pipe[1], opts.stdin_data.data() + off, opts.stdin_data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  }

  bool out_open = true, err_open = true;
  time_t deadline = time(nullptr) + opts.timeout_seconds;
  while (out_open || err_open) {
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Waking every 200 ms lets the deadline be checked even while the child prints nothing.
    int rc = poll(fds, 2, 200);
    if (rc > 0) {
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) Drain(out_pipe[0], &result.out, &out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) Drain(err_pipe[0], &result.err, &err_open);
    }
    // Whole seconds compared with >, so a timeout of 60 kills once the clock reads 61 past the
    // start.
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signalled = true;
    // A child killed at the deadline by SIGKILL (9) reports 137.
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// The cmake that configured the build, from its cache.
std::string CmakeOfBuild(const std::string& build_dir) {
  const std::string cmake = CacheEntryOfBuild(build_dir, "CMAKE_COMMAND");
  return cmake.empty() ? FindOnPath("cmake") : cmake;
}

}  // namespace

std::string CacheEntryOfBuild(const std::string& build_dir, const std::string& name) {
  std::stringstream cache(ReadFile(build_dir + "/CMakeCache.txt"));
  std::string line;
  while (std::getline(cache, line)) {
    const size_t colon = line.find(':');
    const size_t equals = line.find('=');
    // Entries read NAME:TYPE=VALUE, and the value starts after the first '=', so it may hold more
    // of them: "OPTS:STRING=-DA=1" gives "-DA=1".
    if (colon != std::string::npos && equals != std::string::npos && colon < equals && line.substr(0, colon) == name) {
      return line.substr(equals + 1);
    }
  }
  return "";
}

std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

std::string BuildDirOf(const std::string& binary) { return binary.substr(0, binary.rfind('/')); }

std::string InstallBuild(const std::string& build_dir, const std::string& prefix,
                         const std::vector<std::string>& more_args) {
  const std::string cmake = CmakeOfBuild(build_dir);
  if (cmake.empty()) return "no cmake found";
  RunOptions opts;
  opts.args = {"--install", build_dir, "--prefix", prefix};
  opts.args.insert(opts.args.end(), more_args.begin(), more_args.end());
  // The default timeout of 60 seconds applies; an install killed by it has a status other than 0
  // and is reported as failed.
  const RunResult r = Run(cmake, opts);
  return r.status == 0 ? std::string() : "cmake --install failed:\n" + r.out + r.err;
}

}  // namespace testing_support
