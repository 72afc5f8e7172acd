// The owner rule for symbolic links, over both Envs: an open, a read as
// much as a write, follows a link in a directory others may write only
// when the link belongs to the running user or to the directory's owner. The in-memory Env runs the
// whole table without privileges; on disk the links and directories are
// given to other user ids with lchown, which needs root (skipped
// otherwise).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "platform/posix_env.h"
#include "tests/support/scratch.h"

namespace {

using namespace platform;

// User ids of the table, chosen so that no login name stands for them.
constexpr int kOwner = 470001;   // owns the board directory
constexpr int kMember = 470002;  // another member of the board's group
constexpr int kThird = 470003;   // a user outside the board

// The board directory BOARD (owned by kOwner, group-writable unless a case
// says otherwise), a private directory PRIV of kThird holding his file
// SECRET, and a directory ELSE for links that lead to a directory.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual Env* env() = 0;
  virtual int running_user() = 0;
  virtual std::string Host(const std::string& name) = 0;  // host path below the scratch root
  virtual void Put(const std::string& name, const std::string& bytes, int owner) = 0;
  virtual std::string Get(const std::string& name) = 0;  // "" when missing
  virtual bool Exists(const std::string& name) = 0;
  virtual void Dir(const std::string& name, int owner, int mode) = 0;
  virtual void Link(const std::string& name, const std::string& target, int owner) = 0;
  // Renames `from` over `name`, as another user's process would.
  virtual void MoveOver(const std::string& from, const std::string& name) = 0;
  // Everything the Env told the console since the last call.
  virtual std::string TakeConsole() = 0;
};

class PosixSubject : public Subject {
 public:
  PosixSubject() : env_(NewPosixEnv()) { setenv("TALMERK_DRIVE_W", dir_.path().c_str(), 1); }
  Env* env() override { return env_.get(); }
  int running_user() override { return static_cast<int>(geteuid()); }
  std::string Host(const std::string& name) override { return dir_.File(name); }
  void Put(const std::string& name, const std::string& bytes, int owner) override {
    testing_support::WriteFile(Host(name), bytes);
    EXPECT_EQ(lchown(Host(name).c_str(), owner, -1), 0) << name;
  }
  std::string Get(const std::string& name) override { return testing_support::ReadFile(Host(name)); }
  bool Exists(const std::string& name) override {
    struct stat st;
    return lstat(Host(name).c_str(), &st) == 0;
  }
  void Dir(const std::string& name, int owner, int mode) override {
    testing_support::MakeDir(Host(name));
    EXPECT_EQ(chown(Host(name).c_str(), owner, -1), 0) << name;
    EXPECT_EQ(chmod(Host(name).c_str(), mode), 0) << name;
  }
  void Link(const std::string& name, const std::string& target, int owner) override {
    EXPECT_EQ(symlink(target.c_str(), Host(name).c_str()), 0) << name;
    EXPECT_EQ(lchown(Host(name).c_str(), owner, -1), 0) << name;
  }
  void MoveOver(const std::string& from, const std::string& name) override {
    EXPECT_EQ(rename(Host(from).c_str(), Host(name).c_str()), 0) << name;
  }
  std::string TakeConsole() override {
    if (!capturing_) {
      testing::internal::CaptureStderr();
      capturing_ = true;
      return "";
    }
    std::string out = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return out;
  }
  ~PosixSubject() override {
    if (capturing_) testing::internal::GetCapturedStderr();
    unsetenv("TALMERK_DRIVE_W");
  }

 private:
  testing_support::ScratchDir dir_;
  std::unique_ptr<Env> env_;
  bool capturing_ = false;
};

class MemSubject : public Subject {
 public:
  MemSubject() {
    env_.MakeDir(kRoot);
    env_.SetDrive('W', kRoot);
    env_.SetUser(kRunning);
  }
  Env* env() override { return &env_; }
  int running_user() override { return kRunning; }
  std::string Host(const std::string& name) override { return kRoot + "/" + name; }
  void Put(const std::string& name, const std::string& bytes, int owner) override {
    env_.PutFile(Host(name), bytes);
    env_.SetOwner(Host(name), owner);
  }
  std::string Get(const std::string& name) override { return env_.ReadFile(Host(name)); }
  bool Exists(const std::string& name) override { return env_.OwnerOf(Host(name)) >= 0; }
  void Dir(const std::string& name, int owner, int mode) override {
    env_.MakeDir(Host(name));
    env_.SetOwner(Host(name), owner);
    env_.SetMode(Host(name), mode);
  }
  void Link(const std::string& name, const std::string& target, int owner) override {
    EXPECT_TRUE(env_.MakeLink(Host(name), target, owner)) << name;
  }
  void MoveOver(const std::string& from, const std::string& name) override {
    EXPECT_TRUE(env_.RenameEntry(Host(from), Host(name))) << name;
  }
  std::string TakeConsole() override {
    std::string out = env_.console().substr(taken_);
    taken_ = env_.console().size();
    return out;
  }

 private:
  static constexpr int kRunning = 470000;
  const std::string kRoot = "/scratch";
  MemEnv env_;
  size_t taken_ = 0;
};

struct EnvKind {
  const char* name;
  std::unique_ptr<Subject> (*make)();
  bool needs_root;
};

void PrintTo(const EnvKind& kind, std::ostream* os) { *os << kind.name; }

const EnvKind kKinds[] = {
    {"Posix", [] { return std::unique_ptr<Subject>(new PosixSubject()); }, true},
    {"Mem", [] { return std::unique_ptr<Subject>(new MemSubject()); }, false},
};

// How the program writes each of its files, as an Env call on the name.
enum Write { kPairOpen, kLogAppend, kCreate, kCountRead, kReplaceTarget };
const struct {
  const char* name;
  Write write;
} kWrites[] = {
    {"pair_opened_read_write", kPairOpen},     // USER.CTL, USER.IDX (also for /D, list, show)
    {"log_appended", kLogAppend},              // TALMERK.LOG
    {"file_created_over", kCreate},            // the index made by a rebuild, the admin's files
    {"count_read_before_written", kCountRead}, // CALLS.BBS
    {"replaced_where_it_leads", kReplaceTarget},  // the swap of USER.IDX and CALLS.BBS
};

// Who made the link at the name, and where it leads.
enum Maker { kRunningUser, kDirOwner, kMemberOwnFile, kMemberThirdsFile, kMemberDangling, kMemberPrivateDir };
const struct {
  const char* name;
  Maker maker;
  bool followed;
} kMakers[] = {
    {"by_the_running_user", kRunningUser, true},
    {"by_the_directory_owner", kDirOwner, true},
    {"by_a_member_to_his_own_file", kMemberOwnFile, false},
    {"by_a_member_to_a_third_users_file", kMemberThirdsFile, false},
    {"by_a_member_dangling", kMemberDangling, false},
    // The rule holds only where others may write the directory.
    {"by_a_member_in_a_directory_only_its_owner_writes", kMemberPrivateDir, true},
};

class LinkRuleTest : public ::testing::TestWithParam<EnvKind> {
 protected:
  void SetUp() override {
    if (GetParam().needs_root && geteuid() != 0) {
      GTEST_SKIP() << "giving links to other users needs root; the in-memory table covers the rule";
    }
  }

  // A fresh scratch root for one case: the board directory BOARD (owned by
  // kOwner, group-writable unless the case says otherwise), kThird's
  // private PRIV with his file NAME, and kMember's MINE with his own NAME.
  // The link stands at BOARD/NAME (the last part) or at BOARD/LOGS (a
  // directory part, leading to the directory that holds NAME). Returns the
  // file (below the root) the link leads to.
  std::string Plant(Maker maker, bool directory_part) {
    subject_.reset();  // first: the old one gives up drive W: as it goes
    subject_ = GetParam().make();
    Subject& s = *subject_;
    s.Dir("BOARD", kOwner, maker == kMemberPrivateDir ? 0755 : 0775);
    s.Dir("PRIV", kThird, 0700);
    s.Dir("MINE", kMember, 0755);
    s.Put("PRIV/NAME", "secret", kThird);
    s.Put("MINE/NAME", "his own", kMember);
    int owner = kMember;
    std::string dir = "PRIV";
    switch (maker) {
      case kRunningUser: owner = s.running_user(); break;
      case kDirOwner: owner = kOwner; break;
      case kMemberOwnFile: dir = "MINE"; break;
      case kMemberThirdsFile:
      case kMemberPrivateDir: break;
      case kMemberDangling: dir = directory_part ? "PRIV/GONE" : "PRIV"; break;
    }
    const std::string file = maker == kMemberDangling ? dir + (directory_part ? "/NAME" : "/NEW") : dir + "/NAME";
    if (directory_part) {
      s.Link("BOARD/LOGS", s.Host(dir), owner);
    } else {
      s.Link("BOARD/NAME", s.Host(file), owner);
    }
    return file;
  }

  // Does the write; true when the Env let it through.
  bool DoWrite(Write w, const std::string& dos) {
    Env* env = subject_->env();
    int h = -1;
    switch (w) {
      case kPairOpen: h = env->Open(dos, OPEN_READWRITE | OPEN_DENY_NONE | OpenGuardingHead(4)); break;
      case kLogAppend: h = env->Open(dos, OPEN_WRITE | OPEN_CREATE | OPEN_APPEND | OPEN_DENY_NONE); break;
      case kCreate: h = env->Create(dos); break;
      case kCountRead: {
        const int r = env->Open(dos, OPEN_READ | OPEN_DENY_NONE);
        if (r <= 0) return false;
        env->Close(r);
        h = env->Open(dos, OPEN_READWRITE | OPEN_DENY_NONE);
        break;
      }
      case kReplaceTarget: {
        const std::string target = env->FinalTarget(dos);
        if (target.empty()) return false;
        h = env->Create(target);
        break;
      }
    }
    if (h <= 0) return false;
    EXPECT_EQ(env->Write(h, "written", 7), 7);
    EXPECT_EQ(env->Close(h), 0);
    return true;
  }

  // The name the program opens through the link, and what the console
  // tells when the link is refused.
  static std::string PlantedName(bool directory_part) {
    return directory_part ? "W:\\BOARD\\LOGS\\NAME" : "W:\\BOARD\\NAME";
  }
  static std::string Refusal(bool directory_part) {
    return std::string(directory_part ? "W:\\BOARD\\LOGS" : "W:\\BOARD\\NAME") + " is a link of user " +
           std::to_string(kMember) + " in a directory others may write; not followed\n";
  }

  std::unique_ptr<Subject> subject_;
};

TEST_P(LinkRuleTest, AWriteFollowsOnlyTheLinksOfTheRunningUserOrTheDirectoryOwner) {
  for (bool directory_part : {false, true}) {
    for (const auto& w : kWrites) {
      for (const auto& m : kMakers) {
        const std::string where =
            std::string(w.name) + "/" + m.name + (directory_part ? "/directory_part" : "/last_part");
        const std::string target = Plant(m.maker, directory_part);
        const std::string before = subject_->Get(target);
        const bool target_existed = subject_->Exists(target);
        const std::string dos = PlantedName(directory_part);
        const std::string refusal = Refusal(directory_part);
        Env* env = subject_->env();
        subject_->TakeConsole();
        EXPECT_EQ(env->RefusedLink(dos), m.followed ? "" : refusal) << where;
        const bool wrote = DoWrite(w.write, dos);
        EXPECT_EQ(wrote, m.followed) << where;
        if (m.followed) {
          EXPECT_EQ(subject_->Get(target), (w.write == kLogAppend ? before : "") + "written") << where;
          EXPECT_EQ(subject_->TakeConsole(), "") << where;
        } else {
          EXPECT_EQ(env->LastError(), DOS_ACCESS_DENIED) << where;
          EXPECT_EQ(subject_->Get(target), before) << where;
          EXPECT_EQ(subject_->Exists(target), target_existed) << where;
          EXPECT_EQ(subject_->TakeConsole(), refusal) << where;
        }
        // Nothing else of the other users changed.
        if (target != "MINE/NAME") {
          EXPECT_EQ(subject_->Get("MINE/NAME"), "his own") << where;
        }
        if (target != "PRIV/NAME") {
          EXPECT_EQ(subject_->Get("PRIV/NAME"), "secret") << where;
        }
        subject_.reset();
      }
    }
  }
}

// A name made exclusively is never a link's: the link is the name taken.
TEST_P(LinkRuleTest, AnExclusiveCreateFollowsNoLinkAtAll) {
  Plant(kRunningUser, false);
  Env* env = subject_->env();
  EXPECT_EQ(env->Open("W:\\BOARD\\NAME", OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE), -1);
  EXPECT_EQ(env->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(env->CreateNew("W:\\BOARD\\NAME"), -1);
  EXPECT_EQ(env->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(subject_->Get("PRIV/NAME"), "secret");
}

// Names change only in directories reached under the rule; a link at the
// last part is itself the name removed or replaced.
TEST_P(LinkRuleTest, NamesChangeOnlyInDirectoriesReachedUnderTheRule) {
  for (bool followed : {true, false}) {
    Plant(followed ? kDirOwner : kMemberThirdsFile, true);
    Env* env = subject_->env();
    subject_->Put("BOARD/OLD", "old", kOwner);
    EXPECT_EQ(env->Remove("W:\\BOARD\\LOGS\\NAME") == 0, followed) << followed;
    EXPECT_EQ(subject_->Exists("PRIV/NAME"), !followed) << followed;
    subject_->Put("PRIV/NAME", "secret", kThird);
    EXPECT_EQ(env->Rename("W:\\BOARD\\OLD", "W:\\BOARD\\LOGS\\NAME") == 0, followed) << followed;
    EXPECT_EQ(subject_->Get("PRIV/NAME"), followed ? "old" : "secret") << followed;
    subject_->Put("BOARD/OLD", "old", kOwner);
    EXPECT_EQ(env->LinkOrCopy("W:\\BOARD\\OLD", "W:\\BOARD\\LOGS\\EXTRA") == 0, followed) << followed;
    EXPECT_EQ(subject_->Exists("PRIV/EXTRA"), followed) << followed;
  }
  // A planted link at the last part is removed as a name, its target kept.
  Plant(kMemberThirdsFile, false);
  EXPECT_EQ(subject_->env()->Remove("W:\\BOARD\\NAME"), 0);
  EXPECT_FALSE(subject_->Exists("BOARD/NAME"));
  EXPECT_EQ(subject_->Get("PRIV/NAME"), "secret");
}

// A count read through no link is not replaced through a link another
// member puts at its name between the read and the replacement: the
// replacement is refused, and what the link leads to keeps its bytes.
TEST_P(LinkRuleTest, ALinkPutThereAfterTheReadIsNeverFollowed) {
  Plant(kMemberThirdsFile, false);
  Subject& s = *subject_;
  Env* env = s.env();
  s.Put("BOARD/COUNT", "41\n", s.running_user());
  const int h = env->Open("W:\\BOARD\\COUNT", OPEN_READ | OPEN_DENY_NONE);
  ASSERT_GT(h, 0);
  env->Close(h);
  s.MoveOver("BOARD/NAME", "BOARD/COUNT");
  s.TakeConsole();
  int error = DOS_OK;
  EXPECT_FALSE(ReplaceTextFile(env, "W:\\BOARD\\COUNT", "42", 0644, &error));
  EXPECT_EQ(error, DOS_ACCESS_DENIED);
  EXPECT_EQ(s.TakeConsole(), "W:\\BOARD\\COUNT is a link of user " + std::to_string(kMember) +
                                 " in a directory others may write; not followed\n");
  EXPECT_EQ(platform::KindAt(env, "W:\\BOARD\\COUNT", platform::FACTS_ENTRY), FILE_SYMLINK);
  EXPECT_EQ(s.Get("PRIV/NAME"), "secret");
}

// A read is under the same rule: another member's link (the last part or
// a directory part) is refused and names itself, and nothing of what it
// leads to is read; the links the rule allows are read through.
TEST_P(LinkRuleTest, AReadFollowsOnlyTheLinksTheRuleAllows) {
  for (bool directory_part : {false, true}) {
    for (const auto& m : kMakers) {
      const std::string where = std::string(m.name) + (directory_part ? "/directory_part" : "/last_part");
      Plant(m.maker, directory_part);
      Env* env = subject_->env();
      subject_->TakeConsole();
      const int h = env->Open(PlantedName(directory_part), OPEN_READ | OPEN_DENY_NONE);
      if (!m.followed) {
        EXPECT_EQ(h, -1) << where;
        EXPECT_EQ(env->LastError(), DOS_ACCESS_DENIED) << where;
        EXPECT_EQ(subject_->TakeConsole(), Refusal(directory_part)) << where;
        continue;
      }
      ASSERT_GT(h, 0) << where;
      char buf[8] = {};
      EXPECT_EQ(env->Read(h, buf, sizeof buf), 6) << where;
      EXPECT_EQ(std::string(buf), "secret") << where;
      env->Close(h);
      EXPECT_EQ(subject_->TakeConsole(), "") << where;
    }
  }
}

// share-check's second process opens its name under the rule as well: at
// another member's link it is refused for the link, and never reaches the
// file the link leads to (held locked here, so that reaching it would be
// refused for the lock instead).
TEST_P(LinkRuleTest, TheShareChecksSecondProcessFollowsNoPlantedLink) {
  for (const auto& m : kMakers) {
    if (m.maker == kMemberDangling) continue;  // nothing there to hold
    Plant(m.maker, false);
    Env* env = subject_->env();
    const int held = env->Open(subject_->Host("PRIV/NAME"), OPEN_READWRITE | OPEN_DENY_NONE);
    ASSERT_GT(held, 0) << m.name;
    ASSERT_EQ(env->LockRegion(held, 0, 4), 0) << m.name;
    subject_->TakeConsole();
    EXPECT_EQ(TryLockFromAnotherProcess(env, PlantedName(false), 0, 4),
              m.followed ? DOS_LOCK_VIOLATION : DOS_ACCESS_DENIED)
        << m.name;
    EXPECT_EQ(subject_->TakeConsole(), m.followed ? "" : Refusal(false)) << m.name;
    EXPECT_EQ(env->UnlockRegion(held, 0, 4), 0);
    EXPECT_EQ(env->Close(held), 0);
    EXPECT_EQ(subject_->Get("PRIV/NAME"), "secret") << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Envs, LinkRuleTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<EnvKind>& info) { return info.param.name; });

}  // namespace

// Another user swaps his link in and out at the name while the program
// opens it again and again: the open that meets his link is refused, the
// others land in the allowed file, and his target never gets a byte. On
// disk only, where the swap races the walk for real.
TEST(LinkRuleSwapTest, ALinkSwappedInWhileTheFileIsOpenedIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
  for (bool directory_part : {false, true}) {
    testing_support::ScratchDir dir;
    auto host = [&](const std::string& name) { return dir.File(name); };
    testing_support::MakeDir(host("BOARD"));
    ASSERT_EQ(chown(host("BOARD").c_str(), kOwner, -1), 0);
    ASSERT_EQ(chmod(host("BOARD").c_str(), 0775), 0);
    testing_support::MakeDir(host("GOOD"));
    testing_support::MakeDir(host("PRIV"));
    testing_support::WriteFile(host("PRIV/NAME"), "secret");
    const std::string at = host(directory_part ? "BOARD/LOGS" : "BOARD/NAME");
    const std::string good = host(directory_part ? "GOOD" : "GOOD/NAME");
    const std::string bad = host(directory_part ? "PRIV" : "PRIV/NAME");
    // Each swap renames a freshly made link over the name, as an attacker
    // would to leave no moment without one.
    auto place = [&](const std::string& target, int owner, const std::string& spare) {
      unlink(spare.c_str());
      if (symlink(target.c_str(), spare.c_str()) != 0 || lchown(spare.c_str(), owner, -1) != 0) return false;
      return rename(spare.c_str(), at.c_str()) == 0;
    };
    ASSERT_TRUE(place(good, kOwner, host("BOARD/.spare")));
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
      while (!stop) {
        place(bad, kMember, host("BOARD/.spare1"));
        place(good, kOwner, host("BOARD/.spare2"));
        ++swaps;
      }
    });
    setenv("TALMERK_DRIVE_W", dir.path().c_str(), 1);
    std::unique_ptr<Env> env(NewPosixEnv());
    testing::internal::CaptureStderr();
    int written = 0, refused = 0;
    const std::string dos = directory_part ? "W:\\BOARD\\LOGS\\NAME" : "W:\\BOARD\\NAME";
    for (int i = 0; i < 3000; ++i) {
      const int h = env->Open(dos, OPEN_WRITE | OPEN_CREATE | OPEN_APPEND | OPEN_DENY_NONE);
      if (h > 0) {
        ASSERT_EQ(env->Write(h, "x", 1), 1);
        env->Close(h);
        ++written;
      } else {
        ASSERT_EQ(env->LastError(), DOS_ACCESS_DENIED) << i;
        ++refused;
      }
    }
    stop = true;
    swapper.join();
    testing::internal::GetCapturedStderr();
    unsetenv("TALMERK_DRIVE_W");
    EXPECT_EQ(testing_support::ReadFile(host("PRIV/NAME")), "secret") << directory_part;
    EXPECT_EQ(testing_support::ReadFile(host("GOOD/NAME")), std::string(static_cast<size_t>(written), 'x'))
        << directory_part;
    EXPECT_EQ(written + refused, 3000);
    // The race was run: both kinds of open happened while links changed.
    EXPECT_GT(swaps.load(), 0);
  }
}
