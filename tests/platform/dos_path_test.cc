// DOS path translation: separators, drives, rooting, case matching against
// the directory entries, and the listing cache's coherence.

#include "platform/dos_path.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/posix_env.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using platform::DosPathResolver;
using testing_support::MakeDir;
using testing_support::ScratchDir;
using testing_support::WriteFile;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(dir_.File("Sub/Deeper"));
    WriteFile(dir_.File("Sub/File.TXT"), "x");
    WriteFile(dir_.File("Sub/Deeper/User.Ctl"), "x");
    // Several case-insensitive matches: "MIX.DAT" < "Mix.dat" < "mix.DAT".
    WriteFile(dir_.File("mix.DAT"), "x");
    WriteFile(dir_.File("Mix.dat"), "x");
    WriteFile(dir_.File("MIX.DAT"), "x");
    WriteFile(dir_.File("exact.dat"), "x");
    WriteFile(dir_.File("EXACT.DAT"), "x");
    // Drives come through the Env: the process environment stays as it is.
    fault_.env.env_vars["TALMERK_DRIVE_C"] = dir_.path() + "/";
    fault_.env.env_vars["TALMERK_DRIVE_Q"] = "";
  }
  void TearDown() override {
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  void EnterScratch() {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }

  testing_support::ScopedFaultEnv fault_;
  ScratchDir dir_;
  std::string old_cwd_;
};

struct PathCase {
  const char* name;
  const char* dos;       // the program's path; "@" stands for the scratch dir
  const char* expected;  // the host path; "@" stands for the scratch dir
};

std::string Expand(const std::string& s, const std::string& dir) {
  std::string out;
  for (char c : s) {
    if (c == '@') out += dir;
    else out += c;
  }
  return out;
}

TEST_F(DosPathTest, TranslatesTable) {
  const PathCase cases[] = {
      {"drive_mapped", "C:\\SUB\\FILE.TXT", "@/Sub/File.TXT"},
      {"drive_lower_case_letter", "c:\\sub\\file.txt", "@/Sub/File.TXT"},
      {"drive_without_separator", "C:SUB\\FILE.TXT", "@/Sub/File.TXT"},
      {"drive_alone", "C:", "@"},
      {"unmapped_drive_is_root", "Q:\\TMP", "/tmp"},
      {"mixed_separators", "C:/Sub\\deeper/USER.CTL", "@/Sub/Deeper/User.Ctl"},
      {"empty_components", "C:\\\\SUB//\\FILE.TXT\\", "@/Sub/File.TXT"},
      {"rooted_backslash", "@\\SUB\\FILE.TXT", "@/Sub/File.TXT"},
      {"several_matches_first_in_byte_order", "C:\\mix.dat", "@/MIX.DAT"},
      {"exact_name_wins", "C:\\exact.dat", "@/exact.dat"},
      {"exact_name_wins_upper", "C:\\EXACT.DAT", "@/EXACT.DAT"},
      {"missing_file_keeps_spelling", "C:\\SUB\\TALMERK.LOG", "@/Sub/TALMERK.LOG"},
      {"missing_dir_keeps_spelling", "C:\\NODIR\\sub\\USER.IDX", "@/NODIR/sub/USER.IDX"},
      {"dot_components_kept", "C:\\SUB\\.\\..\\sub\\FILE.TXT", "@/Sub/./../Sub/File.TXT"},
  };
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  for (const PathCase& c : cases) {
    // Rooted cases name the scratch dir by its host spelling, in DOS form.
    std::string dos = Expand(c.dos, dir_.path());
    EXPECT_EQ(env->HostPath(dos), Expand(c.expected, dir_.path())) << c.name;
  }
}

TEST_F(DosPathTest, RelativePathsStayRelative) {
  EnterScratch();
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  EXPECT_EQ(env->HostPath("SUB\\FILE.TXT"), "Sub/File.TXT");
  EXPECT_EQ(env->HostPath("sub/deeper\\user.ctl"), "Sub/Deeper/User.Ctl");
  EXPECT_EQ(env->HostPath("ZQ.CNF"), "ZQ.CNF");
  EXPECT_TRUE(env->FileExists("sub\\file.txt"));
}

TEST_F(DosPathTest, RepeatedResolutionReadsEachDirectoryOnce) {
  DosPathResolver r;
  std::string path = dir_.path() + "\\SUB\\DEEPER\\USER.CTL";
  EXPECT_EQ(r.Resolve(path).host, dir_.path() + "/Sub/Deeper/User.Ctl");
  long after_first = r.scans();
  for (int i = 0; i < 1000; ++i) r.Resolve(path);
  EXPECT_EQ(r.scans(), after_first);
}

TEST_F(DosPathTest, FindsFileMadeByAnotherProcessAfterCaching) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  EXPECT_FALSE(env->FileExists("C:\\SUB\\LATE.BBS"));  // listing of Sub now cached
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    WriteFile(dir_.File("Sub/late.bbs"), "made elsewhere");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(env->HostPath("C:\\SUB\\LATE.BBS"), dir_.File("Sub/late.bbs"));
  EXPECT_TRUE(env->FileExists("C:\\SUB\\LATE.BBS"));
}

TEST_F(DosPathTest, CacheFollowsTheEnvsOwnNameChanges) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  int h = env->Create("C:\\NEW.BBS");
  ASSERT_GT(h, 0);
  env->Close(h);
  EXPECT_EQ(env->HostPath("C:\\new.bbs"), dir_.File("NEW.BBS"));

  ASSERT_EQ(env->Rename("C:\\new.bbs", "C:\\Moved.bbs"), 0);
  EXPECT_EQ(env->HostPath("C:\\NEW.BBS"), dir_.File("NEW.BBS"));  // gone: own spelling
  EXPECT_EQ(env->HostPath("C:\\MOVED.BBS"), dir_.File("Moved.bbs"));

  ASSERT_EQ(env->LinkOrCopy("C:\\MOVED.BBS", "C:\\Second.bbs"), 0);
  EXPECT_EQ(env->HostPath("C:\\SECOND.BBS"), dir_.File("Second.bbs"));

  ASSERT_EQ(env->Remove("C:\\moved.bbs"), 0);
  EXPECT_EQ(env->HostPath("C:\\MOVED.BBS"), dir_.File("MOVED.BBS"));

  // Removing the first of several case matches hands the name to the next.
  ASSERT_EQ(env->Remove("C:\\MIX.DAT"), 0);
  EXPECT_EQ(env->HostPath("C:\\mix.dat"), dir_.File("Mix.dat"));
}

TEST_F(DosPathTest, OpenFollowsANameRenamedByAnotherProcess) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  EXPECT_EQ(env->HostPath("C:\\SUB\\FILE.TXT"), dir_.File("Sub/File.TXT"));
  ASSERT_EQ(rename(dir_.File("Sub/File.TXT").c_str(), dir_.File("Sub/FILE.txt").c_str()), 0);
  int h = env->Open("C:\\SUB\\FILE.TXT", platform::OPEN_READ);
  EXPECT_GT(h, 0);
  env->Close(h);
}

}  // namespace

namespace {

// Names that exist as spelled are taken without reading their directory;
// only a name that is missing (or spelt in another case) costs a listing,
// and the program's own scratch names never do.
TEST_F(DosPathTest, ListsADirectoryOnlyForANameNotSpeltAsOnDisk) {
  DosPathResolver r;
  EXPECT_EQ(r.Resolve(dir_.path() + "\\Sub\\Deeper\\User.Ctl").host, dir_.File("Sub/Deeper/User.Ctl"));
  EXPECT_EQ(r.Resolve(dir_.path() + "\\EXACT.DAT").host, dir_.File("EXACT.DAT"));
  EXPECT_EQ(r.scans(), 0);
  EXPECT_EQ(r.Resolve(dir_.path() + "\\@@$work$.{x}", false, true).host, dir_.File("@@$work$.{x}"));
  EXPECT_EQ(r.scans(), 0);
  // Another case: the directories whose names differ are read, once.
  EXPECT_EQ(r.Resolve(dir_.path() + "\\SUB\\DEEPER\\USER.CTL").host, dir_.File("Sub/Deeper/User.Ctl"));
  const long scans = r.scans();
  EXPECT_GT(scans, 0);
  EXPECT_EQ(r.Resolve(dir_.path() + "\\sub\\deeper\\user.ctl").host, dir_.File("Sub/Deeper/User.Ctl"));
  EXPECT_EQ(r.scans(), scans);
}

TEST_F(DosPathTest, ARememberedOpenFollowsAFileRenamedByAnotherProcess) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  for (int round = 0; round < 2; ++round) {
    int h = env->Open("C:\\SUB\\FILE.TXT", platform::OPEN_READ);
    ASSERT_GT(h, 0) << round;
    env->Close(h);
  }
  ASSERT_EQ(rename(dir_.File("Sub/File.TXT").c_str(), dir_.File("Sub/file.TXT").c_str()), 0);
  int h = env->Open("C:\\SUB\\FILE.TXT", platform::OPEN_READ);
  EXPECT_GT(h, 0);
  env->Close(h);
  EXPECT_EQ(env->HostPath("C:\\SUB\\FILE.TXT"), dir_.File("Sub/file.TXT"));
}

}  // namespace
