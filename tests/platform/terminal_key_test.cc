// The key wait on a terminal: one key ends it (non-canonical mode), the key
// stays pending, and the terminal settings come back afterwards, also when a
// signal ends the process during the wait, and while it is suspended.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/posix_env.h"

namespace {

class TerminalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) GTEST_SKIP() << "no pseudo-terminal";
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    ASSERT_TRUE(t.c_lflag & ICANON);
    ASSERT_TRUE(t.c_lflag & ECHO);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // Starts a child waiting for a key on the terminal; its exit status says
  // whether the key was still pending afterwards.
  pid_t StartWaiter(bool own_group = false) {
    pid_t pid = fork();
    if (pid == 0) {
      // A group of its own (whose parent is in another group of the
      // session) may be stopped by SIGTSTP: an orphaned one may not.
      if (own_group) setpgid(0, 0);
      alarm(20);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action dumps core
      if (dup2(slave_, 0) != 0) _exit(10);
      std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
      env->WaitForKey();
      struct termios t;
      if (tcgetattr(0, &t) != 0 || !(t.c_lflag & ICANON)) _exit(11);
      // Back in canonical mode the lone key is not a line yet: look at it
      // without reading through the line discipline.
      int pending = 0;
      struct termios raw = t;
      raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      tcsetattr(0, TCSANOW, &raw);
      char k = 0;
      if (read(0, &k, 1) == 1 && k == 'k') pending = 1;
      tcsetattr(0, TCSANOW, &t);
      _exit(pending ? 0 : 12);
    }
    return pid;
  }
  // Blocks until the child has switched the terminal to non-canonical mode.
  bool AwaitRawMode() {
    for (int i = 0; i < 20000; ++i) {
      struct termios t;
      if (tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ICANON)) return !(t.c_lflag & ECHO);
      usleep(500);
    }
    return false;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalKeyTest, OneKeyEndsTheWaitAndStaysPending) {
  pid_t pid = StartWaiter();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(AwaitRawMode());
  ASSERT_EQ(write(master_, "k", 1), 1);  // no line end: only non-canonical mode sees it
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TerminalKeyTest, SignalDuringTheWaitRestoresTheTerminal) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int sig : signals) {
    pid_t pid = StartWaiter();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(AwaitRawMode()) << sig;
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;  // default action kept
    struct termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON) << sig;
    EXPECT_TRUE(t.c_lflag & ECHO) << sig;
  }
}

TEST_F(TerminalKeyTest, SuspendGivesTheTerminalBackAndContinueTakesOneKeyAgain) {
  pid_t pid = StartWaiter(true);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(AwaitRawMode());
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  struct termios t;
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);  // the shell gets a line-mode terminal back
  EXPECT_TRUE(t.c_lflag & ECHO);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(AwaitRawMode());
  ASSERT_EQ(write(master_, "k", 1), 1);  // one key, no line end, still ends the wait
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
