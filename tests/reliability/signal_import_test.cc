// The real thing: a running `talmerk-admin import` sent SIGINT at two
// moments found by what it waits for, never by a clock: while it waits for
// more of its standard input (it stops at the line it reached, adds the
// lines before it and says so), and while its last message waits for a
// full standard error, after its end writes (the signal waits too). Both
// times the process then ends with the signal, and the pair is sound and
// the one the same lines imported from a file make.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

RunResult Admin(const std::vector<std::string>& args) {
  RunOptions o;
  o.args = args;
  return testing_support::Run(TALMERK_ADMIN_BIN, o);
}

// Lines of 32 bytes each: 2048 of them fill a piece of the import's input.
// Without a level when `level` is empty.
std::string Lines(int count, const std::string& level) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    char line[40];
    std::snprintf(line, sizeof line, "CALLER %016d\t%s\t1\t2\t3\n", n, level.c_str());
    text += line;
  }
  return text;
}

// The import of `input` into a new pair in dir from a file: the pair it
// makes, ctl then idx.
std::vector<std::string> PairOfPlainImport(const ScratchDir& dir, const std::string& input) {
  const std::string board = dir.File("plain");
  testing_support::MakeDir(board);
  EXPECT_EQ(Admin({"create", board}).status, 0);
  testing_support::WriteFile(dir.File("plain.txt"), input);
  EXPECT_EQ(Admin({"import", board, dir.File("plain.txt")}).status, 0);
  return {ReadFile(board + "/USER.CTL"), ReadFile(board + "/USER.IDX")};
}

// Starts `talmerk-admin import board -` on the given descriptors, with the
// signals at their defaults whatever this test process does with them.
pid_t StartImport(const std::string& board, int in, int out, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(TALMERK_ADMIN_BIN, TALMERK_ADMIN_BIN, "import", board.c_str(), "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Whether the process waits in the system call `nr` on descriptor fd, as
// /proc tells (1 or 0); -1 where /proc does not tell it.
int WaitsIn(pid_t pid, long nr, int fd) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  std::string first, second;
  if (!(f >> first)) return -1;
  f >> second;
  std::ostringstream fd_hex;
  fd_hex << "0x" << std::hex << fd;
  return first == std::to_string(nr) && second == fd_hex.str() ? 1 : 0;
}

// Whether the signal waits blocked in the process, as /proc tells.
bool HeldBack(pid_t pid, int sig) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  unsigned long long pending = 0, blocked = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.compare(0, 7, "ShdPnd:") == 0) pending = std::stoull(line.substr(7), nullptr, 16);
    if (line.compare(0, 7, "SigBlk:") == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  const unsigned long long bit = 1ull << (sig - 1);
  return (pending & bit) != 0 && (blocked & bit) != 0;
}

// Spins until `ready` holds; false when the import ended first (or a
// minute went by: the test then fails, it never waits on its own).
template <typename Ready>
bool Until(pid_t pid, Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    siginfo_t ended = {};
    waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);  // left to reap
    if (ended.si_pid == pid || std::chrono::steady_clock::now() > give_up) return false;
    sched_yield();
  }
  return true;
}

// The status the import ends with; one that has not ended within a
// minute is killed (a test that would hang fails instead).
int EndOf(pid_t pid) {
  int status = 0;
  if (!Until(pid, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

int InPipe(int fd) {
  int n = -1;
  ioctl(fd, FIONREAD, &n);
  return n;
}

TEST(ReliabilitySignalledImport, ACtrlCWhileItWaitsForInputAddsTheLinesBefore) {
  if (WaitsIn(getpid(), SYS_read, 0) < 0) GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
  ScratchDir dir;
  ASSERT_EQ(Admin({"create", dir.path()}).status, 0);
  const std::string piece = Lines(2048, "R");
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string out_path = dir.File("out.txt"), err_path = dir.File("err.txt");
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = StartImport(dir.path(), in[0], out, err);
  close(in[0]);
  close(out);
  close(err);
  WriteAll(in[1], piece);
  // All of the first piece taken and the import back at its input: it has
  // gone through those lines and waits for the next piece.
  const bool waits = Until(pid, [&] { return InPipe(in[1]) == 0 && WaitsIn(pid, SYS_read, 0) == 1; });
  ASSERT_TRUE(waits) << ReadFile(err_path);
  kill(pid, SIGINT);
  const int status = EndOf(pid);
  close(in[1]);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(ReadFile(out_path), "added 2048 users, 0 bad lines\n");
  EXPECT_EQ(ReadFile(err_path),
            "talmerk-admin: interrupted: 2048 lines read; the 2048 users before it added; the rest of standard "
            "input was not read\n");
  EXPECT_EQ(Admin({"check", dir.path()}).status, 0);
  const std::vector<std::string> plain = PairOfPlainImport(dir, piece);
  EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == plain[0]);
  EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == plain[1]);
}

TEST(ReliabilitySignalledImport, ACtrlCAfterItsEndWritesWaitsForItsLastMessage) {
  if (WaitsIn(getpid(), SYS_read, 0) < 0) GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
  ScratchDir dir;
  ASSERT_EQ(Admin({"create", dir.path()}).status, 0);
  // 600 users without a level: the index grows, and the warning about the
  // levels is the import's first word on standard error, after its writes.
  const std::string lines = Lines(600, "");
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  // Standard error full before the import starts, so that the warning waits.
  fcntl(err[1], F_SETFL, O_NONBLOCK);
  const std::string junk(4096, 'x');
  while (write(err[1], junk.data(), junk.size()) > 0) {
  }
  fcntl(err[1], F_SETFL, 0);
  const std::string in_path = dir.File("in.txt"), out_path = dir.File("out.txt");
  testing_support::WriteFile(in_path, lines);
  const int in = open(in_path.c_str(), O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = StartImport(dir.path(), in, out, err[1]);
  close(in);
  close(out);
  close(err[1]);
  const bool waits = Until(pid, [&] { return WaitsIn(pid, SYS_write, 2) == 1; });
  ASSERT_TRUE(waits);
  kill(pid, SIGINT);
  // Let out only once the signal has either reached the import or been
  // held back by it.
  Until(pid, [&] { return HeldBack(pid, SIGINT) || WaitsIn(pid, SYS_write, 2) != 1; });
  std::string told = ReadToEnd(err[0]);
  close(err[0]);
  const int status = EndOf(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  told.erase(0, told.find_first_not_of('x'));
  // The warning whole: the signal did not cut the write short.
  EXPECT_EQ(told, "talmerk-admin: warning: 600 users added with an empty level, the first on line 1\n");
  EXPECT_EQ(ReadFile(out_path), "added 600 users, 0 bad lines\n");
  EXPECT_EQ(Admin({"check", dir.path()}).status, 0);
  const std::vector<std::string> plain = PairOfPlainImport(dir, lines);
  EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == plain[0]);
  EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == plain[1]);
}

}  // namespace
