// The real thing: a running `talmerk-admin import` killed with SIGKILL at
// a few moments (once USER.CTL holds 1, 200, 378, 900 or 1,513 records:
// the import writes its records together at its end, so each lands among
// its last writes, before or after the growths are swapped in), then
// `repair`, then the same import run again. Every name must then be in the
// pair exactly once, and `check` must call it sound.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::ReadFile;
using testing_support::Run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

constexpr int kUsers = 1600;

RunResult Admin(const std::vector<std::string>& args) {
  RunOptions o;
  o.args = args;
  o.timeout_seconds = 300;
  return Run(TALMERK_ADMIN_BIN, o);
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Starts the import and kills it once USER.CTL holds `records` records (or
// the import has ended by itself); whether it was killed.
bool ImportKilledAt(const std::string& dir, const std::string& file, int records) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(TALMERK_ADMIN_BIN, TALMERK_ADMIN_BIN, "import", dir.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const off_t wanted = static_cast<off_t>(records + 1) * USER_RECORD_SIZE;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;  // done before the moment came
    if (SizeOf(dir + "/USER.CTL") >= wanted) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

TEST(ReliabilityKilledImport, RepairThenTheSameImportGivesEveryNameOnce) {
  std::string lines;
  for (int n = 1; n <= kUsers; ++n) lines += "CALLER " + std::to_string(n) + "\tR\t" + std::to_string(n) + "\t7\n";
  int killed = 0;
  for (int moment : {1, 200, 378, 900, 1513}) {
    SCOPED_TRACE(moment);
    ScratchDir dir;
    ASSERT_EQ(Admin({"create", dir.path()}).status, 0);
    testing_support::WriteFile(dir.File("import.txt"), lines);
    killed += ImportKilledAt(dir.path(), dir.File("import.txt"), moment);

    const RunResult repair = Admin({"repair", dir.path()});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    const RunResult first_check = Admin({"check", dir.path()});
    EXPECT_EQ(first_check.status, 0) << first_check.out << "\nrepair:\n" << repair.out;
    // Lines already in are refused as present; every other one goes in.
    const RunResult again = Admin({"import", dir.path(), dir.File("import.txt")});
    EXPECT_FALSE(again.signalled);
    EXPECT_NE(again.out.find("added "), std::string::npos) << again.out << again.err;
    const RunResult check = Admin({"check", dir.path()});
    EXPECT_EQ(check.status, 0) << check.out;

    std::map<std::string, int> live;
    const std::string ctl = ReadFile(dir.File("USER.CTL"));
    for (size_t off = USER_RECORD_SIZE; off + USER_RECORD_SIZE <= ctl.size(); off += USER_RECORD_SIZE) {
      USER_RECORD rec;
      UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + off, &rec);
      if (rec.USER_DELETED == 0) ++live[RecordName(rec)];
    }
    int missing = 0, twice = 0;
    for (int n = 1; n <= kUsers; ++n) {
      const int count = live["CALLER " + std::to_string(n)];
      missing += count == 0;
      twice += count > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(live.size(), static_cast<size_t>(kUsers));
  }
  // The moments are found by watching the data file grow; most of them land.
  EXPECT_GE(killed, 3);
}

}  // namespace
