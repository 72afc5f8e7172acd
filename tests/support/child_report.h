// Running a piece of a test in a child process that hands back a report
// through a pipe, for what must end its process (a crash, a stop at a
// power cut, a run of the program that exits) while the test goes on.

#ifndef TALMERK_TESTS_SUPPORT_CHILD_REPORT_H_
#define TALMERK_TESTS_SUPPORT_CHILD_REPORT_H_

#include <functional>
#include <string>

namespace testing_support {

struct ChildReport {
  std::string text;     // all the child wrote to its report descriptor
  int wait_status = -1;  // as waitpid gives it; -1 when no child could be run
};

// Flushes this process's buffered output (so the child does not print it
// again), forks, and runs child(fd) in the child, fd being the write end
// of the pipe the parent reads. The child may end itself with _exit or
// exit; where child returns, it ends with _exit(0).
ChildReport RunReportingChild(const std::function<void(int fd)>& child);

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_CHILD_REPORT_H_
