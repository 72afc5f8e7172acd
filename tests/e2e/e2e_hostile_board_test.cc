// The hostile-board matrix on disk, with real Unix users: the board's
// directory belongs to its owner and is group-writable; another member of
// the group plants, at each name a command opens, each thing of
// tests/support/hostile_board.h; the node user runs talmerk and root runs
// talmerk-admin. Every run must end at once with its status and message,
// show and copy no byte of the private target (which is not even read: its
// access time stays where the test put it), leave no file of the board
// less writable by its group or more readable than it was, and stay small
// beside a file of gigabytes. Needs root to make the users (skipped
// otherwise).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/records.h"
#include "tests/e2e/user_board.h"
#include "tests/support/hostile_board.h"
#include "tests/support/scratch.h"

namespace user_e2e {
namespace {

using testing_support::Command;
using testing_support::HostileCell;
using testing_support::Plant;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The accounts' names carry the process id: test runs of other work trees
// on the same machine make and remove their own at the same time.
const std::string kGroup = "tmhbbs" + std::to_string(getpid());
const std::string kOwner = "tmhowner" + std::to_string(getpid());
const std::string kNode = "tmhnode" + std::to_string(getpid());
const std::string kMember = "tmhmember" + std::to_string(getpid());
const std::string kThird = "tmhthird" + std::to_string(getpid());

// The sanitizers' shadow memory and quarantine alone pass 64 MiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKb = 256 * 1024;
#else
constexpr long kMemoryBoundKb = 64 * 1024;
#endif
// A run that blocks on a FIFO never ends by itself; one that does ends in
// milliseconds, also under the sanitizers on a loaded machine.
constexpr int kTimeoutSeconds = 30;
constexpr int64_t kTwoGiB = int64_t{2} << 30;
// Access time of the private target, long before its modification: any
// read of it moves it (relatime).
constexpr time_t kUntouched = 1000000000;

BoardUsers g_users(kGroup, {kOwner, kNode, kMember, kThird}, kThird);

// The files of a sound board, made once through the store and copied
// into every case's directory (the store is one per process: the cases
// run in threads).
struct Template {
  std::map<std::string, std::string> files;
};
const Template* g_template = nullptr;

class HostileBoardE2E : public BoardUsersTest<&g_users> {
 protected:
  static void SetUpTestSuite() {
    BoardUsersTest::SetUpTestSuite();
    Board board;
    board.AddUsers({{"JOHN SMITH", 'R', 100, 1500}, {"MARY JONES", 'R', 10, 999}});
    Template* t = new Template;
    for (const char* name : {"USER.CTL", "USER.IDX"}) t->files[name] = board.Read(name);
    t->files["ZQ.CNF"] = "HF 14\nLR \nLO \n";
    t->files["ZQUSER.BBS"] = "R JOHN SMITH x 2400 NONE\n";
    t->files["CALLS.BBS"] = "811";
    t->files["RATIO.BBS"] = "JOHN SMITH|250|1500\n";
    t->files["TALMERK.LOG"] = "";
    g_template = t;
  }
  static void TearDownTestSuite() {
    BoardUsersTest::TearDownTestSuite();
    delete g_template;
  }
};

// What stands at a name, as far as its group's writing and others' reading
// go.
struct Mode {
  gid_t group;
  mode_t mode;
};

std::map<std::string, Mode> Modes(const std::string& dir) {
  std::map<std::string, Mode> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0) out[e.path().filename().string()] = {st.st_gid, st.st_mode};
  }
  return out;
}

// Every file below a directory with its bytes (a regular file of a few
// MiB at most; else its size).
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out[e.path().string()] = st.st_size <= (4 << 20) ? ReadFile(e.path()) : std::to_string(st.st_size) + " bytes";
  }
  return out;
}

// One case: the board, the other users' files the plant leads to, the
// run and what it left.
class Scene {
 public:
  Scene(const HostileCell& cell, Plant plant) : cell_(cell), plant_(plant) {}

  void Build() {
    const Account& owner = g_users.Of(kOwner);
    for (const auto& f : g_template->files) WriteFile(board_.File(f.first), f.second);
    if (cell_.command == testing_support::CMD_REPAIR) MiscountIndexHeader();
    ASSERT_EQ(chown(board_.path().c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(chmod(board_.path().c_str(), 02775), 0);
    for (const auto& f : g_template->files) {
      ASSERT_EQ(chown(board_.File(f.first).c_str(), owner.uid, owner.gid), 0);
      ASSERT_EQ(chmod(board_.File(f.first).c_str(), 0660), 0);
    }
    // The third user's private directory, readable by all, so that only
    // the rule keeps a run out of it; and the operator's import file.
    ASSERT_EQ(chmod(victim_.path().c_str(), 0755), 0);
    testing_support::MakeDir(victim_.File("PRIV"));
    ASSERT_EQ(chown(victim_.File("PRIV").c_str(), g_users.Of(kThird).uid, g_users.Of(kThird).gid), 0);
    ASSERT_EQ(chmod(victim_.File("PRIV").c_str(), 0755), 0);
    WriteFile(Secret(), SecretBytes());
    ASSERT_EQ(chown(Secret().c_str(), g_users.Of(kThird).uid, g_users.Of(kThird).gid), 0);
    ASSERT_EQ(chmod(Secret().c_str(), 0644), 0);
    WriteFile(victim_.File("IMPORT.TSV"), "TOM GREEN\tS\t100\t990\n");
    PlantIt();
  }

  // Puts the private target's access time long before its change, so
  // that a read of it shows.
  void MarkUnread() const {
    const struct timespec times[2] = {{kUntouched, 0}, {0, UTIME_NOW}};
    ASSERT_EQ(utimensat(AT_FDCWD, Secret().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  RunResult Run() const {
    RunOptions o;
    o.env["ZQPATH"] = board_.path();
    o.cwd = board_.path();
    o.timeout_seconds = kTimeoutSeconds;
    const std::vector<std::string> words =
        testing_support::CommandWords(cell_.command, board_.path(), victim_.File("IMPORT.TSV"));
    if (!testing_support::IsTalmerk(cell_.command)) {
      o.args = words;
      return testing_support::Run(TALMERK_ADMIN_BIN, o);
    }
    const Account& node = g_users.Of(kNode);
    o.args = {"--reuid=" + std::to_string(node.uid), "--regid=" + std::to_string(node.gid), "--init-groups", "--",
              TALMERK_BIN};
    o.args.insert(o.args.end(), words.begin(), words.end());
    return testing_support::Run("/usr/bin/setpriv", o);
  }

  std::string Fill(const std::string& text) const {
    return testing_support::FillIn(text, board_.path(), kMember);
  }
  const std::string& dir() const { return board_.path(); }
  const std::string& victim() const { return victim_.path(); }
  std::string Secret() const { return victim_.File("PRIV/SECRET"); }

 private:
  // The index header's count one more than the records: what repair mends
  // by writing a new index, after it has copied the pair.
  void MiscountIndexHeader() {
    std::string idx = ReadFile(board_.File("USER.IDX"));
    ASSERT_GE(idx.size(), 4u);
    idx[2] = static_cast<char>(idx[2] + 1);  // the header's HASH_CODE, its low byte
    WriteFile(board_.File("USER.IDX"), idx);
  }

  // A file of the name as the board itself would hold it, with the marker
  // where a run that read it would show it: in the first line and as the
  // names of the records.
  std::string SecretBytes() const {
    std::string bytes = std::string(testing_support::HOSTILE_MARKER) + " x 2400 NONE\n";
    bytes.resize(USER_RECORD_SIZE * 3, '\0');
    for (size_t record = 1; record < 3; ++record) bytes.replace(record * USER_RECORD_SIZE + USER_NAME_OFFSET, std::strlen(testing_support::HOSTILE_MARKER), testing_support::HOSTILE_MARKER);
    return bytes;
  }

  void PlantIt() {
    const std::string at = board_.File(cell_.name);
    std::filesystem::remove(at);
    const Account& owner = g_users.Of(kOwner);
    const Account& member = g_users.Of(kMember);
    switch (plant_) {
      case testing_support::PLANT_PRIVATE_LINK:
        ASSERT_EQ(symlink(Secret().c_str(), at.c_str()), 0);
        ASSERT_EQ(lchown(at.c_str(), member.uid, member.gid), 0);
        break;
      case testing_support::PLANT_DEV_ZERO:
        ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0);
        ASSERT_EQ(lchown(at.c_str(), owner.uid, owner.gid), 0);
        break;
      case testing_support::PLANT_DANGLING:
        ASSERT_EQ(symlink(victim_.File("PRIV/GONE").c_str(), at.c_str()), 0);
        ASSERT_EQ(lchown(at.c_str(), member.uid, member.gid), 0);
        break;
      case testing_support::PLANT_FIFO:
        ASSERT_EQ(mkfifo(at.c_str(), 0660), 0);
        ASSERT_EQ(chown(at.c_str(), member.uid, owner.gid), 0);
        break;
      case testing_support::PLANT_DIRECTORY:
        testing_support::MakeDir(at);
        ASSERT_EQ(chown(at.c_str(), member.uid, owner.gid), 0);
        ASSERT_EQ(chmod(at.c_str(), 02775), 0);
        break;
      case testing_support::PLANT_SPARSE: {
        const auto kept = g_template->files.find(cell_.name);
        if (kept != g_template->files.end()) WriteFile(at, kept->second);
        const int fd = open(at.c_str(), O_WRONLY | O_CREAT, 0660);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kTwoGiB), 0);
        close(fd);
        ASSERT_EQ(chown(at.c_str(), owner.uid, owner.gid), 0);
        ASSERT_EQ(chmod(at.c_str(), 0660), 0);
        break;
      }
      case testing_support::PLANT_COUNT:
        break;
    }
  }

  const HostileCell& cell_;
  Plant plant_;
  ScratchDir board_;
  ScratchDir victim_;
};

// What went wrong in one case, "" when nothing did.
std::string Judge(const HostileCell& cell, Plant plant) {
  std::ostringstream wrong;
  Scene scene(cell, plant);
  scene.Build();
  if (testing::Test::HasFatalFailure()) return "the case could not be set up";
  const std::map<std::string, Mode> modes_before = Modes(scene.dir());
  const std::map<std::string, std::string> victim_before = Contents(scene.victim());
  scene.MarkUnread();
  const RunResult r = scene.Run();
  const std::string told = r.out + r.err;

  const testing_support::Expected& e = cell.expected[plant];
  if (r.signalled) wrong << "  did not end in " << kTimeoutSeconds << " s (killed)\n";
  if (r.status != e.status) wrong << "  status " << r.status << ", expected " << e.status << "\n";
  for (const std::string& text : e.told) {
    if (told.find(scene.Fill(text)) == std::string::npos) wrong << "  does not tell: " << scene.Fill(text) << "\n";
  }
  if (plant == testing_support::PLANT_SPARSE && r.max_rss_kb >= kMemoryBoundKb) {
    wrong << "  peak memory " << r.max_rss_kb << " KiB\n";
  }
  // The private target: not shown, not copied, not written, not read.
  if (told.find(testing_support::HOSTILE_MARKER) != std::string::npos) wrong << "  shows the private target\n";
  for (const auto& f : Contents(scene.dir())) {
    if (f.second.find(testing_support::HOSTILE_MARKER) != std::string::npos) {
      wrong << "  copied the private target into " << f.first << "\n";
    }
  }
  struct stat st;
  if (lstat(scene.Secret().c_str(), &st) != 0 || st.st_atim.tv_sec != kUntouched) wrong << "  read the private target\n";
  if (Contents(scene.victim()) != victim_before) wrong << "  changed a file outside the board\n";
  // No file of the board less writable by its group or more readable.
  const std::map<std::string, Mode> modes_after = Modes(scene.dir());
  for (const auto& m : modes_before) {
    const auto after = modes_after.find(m.first);
    if (after == modes_after.end()) continue;
    const Mode& a = after->second;
    // A file replaced gets its maker as owner, but keeps its group.
    if (a.group != m.second.group) wrong << "  " << m.first << " went to another group\n";
    if ((m.second.mode & S_IWGRP) != 0 && (a.mode & S_IWGRP) == 0) wrong << "  " << m.first << " lost group write\n";
    if ((a.mode & ~m.second.mode & 0444) != 0) wrong << "  " << m.first << " became more readable\n";
  }
  if (!wrong.str().empty()) {
    wrong << "  status " << r.status << "; stdout:\n" << r.out << "  stderr:\n" << r.err;
  }
  return wrong.str();
}

TEST_F(HostileBoardE2E, EveryCommandRefusesEveryPlantAtOnceShowingAndChangingNothing) {
  struct Job {
    const HostileCell* cell;
    Plant plant;
    std::string wrong;
  };
  std::vector<Job> jobs;
  for (const HostileCell& cell : testing_support::HostileCells()) {
    if (cell.memory_only) continue;
    for (int p = 0; p < testing_support::PLANT_COUNT; ++p) jobs.push_back({&cell, static_cast<Plant>(p), ""});
  }
  // The cases share nothing but the accounts: in threads, each its own
  // board, so that the matrix takes seconds.
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < jobs.size(); i = next++) jobs[i].wrong = Judge(*jobs[i].cell, jobs[i].plant);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Job& job : jobs) {
    EXPECT_EQ(job.wrong, "") << job.cell->name << " / " << testing_support::CommandName(job.cell->command) << " / "
                             << testing_support::PlantName(job.plant);
  }
}

}  // namespace
}  // namespace user_e2e
