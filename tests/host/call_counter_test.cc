/*
 * Checks how READ_CALLS reads the call counter, advances it and stores it again. Each test puts a
 * counter in a scratch directory, resets the run state, points RUN.ZQPATH there and calls
 * READ_CALLS, then compares HOST.CALL_NO with what is on disk. The reset comes before the
 * settings, which it would otherwise undo. Tests of failing creates or chmods install a fault
 * environment before the call, and it lasts until the end of its scope.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/host_files.h"
#include "state/host_state.h"
#include "state/run_state.h"
#include "tests/support/fault_env.h"
#include "tests/support/run_state.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// One table row: the counter before the call, the PARM_N setting, and the count and file expected
// after it. With parm_n 1 the count is read but not advanced.
struct CallsCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no CALLS.BBS
  int16_t parm_n;
  int32_t call_no;
  std::optional<std::string> after;
};

// An advanced count is stored as bare digits, with no line end. Text without a number counts as 0
// and so gives 1, while "  42x" gives 42 + 1 = 43. Ctrl-Z ends the text, so the 99 behind it is
// ignored; its literal is split because \x1a would otherwise take in the 9s as hex digits. The
// explicit length 8 keeps the NULs in the string. The last row is exactly 1 << 20 bytes, the
// largest size still read.
const CallsCase kCases[] = {
    {"Advances", "1234\n", 0, 1235, "1235"},
    {"NoUpdateLeavesTheFile", "1234\n", 1, 1234, "1234\n"},
    {"OnlyTheFirstWordCounts", "17 and more words\n", 0, 18, "18"},
    {"MissingIsCreated", std::nullopt, 0, 1, "1"},
    {"MissingWithNoUpdateMakesNoFile", std::nullopt, 1, 0, std::nullopt},
    {"PastSixteenBits", "123456", 0, 123457, "123457"},
    {"PastTheSignedShort", "32767", 0, 32768, "32768"},
    {"Empty", "", 0, 1, "1"},
    {"NotANumber", "abc\n", 0, 1, "1"},
    {"LeadingDigitsCount", "  42x\n", 0, 43, "43"},
    {"Negative", "-5", 0, -4, "-4"},
    {"DosLineEndAndCtrlZ", "1234\r\n\x1a" "99", 0, 1235, "1235"},
    {"NulPaddingDropped", std::string("1234\0\0\0\n", 8), 0, 1235, "1235"},
    {"AtTheSizeLimit", "99" + std::string((1 << 20) - 2, ' '), 0, 100, "100"},
};

class CallCounterTest : public ::testing::TestWithParam<CallsCase> {};

TEST_P(CallCounterTest, ReadsAndAdvances) {
  const CallsCase& c = GetParam();
  ScratchDir dir;
  if (c.before) WriteFile(dir.File("CALLS.BBS"), *c.before);
  testing_support::ResetRunState();
  RUN.ZQPATH = dir.path() + "/";
  OPTIONS.PARM_N = c.parm_n;
  READ_CALLS();
  EXPECT_EQ(HOST.CALL_NO, c.call_no);
  // Existence is checked in both directions: a missing counter is created when the count advances,
  // but must stay missing under parm_n 1.
  EXPECT_EQ(FileExists(dir.File("CALLS.BBS")), c.after.has_value());
  if (c.after) {
    EXPECT_EQ(ReadFile(dir.File("CALLS.BBS")), *c.after);
  }
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, CallCounterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CallsCase>& i) { return std::string(i.param.name); });

TEST(CallCounter, UnwritableFileLeavesItAndGoesOn) {
  ScratchDir dir;
  WriteFile(dir.File("calls.bbs"), "1234\n");
  testing_support::ResetRunState();
  RUN.ZQPATH = dir.path() + "/";
  testing_support::ScopedFaultEnv fault;
  fault.env.fail_creates = 1;
  // A full disk must not lead to writing over the old file, unlike the access-denied case below:
  // the count is 1235 in memory while the file keeps 1234.
  fault.env.fail_error = platform::DOS_DISK_FULL;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  READ_CALLS();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TALMERK: call count not advanced in " + dir.path() + "/CALLS.BBS: No space left on device\n");
  EXPECT_EQ(HOST.CALL_NO, 1235);
  EXPECT_EQ(ReadFile(dir.File("calls.bbs")), "1234\n");
}

// The old file's bits go into the create: where the umask lets them all
// through no chmod is made; where it cut some and chmod is not there (a
// FAT drive through FUSE), the count still advances, quietly, with the
// bits the create gave.
TEST(CallCounter, TheModeComesWithTheCreateAndAMissingChmodStopsNothing) {
  // With umask 022 a create asking for 0604 loses nothing, so no chmod is expected. Asking for
  // 0664 gives 0644, and one chmod has to restore the group's write bit; if that fails, 0644
  // remains.
  const struct {
    const char* name;
    int old_mode;
    int fail_chmods;
    int chmods;
    int new_mode;
  } cases[] = {
      {"BitsTheUmaskKeeps", 0604, 0, 0, 0604},
      {"BitsTheUmaskCutsAreSetAfter", 0664, 0, 1, 0664},
      {"NoChmodOnTheFileSystem", 0664, -1, 1, 0644},
  };
  // The umask belongs to the whole process, so it is put back after the loop. The modes in the
  // table hold only for 022.
  const mode_t saved = umask(022);
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteFile(dir.File("CALLS.BBS"), "1234\n");
    // Set by chmod because the umask would cut 0664 down if it were given at creation.
    ASSERT_EQ(chmod(dir.File("CALLS.BBS").c_str(), static_cast<mode_t>(c.old_mode)), 0);
    testing_support::ResetRunState();
    RUN.ZQPATH = dir.path() + "/";
    testing_support::ScopedFaultEnv fault;
    fault.env.fail_chmods = c.fail_chmods;
    fault.env.fail_error = platform::DOS_INVALID_FUNCTION;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    READ_CALLS();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(HOST.CALL_NO, 1235) << c.name;
    EXPECT_EQ(ReadFile(dir.File("CALLS.BBS")), "1235") << c.name;
    // The failed attempt counts too: the last row expects one chmod and an unchanged mode.
    EXPECT_EQ(fault.env.chmods, c.chmods) << c.name;
    struct stat st;
    ASSERT_EQ(stat(dir.File("CALLS.BBS").c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.new_mode) << c.name;
    // A single directory entry shows that no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1)
        << c.name;
  }
  umask(saved);
}

// A directory where no new file may be made (a board that lets only the
// counter itself be written): the count is written over the old one.
TEST(CallCounter, ADirectoryThatTakesNoNewFileGetsTheCountWrittenInPlace) {
  ScratchDir dir;
  WriteFile(dir.File("calls.bbs"), "99999\r\n");
  testing_support::ResetRunState();
  RUN.ZQPATH = dir.path() + "/";
  testing_support::ScopedFaultEnv fault;
  fault.env.fail_creates = 1;
  fault.env.fail_error = platform::DOS_ACCESS_DENIED;
  struct stat before;
  ASSERT_EQ(stat(dir.File("calls.bbs").c_str(), &before), 0);
  READ_CALLS();
  EXPECT_EQ(HOST.CALL_NO, 100000);
  // The new text is shorter, 6 bytes over 7, so the old tail must be cut off as well or a line
  // feed would remain.
  EXPECT_EQ(ReadFile(dir.File("calls.bbs")), "100000");
  struct stat after;
  ASSERT_EQ(stat(dir.File("calls.bbs").c_str(), &after), 0);
  // The same inode means the old file itself was written, not replaced by a new one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A counter that is no regular file, or over 1 MiB, counts as missing and
// is never written; a regular one is replaced with its mode kept.
TEST(CallCounter, ACounterThatIsNoPlainFileCountsAsMissingAndStays) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  // Reading these blindly could hang: a fifo waits for a writer and /dev/zero never ends. The test
  // therefore also needs READ_CALLS to return.
  const Case cases[] = {
      {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"Directory", [](const std::string& p) { testing_support::MakeDir(p); }},
      {"DeviceThroughALink", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
      {"OverOneMebibyte",
       [](const std::string& p) {
         WriteFile(p, "5000");
         // Extends the file with zeros to one byte over the limit. Its leading 5000 would give
         // 5001 if it were read, not the expected 1.
         ASSERT_EQ(truncate(p.c_str(), (1 << 20) + 1), 0);
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    c.make(dir.File("CALLS.BBS"));
    struct stat before;
    // lstat looks at the link itself; stat would follow it to the device.
    ASSERT_EQ(lstat(dir.File("CALLS.BBS").c_str(), &before), 0);
    testing_support::ResetRunState();
    RUN.ZQPATH = dir.path() + "/";
    READ_CALLS();
    EXPECT_EQ(HOST.CALL_NO, 1) << c.name;
    struct stat after;
    ASSERT_EQ(lstat(dir.File("CALLS.BBS").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1)
        << c.name;
  }
}

TEST(CallCounter, KeepsTheModeAndTheLink) {
  ScratchDir dir;
  testing_support::MakeDir(dir.File("data"));
  WriteFile(dir.File("data/calls.bbs"), "41\n");
  ASSERT_EQ(chmod(dir.File("data/calls.bbs").c_str(), 0604), 0);
  // The relative target is resolved from the link's own directory, so it reaches data/calls.bbs
  // inside the scratch directory.
  ASSERT_EQ(symlink("data/calls.bbs", dir.File("CALLS.BBS").c_str()), 0);
  testing_support::ResetRunState();
  RUN.ZQPATH = dir.path() + "/";
  READ_CALLS();
  EXPECT_EQ(HOST.CALL_NO, 42);
  EXPECT_EQ(ReadFile(dir.File("data/calls.bbs")), "42");
  struct stat st;
  // A new file renamed over CALLS.BBS would turn the link into a plain file, so the link is
  // checked with lstat and its target separately with stat.
  ASSERT_EQ(lstat(dir.File("CALLS.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.File("data/calls.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

}  // namespace
