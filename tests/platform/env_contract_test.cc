// The Env contract: the same cases run over the POSIX Env in a scratch
// directory and over the MemEnv, so that code tested in memory meets the
// same paths, errors, locks and short writes as on disk. Both reach their
// directory as drive W:. Then a few cases of what only the MemEnv has.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_env.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "platform/posix_env.h"
#include "tests/support/env_facts.h"
#include "tests/support/scratch.h"

namespace {

using namespace platform;

// One Env under test and its directory, seen from the host side with exact
// names ("a/b" is a file b in a directory a).
class Subject {
 public:
  virtual ~Subject() = default;
  virtual Env* env() = 0;
  virtual std::string HostDir() = 0;
  virtual void Put(const std::string& name, const std::string& bytes) = 0;
  virtual std::string Get(const std::string& name) = 0;  // "" when missing
  virtual void MakeDir(const std::string& name) = 0;
  // Another station renames a file or directory; false when it cannot.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // From now on files may hold at most `bytes` (a negative count lifts it).
  virtual void LimitDisk(int64_t bytes) = 0;
  // Maps drive V: to a host directory, as TALMERK_DRIVE_V names it.
  virtual void MapDriveV(const std::string& host_dir) = 0;
  // From now on a SIGINT, SIGTERM or SIGHUP delivered (past any hold) is
  // recorded and ends nothing; Raise sends one, Delivered lists them.
  virtual void RecordSignals() = 0;
  virtual void Raise(int sig) = 0;
  virtual std::vector<int> Delivered() = 0;
};

// What the POSIX subject's own handlers saw, for Delivered.
std::vector<int> g_delivered;
extern "C" void RecordDelivered(int sig) { g_delivered.push_back(sig); }
const int kHoldable[] = {SIGINT, SIGTERM, SIGHUP};

class PosixSubject : public Subject {
 public:
  PosixSubject() : env_(NewPosixEnv()) { setenv("TALMERK_DRIVE_W", dir_.path().c_str(), 1); }
  ~PosixSubject() override {
    if (recording_) {
      for (int i = 0; i < 3; ++i) sigaction(kHoldable[i], &old_actions_[i], nullptr);
    }
    LimitDisk(-1);
    unsetenv("TALMERK_DRIVE_W");
    unsetenv("TALMERK_DRIVE_V");
  }
  void MapDriveV(const std::string& host_dir) override { setenv("TALMERK_DRIVE_V", host_dir.c_str(), 1); }
  void RecordSignals() override {
    g_delivered.clear();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = RecordDelivered;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kHoldable[i], &sa, &old_actions_[i]);
    recording_ = true;
  }
  void Raise(int sig) override { raise(sig); }
  std::vector<int> Delivered() override { return g_delivered; }
  Env* env() override { return env_.get(); }
  std::string HostDir() override { return dir_.path(); }
  void Put(const std::string& name, const std::string& bytes) override {
    testing_support::WriteFile(dir_.File(name), bytes);
  }
  std::string Get(const std::string& name) override { return testing_support::ReadFile(dir_.File(name)); }
  void MakeDir(const std::string& name) override { testing_support::MakeDir(dir_.File(name)); }
  bool Rename(const std::string& from, const std::string& to) override {
    return std::rename(dir_.File(from).c_str(), dir_.File(to).c_str()) == 0;
  }
  // The file size limit stands in for a full disk: the kernel reports it as
  // EFBIG, which the Env turns into DOS_DISK_FULL as it does ENOSPC. The
  // cases that use it write one file only.
  void LimitDisk(int64_t bytes) override {
    if (bytes >= 0 && !limited_) {
      getrlimit(RLIMIT_FSIZE, &saved_limit_);
      saved_xfsz_ = signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = saved_limit_;
      lim.rlim_cur = static_cast<rlim_t>(bytes);
      limited_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
      ASSERT_TRUE(limited_);
    } else if (bytes < 0 && limited_) {
      setrlimit(RLIMIT_FSIZE, &saved_limit_);
      signal(SIGXFSZ, saved_xfsz_);
      limited_ = false;
    }
  }

 private:
  testing_support::ScratchDir dir_;
  std::unique_ptr<Env> env_;
  bool limited_ = false;
  bool recording_ = false;
  struct sigaction old_actions_[3];
  struct rlimit saved_limit_ = {};
  sighandler_t saved_xfsz_ = SIG_DFL;
};

class MemSubject : public Subject {
 public:
  MemSubject() {
    env_.MakeDir(kDir);
    env_.SetDrive('W', kDir);
  }
  Env* env() override { return &env_; }
  std::string HostDir() override { return kDir; }
  void Put(const std::string& name, const std::string& bytes) override { env_.PutFile(kDir + "/" + name, bytes); }
  std::string Get(const std::string& name) override { return env_.ReadFile(kDir + "/" + name); }
  void MakeDir(const std::string& name) override { env_.MakeDir(kDir + "/" + name); }
  bool Rename(const std::string& from, const std::string& to) override {
    return env_.RenameEntry(kDir + "/" + from, kDir + "/" + to);
  }
  void LimitDisk(int64_t bytes) override { env_.SetCapacity(bytes >= 0 ? bytes : MemEnv::kDefaultCapacity); }
  void MapDriveV(const std::string& host_dir) override { env_.SetDrive('V', host_dir); }
  void RecordSignals() override {}
  void Raise(int sig) override { env_.Signal(sig); }
  std::vector<int> Delivered() override { return env_.delivered_signals(); }

 private:
  // The mixed case matters: host paths are compared with this exact spelling, so a translation
  // that folded the mapped directory's name would fail.
  const std::string kDir = "/srv/Board";
  MemEnv env_;
};

// Holds a function that makes a subject, not a subject, so that each test starts with a fresh
// directory and a fresh Env. Lambdas without captures convert to this pointer type.
struct EnvKind {
  const char* name;
  std::unique_ptr<Subject> (*make)();
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const EnvKind& kind, std::ostream* os) { *os << kind.name; }

const EnvKind kKinds[] = {
    {"Posix", [] { return std::unique_ptr<Subject>(new PosixSubject()); }},
    {"Mem", [] { return std::unique_ptr<Subject>(new MemSubject()); }},
};

// Base of the contract cases. googletest builds a new fixture for each test and each kind, so
// files, handles and locks do not carry over from one test to another. Tests act through env_ with
// DOS paths and check through subject_ with host names.
class EnvContractTest : public ::testing::TestWithParam<EnvKind> {
 protected:
  // env_ is taken from subject_, so subject_ has to stay declared first: members are initialised
  // in declaration order, whatever order is written here.
  EnvContractTest() : subject_(GetParam().make()), env_(subject_->env()) {}
  static std::string Dos(const std::string& name) { return "W:\\" + name; }
  int OpenRw(const std::string& name) { return env_->Open(Dos(name), OPEN_READWRITE | OPEN_DENY_NONE); }
  // A seek of zero bytes from the current position reports the position without moving it.
  int64_t Position(int h) { return env_->Seek(h, 0, SEEK_FROM_CURRENT); }

  std::unique_ptr<Subject> subject_;
  Env* env_;
};

TEST_P(EnvContractTest, NameFailuresCarryTheDosMeaning) {
  subject_->Put("A.DAT", "a");
  subject_->MakeDir("ADIR");
  enum Op { kOpenRead, kOpenWrite, kOpenBadMode, kCreate, kCreateNew, kRemove, kRename, kLink };
  const struct {
    const char* name;
    Op op;
    const char* path;
    const char* to;  // for a rename or a link
    int expected;
  } cases[] = {
      {"open_missing", kOpenRead, "NONE.DAT", "", DOS_FILE_NOT_FOUND},
      {"open_in_missing_directory", kOpenRead, "NODIR\\NONE.DAT", "", DOS_PATH_NOT_FOUND},
      {"open_below_a_file", kOpenRead, "A.DAT\\X", "", DOS_PATH_NOT_FOUND},
      {"open_directory", kOpenRead, "ADIR", "", DOS_NOT_REGULAR_FILE},
      {"open_directory_to_write", kOpenWrite, "adir", "", DOS_NOT_REGULAR_FILE},
      {"open_bad_access_mode", kOpenBadMode, "A.DAT", "", DOS_INVALID_ARGUMENT},
      {"create_in_missing_directory", kCreate, "NODIR\\NEW.DAT", "", DOS_PATH_NOT_FOUND},
      {"create_over_directory", kCreate, "ADIR", "", DOS_NOT_REGULAR_FILE},
      {"create_new_over_file", kCreateNew, "a.dat", "", DOS_FILE_EXISTS},
      {"create_new_over_directory", kCreateNew, "ADIR", "", DOS_FILE_EXISTS},
      {"remove_missing", kRemove, "NONE.DAT", "", DOS_FILE_NOT_FOUND},
      {"remove_in_missing_directory", kRemove, "NODIR\\A.DAT", "", DOS_PATH_NOT_FOUND},
      {"remove_directory", kRemove, "ADIR", "", DOS_ACCESS_DENIED},
      {"rename_missing", kRename, "NONE.DAT", "B.DAT", DOS_FILE_NOT_FOUND},
      {"rename_into_missing_directory", kRename, "A.DAT", "NODIR\\B.DAT", DOS_PATH_NOT_FOUND},
      {"rename_over_directory", kRename, "A.DAT", "ADIR", DOS_ACCESS_DENIED},
      {"link_missing", kLink, "NONE.DAT", "B.DAT", DOS_FILE_NOT_FOUND},
      {"link_into_missing_directory", kLink, "A.DAT", "NODIR\\B.DAT", DOS_PATH_NOT_FOUND},
      {"link_over_directory", kLink, "A.DAT", "ADIR", DOS_FILE_EXISTS},
      {"link_a_directory", kLink, "ADIR", "B.DAT", DOS_NOT_REGULAR_FILE},
  };
  for (const auto& c : cases) {
    const std::string path = Dos(c.path), to = Dos(c.to);
    int rc = 0;
    switch (c.op) {
      case kOpenRead: rc = env_->Open(path, OPEN_READ); break;
      case kOpenWrite: rc = env_->Open(path, OPEN_WRITE); break;
      case kOpenBadMode: rc = env_->Open(path, OPEN_ACCESS_MASK); break;
      case kCreate: rc = env_->Create(path); break;
      case kCreateNew: rc = env_->CreateNew(path); break;
      case kRemove: rc = env_->Remove(path); break;
      case kRename: rc = env_->Rename(path, to); break;
      case kLink: rc = env_->LinkOrCopy(path, to); break;
    }
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_EQ(env_->LastError(), c.expected) << c.name;
  }
  // Nothing was made, moved or cut on the way.
  EXPECT_EQ(subject_->Get("A.DAT"), "a");
  EXPECT_FALSE(testing_support::IsRegularFile(env_, Dos("B.DAT")));
  EXPECT_FALSE(testing_support::IsRegularFile(env_, Dos("NEW.DAT")));
  EXPECT_FALSE(testing_support::IsRegularFile(env_, Dos("ADIR")));  // a directory is no file
  EXPECT_STREQ(platform::DosErrorText(DOS_PATH_NOT_FOUND), "No such file or directory");
  EXPECT_STREQ(platform::DosErrorText(DOS_LOCK_VIOLATION), "Resource temporarily unavailable");
}

TEST_P(EnvContractTest, UnknownAndClosedHandlesAreRefused) {
  int h = env_->Create(Dos("H.DAT"));
  int g = env_->Create(Dos("G.DAT"));
  ASSERT_GT(h, 0);
  ASSERT_GT(g, 0);
  EXPECT_NE(h, g);
  ASSERT_EQ(env_->Close(h), 0);
  char buf[4];
  for (int bad : {0, -1, h, 999}) {
    EXPECT_EQ(env_->Read(bad, buf, 4), -1) << bad;
    EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE) << bad;
    EXPECT_EQ(env_->Write(bad, "x", 1), -1) << bad;
    EXPECT_EQ(env_->Seek(bad, 0, SEEK_FROM_START), -1) << bad;
    EXPECT_EQ(env_->Length(bad), -1) << bad;
    EXPECT_EQ(env_->LockRegion(bad, 0, 1), -1) << bad;
    EXPECT_EQ(env_->Close(bad), -1) << bad;
    EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE) << bad;
    EXPECT_FALSE(platform::NamesOpenFile(env_, bad, Dos("H.DAT"))) << bad;
  }
  env_->Close(g);
}

TEST_P(EnvContractTest, ReadWriteSeekAndLength) {
  int h = env_->Create(Dos("REC.DAT"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(env_->Write(h, "0123456789", 10), 10);
  EXPECT_EQ(env_->Seek(h, 4, SEEK_FROM_START), 4);
  // Overwrites in place: bytes 4 and 5 change, giving 0123xy6789, and the length stays 10.
  EXPECT_EQ(env_->Write(h, "xy", 2), 2);
  // Three back from the end of 10 bytes is 7, so the next read has only "789" left to give.
  EXPECT_EQ(env_->Seek(h, -3, SEEK_FROM_END), 7);
  char buf[8] = {};
  EXPECT_EQ(env_->Read(h, buf, 8), 3);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(env_->Read(h, buf, 8), 0);
  // The reads ended at 10, so six back is 4, where "xy" was written.
  EXPECT_EQ(env_->Seek(h, -6, SEEK_FROM_CURRENT), 4);
  EXPECT_EQ(env_->Read(h, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  // From 6, seven back would be -1. The seek is refused and the position stays 6; it is not
  // clamped to 0.
  EXPECT_EQ(env_->Seek(h, -7, SEEK_FROM_CURRENT), -1);  // before the start
  EXPECT_EQ(env_->LastError(), DOS_INVALID_ARGUMENT);
  EXPECT_EQ(Position(h), 6);
  EXPECT_EQ(env_->Seek(h, 20, SEEK_FROM_START), 20);  // beyond the end is allowed
  EXPECT_EQ(env_->Read(h, buf, 8), 0);
  // Written at 20 in a file of 10 bytes, this leaves bytes 10 to 19 as a gap: 10 old bytes, 10
  // zeros and the z make 21. The seek alone did not lengthen the file; the read before this still
  // found its end.
  EXPECT_EQ(env_->Write(h, "z", 1), 1);  // the gap reads as zeros
  EXPECT_EQ(env_->Length(h), 21);
  EXPECT_EQ(env_->Close(h), 0);
  EXPECT_EQ(subject_->Get("REC.DAT"), std::string("0123xy6789") + std::string(10, '\0') + "z");

  int reader = env_->Open(Dos("rec.dat"), OPEN_READ);
  int writer = env_->Open(Dos("REC.DAT"), OPEN_WRITE);
  ASSERT_GT(reader, 0);
  ASSERT_GT(writer, 0);
  EXPECT_EQ(env_->Write(reader, "q", 1), -1);
  EXPECT_EQ(env_->LastError(), DOS_ACCESS_DENIED);
  EXPECT_EQ(env_->Read(writer, buf, 1), -1);
  EXPECT_EQ(env_->LastError(), DOS_ACCESS_DENIED);
  // The refused read left the writer at 0, so this replaces the first byte. The reader is still at
  // 0 too and must see the change at once, without a second open.
  EXPECT_EQ(env_->Write(writer, "Q", 1), 1);
  EXPECT_EQ(env_->Read(reader, buf, 1), 1);  // one file, two positions
  EXPECT_EQ(buf[0], 'Q');
  env_->Close(reader);
  env_->Close(writer);
}

// An exclusive create refuses an existing name; with the exact name it
// makes the name as spelled beside a case variant.
TEST_P(EnvContractTest, ExclusiveAndExactCreate) {
  subject_->Put("SCRATCH.TMP", "other");
  const int mode = OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE;
  // Refused although no entry is spelt this way: the name first resolves to SCRATCH.TMP, and that
  // exists.
  EXPECT_EQ(env_->Open(Dos("scratch.tmp"), mode), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  // The exact-name flag turns the case matching off, so only an entry spelt scratch.tmp would be
  // in the way.
  const int h = env_->Open(Dos("scratch.tmp"), mode | OPEN_EXACT_NAME);
  ASSERT_GT(h, 0);
  EXPECT_EQ(env_->Write(h, "mine", 4), 4);
  env_->Close(h);
  // Now the exact spelling does stand, made by the open above, so the same call fails.
  EXPECT_EQ(env_->Open(Dos("scratch.tmp"), mode | OPEN_EXACT_NAME), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(subject_->Get("SCRATCH.TMP"), "other");
  EXPECT_EQ(subject_->Get("scratch.tmp"), "mine");
}

TEST_P(EnvContractTest, TruncateSyncAndKinds) {
  subject_->Put("REC.DAT", "0123456789");
  subject_->MakeDir("SUB");
  EXPECT_EQ(platform::KindAt(env_, Dos("rec.dat"), platform::FACTS_ENTRY), FILE_REGULAR);
  EXPECT_EQ(platform::KindAt(env_, Dos("SUB"), platform::FACTS_ENTRY), FILE_DIRECTORY);
  EXPECT_EQ(platform::KindAt(env_, Dos("NONE"), platform::FACTS_ENTRY), FILE_ABSENT);
  const int h = OpenRw("REC.DAT");
  ASSERT_GT(h, 0);
  EXPECT_EQ(testing_support::HandleKindOf(env_, h), FILE_REGULAR);
  EXPECT_EQ(env_->Seek(h, 8, SEEK_FROM_START), 8);
  EXPECT_EQ(env_->Truncate(h, 3), 0);
  EXPECT_EQ(env_->Length(h), 3);
  EXPECT_EQ(Position(h), 8);  // the position stays where it was
  EXPECT_EQ(env_->Truncate(h, 5), 0);  // stretched with zeros
  EXPECT_EQ(env_->Sync(h), 0);
  EXPECT_EQ(env_->SyncDirectory(Dos("REC.DAT")), 0);
  EXPECT_EQ(env_->Close(h), 0);
  EXPECT_EQ(subject_->Get("REC.DAT"), std::string("012\0\0", 5));
  EXPECT_EQ(testing_support::HandleKindOf(env_, h), FILE_ABSENT);
  EXPECT_EQ(env_->Truncate(h, 0), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE);
  EXPECT_EQ(env_->Sync(h), -1);
}

TEST_P(EnvContractTest, PermissionsOutsideTheBitsAreRefused) {
  subject_->Put("SECRET.DAT", "s");
  const int h = OpenRw("SECRET.DAT");
  ASSERT_GT(h, 0);
  EXPECT_EQ(env_->SetPermissions(h, 0640), 0);
  EXPECT_EQ(testing_support::PermissionsOf(env_, h), 0640);
  for (int bad : {010640, 0100000, -1}) {
    EXPECT_EQ(env_->SetPermissions(h, bad), -1) << bad;
    EXPECT_EQ(env_->LastError(), DOS_INVALID_ARGUMENT) << bad;
    EXPECT_EQ(testing_support::PermissionsOf(env_, h), 0640) << bad;
  }
  env_->Close(h);
}

// What a name stands for is told with its owner, group and mode, as the
// handle open on it tells them; a file's own group can always be given.
TEST_P(EnvContractTest, FactsOfANameAndTheGroupOfAHandle) {
  subject_->Put("A.DAT", "a");
  subject_->MakeDir("SUB");
  const int h = OpenRw("A.DAT");
  ASSERT_GT(h, 0);
  ASSERT_EQ(env_->SetPermissions(h, 0640), 0);
  const int group = testing_support::GroupOf(env_, h);
  ASSERT_GE(group, 0);
  EXPECT_EQ(env_->SetGroup(h, group), 0);
  FileFacts facts;
  ASSERT_EQ(env_->FactsOf(Dos("a.dat"), &facts, platform::FACTS_NAMES), 0);
  EXPECT_EQ(facts.kind, FILE_REGULAR);
  EXPECT_EQ(facts.permissions, 0640);
  EXPECT_EQ(facts.group, group);
  EXPECT_GE(facts.owner, 0);
  EXPECT_FALSE(facts.owner_name.empty());
  EXPECT_FALSE(facts.group_name.empty());
  ASSERT_EQ(env_->FactsOf(Dos("SUB"), &facts, platform::FACTS_NAMES), 0);
  EXPECT_EQ(facts.kind, FILE_DIRECTORY);
  EXPECT_EQ(env_->FactsOf(Dos("NONE.DAT"), &facts, platform::FACTS_NAMES), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(env_->FactsOf(Dos("NODIR\\NONE.DAT"), &facts, platform::FACTS_NAMES), -1);
  EXPECT_EQ(env_->LastError(), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(env_->SetGroup(h, -1), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_ARGUMENT);
  env_->Close(h);
  EXPECT_EQ(testing_support::GroupOf(env_, h), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE);
  EXPECT_EQ(env_->SetGroup(h, group), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE);
}

// A create that names its permission bits gets them in the create (less
// the umask), so no chmod is needed; a head guard beside them is refused.
TEST_P(EnvContractTest, ACreateTakesThePermissionsItNames) {
  const mode_t saved = umask(022);
  const int base = OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_EXACT_NAME;
  const struct {
    const char* name;
    int permissions;
    int expected;
  } cases[] = {{"GROUP.TXT", 0640, 0640}, {"OPEN.TXT", 0666, 0644}, {"OWNER.TXT", 0600, 0600}};
  for (const auto& c : cases) {
    const int h = env_->Open(Dos(c.name), base | OpenWithPermissions(c.permissions));
    ASSERT_GT(h, 0) << c.name;
    EXPECT_EQ(testing_support::PermissionsOf(env_, h), c.expected) << c.name;
    env_->Close(h);
  }
  EXPECT_EQ(env_->Open(Dos("BOTH.TXT"), base | OpenWithPermissions(0640) | OpenGuardingHead(6)), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_ARGUMENT);
  EXPECT_EQ(subject_->Get("BOTH.TXT"), "");
  umask(saved);
}

TEST_P(EnvContractTest, ADirectoryListsItsNamesAndTwoOpensTellOneFileFromTwo) {
  subject_->Put("b.txt", "same");
  subject_->Put("A.TXT", "same");
  subject_->MakeDir("SUB");
  std::vector<std::string> names;
  ASSERT_EQ(env_->ListNames("W:\\", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "SUB", "b.txt"}));
  EXPECT_EQ(env_->ListNames(Dos("NONE"), &names), -1);
  EXPECT_EQ(env_->LastError(), DOS_PATH_NOT_FOUND);
  const int a1 = OpenRw("A.TXT");
  const int a2 = env_->Open(Dos("a.txt"), OPEN_READ);
  const int b = OpenRw("B.TXT");
  ASSERT_GT(a1, 0);
  ASSERT_GT(a2, 0);
  ASSERT_GT(b, 0);
  EXPECT_TRUE(testing_support::SameOpenFile(env_, a1, a2));
  EXPECT_FALSE(testing_support::SameOpenFile(env_, a1, b));  // the same bytes, another file
  env_->Close(a2);
  EXPECT_FALSE(testing_support::SameOpenFile(env_, a1, a2));
  env_->Close(a1);
  env_->Close(b);
}

TEST_P(EnvContractTest, AnotherProcessIsRefusedALockHeldHere) {
  subject_->Put("SCRATCH.TMP", std::string(64, 's'));
  const int h = OpenRw("SCRATCH.TMP");
  ASSERT_GT(h, 0);
  ASSERT_EQ(env_->LockRegion(h, 0, 16), 0);
  EXPECT_EQ(TryLockFromAnotherProcess(env_, Dos("SCRATCH.TMP"), 8, 4), DOS_LOCK_VIOLATION);
  EXPECT_EQ(TryLockFromAnotherProcess(env_, Dos("SCRATCH.TMP"), 16, 16), DOS_OK);  // beside it
  EXPECT_EQ(env_->UnlockRegion(h, 0, 16), 0);
  EXPECT_EQ(TryLockFromAnotherProcess(env_, Dos("SCRATCH.TMP"), 0, 16), DOS_OK);
  EXPECT_EQ(env_->LockRegion(h, 0, 16), 0);  // the other's try held nothing after it
  EXPECT_EQ(env_->UnlockRegion(h, 0, 16), 0);
  env_->Close(h);
  // By its exact name only, and never made there.
  EXPECT_EQ(TryLockFromAnotherProcess(env_, Dos("scratch.tmp"), 0, 16), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(subject_->Get("scratch.tmp"), "");
  EXPECT_EQ(subject_->Get("SCRATCH.TMP"), std::string(64, 's'));
}

// The second process tells its outcome only by what it returns: the codes
// it returns come back whole, and a call failing there leaves this
// process's last error as it was.
TEST_P(EnvContractTest, AnotherProcessGivesBackWhatItsBodyReturns) {
  for (const int value : {0, 1, int{DOS_LOCK_VIOLATION}, 255}) {
    ASSERT_EQ(env_->Open(Dos("NONE.TXT"), OPEN_READ), -1);
    EXPECT_EQ(env_->InAnotherProcess([&]() {
      env_->Close(4096);  // fails there with DOS_INVALID_HANDLE
      return value;
    }),
              value);
    EXPECT_EQ(env_->LastError(), DOS_FILE_NOT_FOUND) << value;
  }
}

TEST_P(EnvContractTest, AppendWritesAtTheEndOfTheFileAtThatMoment) {
  subject_->Put("LOG.TXT", "one\n");
  int log = env_->Open(Dos("LOG.TXT"), OPEN_WRITE | OPEN_APPEND);
  int other = OpenRw("LOG.TXT");
  ASSERT_GT(log, 0);
  ASSERT_GT(other, 0);
  // Puts this handle at 4, the end of "one", so its write lands behind the existing line and grows
  // the file to 8 bytes.
  env_->Seek(other, 0, SEEK_FROM_END);
  EXPECT_EQ(env_->Write(other, "two\n", 4), 4);  // another writer grows the file
  // The append goes to the end as it is now, 8, not as it was when the log was opened, 4;
  // otherwise it would overwrite "two". Six more bytes take the position to 14.
  EXPECT_EQ(env_->Write(log, "three\n", 6), 6);
  EXPECT_EQ(Position(log), 14);
  env_->Close(log);
  env_->Close(other);
  EXPECT_EQ(subject_->Get("LOG.TXT"), "one\ntwo\nthree\n");

  // With the create flag an append also makes a file that is not there yet.
  int fresh = env_->Open(Dos("NEW.LOG"), OPEN_WRITE | OPEN_APPEND | OPEN_CREATE);
  ASSERT_GT(fresh, 0);
  EXPECT_EQ(env_->Length(fresh), 0);
  EXPECT_EQ(env_->Write(fresh, "x", 1), 1);
  env_->Close(fresh);
  EXPECT_EQ(subject_->Get("NEW.LOG"), "x");
}

TEST_P(EnvContractTest, CreateCutsAFileAndCreateNewRefusesOne) {
  subject_->Put("OLD.DAT", "old bytes");
  int reader = env_->Open(Dos("OLD.DAT"), OPEN_READ);
  ASSERT_GT(reader, 0);
  EXPECT_EQ(env_->CreateNew(Dos("OLD.DAT")), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(subject_->Get("OLD.DAT"), "old bytes");
  // The other spelling must find OLD.DAT and cut it, not make a second file. The reader opened
  // earlier shows which happened: its length drops to 0 only if both handles are on one file.
  int h = env_->Create(Dos("old.dat"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(env_->Length(h), 0);
  EXPECT_EQ(env_->Length(reader), 0);  // the very file was cut
  env_->Close(h);
  env_->Close(reader);
  h = env_->CreateNew(Dos("FRESH.DAT"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(env_->Write(h, "new", 3), 3);
  env_->Close(h);
  EXPECT_EQ(subject_->Get("FRESH.DAT"), "new");
}

// What an open saw of its file answers no question after a lock (granted
// or refused), an unlock or a wait: another station may have changed the
// file meanwhile, and its change shows.
TEST_P(EnvContractTest, ALockOrAWaitShowsAChangeMadeSinceTheOpen) {
  enum Step { kLockGranted, kLockRefused, kUnlock, kWait };
  const struct {
    const char* name;
    Step step;
  } steps[] = {{"lock_granted", kLockGranted}, {"lock_refused", kLockRefused}, {"unlock", kUnlock}, {"wait", kWait}};
  for (const auto& c : steps) {
    subject_->Put("USER.CTL", "0123");
    const int reader = env_->Open(Dos("USER.CTL"), OPEN_READ | OPEN_DENY_NONE);
    ASSERT_GT(reader, 0) << c.name;
    const int other = OpenRw("USER.CTL");
    ASSERT_GT(other, 0) << c.name;
    if (c.step == kLockRefused) {
      ASSERT_EQ(env_->LockRegion(other, 0, 4), 0) << c.name;
    }
    subject_->Put("USER.CTL", "0123456789");  // another station's change
    switch (c.step) {
      case kLockGranted: EXPECT_EQ(env_->LockRegion(reader, 0, 4), 0) << c.name; break;
      case kLockRefused: EXPECT_EQ(env_->LockRegion(reader, 0, 4), -1) << c.name; break;
      case kUnlock: EXPECT_EQ(env_->UnlockRegion(reader, 0, 4), 0) << c.name; break;
      case kWait: env_->SleepMs(1); break;
    }
    EXPECT_EQ(env_->Length(reader), 10) << c.name;
    env_->UnlockRegion(reader, 0, 4);
    env_->UnlockRegion(other, 0, 4);
    env_->Close(other);
    env_->Close(reader);
  }
}

// The drive's own directory is matched as every name is: spelt unlike the
// disk, it takes the entry's spelling.
TEST_P(EnvContractTest, TheDrivesDirectoryTakesTheSpellingOfItsEntry) {
  subject_->Put("A.DAT", "a");
  const std::string dir = subject_->HostDir();
  const size_t slash = dir.rfind('/');
  std::string flipped = dir.substr(slash + 1);
  for (char& ch : flipped) ch = static_cast<char>(islower(ch) ? toupper(ch) : tolower(ch));
  subject_->MapDriveV(dir.substr(0, slash) + "/" + flipped);
  EXPECT_EQ(platform::HostPathOf(env_, "V:\\A.DAT"), dir + "/A.DAT");
  const int h = env_->Open("V:\\A.DAT", OPEN_READ);
  ASSERT_GT(h, 0);
  char c = 0;
  EXPECT_EQ(env_->Read(h, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  env_->Close(h);
}

TEST_P(EnvContractTest, NamesMatchCaseInsensitivelyPreferringTheExactOne) {
  // Several case-insensitive matches: "MIX.DAT" < "Mix.dat" < "mix.DAT".
  subject_->Put("mix.DAT", "lower");
  subject_->Put("Mix.dat", "mixed");
  subject_->Put("MIX.DAT", "upper");
  subject_->MakeDir("Sub/Deeper");
  subject_->Put("Sub/Deeper/User.Ctl", "user");
  const struct {
    const char* name;
    const char* dos;    // below W:
    const char* host;   // below the subject's directory
    const char* bytes;  // nullptr: no such file
  } cases[] = {
      {"exact_upper", "MIX.DAT", "MIX.DAT", "upper"},
      {"exact_mixed", "Mix.dat", "Mix.dat", "mixed"},
      {"exact_lower", "mix.DAT", "mix.DAT", "lower"},
      {"first_in_byte_order", "mix.dat", "MIX.DAT", "upper"},
      {"directories_too", "sub\\DEEPER\\user.ctl", "Sub/Deeper/User.Ctl", "user"},
      {"either_separator", "SUB/deeper\\\\USER.CTL", "Sub/Deeper/User.Ctl", "user"},
      {"dot_dot", "SUB\\..\\mix.dat", "Sub/../MIX.DAT", "upper"},
      {"missing_keeps_its_spelling", "sub\\New.Dat", "Sub/New.Dat", nullptr},
      {"below_missing_keeps_its_spelling", "NoDir\\sub", "NoDir/sub", nullptr},
      {"directory_is_no_file", "SUB", "Sub", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::HostPathOf(env_, Dos(c.dos)), subject_->HostDir() + "/" + c.host) << c.name;
    EXPECT_EQ(testing_support::IsRegularFile(env_, Dos(c.dos)), c.bytes != nullptr) << c.name;
    if (c.bytes == nullptr) continue;
    int h = env_->Open(Dos(c.dos), OPEN_READ);
    char buf[16] = {};
    EXPECT_EQ(env_->Read(h, buf, sizeof buf), static_cast<int>(strlen(c.bytes))) << c.name;
    EXPECT_STREQ(buf, c.bytes) << c.name;
    env_->Close(h);
  }
  EXPECT_EQ(platform::HostPathOf(env_, "w:\\Mix.Dat"), subject_->HostDir() + "/MIX.DAT");  // either case of drive
  // A new file goes into the matching directory with the program's name.
  int h = env_->Create(Dos("SUB\\DEEPER\\USER.IDX"));
  ASSERT_GT(h, 0);
  env_->Close(h);
  EXPECT_TRUE(testing_support::IsRegularFile(env_, Dos("sub\\deeper\\user.idx")));
  EXPECT_EQ(env_->Remove(Dos("Sub\\Deeper\\User.Idx")), 0);
  EXPECT_FALSE(testing_support::IsRegularFile(env_, Dos("SUB\\DEEPER\\USER.IDX")));
}

TEST_P(EnvContractTest, AnOpenFollowsADirectoryAnotherStationRenamed) {
  subject_->MakeDir("Data");
  subject_->Put("Data/USER.CTL", "user");
  const auto read_user = [this] {
    const int h = env_->Open(Dos("DATA\\USER.CTL"), OPEN_READ);
    if (h <= 0) return "open failed with " + std::to_string(env_->LastError());
    char buf[16];
    const int n = env_->Read(h, buf, sizeof buf);
    env_->Close(h);
    return std::string(buf, n > 0 ? n : 0);
  };
  EXPECT_EQ(read_user(), "user");
  // Only the directory's case changes: where the first open went is gone.
  // The run held the directory itself, so it reads on there at once; once
  // it has waited (as a retry does), it looks at the path again.
  ASSERT_TRUE(subject_->Rename("Data", "DATA"));
  EXPECT_EQ(read_user(), "user");
  env_->SleepMs(1);
  EXPECT_EQ(read_user(), "user");
  EXPECT_EQ(read_user(), "user");  // and the new way is the one kept
  EXPECT_EQ(platform::HostPathOf(env_, Dos("data\\user.ctl")), subject_->HostDir() + "/DATA/USER.CTL");
}

TEST_P(EnvContractTest, RenameReplacesTheTargetAtOnce) {
  subject_->Put("USER.NDX", "new index");
  subject_->Put("USER.IDX", "old index");
  int held = env_->Open(Dos("USER.IDX"), OPEN_READ);  // a reader of the old file
  ASSERT_GT(held, 0);
  EXPECT_TRUE(platform::NamesOpenFile(env_, held, Dos("user.idx")));
  EXPECT_EQ(env_->Rename(Dos("user.ndx"), Dos("USER.IDX")), 0);
  EXPECT_FALSE(platform::NamesOpenFile(env_, held, Dos("USER.IDX")));  // the name moved on
  EXPECT_FALSE(platform::NamesOpenFile(env_, held, Dos("USER.NDX")));  // and this one is gone
  EXPECT_EQ(subject_->Get("USER.IDX"), "new index");
  EXPECT_FALSE(testing_support::IsRegularFile(env_, Dos("USER.NDX")));
  char buf[9];
  EXPECT_EQ(env_->Read(held, buf, 9), 9);  // still sees the whole old file
  EXPECT_EQ(std::string(buf, 9), "old index");
  env_->Close(held);
  // A handle follows its file to the new name.
  int moved = env_->Open(Dos("USER.IDX"), OPEN_READ);
  EXPECT_EQ(env_->Rename(Dos("USER.IDX"), Dos("USER.BAK")), 0);
  EXPECT_TRUE(platform::NamesOpenFile(env_, moved, Dos("USER.BAK")));
  env_->Close(moved);
  EXPECT_EQ(subject_->Get("USER.BAK"), "new index");
}

TEST_P(EnvContractTest, LinkSharesTheBytesAndRefusesAnExistingTarget) {
  subject_->Put("USER.IDX", "index bytes");
  subject_->Put("USER.BAK", "older backup");
  EXPECT_EQ(env_->LinkOrCopy(Dos("USER.IDX"), Dos("user.bak")), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(subject_->Get("USER.BAK"), "older backup");
  EXPECT_EQ(env_->LinkOrCopy(Dos("user.idx"), Dos("SECOND.IDX")), 0);
  EXPECT_EQ(subject_->Get("SECOND.IDX"), "index bytes");
  int h = OpenRw("USER.IDX");
  ASSERT_GT(h, 0);
  EXPECT_TRUE(platform::NamesOpenFile(env_, h, Dos("SECOND.IDX")));
  EXPECT_EQ(env_->Write(h, "INDEX", 5), 5);
  EXPECT_EQ(subject_->Get("SECOND.IDX"), "INDEX bytes");  // one file, two names
  env_->Close(h);
  EXPECT_EQ(env_->Remove(Dos("USER.IDX")), 0);
  EXPECT_EQ(subject_->Get("SECOND.IDX"), "INDEX bytes");
}

TEST_P(EnvContractTest, RegionLocksBelongToTheHandle) {
  subject_->Put("PAIR.CTL", std::string(2000, 'r'));
  // All four handles belong to one Env in one process. Classic POSIX record locks belong to the
  // process and would not conflict among them, so this contract asks for more: each handle owns
  // its locks.
  const int a = OpenRw("PAIR.CTL");
  const int b = OpenRw("PAIR.CTL");
  const int r1 = env_->Open(Dos("PAIR.CTL"), OPEN_READ);
  const int r2 = env_->Open(Dos("PAIR.CTL"), OPEN_READ);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(r1, 0);
  ASSERT_GT(r2, 0);
  const struct {
    const char* name;
    int handle;
    bool lock;  // else unlock
    // A range runs from offset up to, but not including, offset + len: 0 and 176 cover bytes 0 to
    // 175, so a lock starting at 176 is adjacent and does not overlap.
    uint32_t offset, len;
    bool granted;
  } steps[] = {
      {"a_locks", a, true, 0, 176, true},
      {"b_conflicts_within_one_env", b, true, 100, 10, false},
      {"a_locks_its_own_range_again", a, true, 0, 176, true},
      {"adjacent_range_is_free", b, true, 176, 176, true},
      {"a_unlocks", a, false, 0, 176, true},
      {"unlock_freed_it", b, true, 0, 176, true},
      {"a_now_conflicts", a, true, 0, 1, false},
      {"b_unlocks_a_middle_part", b, false, 40, 20, true},
      {"the_middle_is_free", a, true, 45, 10, true},
      {"the_part_before_stays_locked", a, true, 35, 5, false},
      {"the_part_after_stays_locked", a, true, 60, 5, false},
      {"a_zero_length_is_nothing", a, true, 0, 0, true},
      {"a_reader_locks", r1, true, 1000, 10, true},
      {"readers_share", r2, true, 1005, 10, true},
      {"writers_do_not", a, true, 1009, 1, false},
  };
  // The steps build on each other and must stay in order. For example, b holds 0 to 351 before it
  // frees 40 to 59; the kept lock is split in two, so a gets 45 to 54 but not 35 to 39 or 60 to
  // 64. The zero-length step matters because a length of 0 means "to the end" in a host lock call,
  // and here it must lock nothing.
  for (const auto& s : steps) {
    int rc = s.lock ? env_->LockRegion(s.handle, s.offset, s.len) : env_->UnlockRegion(s.handle, s.offset, s.len);
    EXPECT_EQ(rc, s.granted ? 0 : -1) << s.name;
    if (!s.granted) {
      EXPECT_EQ(env_->LastError(), DOS_LOCK_VIOLATION) << s.name;
    }
  }
  EXPECT_EQ(env_->Close(b), 0);
  // Ends at byte 999, just short of the readers' shared locks from 1000 on. The bytes a itself
  // holds, 45 to 54, are no obstacle.
  EXPECT_EQ(env_->LockRegion(a, 0, 1000), 0);  // closing b freed its locks
  // The huge range takes in the readers' bytes 1000 to 1014, so it is refused until both have
  // closed.
  EXPECT_EQ(env_->LockRegion(a, 0, 0x7FFFFFFF), -1);
  env_->Close(r1);
  env_->Close(r2);
  EXPECT_EQ(env_->LockRegion(a, 0, 0x7FFFFFFF), 0);  // and a huge length is taken
  env_->Close(a);
}

// Handles opened guarding a head: their transfers into it fail while
// another handle holds a lock there. Here the head covers every lock.
TEST_P(EnvContractTest, LockedRangeRefusesTransfersOfOtherHandles) {
  subject_->Put("USER.IDX", std::string(100, 'i'));
  // Guards bytes 0 to 299, three times the length of the file, so that ranges beyond its end are
  // checked as well.
  const int guard = OpenGuardingHead(300);
  const int owner = env_->Open(Dos("USER.IDX"), OPEN_READWRITE | guard);
  const int other = env_->Open(Dos("USER.IDX"), OPEN_READWRITE | guard);
  const int reader = env_->Open(Dos("USER.IDX"), OPEN_READ | guard);
  const int plain = env_->Open(Dos("USER.IDX"), OPEN_READ);
  // Bytes 10 to 19. With 200 to 209 for the owner and 50 to 59 for the reader, these are the locks
  // that the table below runs into.
  ASSERT_EQ(env_->LockRegion(owner, 10, 10), 0);
  ASSERT_EQ(env_->LockRegion(owner, 200, 10), 0);  // beyond the end of the file
  ASSERT_EQ(env_->LockRegion(reader, 50, 10), 0);  // a shared lock
  char buf[16];
  const struct {
    const char* name;
    int handle;
    int64_t pos;
    int count;
    bool write;
    // The check is on the range asked for, not on the bytes that exist. A read of 16 at 95 meets
    // no lock and gives the 5 bytes left; one at 195 would give none, but reaches into 200 to 209
    // and is refused. A shared lock refuses reads too, here even those of the owner of the other
    // locks.
    int expected;  // bytes, or -1 for a lock violation
  } cases[] = {
      {"read_up_to_the_lock", other, 0, 10, false, 10},
      {"read_into_the_lock", other, 5, 10, false, -1},
      {"read_its_last_byte", other, 19, 1, false, -1},
      {"read_after_it", other, 20, 16, false, 16},
      {"write_over_it", other, 15, 1, true, -1},
      {"owner_writes_its_range", owner, 10, 10, true, 10},
      {"shared_lock_refuses_reads", owner, 55, 1, false, -1},
      {"shared_lock_refuses_writes", other, 50, 16, true, -1},
      {"read_across_the_end", other, 95, 16, false, 5},
      {"read_past_the_end_over_a_lock", other, 195, 16, false, -1},
      {"nothing_asked_nothing_refused", other, 10, 0, false, 0},
      {"an_unguarded_handle_reads_through", plain, 5, 10, false, 10},
  };
  const char kW[] = "WWWWWWWWWWWWWWWW";
  for (const auto& c : cases) {
    // Each case sets its own position, so a row does not depend on how far the one before it
    // moved.
    env_->Seek(c.handle, c.pos, SEEK_FROM_START);
    int n = c.write ? env_->Write(c.handle, kW, c.count) : env_->Read(c.handle, buf, c.count);
    EXPECT_EQ(n, c.expected) << c.name;
    if (c.expected < 0) {
      EXPECT_EQ(env_->LastError(), DOS_LOCK_VIOLATION) << c.name;
      EXPECT_EQ(Position(c.handle), c.pos) << c.name;  // a refused transfer moves nothing
    }
  }
  // Of the writes in the table only the owner's own was let through, so only bytes 10 to 19
  // changed.
  EXPECT_EQ(subject_->Get("USER.IDX"), std::string(10, 'i') + std::string(10, 'W') + std::string(80, 'i'));

  // An append is checked where it would land: the end of the file then.
  // One without a guarded head goes ahead whatever is locked.
  const int log = env_->Open(Dos("USER.IDX"), OPEN_WRITE | OPEN_APPEND | guard);
  const int unguarded_log = env_->Open(Dos("USER.IDX"), OPEN_WRITE | OPEN_APPEND);
  // Lands at 100 and 101, free bytes, and leaves the end at 102.
  EXPECT_EQ(env_->Write(log, "ab", 2), 2);
  // Locks the one byte where the next append would begin, although the file does not reach it yet.
  ASSERT_EQ(env_->LockRegion(owner, 102, 1), 0);
  EXPECT_EQ(env_->Write(log, "cd", 2), -1);
  EXPECT_EQ(env_->LastError(), DOS_LOCK_VIOLATION);
  // Lands at 102 and 103, on the locked byte, because this handle guards no head. The end is then
  // 104, where the later "cd" goes.
  EXPECT_EQ(env_->Write(unguarded_log, "xy", 2), 2);
  env_->Close(owner);  // closing releases every lock of the handle
  EXPECT_EQ(env_->Write(log, "cd", 2), 2);
  env_->Seek(other, 10, SEEK_FROM_START);
  // Bytes 10 to 25 cross the range the owner had locked, so this read works only because closing
  // the owner released it.
  EXPECT_EQ(env_->Read(other, buf, 16), 16);
  env_->Close(log);
  env_->Close(unguarded_log);
  env_->Close(other);
  env_->Close(reader);
  env_->Close(plain);
  EXPECT_EQ(subject_->Get("USER.IDX").substr(100), "abxycd");
}

TEST_P(EnvContractTest, AFullDiskGivesAShortWrite) {
  int h = env_->Create(Dos("FULL.DAT"));
  ASSERT_GT(h, 0);
  ASSERT_EQ(env_->Write(h, "0123456789", 10), 10);
  subject_->LimitDisk(16);
  // Results are kept and checked only after the limit is lifted: on POSIX it holds for any file
  // the process writes, which could include the test's own output.
  const int short_write = env_->Write(h, "abcdefghij", 10);
  const int short_error = env_->LastError();
  // With no room at all the write gives 0, not -1, and the error says why. A caller has to compare
  // the count with what it asked for; testing for -1 would miss a full disk.
  const int full_write = env_->Write(h, "k", 1);
  const int full_error = env_->LastError();
  env_->Seek(h, 0, SEEK_FROM_START);
  const int rewrite = env_->Write(h, "XY", 2);  // bytes the file has need no room
  subject_->LimitDisk(-1);
  // Ten bytes stood in the file and 16 is the limit, so "abcdef" fits and the other four letters
  // do not.
  EXPECT_EQ(short_write, 6);
  EXPECT_EQ(short_error, DOS_DISK_FULL);
  EXPECT_EQ(full_write, 0);
  EXPECT_EQ(full_error, DOS_DISK_FULL);
  EXPECT_EQ(rewrite, 2);
  EXPECT_EQ(env_->Length(h), 16);
  env_->Close(h);
  EXPECT_EQ(subject_->Get("FULL.DAT"), "XY23456789abcdef");
}

TEST_P(EnvContractTest, AHeldSignalIsNotedOnceAndDeliveredWhenLetGo) {
  const struct {
    const char* name;
    SignalHold hold;       // in force when the signals arrive
    std::vector<int> sent;
    int asked;             // what a call naming that hold then says
    SignalHold next;       // the hold after it, before it is let go
    int at_next, at_free;  // what the change to it says, and the letting go
  } cases[] = {
      {"TheFirstOfTwoIsNoted", SIGNALS_NOTED, {SIGINT, SIGTERM}, SIGINT, SIGNALS_BLOCKED, SIGINT, SIGINT},
      {"BlockedItWaitsForTheChange", SIGNALS_BLOCKED, {SIGHUP}, 0, SIGNALS_NOTED, SIGHUP, SIGHUP},
      {"BlockedUntilLetGo", SIGNALS_BLOCKED, {SIGTERM, SIGINT}, 0, SIGNALS_BLOCKED, 0, SIGTERM},
      {"NoneCame", SIGNALS_NOTED, {}, 0, SIGNALS_BLOCKED, 0, 0},
  };
  subject_->RecordSignals();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = subject_->Delivered().size();
    EXPECT_EQ(env_->HoldSignals(c.hold), 0);
    for (int sig : c.sent) subject_->Raise(sig);
    EXPECT_EQ(env_->HoldSignals(c.hold), c.asked);
    EXPECT_EQ(env_->HoldSignals(c.next), c.at_next);
    EXPECT_EQ(subject_->Delivered().size(), before);  // nothing yet, whatever came
    EXPECT_EQ(env_->HoldSignals(SIGNALS_FREE), c.at_free);
    const std::vector<int> delivered = subject_->Delivered();
    ASSERT_EQ(delivered.size(), before + (c.at_free != 0 ? 1 : 0));
    if (c.at_free != 0) {
      EXPECT_EQ(delivered.back(), c.at_free);
    }
  }
  // Free again, a signal goes straight through.
  subject_->Raise(SIGINT);
  EXPECT_EQ(subject_->Delivered().back(), SIGINT);
}

// Runs each contract case once for each entry of kKinds and ends the test's name with the kind.
// That name may hold only letters, digits and underscores, so a new kind has to be named
// accordingly.
INSTANTIATE_TEST_SUITE_P(Envs, EnvContractTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<EnvKind>& info) { return info.param.name; });

// --- What only the MemEnv has ------------------------------------------------

TEST(MemEnvTest, ClockEnvironmentAndConsoleAreFake) {
  MemEnv env;
  EXPECT_EQ(env.MonotonicMs(), 0);
  env.SleepMs(1000);
  env.SleepMs(-5);
  EXPECT_EQ(env.MonotonicMs(), 1000);
  EXPECT_EQ(Ticks(&env), 18);

  env.SetWallTime(86400 + 3600);  // 1970-01-02 01:00 UTC
  env.SetUtcOffset(-2 * 3600);
  std::tm tm = {};
  env.LocalTime(env.WallTime(), &tm);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 23);

  EXPECT_EQ(env.GetEnv("ZQPATH"), nullptr);
  env.SetEnvVar("ZQPATH", "C:\\ZQ");
  EXPECT_STREQ(env.GetEnv("ZQPATH"), "C:\\ZQ");
  env.UnsetEnvVar("ZQPATH");
  EXPECT_EQ(env.GetEnv("ZQPATH"), nullptr);
  EXPECT_EQ(env.GetEnv("HOME"), nullptr);  // nothing of the process shows through
  env.SetDrive('d', "/drive_d");
  EXPECT_STREQ(env.GetEnv("TALMERK_DRIVE_D"), "/drive_d");
  EXPECT_EQ(platform::HostPathOf(&env, "D:\\ZQ.CNF"), "/drive_d/ZQ.CNF");
  EXPECT_EQ(platform::HostPathOf(&env, "E:\\ZQ.CNF"), "/ZQ.CNF");
  env.SetCurrentDir("/work");
  EXPECT_EQ(platform::HostPathOf(&env, "ZQ.CNF"), "ZQ.CNF");
  EXPECT_TRUE(env.PutFile("zq.cnf", "x"));
  EXPECT_EQ(platform::HostPathOf(&env, "ZQ.CNF"), "zq.cnf");
  EXPECT_EQ(env.ListDir("/work"), std::vector<std::string>{"zq.cnf"});

  env.ConsoleWrite("one ");
  ConsoleClear(&env);  // not a terminal: nothing
  env.SetConsoleTerminal(true);
  ConsoleClear(&env);
  env.ConsoleWrite("two");
  EXPECT_EQ(env.console(), "one \033[2J\033[Htwo");
  env.WaitForKey();
  EXPECT_EQ(env.key_waits(), 1);
}

TEST(MemEnvTest, TheDiskHoldsEveryFileOnce) {
  MemEnv env;
  env.SetCapacity(100);
  ASSERT_TRUE(env.PutFile("/a/ONE.DAT", std::string(60, '1')));
  EXPECT_EQ(env.LinkOrCopy("\\A\\ONE.DAT", "\\A\\TWO.DAT"), 0);  // a link takes no room
  EXPECT_EQ(env.UsedBytes(), 60);
  // Holds the file open while both its names are removed. Its 60 bytes stay in use until this
  // handle is closed.
  int h = env.Open("\\A\\ONE.DAT", OPEN_READWRITE);
  EXPECT_EQ(env.Remove("\\A\\ONE.DAT"), 0);
  EXPECT_EQ(env.Remove("\\A\\TWO.DAT"), 0);
  EXPECT_EQ(env.UsedBytes(), 60);  // still open
  int g = env.Create("\\A\\NEW.DAT");
  // 100 less the 60 still held leaves 40, so 40 of the 50 bytes are taken. The temporary string
  // lives until the call is over.
  EXPECT_EQ(env.Write(g, std::string(50, 'n').data(), 50), 40);
  EXPECT_EQ(env.LastError(), DOS_DISK_FULL);
  env.Close(h);
  EXPECT_EQ(env.UsedBytes(), 40);
  EXPECT_EQ(env.Seek(g, int64_t{1} << 40, SEEK_FROM_START), int64_t{1} << 40);
  // The zeros between byte 40 and the new position would count as used. The write must give 0
  // without trying to make that gap, and the file keeps its 40 bytes.
  EXPECT_EQ(env.Write(g, "x", 1), 0);  // far beyond the end: no room for the gap
  EXPECT_EQ(env.LastError(), DOS_DISK_FULL);
  env.Close(g);
  EXPECT_EQ(env.ReadFile("/a/NEW.DAT"), std::string(40, 'n'));
  EXPECT_EQ(env.ListDir("/a"), std::vector<std::string>{"NEW.DAT"});
}

TEST(MemEnvTest, HandlesRunOutAsDescriptorsDo) {
  MemEnv env;
  env.PutFile("/F.DAT", "");
  std::vector<int> handles;
  for (int h; (h = env.Open("\\F.DAT", OPEN_READ)) > 0;) handles.push_back(h);
  EXPECT_EQ(env.LastError(), DOS_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(handles.size(), 1023u);  // one descriptor holds the directory
  EXPECT_EQ(env.Close(handles[7]), 0);
  EXPECT_EQ(env.Open("\\F.DAT", OPEN_READ), handles[7]);  // the lowest free one again
}

TEST(MemEnvTest, HelpersRefuseWhatIsInTheWay) {
  MemEnv env;
  // Makes /srv on the way, as the listing further down shows.
  EXPECT_TRUE(env.MakeDir("/srv/zq"));
  EXPECT_TRUE(env.PutFile("/srv/zq/ZQ.CNF", ""));
  // A file stands where a directory is needed. The helper reports false and must not turn the file
  // into a directory.
  EXPECT_FALSE(env.MakeDir("/srv/zq/ZQ.CNF/sub"));
  EXPECT_FALSE(env.PutFile("/srv/zq", "x"));
  EXPECT_FALSE(env.PutFile("/srv/zq/ZQ.CNF/X", "x"));
  // A directory reads as "", so an empty result does not prove that an empty file is there.
  EXPECT_EQ(env.ReadFile("/srv/zq"), "");
  EXPECT_EQ(env.ListDir("/srv"), std::vector<std::string>{"zq"});
  EXPECT_TRUE(env.ListDir("/none").empty());
}

}  // namespace

// --- What only the POSIX Env has ---------------------------------------------

// A signal the process ignores (nohup) or blocks is left so by a hold:
// ignored, it is never noted; blocked before, it is blocked again after.
TEST(PosixEnvSignals, AHoldLeavesWhatItFoundIgnoredOrBlocked) {
  std::unique_ptr<Env> env(NewPosixEnv());
  struct sigaction ignore, old_hup;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &old_mask);

  EXPECT_EQ(env->HoldSignals(SIGNALS_NOTED), 0);
  raise(SIGHUP);
  EXPECT_EQ(env->HoldSignals(SIGNALS_NOTED), 0);
  EXPECT_EQ(env->HoldSignals(SIGNALS_FREE), 0);
  struct sigaction now;
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_TRUE(now.sa_handler == SIG_IGN);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
  EXPECT_EQ(sigismember(&mask, SIGINT), sigismember(&old_mask, SIGINT));

  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
}
