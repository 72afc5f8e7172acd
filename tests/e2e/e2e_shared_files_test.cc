// End to end: a board whose files other stations hold locks on, and whose
// nodes run at once. The other station is this test process with its own
// open of the file and an open-file-description lock, as talmerk takes
// them. The host's text files, CALLS.BBS and the log are used whatever
// such locks others hold; two runs on one record wait for each other and
// both changes stay; the sharing probe never follows its scratch name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "store/records.h"
#include "tests/e2e/user_board.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_mount.h"

namespace user_e2e {
namespace {

using testing_support::FileExists;
using testing_support::MakeDir;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::WriteFile;

constexpr uint32_t kWholeFile = 0x7FFFFFFF;
const char kScratchName[] = "@@$work$.{x}";
const char kTakesAMinute[] = "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n";
const char kDowngraded[] = "  TALMERK: Caller downgraded from R to S and LOGed. \n";
const std::vector<std::string> kRules = {"/rR1,10", "/fRS"};

// Another station's lock over bytes of a file, held from construction until
// let go (at the end, or after a while on a thread of its own). It tells
// whether the bytes it covered were left alone while it held them.
class HeldLock {
 public:
  HeldLock(const std::string& path, uint32_t offset, uint32_t length)
      : path_(path), offset_(offset), length_(length) {
    handle_ = platform::Posix()->Open(path, platform::OPEN_READWRITE);
    EXPECT_GT(handle_, 0) << path;
    EXPECT_EQ(platform::Posix()->LockRegion(handle_, offset, length), 0) << path;
    taken_ = Covered();
  }
  ~HeldLock() { LetGo(); }
  void LetGoAfter(int ms) {
    waiter_ = std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Close();
    });
  }
  // Lets go now (or waits for the timed let-go); true when the bytes it
  // covered were as they were when it took the lock.
  bool LetGo() {
    if (waiter_.joinable()) waiter_.join();
    Close();
    return untouched_;
  }

 private:
  // Read through the lock's own open: where locks are mandatory (an SMB
  // share) another open cannot read the range while it is held.
  std::string Covered() const {
    platform::Env* env = platform::Posix();
    const int64_t end = std::min<int64_t>(env->Length(handle_), int64_t{offset_} + length_);
    if (end <= offset_ || env->Seek(handle_, offset_, platform::SEEK_FROM_START) != offset_) return "";
    std::string bytes(static_cast<size_t>(end - offset_), '\0');
    const int n = env->Read(handle_, bytes.data(), static_cast<int>(bytes.size()));
    return n < 0 ? "" : bytes.substr(0, static_cast<size_t>(n));
  }
  void Close() {
    if (handle_ <= 0) return;
    untouched_ = Covered() == taken_;
    platform::Posix()->Close(handle_);
    handle_ = -1;
  }
  std::string path_;
  uint32_t offset_, length_;
  int handle_ = -1;
  std::string taken_;
  bool untouched_ = false;
  std::thread waiter_;
};

// A board whose user file pair lies on drive C (its LR value) while a
// stale pair of the same users stays in ZQPATH: a run that missed the LR
// value would change the stale one.
struct LanBoard {
  Board host;  // ZQPATH, the stale pair
  Board lan;   // drive C, the pair in use
  LanBoard() {
    const std::vector<BoardUser> users = {{"ALICE JONES", 'R', 5, 6}, {"JOHN SMITH", 'R', 100, 1500}};
    host.AddUsers(users);
    lan.AddUsers(users);
    host.Write("ZQ.CNF", "HF 14\nLR C:\\\nLO \n");
    host.WriteCaller("R JOHN SMITH x 2400 NONE\n");
    host.Write("CALLS.BBS", "811");
    host.Write("RATIO.BBS", "JOHN SMITH|7|9\n");
  }
  RunResult Run(const std::vector<std::string>& args) const {
    RunOptions o;
    o.env["TALMERK_DRIVE_C"] = lan.dir();
    return host.Run(args, o);
  }
  // Every file a run may touch, by name.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* f : {"USER.CTL", "USER.IDX", "CALLS.BBS", "TALMERK.LOG"}) {
      files[std::string("host ") + f] = host.Read(f);
      files[std::string("lan ") + f] = lan.Read(f);
    }
    return files;
  }
};

struct LockedFileCase {
  const char* name;
  const char* locked;  // in ZQPATH
  std::vector<std::string> args;
  int status;
  // What must have changed in the pair in use (record 2, JOHN SMITH).
  char level;
  uint16_t up_k, down_k;
  const char* calls;
};

const LockedFileCase kLockedFiles[] = {
    {"Config", "ZQ.CNF", kRules, 1, 'S', 100, 1500, "811"},
    {"CallerFile", "ZQUSER.BBS", kRules, 1, 'S', 100, 1500, "811"},
    {"RatioFile", "RATIO.BBS", {"/s"}, 0, 'R', 7, 9, "811"},
    {"CallCounter", "CALLS.BBS", {"/rR1,10", "/d"}, 0, 'R', 100, 1500, "812"},
};

class LockedHostFileTest : public testing::TestWithParam<LockedFileCase> {};

// Another process's lock on a host file changes nothing: the run reads and
// writes it as if it were free, and gives what the same run gives without
// the lock.
TEST_P(LockedHostFileTest, RunAsIfTheFileWereFree) {
  const LockedFileCase& c = GetParam();
  const std::string today = TodayText();
  LanBoard free_board, locked_board;
  const std::string smb = testing_support::SmbShareLacks(locked_board.host.dir(), testing_support::kSmbNoAdvisoryLocks);
  if (!smb.empty()) GTEST_SKIP() << smb;
  const RunResult free_run = free_board.Run(c.args);
  RunResult locked_run;
  {
    HeldLock other(locked_board.host.dir() + "/" + c.locked, 0, kWholeFile);
    locked_run = locked_board.Run(c.args);
    EXPECT_TRUE(other.LetGo() || std::string(c.locked) == "CALLS.BBS");
  }
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";

  EXPECT_FALSE(locked_run.signalled);
  EXPECT_EQ(locked_run.status, c.status);
  EXPECT_EQ(locked_run.out, free_run.out);
  EXPECT_EQ(locked_board.Files(), free_board.Files());
  const std::string ctl = locked_board.lan.Read("USER.CTL");
  ASSERT_EQ(ctl.size(), 3u * USER_RECORD_SIZE);
  USER_RECORD john;
  UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + 2 * USER_RECORD_SIZE, &john);
  EXPECT_EQ(john.USER_PRIVEL, c.level);
  EXPECT_EQ(john.USER_UPLOAD_K, c.up_k);
  EXPECT_EQ(john.USER_DNLOAD_K, c.down_k);
  EXPECT_EQ(locked_board.host.Read("CALLS.BBS"), c.calls);
  EXPECT_EQ(locked_board.host.Read("USER.CTL"), free_board.host.Read("USER.CTL"));
  if (c.status == 1) {
    EXPECT_EQ(locked_run.out, kDowngraded);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LockedHostFileTest, testing::ValuesIn(kLockedFiles),
                         [](const testing::TestParamInfo<LockedFileCase>& info) {
                           return std::string(info.param.name);
                         });

// --- The log of a node without file sharing -----------------------------------

// A board whose log is on drive D, with a RATIO.BBS of names not in the
// pair, so that every line appends an entry; and node directories to run
// in (the sharing probe's scratch file lies in the current directory).
class SharedLogTest : public testing::Test {
 protected:
  static constexpr int kNames = 150;
  void SetUp() override {
    board_.AddUsers({{"JOHN SMITH", 'R', 100, 1500}});
    board_.Write("ZQ.CNF", "LO D:\\\n");
    board_.WriteCaller("R JOHN SMITH x 2400 NONE\n");
    std::string ratio;
    for (int n = 0; n < kNames; ++n) ratio += Ghost(n) + "|1|2\n";
    board_.Write("RATIO.BBS", ratio);
    board_.Write("TALMERK.LOG", "\nearlier");
  }
  static std::string Ghost(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "GHOST %03d", n);
    return name;
  }
  // A node directory; without sharing when a directory stands at its
  // scratch name (root writes into a read-only directory, so that is how
  // the sharing probe is made to fail).
  std::string Node(const std::string& name, bool sharing) {
    const std::string dir = board_.dir() + "/" + name;
    MakeDir(dir);
    if (!sharing) MakeDir(dir + "/" + kScratchName);
    return dir;
  }
  RunResult BatchLoad(const std::string& node) const {
    RunOptions o;
    o.cwd = node;
    o.env["TALMERK_DRIVE_D"] = board_.dir();
    o.timeout_seconds = 120;
    return board_.Run({"/s"}, o);
  }
  // The log's entries after "\nearlier", each checked to be whole: the
  // count of each entry text.
  std::map<std::string, int> Entries() const {
    const std::string log = board_.Read("TALMERK.LOG");
    std::map<std::string, int> seen;
    EXPECT_EQ(log.compare(0, 8, "\nearlier"), 0);
    size_t at = 8;
    while (at < log.size()) {
      EXPECT_EQ(log[at], '\n');
      const size_t next = log.find('\n', at + 1);
      ++seen[log.substr(at, next == std::string::npos ? std::string::npos : next - at)];
      at = next == std::string::npos ? log.size() : next;
    }
    return seen;
  }
  // What `loads` whole batch loads leave in the log, entry by entry.
  std::map<std::string, int> Expected(int loads, const std::string& today) const {
    std::map<std::string, int> expected;
    expected["\n********** Start of TALMERK /S Processing ****"] = loads;
    expected["\n********** End of TALMERK /S Processing ****"] = loads;
    for (int n = 0; n < kNames; ++n) {
      char entry[100];
      std::snprintf(entry, sizeof entry, "\n%s   %-26s Not Found in USER.CTL", today.c_str(), Ghost(n).c_str());
      expected[entry] = loads;
    }
    return expected;
  }
  std::string Closing() const {
    return std::string(kTakesAMinute) + "  TALMERK: D:\\TALMERK.LOG written and ZQ 15.00 fields initialised. \n";
  }
  Board board_;
};

// Without file sharing the node appends without the lock: another node's
// whole-file lock, held all through the run, neither drops nor delays an
// entry (a node with sharing would wait for it and give up). Where locks
// are mandatory the lock refuses the appends, which wait for it in vain.
TEST_F(SharedLogTest, NodeWithoutSharingAppendsBesideAnotherNodesLock) {
  const std::string smb = testing_support::SmbShareLacks(board_.dir(), testing_support::kSmbNoAdvisoryLocks);
  if (!smb.empty()) GTEST_SKIP() << smb;
  const std::string today = TodayText();
  const std::string node = Node("nosharing", false);
  RunResult r;
  {
    HeldLock other(board_.dir() + "/TALMERK.LOG", 0, kWholeFile);
    r = BatchLoad(node);
  }
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Closing());
  EXPECT_EQ(Entries(), Expected(1, today));
  struct stat st;
  ASSERT_EQ(lstat((node + "/" + kScratchName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));  // left alone
}

// A node without sharing beside a node with sharing, both loading at once:
// the other node's locked appends never refuse this node's entries.
TEST_F(SharedLogTest, NodesWithAndWithoutSharingTogether) {
  const std::string smb = testing_support::SmbShareLacks(board_.dir(), testing_support::kSmbNoUnlockedAppends);
  if (!smb.empty()) GTEST_SKIP() << smb;
  const std::string today = TodayText();
  const std::string without = Node("nosharing", false);
  const std::string with = Node("sharing", true);
  RunResult a, b;
  std::thread other([&] { b = BatchLoad(with); });
  a = BatchLoad(without);
  other.join();
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(a.out, Closing());
  EXPECT_EQ(b.out, Closing());
  EXPECT_EQ(Entries(), Expected(2, today));
  EXPECT_FALSE(FileExists(with + "/" + kScratchName));
}

// --- The sharing probe's scratch name -----------------------------------------

struct ScratchEntryCase {
  const char* name;
  int (*make)(const char* target, const char* at);
  bool kept;  // the entry is still there after the run
};

int MakeDirectory(const char*, const char* at) { return mkdir(at, 0755); }

const ScratchEntryCase kScratchEntries[] = {
    {"SymbolicLink", symlink, false},
    {"HardLink", link, false},
    {"Directory", MakeDirectory, true},
};

class ScratchEntryTest : public testing::TestWithParam<ScratchEntryCase> {};

// Whatever stands at the scratch name, the file it may lead to keeps its
// bytes and the run gives what it gives in a clean directory.
TEST_P(ScratchEntryTest, NeverFollowedAndTheRunOtherwiseNormal) {
  const ScratchEntryCase& c = GetParam();
  Board board;
  if (c.make == symlink) {
    const std::string smb = testing_support::SmbShareLacks(board.dir(), testing_support::kSmbNoSpecialFiles);
    if (!smb.empty()) GTEST_SKIP() << smb;
  }
  board.AddUsers({{"JOHN SMITH", 'R', 300, 900, 12, 45}});
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.Write("CALLS.BBS", "811");
  const std::string clean = board.dir() + "/clean", node = board.dir() + "/node";
  MakeDir(clean);
  MakeDir(node);
  const std::string target = board.dir() + "/elsewhere.dat";
  WriteFile(target, "precious bytes");
  const std::string at = node + "/" + kScratchName;
  ASSERT_EQ(c.make(target.c_str(), at.c_str()), 0);

  RunOptions in_clean, in_node;
  in_clean.cwd = clean;
  in_node.cwd = node;
  const RunResult expected = board.Run({"/rR0.5,2", "/d", "/n"}, in_clean);
  const RunResult r = board.Run({"/rR0.5,2", "/d", "/n"}, in_node);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected.out);
  EXPECT_FALSE(expected.out.empty());
  EXPECT_EQ(ReadFile(target), "precious bytes");
  struct stat st;
  EXPECT_EQ(lstat(at.c_str(), &st) == 0, c.kept);
  EXPECT_FALSE(FileExists(clean + "/" + kScratchName));
}

INSTANTIATE_TEST_SUITE_P(Table, ScratchEntryTest, testing::ValuesIn(kScratchEntries),
                         [](const testing::TestParamInfo<ScratchEntryCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Two runs on one record -----------------------------------------------------

// Another run holds JOHN SMITH's record for about two seconds. A logoff
// (/F), a credit (/C) and a batch line (/S) on that record, started while
// it is held, each wait for it and then write; every change is there at
// the end and nothing was written while it was held.
TEST(RecordLockE2E, ForceCreditAndBatchLineWaitForTheRecordAndAllStay) {
  const std::string today = TodayText();
  Board board;
  board.AddUsers({{"ALICE JONES", 'R', 5, 6}, {"JOHN SMITH", 'R', 100, 1500}});
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.Write("RATIO.BBS", "JOHN SMITH|100|1600\n");
  const uint16_t john = board.RecordOf("JOHN SMITH");
  const std::string idx = board.Read("USER.IDX");
  std::string expected = board.Read("USER.CTL");
  PatchByte(&expected, john, kPrivelAt, 'S');
  PatchU16(&expected, john, kCreditAt, 25);
  PatchU16(&expected, john, kDownloadKAt, 1600);

  HeldLock other(board.dir() + "/USER.CTL", john * USER_RECORD_SIZE, USER_RECORD_SIZE);
  other.LetGoAfter(2000);
  const std::vector<std::vector<std::string>> runs = {kRules, {"/c25"}, {"/s"}};
  std::vector<RunResult> results(runs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i) threads.emplace_back([&, i] { results[i] = board.Run(runs[i]); });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(other.LetGo()) << "a run wrote the record while another held it";
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";

  EXPECT_EQ(results[0].status, 1);
  EXPECT_EQ(results[0].out, kDowngraded);
  EXPECT_EQ(results[1].status, 0);
  EXPECT_EQ(results[1].out, "");
  EXPECT_EQ(results[2].status, 0);
  EXPECT_EQ(results[2].out,
            std::string(kTakesAMinute) + "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n");
  EXPECT_TRUE(board.Read("USER.CTL") == expected) << "a change was lost";
  EXPECT_EQ(board.Read("USER.IDX"), idx);
  // The downgrade was decided on the record as the batch line left it, or
  // as it was before; either way its entry is whole.
  const std::string log = board.Read("TALMERK.LOG");
  const std::string start = "\n********** Start of TALMERK /S Processing ****";
  const std::string end = "\n********** End of TALMERK /S Processing ****";
  const std::string down = "\n" + today + "   JOHN SMITH                 R>S DN  ";
  const std::string before = down + "DnK=1500   UpK=100    Ratio=15.0";
  const std::string after = down + "DnK=1600   UpK=100    Ratio=16.0";
  EXPECT_TRUE(log == start + end + before || log == start + end + after || log == before + start + end ||
              log == after + start + end || log == start + before + end || log == start + after + end)
      << log;
}

// The screen alone takes no lock: a record held all through the run does
// not hold it back (a run that waited would give up after ten seconds with
// status 1).
TEST(RecordLockE2E, DisplayReadsAHeldRecordWithoutWaiting) {
  Board board;
  // There the screen's read of a held record waits for it like any other.
  const std::string smb = testing_support::SmbShareLacks(board.dir(), testing_support::kSmbNoAdvisoryLocks);
  if (!smb.empty()) GTEST_SKIP() << smb;
  board.AddUsers({{"JOHN SMITH", 'R', 300, 900, 12, 45}});
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.Write("CALLS.BBS", "811");
  const RunResult free_run = board.Run({"/rR0.5,2", "/d", "/n"});
  const uint16_t john = board.RecordOf("JOHN SMITH");
  HeldLock other(board.dir() + "/USER.CTL", john * USER_RECORD_SIZE, USER_RECORD_SIZE);
  const RunResult r = board.Run({"/rR0.5,2", "/d", "/n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, free_run.out);
  EXPECT_TRUE(other.LetGo());
}

}  // namespace
}  // namespace user_e2e
