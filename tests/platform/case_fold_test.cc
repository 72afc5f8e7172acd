// Paths on a directory that folds case: every spelling of a name resolves
// there, so the typed capitals must give way to the entry's own spelling.
// The POSIX Env runs on real files with its lookups played by a file
// system the machine lacks: one where, as through exfat-fuse or fusefat,
// each spelling of a name is a file of its own (here a real directory
// or file that the listing does not show), so a run that kept the typed
// spelling would write where the host never looks.

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_env.h"
#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/posix_env.h"
#include "platform/text_stream.h"
#include "tests/support/exfat_mount.h"
#include "tests/support/scratch.h"

namespace {

using namespace platform;
using testing_support::ExfatMount;
using testing_support::MakeDir;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// What a run writes through its spelling: "THE" over the start of
// USER.CTL and "entry" appended to a new TALMERK.LOG.
void WriteAsTheRun(Env* env) {
  const int h = env->Open("W:\\BBS\\USER.CTL", OPEN_READWRITE | OPEN_DENY_NONE);
  ASSERT_GT(h, 0);
  ASSERT_EQ(env->Write(h, "THE", 3), 3);
  ASSERT_EQ(env->Close(h), 0);
  const int log = env->Open("W:\\BBS\\TALMERK.LOG", OPEN_WRITE | OPEN_CREATE | OPEN_APPEND | OPEN_DENY_NONE);
  ASSERT_GT(log, 0);
  ASSERT_EQ(env->Write(log, "entry", 5), 5);
  ASSERT_EQ(env->Close(log), 0);
}

// The system's lookups, counted.
class CountingLookup : public PathLookup {
 public:
  bool Exists(const std::string& host) const override {
    ++exists;
    return SystemLookup()->Exists(host);
  }
  bool List(const std::string& dir, std::vector<std::string>* names) const override {
    ++lists;
    return SystemLookup()->List(dir, names);
  }
  mutable long exists = 0;
  mutable long lists = 0;
};

// Below root, names match without regard to case, as on a case-insensitive
// file system, and the entries in `other_spellings` (real files and
// directories holding what a second spelling's inode shows) stand for no
// entry of their own: listings leave them out.
class FoldingLookup : public CountingLookup {
 public:
  FoldingLookup(const std::string& root, std::set<std::string> other_spellings)
      : root_(root), other_(std::move(other_spellings)) {}
  bool Exists(const std::string& host) const override {
    ++exists;
    if (host.compare(0, root_.size() + 1, root_ + "/") != 0) return SystemLookup()->Exists(host);
    std::string at = root_;
    size_t from = root_.size() + 1;
    while (from <= host.size()) {
      size_t slash = host.find('/', from);
      if (slash == std::string::npos) slash = host.size();
      const std::string comp = FoldCase(host.substr(from, slash - from));
      from = slash + 1;
      if (comp.empty()) continue;
      std::vector<std::string> names;
      if (!Entries(at, &names)) return false;
      std::string found;
      for (const std::string& n : names) {
        if (FoldCase(n) == comp) found = n;
      }
      if (found.empty()) return false;
      at = Join(at, found);
    }
    return true;
  }
  bool List(const std::string& dir, std::vector<std::string>* names) const override {
    ++lists;
    return Entries(dir, names);
  }

 private:
  bool Entries(const std::string& dir, std::vector<std::string>* names) const {
    std::vector<std::string> all;
    if (!SystemLookup()->List(dir, &all)) return false;
    for (const std::string& n : all) {
      if (other_.count(Join(dir, n)) == 0) names->push_back(n);
    }
    return true;
  }
  std::string root_;
  std::set<std::string> other_;
};

class CaseFoldTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TALMERK_DRIVE_W", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("TALMERK_DRIVE_W"); }
  std::string Host(const std::string& name) const { return dir_.File(name); }

  // The board as the host spelt it, "bbs", with the stale files that the
  // spelling "BBS" reaches on a driver that gives each spelling its own.
  std::unique_ptr<FoldingLookup> FuseBoard() {
    MakeDir(Host("bbs"));
    WriteFile(Host("bbs/USER.CTL"), "the host's records");
    MakeDir(Host("BBS"));
    WriteFile(Host("BBS/USER.CTL"), "stale records");
    return std::unique_ptr<FoldingLookup>(new FoldingLookup(dir_.path(), {Host("BBS")}));
  }

  ScratchDir dir_;
};

TEST_F(CaseFoldTest, ANameThatResolvesInAFoldingDirectoryTakesTheEntrysSpelling) {
  std::unique_ptr<FoldingLookup> lookup = FuseBoard();
  std::unique_ptr<Env> env(NewPosixEnv(lookup.get()));
  const struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"W:\\BBS\\USER.CTL", "bbs/USER.CTL"},
      {"W:\\bbs\\user.ctl", "bbs/USER.CTL"},
      {"W:\\Bbs\\TALMERK.LOG", "bbs/TALMERK.LOG"},  // a new file goes into the entry's directory
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HostPathOf(env.get(), c.dos), Host(c.host)) << c.dos;

  // What the run writes is what the host reads, and the other spelling's
  // file is left as it was.
  ASSERT_NO_FATAL_FAILURE(WriteAsTheRun(env.get()));
  EXPECT_EQ(ReadFile(Host("bbs/USER.CTL")), "THE host's records");
  EXPECT_EQ(ReadFile(Host("bbs/TALMERK.LOG")), "entry");
  EXPECT_EQ(ReadFile(Host("BBS/USER.CTL")), "stale records");
  EXPECT_FALSE(testing_support::FileExists(Host("BBS/TALMERK.LOG")));
}

// On a case-sensitive directory the check costs one failed lookup per
// directory for the life of the Env, and no listing.
TEST_F(CaseFoldTest, ACaseSensitiveDirectoryCostsOneFailedLookupOnce) {
  MakeDir(Host("BBS"));
  WriteFile(Host("BBS/USER.CTL"), "x");
  WriteFile(Host("BBS/USER.IDX"), "x");
  CountingLookup lookup;
  std::unique_ptr<Env> env(NewPosixEnv(&lookup));
  // The drive's own directory is spelt once, as its parents give it.
  EXPECT_EQ(platform::HostPathOf(env.get(), "W:"), dir_.path());
  const long drive = lookup.exists;
  EXPECT_EQ(platform::HostPathOf(env.get(), "W:\\BBS\\USER.CTL"), Host("BBS/USER.CTL"));
  // BBS, then "bbs" beside it; USER.CTL, then "user.ctl" beside it.
  EXPECT_EQ(lookup.exists, drive + 4);
  // The directory's spelling is kept: one look at the last name each.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(platform::HostPathOf(env.get(), i % 2 ? "W:\\BBS\\USER.CTL" : "W:\\BBS\\USER.IDX"), Host(i % 2 ? "BBS/USER.CTL" : "BBS/USER.IDX"));
  }
  EXPECT_EQ(lookup.exists, drive + 4 + 20);
  // An open is its own look.
  const int h = env->Open("W:\\BBS\\USER.IDX", OPEN_READ);
  ASSERT_GT(h, 0);
  env->Close(h);
  EXPECT_EQ(lookup.exists, drive + 4 + 20);
  EXPECT_EQ(lookup.lists, 0);
}

// The board of docs/setting-up.md on a case-sensitive disk: "BBS" is "bbs" there. Once
// the drive's root has been listed, the spelling BBS is known to be absent
// and each later path costs one look, at the name in bbs.
TEST_F(CaseFoldTest, ADirectorySpeltOtherwiseIsNotLookedForAgain) {
  MakeDir(Host("bbs"));
  for (const char* name : {"ZQ.CNF", "ZQUSER.BBS", "USER.CTL", "USER.IDX"}) WriteFile(Host("bbs/") + name, "x");
  CountingLookup lookup;
  std::unique_ptr<Env> env(NewPosixEnv(&lookup));
  EXPECT_EQ(platform::HostPathOf(env.get(), "W:\\BBS\\ZQ.CNF"), Host("bbs/ZQ.CNF"));
  const long first = lookup.exists;
  EXPECT_EQ(lookup.lists, 1);
  for (const char* name : {"ZQUSER.BBS", "USER.IDX", "USER.CTL", "USER.IDX"}) {
    EXPECT_EQ(platform::HostPathOf(env.get(), std::string("W:\\BBS\\") + name), Host("bbs/") + name);
  }
  EXPECT_EQ(lookup.exists, first + 4);
  EXPECT_EQ(lookup.lists, 1);
}

// A folding directory is listed once however many names it holds and
// however often its names are resolved.
TEST_F(CaseFoldTest, AFoldingDirectoryIsListedOnceWhateverItsSize) {
  std::unique_ptr<FoldingLookup> lookup = FuseBoard();
  for (int size : {10, 1000}) {
    for (int i = 0; i < size; ++i) WriteFile(Host("bbs/F" + std::to_string(i) + ".DAT"), "");
    lookup->exists = lookup->lists = 0;
    std::unique_ptr<Env> env(NewPosixEnv(lookup.get()));
    for (int i = 0; i < 50; ++i) {
      const std::string name = "F" + std::to_string(i % 7) + ".DAT";
      EXPECT_EQ(platform::HostPathOf(env.get(), "W:\\BBS\\" + name), Host("bbs/" + name)) << size;
    }
    EXPECT_EQ(lookup->lists, 2) << size;  // the scratch root and bbs
  }
}

// On a real case-insensitive file system: the scratch directory's when it
// is one (TMPDIR), else an exFAT one of the test's own where it can make
// it; skipped otherwise.
TEST(CaseFoldDiskTest, TheEntrysSpellingOnACaseInsensitiveFileSystem) {
  ScratchDir scratch;
  WriteFile(scratch.File("probe"), "");
  struct stat st;
  std::unique_ptr<ExfatMount> exfat;
  std::string dir = scratch.path();
  if (lstat(scratch.File("PROBE").c_str(), &st) != 0) {
    exfat.reset(new ExfatMount());
    if (exfat->dir().empty()) {
      GTEST_SKIP() << "no case-insensitive file system here: the scratch directory tells case apart and "
                   << exfat->why() << "; set TMPDIR to a directory on a case-insensitive one to run this";
    }
    dir = exfat->dir();
  }
  MakeDir(dir + "/bbs");
  WriteFile(dir + "/bbs/User.Ctl", "the host's");
  setenv("TALMERK_DRIVE_W", dir.c_str(), 1);
  std::unique_ptr<Env> env(NewPosixEnv());
  EXPECT_EQ(platform::HostPathOf(env.get(), "W:\\BBS\\USER.CTL"), dir + "/bbs/User.Ctl");
  // What the run writes through its spelling, the host reads through his.
  ASSERT_NO_FATAL_FAILURE(WriteAsTheRun(env.get()));
  env.reset();
  unsetenv("TALMERK_DRIVE_W");
  EXPECT_EQ(ReadFile(dir + "/bbs/User.Ctl"), "THE host's");
  EXPECT_EQ(ReadFile(dir + "/bbs/TALMERK.LOG"), "entry");
  std::vector<std::string> names;
  ASSERT_TRUE(SystemLookup()->List(dir + "/bbs", &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TALMERK.LOG", "User.Ctl"}));
}

// The drive's own directory spelt unlike the disk (TALMERK_DRIVE_W ending
// in BOARD where the disk says board) on exFAT through FUSE, where each
// spelling is an inode of its own with its own cache: the run takes the
// disk's spelling, so what the host writes through it is what the run
// reads, also after the run has read the file once.
TEST(CaseFoldDiskTest, TheDrivesDirectoryTakesTheDisksSpelling) {
  ExfatMount exfat;
  if (exfat.dir().empty()) GTEST_SKIP() << "no exFAT file system here: " << exfat.why();
  MakeDir(exfat.dir() + "/board");
  WriteFile(exfat.dir() + "/board/USER.CTL", "first");
  setenv("TALMERK_DRIVE_W", (exfat.dir() + "/BOARD").c_str(), 1);
  std::unique_ptr<Env> env(NewPosixEnv());
  EXPECT_EQ(platform::HostPathOf(env.get(), "W:\\USER.CTL"), exfat.dir() + "/board/USER.CTL");
  std::string bytes;
  EXPECT_TRUE(ReadRegularFile(env.get(), "W:\\USER.CTL", 100, &bytes));
  EXPECT_EQ(bytes, "first");
  WriteFile(exfat.dir() + "/board/USER.CTL", "second");  // the host's write, through its spelling
  EXPECT_TRUE(ReadRegularFile(env.get(), "W:\\USER.CTL", 100, &bytes));
  EXPECT_EQ(bytes, "second");
  env.reset();
  unsetenv("TALMERK_DRIVE_W");
}

}  // namespace
