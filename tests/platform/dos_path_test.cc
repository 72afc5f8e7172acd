// DOS path translation: separators, drives, rooting, case matching against
// the directory entries, and the listing cache's coherence.

#include "platform/dos_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_env.h"
#include "platform/env.h"
#include "platform/posix_env.h"
#include "tests/support/env_facts.h"
#include "tests/support/exfat_mount.h"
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
    EXPECT_EQ(platform::HostPathOf(env.get(), dos), Expand(c.expected, dir_.path())) << c.name;
  }
}

TEST_F(DosPathTest, RelativePathsStayRelative) {
  EnterScratch();
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  EXPECT_EQ(platform::HostPathOf(env.get(), "SUB\\FILE.TXT"), "Sub/File.TXT");
  EXPECT_EQ(platform::HostPathOf(env.get(), "sub/deeper\\user.ctl"), "Sub/Deeper/User.Ctl");
  EXPECT_EQ(platform::HostPathOf(env.get(), "ZQ.CNF"), "ZQ.CNF");
  EXPECT_TRUE(testing_support::IsRegularFile(env.get(), "sub\\file.txt"));
}

TEST_F(DosPathTest, RepeatedResolutionReadsEachDirectoryOnce) {
  DosPathResolver r;
  std::string path = dir_.path() + "\\SUB\\DEEPER\\USER.CTL";
  EXPECT_EQ(r.Resolve(path).host, dir_.path() + "/Sub/Deeper/User.Ctl");
  long after_first = r.scans();
  for (int i = 0; i < 1000; ++i) r.Resolve(path);
  EXPECT_EQ(r.scans(), after_first);
}

// Our clock an hour ahead: every directory's last change looks an hour
// old (its change time cannot be set back).
constexpr int64_t kAnHour = 3600;

// A name made by another process after the directory was listed is found,
// whether the directory had changed just before the listing or long ago.
TEST_F(DosPathTest, FindsFileMadeByAnotherProcessAfterCaching) {
  for (bool settled : {false, true}) {
    ScratchDir dir;
    MakeDir(dir.File("Sub"));
    fault_.env.wall_ahead_s = settled ? kAnHour : 0;
    fault_.env.env_vars["TALMERK_DRIVE_C"] = dir.path();
    std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
    EXPECT_FALSE(testing_support::IsRegularFile(env.get(), "C:\\SUB\\LATE.BBS"));  // listing of Sub now cached
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      WriteFile(dir.File("Sub/late.bbs"), "made elsewhere");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\SUB\\LATE.BBS"), dir.File("Sub/late.bbs")) << settled;
    EXPECT_TRUE(testing_support::IsRegularFile(env.get(), "C:\\SUB\\LATE.BBS")) << settled;
  }
}

// A kept listing vouches for a missing name while its directory is as it
// was, and long unchanged by our clock when it was read; one changed just
// before the listing is read again, since a change in the same clock tick
// would not show.
TEST_F(DosPathTest, AMissingNameCostsAListingOnlyWhenTheDirectoryMayHaveChanged) {
  for (bool settled : {true, false}) {
    ScratchDir dir;
    MakeDir(dir.File("Sub"));
    WriteFile(dir.File("Sub/zq.cnf"), "x");
    fault_.env.wall_ahead_s = settled ? kAnHour : 0;
    DosPathResolver r;
    EXPECT_EQ(r.Resolve(dir.path() + "\\SUB\\ZQ.CNF").host, dir.File("Sub/zq.cnf"));
    const long first = r.scans();
    for (const char* missing : {"\\SUB\\TALMERK.LOG", "\\SUB\\RATIO.BBS"}) {
      EXPECT_EQ(r.Resolve(dir.path() + missing).host, dir.path() + "/Sub/" + (missing + 5)) << settled;
    }
    EXPECT_EQ(r.scans(), settled ? first : first + 2) << settled;
  }
}

// An open looks at its last name by opening it; a name not spelt so on
// disk costs its directory's listing, and a file made by an open goes to
// the spelling that stands there, never beside it.
TEST_F(DosPathTest, AnOpenIsItsOwnLookAndMakesNoSecondSpelling) {
  WriteFile(dir_.File("Sub/talmerk.log"), "old\n");
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  const int mode = platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_APPEND;
  for (const char* dos : {"C:\\SUB\\TALMERK.LOG", "C:\\SUB\\NEW.LOG", "C:\\SUB\\TALMERK.LOG"}) {
    const int h = env->Open(dos, mode);
    ASSERT_GT(h, 0) << dos;
    ASSERT_EQ(env->Write(h, "line\n", 5), 5);
    ASSERT_EQ(env->Close(h), 0);
  }
  EXPECT_EQ(testing_support::ReadFile(dir_.File("Sub/talmerk.log")), "old\nline\nline\n");
  EXPECT_FALSE(testing_support::FileExists(dir_.File("Sub/TALMERK.LOG")));
  EXPECT_EQ(testing_support::ReadFile(dir_.File("Sub/NEW.LOG")), "line\n");
  // A read of a name spelt otherwise finds the entry too.
  const int h = env->Open("C:\\SUB\\FILE.TXT", platform::OPEN_READ);
  ASSERT_GT(h, 0);
  char c = 0;
  EXPECT_EQ(env->Read(h, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  env->Close(h);
}

TEST_F(DosPathTest, CacheFollowsTheEnvsOwnNameChanges) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  int h = env->Create("C:\\NEW.BBS");
  ASSERT_GT(h, 0);
  env->Close(h);
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\new.bbs"), dir_.File("NEW.BBS"));

  ASSERT_EQ(env->Rename("C:\\new.bbs", "C:\\Moved.bbs"), 0);
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\NEW.BBS"), dir_.File("NEW.BBS"));  // gone: own spelling
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\MOVED.BBS"), dir_.File("Moved.bbs"));

  ASSERT_EQ(env->LinkOrCopy("C:\\MOVED.BBS", "C:\\Second.bbs"), 0);
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\SECOND.BBS"), dir_.File("Second.bbs"));

  ASSERT_EQ(env->Remove("C:\\moved.bbs"), 0);
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\MOVED.BBS"), dir_.File("MOVED.BBS"));

  // Removing the first of several case matches hands the name to the next.
  ASSERT_EQ(env->Remove("C:\\MIX.DAT"), 0);
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\mix.dat"), dir_.File("Mix.dat"));
}

TEST_F(DosPathTest, OpenFollowsANameRenamedByAnotherProcess) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\SUB\\FILE.TXT"), dir_.File("Sub/File.TXT"));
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
  EXPECT_EQ(r.Resolve(dir_.path() + "\\@@$work$.{x}", platform::WANT_EXACT).host, dir_.File("@@$work$.{x}"));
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
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\SUB\\FILE.TXT"), dir_.File("Sub/file.TXT"));
}

// The entry the rule names for typed among names: the exact one, else the
// first of the case-insensitive matches in byte order; "" for none.
std::string RuleNames(std::vector<std::string> names, const std::string& typed) {
  if (std::find(names.begin(), names.end(), typed) != names.end()) return typed;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (platform::FoldCase(n) == platform::FoldCase(typed)) return n;
  }
  return "";
}

// Whatever spellings of a name stand in a directory, an open reaches the
// entry the rule names: the exact spelling, else the first match in byte
// order; with none, a create makes the typed name. A listing kept from
// before names the entry while it shows one (resolution is kept for the
// life of the process); where it shows none and another process has since
// added a spelling, the directory is read again and the rule applies to
// what stands now.
TEST_F(DosPathTest, AnOpenReachesTheEntryTheRuleNamesWhateverSpellingsStand) {
  const std::string base = "zq.cnf";
  std::vector<std::string> spellings;
  for (int bits = 0; bits < 32; ++bits) {
    std::string v = base;
    int letter = 0;
    for (char& ch : v) {
      if (ch >= 'a' && ch <= 'z' && ((bits >> letter++) & 1)) ch = static_cast<char>(ch - 'a' + 'A');
    }
    spellings.push_back(v);
  }
  std::mt19937 random(20261226);
  for (int trial = 0; trial < 60; ++trial) {
    ScratchDir dir;
    MakeDir(dir.File("Sub"));
    std::vector<std::string> standing;
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) standing.push_back(spellings[random() % spellings.size()]);
    for (const std::string& n : standing) WriteFile(dir.File("Sub/" + n), n);
    // Half the trials keep a listing first (the directory settled, so the
    // listing is trusted), then another process adds one more spelling.
    const bool kept = trial % 2 == 1;
    fault_.env.env_vars["TALMERK_DRIVE_C"] = dir.path();
    std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
    if (kept) {
      fault_.env.wall_ahead_s = kAnHour;
      EXPECT_FALSE(testing_support::IsRegularFile(env.get(), "C:\\SUB\\MISSING.DAT"));
      const std::string late = spellings[random() % spellings.size()];
      WriteFile(dir.File("Sub/" + late), late);
      standing.push_back(late);
    }
    const std::vector<std::string> listed(standing.begin(), standing.end() - (kept ? 1 : 0));
    const std::string want = RuleNames(listed.empty() ? standing : listed, "ZQ.CNF");
    const std::string where = "trial " + std::to_string(trial) + (kept ? ", listing kept" : "");
    const int h = env->Open("C:\\SUB\\ZQ.CNF", platform::OPEN_READWRITE | platform::OPEN_CREATE);
    ASSERT_GT(h, 0) << where;
    char buf[16] = {};
    const int n = env->Read(h, buf, sizeof buf - 1);
    env->Close(h);
    if (want.empty()) {
      EXPECT_EQ(n, 0) << where;
      EXPECT_TRUE(testing_support::FileExists(dir.File("Sub/ZQ.CNF"))) << where;
    } else {
      EXPECT_EQ(std::string(buf, n > 0 ? n : 0), want) << where;
      EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\SUB\\ZQ.CNF"), dir.File("Sub/" + want)) << where;
    }
  }
}

// A lookup whose directory never seems to change: a share that hides a
// change (whole seconds, a lagging clock). Its stamp is fine-grained and
// old, so a kept listing's miss is trusted by a plain look.
class HidingLookup : public platform::PathLookup {
 public:
  bool Exists(const std::string& host) const override { return platform::SystemLookup()->Exists(host); }
  bool List(const std::string& dir, std::vector<std::string>* names) const override {
    return platform::SystemLookup()->List(dir, names);
  }
  bool ListStamped(const std::string& dir, std::vector<std::string>* names, platform::DirStamp* stamp) const override {
    Stamp(dir, stamp);
    return List(dir, names);
  }
  bool Stamp(const std::string&, platform::DirStamp* stamp) const override {
    *stamp = platform::DirStamp();
    stamp->known = true;
    stamp->inode = 1;
    stamp->changed_ns = 1000000000LL * 1000 + 1;  // long ago, with nanoseconds
    return true;
  }
};

// A call that makes a name never takes a kept listing's word that it is
// missing: where the directory hides another process's change, a plain
// look may (the risk left), a create looks again and finds the other's
// spelling.
TEST_F(DosPathTest, ACreateNeverTrustsAKeptListingsMiss) {
  ScratchDir dir;
  MakeDir(dir.File("Sub"));
  HidingLookup hiding;
  DosPathResolver r(&hiding);
  const std::string log = dir.path() + "\\SUB\\TALMERK.LOG";
  EXPECT_EQ(r.Resolve(log).host, dir.File("Sub/TALMERK.LOG"));  // Sub listed, the log missing
  WriteFile(dir.File("Sub/talmerk.log"), "made elsewhere");
  const long scans = r.scans();
  EXPECT_EQ(r.Resolve(log).host, dir.File("Sub/TALMERK.LOG"));
  EXPECT_EQ(r.scans(), scans);
  for (platform::Want want : {platform::WANT_MATCH, platform::WANT_TYPED, platform::WANT_NEW}) {
    EXPECT_EQ(r.Resolve(log, want, false, platform::MAKES_NAME).host, dir.File("Sub/talmerk.log")) << want;
  }
}

// Lists root/Sub (the log missing), lets another process make talmerk.log
// there, then opens TALMERK.LOG plainly or as the log is opened (made
// where missing): either way the other's file is reached, and no second
// spelling is made.
void OpenTheLogAnotherProcessMade(const std::string& root, bool create) {
  std::unique_ptr<platform::Env> env(platform::NewPosixEnv());
  ASSERT_FALSE(testing_support::IsRegularFile(env.get(), "C:\\SUB\\TALMERK.LOG"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    WriteFile(root + "/Sub/talmerk.log", "other\n");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const int mode = create ? platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_APPEND : platform::OPEN_READ;
  const int h = env->Open("C:\\SUB\\TALMERK.LOG", mode);
  ASSERT_GT(h, 0) << create;
  if (create) {
    EXPECT_EQ(env->Write(h, "mine\n", 5), 5);
  }
  env->Close(h);
  // The entry's own spelling: on a drive that folds case the typed one
  // would open too, but as a file of its own to a FUSE driver.
  EXPECT_EQ(platform::HostPathOf(env.get(), "C:\\SUB\\TALMERK.LOG"), root + "/Sub/talmerk.log") << create;
  EXPECT_EQ(testing_support::ReadFile(root + "/Sub/talmerk.log"), create ? "other\nmine\n" : "other\n") << create;
  std::vector<std::string> names;
  ASSERT_TRUE(platform::SystemLookup()->List(root + "/Sub", &names));
  EXPECT_EQ(names, std::vector<std::string>{"talmerk.log"}) << create;
}

// A file server whose clock runs behind ours: the directory's times set
// back as it would show them, our clock five seconds ahead of its. The log
// another process made after our listing is found, by a plain open and by
// a create.
TEST_F(DosPathTest, ALaggingServerClockHidesNoNameAnotherProcessMade) {
  fault_.env.wall_ahead_s = 5;
  for (bool create : {false, true}) {
    ScratchDir dir;
    MakeDir(dir.File("Sub"));
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 5;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File("Sub").c_str(), times, 0), 0);
    fault_.env.env_vars["TALMERK_DRIVE_C"] = dir.path();
    OpenTheLogAnotherProcessMade(dir.path(), create);
  }
}

// The same on a file system that keeps whole seconds (exFAT): a change in
// the second of our listing would look like none, so there a kept
// listing's miss is never trusted.
TEST_F(DosPathTest, WholeSecondTimesHideNoNameAnotherProcessMade) {
  fault_.env.wall_ahead_s = 5;
  for (bool create : {false, true}) {
    testing_support::ExfatMount exfat;
    if (exfat.dir().empty()) GTEST_SKIP() << "no file system of whole seconds here: " << exfat.why();
    MakeDir(exfat.dir() + "/Sub");
    fault_.env.env_vars["TALMERK_DRIVE_C"] = exfat.dir();
    OpenTheLogAnotherProcessMade(exfat.dir(), create);
  }
}

}  // namespace
