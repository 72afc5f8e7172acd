// share-check: on the local disk and on tmpfs every property is there;
// through the in-memory Env each one broken in turn shows in its line and
// in the exit status; a holder's lock is seen by a second run, and the
// scratch file goes at the end and on a signal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "platform/mount_table.h"
#include "tests/admin/admin_support.h"
#include "tools/admin/admin.h"

extern char** environ;

namespace admin_test {
namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Stands for the directory in the expected lines. Expected swaps the first one in each line of the
// table, so a line may hold at most one.
const char kDirLine[] = "@DIR@";

// Every line of a sound file system, in order, by property.
const std::vector<std::pair<std::string, std::string>> kSound = {
    {"lock",
     "lock: yes, a lock taken through one open is refused to another process: locks work between the processes of "
     "this machine; run share-check on each node machine against the same share to learn whether they work "
     "between machines"},
    {"unlock", "unlock: yes, an unlock releases the lock"},
    {"close", "close: yes, a close releases the handle's lock"},
    {"letter case",
     "letter case: a case-flipped name is another name here: talmerk takes each name as the directory spells it"},
    {"flush", "flush: yes, what the programs report done is on the disk"},
    {"append", "append: yes, the entries of several nodes land one after the other"},
    {"new length", "new length: yes, another open sees at once what was written"},
    {"rename over", "rename over: yes, a file replaced by another is replaced in one step"},
    {"rename over open",
     "rename over open: yes, a file another open holds is replaced too: a rebuild or a growth goes ahead while the "
     "nodes have USER.IDX open"},
    {"hard links", "hard links: yes, a rebuild keeps the old index as USER.BAK by a link"},
    {"permissions", "permissions: yes, a file's mode can be set"},
    {"work file",
     "work file: yes, talmerk makes and locks its work file in the current directory: its runs from here lock the "
     "log"},
    {"verdict", "@DIR@ has what a board of several nodes needs"},
};

// The whole output with some lines replaced (by property) and lines added
// before the verdict.
std::string Expected(const std::string& dir, const std::map<std::string, std::string>& changed,
                     const std::vector<std::string>& added = {}) {
  // Walks kSound in order, so the order of the output is fixed there and changed only swaps texts.
  // A key in changed that is no property of kSound has no effect. Lines in added go in as they
  // are, without the swap of @DIR@, so callers write the directory into them.
  std::string out;
  for (const auto& line : kSound) {
    if (line.first == "verdict") {
      for (const std::string& a : added) out += a + "\n";
    }
    auto it = changed.find(line.first);
    std::string text = it != changed.end() ? it->second : line.second;
    const size_t at = text.find(kDirLine);
    if (at != std::string::npos) text.replace(at, sizeof kDirLine - 1, dir);
    out += text + "\n";
  }
  return out;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A board file beside the check: it must come out as it went in.
const char kBoardFile[] = "USER.CTL";
const char kBoardBytes[] = "the board's own bytes";

// Puts a board file in dir, runs the real binary there and expects the sound output, with no lines
// added. The board file must then be the directory's only entry, its bytes unchanged: the check
// has removed its scratch files and left the rest alone. dir must be empty at the start.
void ExpectSoundOn(const std::string& dir) {
  WriteFile(dir + "/" + kBoardFile, kBoardBytes);
  const RunResult r = Admin({"share-check", dir});
  EXPECT_EQ(r.out, Expected(dir, {}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Names(dir), std::set<std::string>{kBoardFile});
  EXPECT_EQ(ReadFile(dir + "/" + kBoardFile), kBoardBytes);
}

TEST(AdminShareCheck, TheLocalDiskHasEverything) {
  ScratchDir d;
  ExpectSoundOn(d.path());
}

TEST(AdminShareCheck, TmpfsHasEverything) {
  struct stat st;
  if (stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no /dev/shm on this machine";
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char templ[] = "/dev/shm/talmerk-share-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  ExpectSoundOn(dir);
  std::filesystem::remove_all(dir);
}

TEST(AdminShareCheck, ADirectoryThatIsNotThereIsRefused) {
  ScratchDir d;
  WriteFile(d.File("plain"), "x");
  const struct {
    std::string dir;
    std::string err;
  } cases[] = {
      {d.File("none"), "talmerk-admin: " + d.File("none") + " does not exist\n"},
      {d.File("plain"), "talmerk-admin: " + d.File("plain") + " is not a directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Admin({"share-check", c.dir});
    EXPECT_EQ(r.out, "") << c.dir;
    EXPECT_EQ(r.err, c.err) << c.dir;
    EXPECT_EQ(r.status, 1) << c.dir;
  }
  // The directory is a good one here, so the refusal can only come from the value of --hold. A
  // mistake in the command line exits with 2 and points to --help; a directory that cannot be used
  // exits with 1.
  const RunResult r = Admin({"share-check", d.path(), "--hold", "soon"});
  EXPECT_EQ(r.err,
            "talmerk-admin: share-check: --hold: soon is not a number from 0 to 86400\n"
            "Try 'talmerk-admin share-check --help'.\n");
  EXPECT_EQ(r.status, 2);
}

// Scratch files of other runs that hold no lock: one whose hold is over is
// left behind (told, not a fault); one whose hold still runs shows a lock
// that did not reach this machine.
TEST(AdminShareCheck, AnotherRunsScratchFileIsTried) {
  ScratchDir d;
  // A file planted by hand, with no process that locks it. The time in its second line decides
  // what that means: until 1 is long past, so the file is merely left over and the status stays 0.
  WriteFile(d.File("TALMERK.SHARE-CHECK.1"), "talmerk-admin share-check scratch file\nholding until 1\n");
  RunResult r = Admin({"share-check", d.path()});
  EXPECT_EQ(r.out, Expected(d.path(), {}, {"held lock TALMERK.SHARE-CHECK.1: no share-check holds it any longer: "
                                           "left behind by one that was stopped; remove it"}));
  EXPECT_EQ(r.status, 0);

  // Same file, but its hold runs far into the future: a lock ought to be there and none is found,
  // so the verdict names it and the status is 1.
  WriteFile(d.File("TALMERK.SHARE-CHECK.1"), "talmerk-admin share-check scratch file\nholding until 99999999999\n");
  r = Admin({"share-check", d.path()});
  EXPECT_EQ(r.out,
            Expected(d.path(),
                     {{"verdict", "@DIR@ lacks what a board of several nodes needs: held lock TALMERK.SHARE-CHECK.1"}},
                     {"held lock TALMERK.SHARE-CHECK.1: NO, the lock another share-check holds is not seen here: "
                      "locks do not reach from where it runs to this machine, so the nodes there and here do not "
                      "keep out of each other's way"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Names(d.path()), std::set<std::string>{"TALMERK.SHARE-CHECK.1"});
}

// A holder in another process: a second run finds its lock refused; a
// SIGTERM ends the holder and takes its scratch file with it.
TEST(AdminShareCheck, AHeldLockIsSeenAndASignalRemovesTheHoldersFile) {
  // The holder's output goes to a second directory, since the last line of the test wants d to be
  // quite empty.
  ScratchDir d, out;
  const std::string holder_out = out.File("holder.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, holder_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string bin = TALMERK_ADMIN_BIN;
  std::vector<std::string> args = {bin, "share-check", d.path(), "--hold", "600"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must neither grow nor go out of scope before
  // posix_spawn has returned.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The scratch file's name ends in the holder's process id. The binary is spawned directly and
  // not through a shell, so pid is that very number.
  const std::string name = "TALMERK.SHARE-CHECK." + std::to_string(pid);
  const std::string holding = "holding a lock on " + d.File(name) +
                              " for 600 seconds: run talmerk-admin share-check on the other node machines now\n";
  // Until the holder says it holds the lock (a bound, not a timing).
  for (int i = 0; i < 3000 && ReadFile(holder_out) != holding; ++i) usleep(10000);
  // The loop gives up after 3000 polls of 10 ms, about 30 seconds, and this reports it. It waits
  // for the whole text, so a line half written does not count. Output to a file is buffered, so
  // the text arrives in time only if the holder flushes it before it begins to wait.
  ASSERT_EQ(ReadFile(holder_out), holding);

  const RunResult r = Admin({"share-check", d.path()});
  EXPECT_EQ(r.out, Expected(d.path(), {}, {"held lock " + name +
                                           ": yes, the lock another share-check holds is refused here: locks reach "
                                           "from where it runs to this machine"}));
  EXPECT_EQ(r.status, 0);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The holder must die of the signal itself and not exit with a code after its cleanup, so that
  // whoever started it sees why it ended.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Names(d.path()), std::set<std::string>{});
}

// check names a scratch file that a killed share-check left, as a
// warning, also in its JSON: the pair is no worse for it.
TEST(AdminShareCheck, CheckNamesAScratchFileLeftBehind) {
  ScratchDir d;
  ASSERT_EQ(Admin({"create", d.path()}).status, 0);
  WriteFile(d.File("TALMERK.SHARE-CHECK.77"), "talmerk-admin share-check scratch file\n");
  const std::string warning = "TALMERK.SHARE-CHECK.77 in " + d.path() +
                              ": a scratch file of share-check, left by one that was stopped unless one runs now; "
                              "remove it";
  RunResult r = Admin({"check", d.path()});
  // The warning goes to stderr alone here and the sound line stays as it is; with --json it is in
  // both the JSON and stderr. In neither run does it count as a problem, so the status is 0.
  EXPECT_EQ(r.out, "sound: 0 records, 503 slots\n");
  EXPECT_EQ(r.err, "talmerk-admin: warning: " + warning + "\n");
  EXPECT_EQ(r.status, 0);
  r = Admin({"check", d.path(), "--json"});
  EXPECT_EQ(r.out, "{\"problems\": 0, \"items\": [], \"warnings\": [\n\"" + warning + "\"\n]}\n");
  EXPECT_EQ(r.err, "talmerk-admin: warning: " + warning + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(AdminShareCheck, AShortHoldEndsByItself) {
  ScratchDir d;
  const RunResult r = Admin({"share-check", d.path(), "--hold", "0"});
  EXPECT_EQ(r.status, 0);
  // Compared from " for " on, because the path before it ends in the child's process id, which is
  // not known here. If the text lacked it, substr would throw and the test fail.
  EXPECT_EQ(r.out.substr(r.out.find(" for ")),
            " for 0 seconds: run talmerk-admin share-check on the other node machines now\nlock released\n");
  EXPECT_EQ(Names(d.path()), std::set<std::string>{});
}

// --- Each property broken, in memory ------------------------------------------

enum Fault {
  kLockRefused,
  kLockShared,
  kUnlockKeeps,
  kCloseKeeps,
  kCaseSeparate,
  kCaseSame,
  kSyncFails,
  kAppendRefused,
  kAppendAtStart,
  kLengthStale,
  kRenameFails,
  kRenameOverOpenRefused,
  // Like kCaseSame, but the handle opened by the flipped name reports another inode number, so a
  // check by inode numbers alone would take one file for two.
  kCaseSameNoInodes,
  kNoLinks,
  kNoChmod,
  kWorkDirReadOnly,
};

// A MemEnv whose file system lacks one property, as a share may.
class BrokenShare : public platform::EnvWrapper {
 public:
  // mem is borrowed and must outlive this object, whose destructor still closes handles in it; the
  // test therefore declares mem first. The overrides below change a call's result only when fault_
  // asks for it, and otherwise hand the call to mem.
  BrokenShare(platform::MemEnv* mem, Fault fault) : EnvWrapper(mem), mem_(mem), fault_(fault) {}
  ~BrokenShare() override {
    for (int h : ghosts_) mem_->Close(h);
  }

  std::vector<std::string> signal_removals;

  int Open(const std::string& p, int mode) override {
    // Clears the last refusal, so that LastError goes back to mem's own error unless this call is
    // refused too. LockRegion, Sync, Rename and SetPermissions begin the same way; a new override
    // that can refuse needs it as well.
    refused_ = 0;
    std::string path = p;
    const size_t flipped = p.find("talmerk.share-check.");
    if (flipped != std::string::npos && (fault_ == kCaseSeparate || fault_ == kCaseSame || fault_ == kCaseSameNoInodes)) {
      std::string upper = p;
      // Only the file name is raised, from where it begins; the directory before it stays.
      // /board/talmerk.share-check.7 becomes /board/TALMERK.SHARE-CHECK.7.
      for (size_t i = flipped; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
      // A path-based driver: each spelling its own file, holding the bytes
      // the other had when it was looked up.
      if (fault_ == kCaseSeparate) mem_->PutFile(p, mem_->ReadFile(upper));
      else path = upper;
    }
    // The current directory ("/" in memory) refuses new files.
    if (fault_ == kWorkDirReadOnly && (mode & platform::OPEN_CREATE) != 0 && p.find('/') == std::string::npos) {
      // A name without a slash is one in the current directory, where the work file is made. The
      // scratch file's path begins with /board/ and so is still created.
      return Refuse(platform::DOS_ACCESS_DENIED);
    }
    if ((mode & platform::OPEN_APPEND) != 0) {
      if (fault_ == kAppendRefused) return Refuse(platform::DOS_GENERAL_FAILURE);
      // Without the flag a new handle writes from the start of the file, so a second writer lands
      // on the first one's entry.
      if (fault_ == kAppendAtStart) mode &= ~platform::OPEN_APPEND;
    }
    const int h = mem_->Open(path, mode);
    if (h > 0) paths_[h] = path;
    // The path differs from p only where the flipped spelling was sent to the file in capitals, so
    // HandleFacts can pick out these handles.
    if (h > 0 && path != p) flipped_.insert(h);
    return h;
  }
  int LockRegion(int h, uint32_t off, uint32_t len) override {
    refused_ = 0;
    if (fault_ == kLockRefused) return Refuse(platform::DOS_GENERAL_FAILURE);
    if (fault_ == kLockShared) return 0;
    const int r = mem_->LockRegion(h, off, len);
    if (r == 0) held_[h] = {off, len};
    return r;
  }
  int UnlockRegion(int h, uint32_t off, uint32_t len) override {
    // Reports success and leaves the lock in mem and in held_ alike, so another open is still
    // refused.
    if (fault_ == kUnlockKeeps) return 0;
    held_.erase(h);
    return mem_->UnlockRegion(h, off, len);
  }
  // A client that gives each spelling of a name its own inode number.
  int HandleFacts(int h, platform::FileFacts* facts, int wanted) override {
    const int r = mem_->HandleFacts(h, facts, wanted);
    if (r == 0 && fault_ == kCaseSameNoInodes && flipped_.count(h) != 0) ++facts->inode;
    return r;
  }
  int Close(int h) override {
    if (!(fault_ == kCloseKeeps && held_.count(h) != 0)) paths_.erase(h);
    flipped_.erase(h);
    auto it = held_.find(h);
    const bool keep = fault_ == kCloseKeeps && it != held_.end();
    const std::pair<uint32_t, uint32_t> range = keep ? it->second : std::pair<uint32_t, uint32_t>();
    if (it != held_.end()) held_.erase(it);
    // The handle is closed before the ghost asks for the same range: while the old lock stood, the
    // ghost would be refused. The range was copied above because its entry in held_ is gone by
    // now.
    const int r = mem_->Close(h);
    if (keep) {
      // The lock stays on the file after its handle has gone.
      const int ghost = mem_->Open(paths_[h], platform::OPEN_READWRITE);
      // Opened straight from mem, the ghost is in neither paths_ nor held_, and it keeps its lock
      // until the destructor closes it. Were the lock refused, the fault would not be there to
      // find, hence the check.
      EXPECT_EQ(mem_->LockRegion(ghost, range.first, range.second), 0);
      ghosts_.push_back(ghost);
    }
    return r;
  }
  int Sync(int h) override {
    refused_ = 0;
    return fault_ == kSyncFails ? Refuse(platform::DOS_GENERAL_FAILURE) : mem_->Sync(h);
  }
  int64_t Length(int h) override {
    if (fault_ != kLengthStale) return mem_->Length(h);
    // Attributes cached per open, as a FUSE client with attribute caches.
    auto it = lengths_.find(h);
    // Asks mem at the first call for a handle, and later calls give that same number. If the file
    // had 10 bytes then and another open adds 5, this handle still says 10.
    if (it == lengths_.end()) it = lengths_.emplace(h, mem_->Length(h)).first;
    return it->second;
  }
  int Rename(const std::string& a, const std::string& b) override {
    refused_ = 0;
    if (fault_ == kRenameFails) return Refuse(platform::DOS_ACCESS_DENIED);
    // As an SMB server: a file another open holds is not renamed over.
    if (fault_ == kRenameOverOpenRefused) {
      for (const auto& open : paths_) {
        // Matches the target only, not the source: a file may be renamed while open, but not
        // replaced. With no open handle on b the rename goes through, so the plain rename over
        // line stays yes.
        if (open.second == b) return Refuse(platform::DOS_ACCESS_DENIED);
      }
    }
    return mem_->Rename(a, b);
  }
  int LinkOrCopy(const std::string& a, const std::string& b) override {
    if (fault_ != kNoLinks) return mem_->LinkOrCopy(a, b);
    // The new name gets the bytes in a file of its own, and the result is success, so the lack
    // shows only in the two names not being one file.
    mem_->PutFile(b, mem_->ReadFile(a));
    return 0;
  }
  int SetPermissions(int h, int permissions) override {
    refused_ = 0;
    return fault_ == kNoChmod ? Refuse(platform::DOS_GENERAL_FAILURE) : mem_->SetPermissions(h, permissions);
  }
  // The two spellings are one directory entry to the driver: removing one
  // removes the other.
  int Remove(const std::string& p) override {
    // Open made a second file under the small-letter name with PutFile; without this it would be
    // left in /board and the test's listing at the end would show it.
    if (fault_ == kCaseSeparate) {
      std::string lower = p;
      const size_t at = p.find("TALMERK.SHARE-CHECK.");
      for (size_t i = at; at != std::string::npos && i < lower.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(lower[i]));
      }
      if (lower != p) mem_->Remove(lower);
    }
    return mem_->Remove(p);
  }
  void RemoveOnSignal(const std::string& p) override {
    signal_removals.push_back(p);
    mem_->RemoveOnSignal(p);
  }
  // A refusal made here never reached mem, whose last error would be that of some earlier call; so
  // refused_ goes first while it is set.
  int LastError() override { return refused_ != 0 ? refused_ : mem_->LastError(); }

 private:
  int Refuse(int error) {
    refused_ = error;
    return -1;
  }

  platform::MemEnv* mem_;
  Fault fault_;
  int refused_ = 0;  // the error of the call this wrapper refused last
  std::map<int, std::string> paths_;
  std::set<int> flipped_;  // handles opened through the case-flipped spelling
  std::map<int, std::pair<uint32_t, uint32_t>> held_;
  std::map<int, int64_t> lengths_;
  std::vector<int> ghosts_;
};

struct Broken {
  const char* name;
  Fault fault;
  std::map<std::string, std::string> lines;  // the lines that differ from a sound file system
  int status;
};

// The properties follow, joined by commas in the order of kSound. It stands above kBroken because
// objects of one file are built from top to bottom and the table reads it while being built.
const std::string kLacks = "@DIR@ lacks what a board of several nodes needs: ";
const std::string kRenameOverOpenNo =
    "rename over open: NO, Permission denied: a file another open holds is not replaced, so a rebuild or a growth is "
    "made only while no node has USER.IDX open; each waits about ten seconds for that, then leaves the old index as "
    "it was";

// One fault can reach several lines: refused locks also spoil unlock and close, which cannot be
// tried, and the work file, whose lock is refused as well. Locks that exclude nothing leave the
// work file's line at yes, as its lock is granted. Status 0 goes with the rows that change a line
// but leave the verdict alone: a flipped name reaching the same file, no hard links, no chmod.
const Broken kBroken[] = {
    {"LocksRefused",
     kLockRefused,
     {{"lock",
       "lock: NO, Input/output error: talmerk-admin cannot claim the user files for a change, and the nodes' log "
       "entries are not kept apart"},
      {"unlock", "unlock: not tried, no lock was taken"},
      {"close", "close: not tried, no lock was taken"},
      {"work file",
       "work file: NO, Input/output error, its lock is refused in the current directory: talmerk's runs from here "
       "append to the log without a lock; start each node in a directory its user may write"},
      {"verdict", kLacks + "lock, unlock, close, work file"}},
     1},
    {"LocksExcludeNothing",
     kLockShared,
     {{"lock",
       "lock: NO, a lock taken through one open is granted to another process too: two nodes could change the user "
       "files, or append to the log, at once"},
      {"unlock", "unlock: not tried, the lock excludes nothing"},
      {"close", "close: not tried, the lock excludes nothing"},
      {"verdict", kLacks + "lock, unlock, close"}},
     1},
    {"UnlockKeepsTheLock",
     kUnlockKeeps,
     {{"unlock", "unlock: NO, the lock stays after its unlock: the other nodes would wait for it in vain"},
      {"verdict", kLacks + "unlock"}},
     1},
    {"CloseKeepsTheLock",
     kCloseKeeps,
     {{"close",
       "close: NO, a lock outlives the close of its handle: the other nodes would be refused until the share is "
       "unmounted"},
      {"verdict", kLacks + "close"}},
     1},
    {"CaseFlippedNameIsAnotherFile",
     kCaseSeparate,
     {{"letter case",
       "letter case: NO, a case-flipped name reaches another file: the host and the programs could each work on a "
       "copy of their own of one file; mount the drive through the kernel's own driver"},
      {"verdict", kLacks + "letter case"}},
     1},
    {"CaseFlippedNameIsTheSameFile",
     kCaseSame,
     {{"letter case",
       "letter case: a case-flipped name reaches the same file: the host's spellings and the programs' meet in one "
       "file"}},
     0},
    {"FlushFails",
     kSyncFails,
     {{"flush", "flush: NO, Input/output error: nothing the programs write can be made durable"},
      {"verdict", kLacks + "flush"}},
     1},
    {"AppendOpensRefused",
     kAppendRefused,
     {{"append", "append: NO, Input/output error: no log entry can be written"}, {"verdict", kLacks + "append"}},
     1},
    {"AppendsLandAtTheStart",
     kAppendAtStart,
     {{"append",
       "append: NO, an append does not land at the end of the file: log entries would overwrite each other"},
      {"verdict", kLacks + "append"}},
     1},
    {"NewLengthSeenLate",
     kLengthStale,
     {{"new length",
       "new length: NO, another open does not see at once what was written: a node could take a user file another "
       "node just grew for a damaged one; mount without attribute caches"},
      {"verdict", kLacks + "new length"}},
     1},
    {"RenameOverRefused",
     kRenameFails,
     {{"rename over",
       "rename over: NO, Permission denied: a rebuild or a growth cannot put its new index in place"},
      {"rename over open", kRenameOverOpenNo},
      {"verdict", kLacks + "rename over, rename over open"}},
     1},
    {"RenameOverAnOpenFileRefused",
     kRenameOverOpenRefused,
     {{"rename over open", kRenameOverOpenNo}, {"verdict", kLacks + "rename over open"}},
     1},
    {"CaseFlippedNameIsTheSameFileWithAnotherInodeNumber",
     kCaseSameNoInodes,
     {{"letter case",
       "letter case: a case-flipped name reaches the same file: the host's spellings and the programs' meet in one "
       "file"}},
     0},
    {"NoHardLinks",
     kNoLinks,
     {{"hard links", "hard links: no, not needed: the old index is copied to USER.BAK instead"}},
     0},
    {"NoChmod",
     kNoChmod,
     {{"permissions",
       "permissions: no (Input/output error), not needed: a new CALLS.BBS gets its mode in its create"}},
     0},
    {"WorkFileCannotBeMade",
     kWorkDirReadOnly,
     {{"work file",
       "work file: NO, Permission denied, it cannot be made in the current directory: talmerk's runs from here "
       "append to the log without a lock; start each node in a directory its user may write"},
      {"verdict", kLacks + "work file"}},
     1},
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class AdminShareCheckBroken : public testing::TestWithParam<Broken> {};

TEST_P(AdminShareCheckBroken, TheLineTellsItAndTheStatusFollows) {
  const Broken& b = GetParam();
  platform::MemEnv mem;
  mem.PutFile("/board/USER.CTL", kBoardBytes);
  BrokenShare env(&mem, b.fault);
  // From here to the reset below the command works on env. No ASSERT may stand between the two,
  // since leaving early would keep a pointer to an object that is gone.
  platform::SetCurrent(&env);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = CmdShareCheck({"/board"});
  // stdout may still hold text in its buffer; the capture reads what has reached the descriptor,
  // so it must be flushed first.
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  platform::SetCurrent(nullptr);
  EXPECT_EQ(out, Expected("/board", b.lines));
  EXPECT_EQ(err, "");
  EXPECT_EQ(status, b.status);
  // Only the board's file is left, as it was; the signal's removal was set
  // for the scratch file and cleared at the end.
  EXPECT_EQ(mem.ListDir("/board"), std::vector<std::string>{"USER.CTL"});
  EXPECT_EQ(mem.ReadFile("/board/USER.CTL"), kBoardBytes);
  EXPECT_EQ(env.signal_removals,
            (std::vector<std::string>{"/board/TALMERK.SHARE-CHECK." + std::to_string(mem.ProcessId()), ""}));
}

// --hold keeps the lock for the seconds asked, on the clock of the Env:
// another open is refused all that time, and the file is gone after.
class HoldWatch : public platform::EnvWrapper {
 public:
  explicit HoldWatch(platform::MemEnv* mem) : EnvWrapper(mem), mem_(mem) {}
  std::string scratch;
  int refused = 0;
  // Runs at each sleep of the command, while the lock should be held. It tries the range through a
  // handle of its own and counts only a lock violation, so a refusal for another cause does not
  // pass for a held lock. scratch must be set before.
  void SleepMs(int ms) override {
    const int h = mem_->Open(scratch, platform::OPEN_READ);
    if (mem_->LockRegion(h, 0, 16) != 0 && mem_->LastError() == platform::DOS_LOCK_VIOLATION) ++refused;
    mem_->UnlockRegion(h, 0, 16);
    mem_->Close(h);
    mem_->SleepMs(ms);
  }

 private:
  platform::MemEnv* mem_;
};

TEST(AdminShareCheck, AHoldKeepsTheLockForItsSeconds) {
  platform::MemEnv mem;
  mem.MakeDir("/board");
  mem.SetWallTime(1000);
  HoldWatch env(&mem);
  const std::string name = "TALMERK.SHARE-CHECK." + std::to_string(mem.ProcessId());
  env.scratch = "/board/" + name;
  platform::SetCurrent(&env);
  testing::internal::CaptureStdout();
  const int status = CmdShareCheck(Args{"/board", "--hold", "5"});
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  platform::SetCurrent(nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "holding a lock on /board/" + name +
                     " for 5 seconds: run talmerk-admin share-check on the other node machines now\nlock released\n");
  // Five sleeps found the lock held, and the clock stands at 5000 ms: the 5 seconds asked for, no
  // more.
  EXPECT_EQ(env.refused, 5);
  EXPECT_EQ(mem.MonotonicMs(), 5000);
  EXPECT_EQ(mem.ListDir("/board"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, AdminShareCheckBroken, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace admin_test

namespace admin_test {
namespace {

// The mount table names DIR's mount: an SMB one adds its line, which fails
// the check unless the options keep two machines' log entries whole; any
// other leaves the output as on a local disk.
TEST(AdminShareCheck, AnSmbMountInTheTableIsToldByItsOptions) {
  ScratchDir d;
  char real[4096];
  // The mount table names mount points with links resolved, so the scratch path is resolved too
  // before it is written there.
  ASSERT_NE(realpath(d.path().c_str(), real), nullptr);
  const std::string what = std::string(" at ") + real;
  const std::string good = ": every lock goes to the server and the log's length is asked of it, so nodes on two "
                           "machines keep their log entries whole";
  const std::string bad = ": nodes on two machines lose log entries and write them over each other there; mount it "
                          "with nolease,actimeo=0 (and without nobrl)";
  const struct {
    const char* type;
    const char* options;  // the file system's own, after the mount's
    const char* told;     // the line's text after "mount: ", "" for none
    bool ok;
  } cases[] = {
      {"cifs", "rw,vers=3.1.1,cache=strict", "NO, an SMB mount (cifs@) without nolease, without actimeo=0", false},
      {"smb3", "rw,vers=3.1.1,cache=strict,nolease", "NO, an SMB mount (smb3@) without actimeo=0", false},
      {"cifs", "rw,vers=3.1.1,actimeo=0,closetimeo=1", "NO, an SMB mount (cifs@) without nolease", false},
      {"cifs", "rw,nolease,nobrl,actimeo=0", "NO, an SMB mount (cifs@) with nobrl", false},
      // Only the option itself counts, not a longer one that begins so.
      {"cifs", "rw,nolease,actimeo=01", "NO, an SMB mount (cifs@) without actimeo=0", false},
      {"cifs", "rw,vers=3.1.1,cache=strict,nolease,soft,actimeo=0,closetimeo=1",
       "yes, an SMB mount (cifs@) with nolease and actimeo=0", true},
      {"nfs4", "rw,vers=4.2", "", true},
      {"ext4", "rw", "", true},
  };
  for (const auto& c : cases) {
    // Two mounts, the root and the scratch directory; DIR is the board directory inside the
    // second. Both lie above DIR, and the deeper one must be chosen: an SMB row taken for the ext4
    // root would print no mount line.
    const std::string table = std::string("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + "30 22 0:40 / " + real +
                              " rw,relatime - " + c.type + " //server/board " + c.options + "\n";
    WriteFile(d.File("mountinfo"), table);
    const std::string dir = d.File("board");
    std::filesystem::create_directory(dir);
    platform::SetMountTablePath(d.File("mountinfo"));
    testing::internal::CaptureStdout();
    const int status = CmdShareCheck({dir});
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    platform::SetMountTablePath("");
    std::string line = std::string("mount: ") + c.told + (c.ok ? good : bad);
    // Skipped for rows that tell nothing: they have no @, and replace at npos would throw.
    if (*c.told != '\0') line.replace(line.find('@'), 1, what);
    // Three outcomes: no mount line at all; a yes line with the verdict of a sound disk; or a NO
    // line with mount named in the verdict and status 1.
    const std::string want = *c.told == '\0' ? Expected(dir, {})
                             : c.ok          ? Expected(dir, {}, {line})
                                             : Expected(dir, {{"verdict", kLacks + "mount"}}, {line});
    EXPECT_EQ(out, want) << c.options;
    EXPECT_EQ(status, c.ok ? 0 : 1) << c.options;
  }
}

}  // namespace
}  // namespace admin_test
