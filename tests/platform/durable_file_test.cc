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
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(DurableFile, ReplaceFilePutsTheBytesAndModeInPlaceAndLeavesNoTemporary) {
  ScratchDir d;
  WriteFile(d.File("USER.IDX"), "old index");
  chmod(d.File("USER.IDX").c_str(), 0640);
  testing_support::FaultEnv env;
  const std::string bytes(70000, 'x');  // more than one DOS write takes
  const platform::DurableResult r =
      platform::ReplaceFile(&env, d.File("USER.IDX.NEW"), d.File("USER.IDX"), bytes.data(), bytes.size(), 0640);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(ReadFile(d.File("USER.IDX")) == bytes);
  EXPECT_EQ(ModeOf(d.File("USER.IDX")), 0640);
  EXPECT_EQ(Names(d.path()), std::vector<std::string>{"USER.IDX"});
}

TEST(DurableFile, AFailedStepLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    int fail_creates, fail_writes, short_write, fail_renames;
    platform::DurableStep step;
  };
  const Case cases[] = {
      {"create", 1, 0, -1, 0, platform::DURABLE_CREATE},
      {"write", 0, 1, -1, 0, platform::DURABLE_WRITE},
      {"full_disk", 0, 0, 0, 0, platform::DURABLE_WRITE},
      {"rename", 0, 0, -1, 1, platform::DURABLE_RENAME},
  };
  for (const Case& c : cases) {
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
        platform::ReplaceFile(&env, d.File("USER.IDX.NEW"), d.File("USER.IDX"), bytes.data(), bytes.size(), -1);
    EXPECT_EQ(r.step, c.step) << c.name;
    EXPECT_NE(r.dos_error, 0) << c.name;
    EXPECT_EQ(ReadFile(d.File("USER.IDX")), "old index") << c.name;
    EXPECT_EQ(Names(d.path()), std::vector<std::string>{"USER.IDX"}) << c.name;
  }
}

TEST(DurableFile, WriteNewFileNeverCutsOrFollowsWhatIsThere) {
  ScratchDir d;
  WriteFile(d.File("ELSEWHERE"), "another's");
  ASSERT_EQ(0, symlink(d.File("ELSEWHERE").c_str(), d.File("USER.CTL.OLD").c_str()));
  WriteFile(d.File("USER.IDX.OLD"), "a file");
  testing_support::FaultEnv env;
  for (const char* name : {"USER.CTL.OLD", "USER.IDX.OLD"}) {
    const platform::DurableResult r = platform::WriteNewFile(&env, d.File(name), "copy", 4, -1);
    EXPECT_EQ(r.step, platform::DURABLE_CREATE) << name;
    EXPECT_EQ(r.dos_error, platform::DOS_FILE_EXISTS) << name;
  }
  EXPECT_EQ(ReadFile(d.File("ELSEWHERE")), "another's");
  EXPECT_EQ(ReadFile(d.File("USER.IDX.OLD")), "a file");
}

}  // namespace
