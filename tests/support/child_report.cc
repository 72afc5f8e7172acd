/*
 * Joins a forked child to its parent by a pipe, drains the pipe to end of file and only then reaps
 * the child, so a report larger than the pipe's buffer cannot leave each waiting for the other.
 */
#include "tests/support/child_report.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testing_support {

ChildReport RunReportingChild(const std::function<void(int fd)>& child) {
  ChildReport report;
  int fds[2];
  if (pipe(fds) != 0) return report;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return report;
  }
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    std::fflush(stdout);
    _exit(0);
  }
  // While the parent holds its own copy of the write end, read would never see end of file.
  close(fds[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  report.wait_status = status;
  return report;
}

}  // namespace testing_support
