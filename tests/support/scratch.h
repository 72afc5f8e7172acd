// Scratch host directories, files and running the real binaries, for the
// end-to-end tests.

#ifndef TALMERK_TESTS_SUPPORT_SCRATCH_H_
#define TALMERK_TESTS_SUPPORT_SCRATCH_H_

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Where scratch directories are made: $TMPDIR, or /tmp.
std::string ScratchRoot();

// A fresh directory under ScratchRoot(), removed with everything in it
// when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);        // "" when missing
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void MakeDir(const std::string& path);
// text with every `from` in it replaced by `to`, for expected outputs
// written with a placeholder for a scratch path.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

struct RunResult {
  int status = -1;       // exit status; 128 + signal number when killed
  bool signalled = false;
  std::string out;       // standard output
  std::string err;       // standard error
  long max_rss_kb = 0;   // the child's peak resident memory (from wait4)
};

struct RunOptions {
  std::vector<std::string> args;             // argv[1..]
  std::map<std::string, std::string> env;    // set on top of a clean environment
  std::string cwd;                           // working directory ("" = inherit)
  std::string stdin_data;                    // fed to standard input ...
  bool stdin_devnull = true;                 // ... or /dev/null when true
  // Standard output a pipe whose reader has already gone (a caller who hung
  // up): RunResult::out stays empty.
  bool stdout_reader_gone = false;
  // Standard output this file, opened for writing (/dev/full: a full
  // disk), instead of collected: RunResult::out stays empty.
  std::string stdout_path;
  int timeout_seconds = 60;                  // the child is killed after this
  long address_space_kb = 0;                 // its address space limited so (0: not)
};

// Runs a binary with the options and collects its outputs. The environment
// holds PATH, HOME and TZ of this process plus opts.env. The binary starts
// with SIGPIPE at its default action, as a host would start it.
RunResult Run(const std::string& binary, const RunOptions& opts);

// The first executable of that name on PATH; "" when there is none.
std::string FindOnPath(const std::string& name);

// The build directory that made the binary at that path (TALMERK_BIN).
std::string BuildDirOf(const std::string& binary);
// The value of an entry of the build's CMakeCache.txt
// ("CMAKE_CTEST_COMMAND"); "" when it has none.
std::string CacheEntryOfBuild(const std::string& build_dir, const std::string& name);
// Installs that build (cmake --install, with the cmake that configured it)
// under prefix, with more_args (--strip); "" when done, else what went wrong.
std::string InstallBuild(const std::string& build_dir, const std::string& prefix,
                         const std::vector<std::string>& more_args = {});

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_SCRATCH_H_
