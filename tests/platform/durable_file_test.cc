// Writing a file new and replacing one durably: the new bytes and mode in
// place on success; on a failure at any step the old file as it was and no
// temporary file left; a name already taken is never cut or followed.

#include "platform/durable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/mem_env.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Directory iteration gives entries in no set order, so the names are sorted to let a test compare
// them with a fixed list. The iterator leaves out "." and "..", and throws if the directory cannot
// be opened.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask 07777 keeps the set-id and sticky bits as well as the nine permission bits, and drops
// the file type. A failed stat gives -1, which no real mode can equal, so a missing file fails a
// comparison instead of passing as mode 0. stat follows links.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(DurableFile, ReplaceFilePutsTheBytesAndModeInPlaceAndLeavesNoTemporary) {
  ScratchDir d;
  WriteFile(d.File("USER.IDX"), "old index");
  // chmod is not cut by the umask, so the old file starts at exactly 0640 wherever the test runs.
  chmod(d.File("USER.IDX").c_str(), 0640);
  testing_support::FaultEnv env;
  const std::string bytes(70000, 'x');  // more than one DOS write takes
  const platform::DurableResult r =
      platform::ReplaceFile(&env, d.File("USER.IDX.NEW"), d.File("USER.IDX"), bytes.data(), bytes.size(), platform::KeptMode{0640, -1, false});
  EXPECT_TRUE(r.ok());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 70000 bytes.
  EXPECT_TRUE(ReadFile(d.File("USER.IDX")) == bytes);
  EXPECT_EQ(ModeOf(d.File("USER.IDX")), 0640);
  // The caller itself names the temporary, USER.IDX.NEW, so a listing with USER.IDX alone shows
  // that it was renamed away and not copied.
  EXPECT_EQ(Names(d.path()), std::vector<std::string>{"USER.IDX"});
}

TEST(DurableFile, AFailedStepLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    int fail_creates, fail_writes, short_write, fail_renames;
    platform::DurableStep step;
  };
  // One fault is armed in each row. short_write is -1 where another fault is under test; in
  // full_disk it is 0 and must by itself make the write step fail, with no fail count set.
  const Case cases[] = {
      {"create", 1, 0, -1, 0, platform::DURABLE_CREATE},
      {"write", 0, 1, -1, 0, platform::DURABLE_WRITE},
      {"full_disk", 0, 0, 0, 0, platform::DURABLE_WRITE},
      {"rename", 0, 0, -1, 1, platform::DURABLE_RENAME},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps a file left by one failure from showing up in the next
    // case's listing.
    ScratchDir d;
    WriteFile(d.File("USER.IDX"), "old index");
    testing_support::FaultEnv env;
    env.fail_error = platform::DOS_ACCESS_DENIED;
    env.fail_creates = c.fail_creates;
    env.fail_writes = c.fail_writes;
    env.short_write_limit = c.short_write;
    env.fail_renames = c.fail_renames;
    const std::string bytes = "new index";
    const platform::DurableResult r =
        platform::ReplaceFile(&env, d.File("USER.IDX.NEW"), d.File("USER.IDX"), bytes.data(), bytes.size(), platform::KeptMode{});
    EXPECT_EQ(r.step, c.step) << c.name;
    // Only some error is asked for here, not a given code; the step is what tells the cases apart.
    EXPECT_NE(r.dos_error, 0) << c.name;
    EXPECT_EQ(ReadFile(d.File("USER.IDX")), "old index") << c.name;
    EXPECT_EQ(Names(d.path()), std::vector<std::string>{"USER.IDX"}) << c.name;
  }
}

TEST(DurableFile, WriteNewFileNeverCutsOrFollowsWhatIsThere) {
  ScratchDir d;
  WriteFile(d.File("ELSEWHERE"), "another's");
  // The link leads to a file that exists, so a create that followed it would open or cut
  // ELSEWHERE. The refusal has to come from the name itself being taken.
  ASSERT_EQ(0, symlink(d.File("ELSEWHERE").c_str(), d.File("USER.CTL.OLD").c_str()));
  WriteFile(d.File("USER.IDX.OLD"), "a file");
  testing_support::FaultEnv env;
  for (const char* name : {"USER.CTL.OLD", "USER.IDX.OLD"}) {
    const platform::DurableResult r = platform::WriteNewFile(&env, d.File(name), "copy", 4, platform::KeptMode{});
    EXPECT_EQ(r.step, platform::DURABLE_CREATE) << name;
    EXPECT_EQ(r.dos_error, platform::DOS_FILE_EXISTS) << name;
  }
  // The error code alone would not show that nothing was cut before the refusal, so both files are
  // read back.
  EXPECT_EQ(ReadFile(d.File("ELSEWHERE")), "another's");
  EXPECT_EQ(ReadFile(d.File("USER.IDX.OLD")), "a file");
}

}  // namespace

namespace {

// On the in-memory Env, as a user (100) who is a member of the board's
// group 50 or not: a replacement keeps the old file's bits and, where he
// may give it, its group; a copy is never readable by a group the file is
// not of. The directory may pass its group on (set-group-id).
TEST(DurableFileModes, AReplacementKeepsModeAndGroupACopyNeverMore) {
  // Worked rows: copy_by_another ends in group 100, so the group bits of 0660 go and 0600 is left.
  // copy_readable_by_all loses only the group digit, 0644 to 0604. With the directory at 02775 the
  // copy is of group 50 even for a non-member, so 0660 stays whole. A replacement keeps 0660 even
  // when its group becomes 100.
  const struct {
    const char* name;
    bool copy;
    bool member;       // the running user is in group 50
    int source_mode;   // the file replaced or copied, of group 50
    int dir_mode;      // the board directory, of group 50
    int mode, group;   // what the new file gets
  } cases[] = {
      {"replacement_by_a_member", false, true, 0660, 0775, 0660, 50},
      {"replacement_by_another", false, false, 0660, 0775, 0660, 100},
      {"private_replacement", false, true, 0600, 0775, 0600, 50},
      {"copy_by_a_member", true, true, 0660, 0775, 0660, 50},
      {"copy_by_another", true, false, 0660, 0775, 0600, 100},
      {"copy_of_a_private_file", true, true, 0600, 0775, 0600, 50},
      {"copy_readable_by_all", true, false, 0644, 0775, 0604, 100},
      {"copy_in_a_setgid_directory", true, false, 0660, 02775, 0660, 50},
  };
  for (const auto& c : cases) {
    platform::MemEnv env;
    // A umask of 022 would turn 0660 into 0640, so the rows expecting 0660 also show that the
    // umask does not cut the final mode.
    env.SetUmask(022);
    env.MakeDir("/bbs");
    env.SetMode("/bbs", c.dir_mode);
    env.SetGroupOf("/bbs", 50);
    env.PutFile("/bbs/USER.CTL", "records");
    env.SetMode("/bbs/USER.CTL", c.source_mode);
    env.SetGroupOf("/bbs/USER.CTL", 50);
    env.SetUser(100);
    env.SetUserGroups(100, c.member ? std::vector<int>{50} : std::vector<int>{});
    const int h = env.Open("/bbs/USER.CTL", platform::OPEN_READ);
    ASSERT_GT(h, 0) << c.name;
    // The copy flag enters only here. WriteNewFile is called alike for copies and replacements, so
    // whatever sets them apart must travel in this KeptMode.
    const platform::KeptMode mode = platform::ModeOf(&env, h, c.copy);
    env.Close(h);
    const platform::DurableResult r = platform::WriteNewFile(&env, "/bbs/NEW", "records", 7, mode);
    ASSERT_TRUE(r.ok()) << c.name;
    platform::FileFacts made;
    ASSERT_EQ(env.FactsOf("/bbs/NEW", &made, platform::FACTS_NAMES), 0) << c.name;
    EXPECT_EQ(made.permissions, c.mode) << c.name;
    EXPECT_EQ(made.group, c.group) << c.name;
    EXPECT_EQ(env.ReadFile("/bbs/NEW"), "records") << c.name;
  }
}

class ReplaceTextFileTest : public ::testing::Test {
 protected:
  // Names in the directory other than those given.
  std::vector<std::string> Others(const std::vector<std::string>& known) {
    // The result is in directory order, which is not fixed; the tests only compare it with an
    // empty list.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      bool seen = false;
      for (const auto& k : known) seen = seen || k == n;
      if (!seen) out.push_back(n);
    }
    return out;
  }
  // Joins the host directory and the name with a backslash, so the last part is looked up as a DOS
  // name, while File() gives the exact host path for setting up and checking.
  std::string Dos(const std::string& name) { return dir_.path() + "\\" + name; }
  ScratchDir dir_;
};

TEST_F(ReplaceTextFileTest, KeepsTheSpellingAndGivesTheMode) {
  WriteFile(dir_.File("calls.bbs"), "1234\n");
  chmod(dir_.File("calls.bbs").c_str(), 0640);
  EXPECT_TRUE(platform::ReplaceTextFile(platform::Posix(), Dos("CALLS.BBS"), "1235", 0640));
  // The request said CALLS.BBS but the file on disk is calls.bbs. The old newline is gone too: the
  // whole content is replaced, not overwritten from the start.
  EXPECT_EQ(ReadFile(dir_.File("calls.bbs")), "1235");
  struct stat st;
  ASSERT_EQ(stat(dir_.File("calls.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Others({"calls.bbs"}), std::vector<std::string>{});
}

TEST_F(ReplaceTextFileTest, ReplacesTheTargetOfALinkBesideIt) {
  testing_support::MakeDir(dir_.File("real"));
  WriteFile(dir_.File("real/Calls.Bbs"), "7");
  ASSERT_EQ(symlink("real/Calls.Bbs", dir_.File("CALLS.BBS").c_str()), 0);
  EXPECT_TRUE(platform::ReplaceTextFile(platform::Posix(), Dos("CALLS.BBS"), "8", -1));
  struct stat st;
  // lstat looks at the link itself. Had the rename landed on CALLS.BBS, a regular file would stand
  // here in place of the link.
  ASSERT_EQ(lstat(dir_.File("CALLS.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir_.File("real/Calls.Bbs")), "8");
  EXPECT_EQ(Others({"CALLS.BBS", "real"}), std::vector<std::string>{});
  // A scratch file could be left beside the link or beside its target, so both directories are
  // checked; real may hold only Calls.Bbs.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("real")),
                          std::filesystem::directory_iterator()),
            1);
  // A link that leads nowhere is not written through.
  ASSERT_EQ(symlink("real/NONE", dir_.File("DANGLING").c_str()), 0);
  EXPECT_FALSE(platform::ReplaceTextFile(platform::Posix(), Dos("DANGLING"), "1", -1));
  EXPECT_FALSE(testing_support::FileExists(dir_.File("real/NONE")));
}

TEST_F(ReplaceTextFileTest, AFailureLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    int fail_creates, fail_writes, short_write, fail_renames;
    int error;
  };
  // (A create refused for want of permission falls back to writing the
  // old file in place: see the call counter's tests.)
  const Case cases[] = {
      {"create", 1, 0, -1, 0, platform::DOS_DISK_FULL},
      {"write", 0, 1, -1, 0, platform::DOS_ACCESS_DENIED},
      {"full_disk", 0, 0, 0, 0, platform::DOS_ACCESS_DENIED},
      {"rename", 0, 0, -1, 1, platform::DOS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // The cases share one directory, so each starts by putting "41" back. A scratch file left by
    // one case would fail the later ones as well.
    WriteFile(dir_.File("CALLS.BBS"), "41");
    testing_support::FaultEnv env;
    env.fail_error = c.error;
    env.fail_creates = c.fail_creates;
    env.fail_writes = c.fail_writes;
    env.short_write_limit = c.short_write;
    env.fail_renames = c.fail_renames;
    EXPECT_FALSE(platform::ReplaceTextFile(&env, Dos("CALLS.BBS"), "42", -1)) << c.name;
    EXPECT_EQ(ReadFile(dir_.File("CALLS.BBS")), "41") << c.name;
    EXPECT_EQ(Others({"CALLS.BBS"}), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(ReplaceTextFileTest, PassesOverANameAnotherRunHolds) {
  WriteFile(dir_.File("CALLS.BBS"), "41");
  // This is the first scratch name a run of this process tries: for process 812,
  // CALLS.BBS.812-0.$$$. It must follow the naming in ReplaceTextFile, or the test no longer meets
  // a taken name.
  const std::string held = "CALLS.BBS." + std::to_string(getpid()) + "-0.$$$";
  WriteFile(dir_.File(held), "someone else's");
  EXPECT_TRUE(platform::ReplaceTextFile(platform::Posix(), Dos("CALLS.BBS"), "42", -1));
  EXPECT_EQ(ReadFile(dir_.File("CALLS.BBS")), "42");
  EXPECT_EQ(ReadFile(dir_.File(held)), "someone else's");
  EXPECT_EQ(Others({"CALLS.BBS", held}), std::vector<std::string>{});
}

// The scratch name is the Env's process, so two runs never share one.
TEST(ReplaceTextFileOnMemEnvTest, TheScratchNameIsTheEnvsProcess) {
  // The scratch name is gone once the replacement is done, so it is caught as the source of the
  // rename, which is then passed on unchanged.
  struct RenameLog : platform::EnvWrapper {
    using EnvWrapper::EnvWrapper;
    int Rename(const std::string& from, const std::string& to) override {
      from_names.push_back(from);
      return EnvWrapper::Rename(from, to);
    }
    std::vector<std::string> from_names;
  };
  // Declared before the wrapper that points to it, so it is destroyed after it.
  platform::MemEnv mem;
  // A fixed number, not taken from getpid(), shows that the name comes from the Env.
  mem.SetProcessId(4242);
  mem.PutFile("/BBS/CALLS.BBS", "41");
  mem.PutFile("/BBS/CALLS.BBS.4242-0.$$$", "someone else's");
  RenameLog env(&mem);
  EXPECT_TRUE(platform::ReplaceTextFile(&env, "\\BBS\\CALLS.BBS", "42", -1));
  // Number 0 is held, so the next try is 1. Comparing the whole list also shows that exactly one
  // rename was made.
  EXPECT_EQ(env.from_names, std::vector<std::string>{"\\BBS\\CALLS.BBS.4242-1.$$$"});
  EXPECT_EQ(mem.ReadFile("/BBS/CALLS.BBS"), "42");
}

}  // namespace
