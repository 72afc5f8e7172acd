// The DOS layer on file systems this machine does not have, acted out by
// the fake disk under the MemEnv: a directory that folds case, times from
// a lagging clock or in whole seconds, cached attributes, refused locks,
// mandatory locks, no hard links, and a drive spelt unlike the disk.
// Another node's process is a second DOS layer over the same disk. The
// directory a run holds is followed where another station changes it.

#include "platform/fake_disk.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_env.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "tests/support/counting_host.h"
#include "tests/support/env_facts.h"

namespace {

using namespace platform;

int OpenRw(Env* env, const std::string& path) { return env->Open(path, OPEN_READWRITE | OPEN_DENY_NONE); }

std::string ReadAll(Env* env, const std::string& path) {
  const int h = env->Open(path, OPEN_READ | OPEN_DENY_NONE);
  if (h <= 0) return "<error " + std::to_string(env->LastError()) + ">";
  std::string bytes(256, '\0');
  const int n = env->Read(h, &bytes[0], static_cast<int>(bytes.size()));
  env->Close(h);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

int Append(Env* env, int h, const std::string& bytes) {
  env->Seek(h, 0, SEEK_FROM_END);
  return env->Write(h, bytes.data(), static_cast<int>(bytes.size()));
}

// A board directory /bbs that behaves as told.
class FakeDiskTest : public ::testing::Test {
 protected:
  void Behave(const DiskBehaviour& b) {
    mem_.MakeDir("/bbs");
    ASSERT_TRUE(mem_.disk()->SetBehaviour("/bbs", b));
  }
  MemEnv mem_;
};

// exFAT, NTFS and SMB keep one entry for every spelling: the layer takes
// the entry's own spelling, so that a create never makes a second entry, a
// replacement keeps the name the host gave, and this process and the host
// reach one file.
TEST_F(FakeDiskTest, AFoldingDirectoryKeepsOneEntryInItsOwnSpelling) {
  DiskBehaviour b;
  b.folds_case = true;
  Behave(b);
  mem_.PutFile("/bbs/Calls.Bbs", "41");
  mem_.PutFile("/bbs/ZQ.cnf", "cnf");
  EXPECT_EQ(ReadAll(&mem_, "\\BBS\\CALLS.BBS"), "41");
  EXPECT_EQ(platform::HostPathOf(&mem_, "\\BBS\\CALLS.BBS"), "/bbs/Calls.Bbs");
  const int h = mem_.Create("\\BBS\\zq.CNF");
  ASSERT_GT(h, 0);
  mem_.Close(h);
  EXPECT_EQ(mem_.CreateNew("\\BBS\\CALLS.bbs"), -1);
  EXPECT_EQ(mem_.LastError(), DOS_FILE_EXISTS);
  EXPECT_TRUE(ReplaceTextFile(&mem_, "\\BBS\\CALLS.BBS", "42", -1));
  EXPECT_EQ(mem_.ListDir("/bbs"), (std::vector<std::string>{"Calls.Bbs", "ZQ.cnf"}));
  EXPECT_EQ(mem_.ReadFile("/bbs/Calls.Bbs"), "42");
  EXPECT_EQ(mem_.ReadFile("/bbs/ZQ.cnf"), "");
}

// A name another station makes after this one read the directory is found
// whatever the directory's times: a listing's word that a name is missing
// is taken only where its times are fine and old by our clock and the
// directory shows no change since. All happens within one second of our
// clock; a disk whose clock lags makes the listing look old, and a change
// in the same whole second of that clock leaves the directory's time as
// it was.
TEST_F(FakeDiskTest, ANameMadeAfterAListingIsFoundWhateverTheTimes) {
  struct Case {
    const char* name;
    int lag;
    bool whole;
  };
  const Case cases[] = {
      {"fine_times", 0, false},
      {"whole_seconds", 0, true},
      {"lagging_clock", 30, false},
      {"lagging_whole_seconds", 30, true},
  };
  for (const Case& c : cases) {
    MemEnv mem;
    mem.MakeDir("/bbs");
    DiskBehaviour b;
    b.clock_lag_seconds = c.lag;
    b.whole_seconds = c.whole;
    ASSERT_TRUE(mem.disk()->SetBehaviour("/bbs", b));
    mem.SetWallTime(1000);
    mem.PutFile("/bbs/zq.cnf", "cnf");
    // The program's spelling is not the entry's: the directory is read,
    // and its listing kept.
    EXPECT_EQ(ReadAll(&mem, "\\BBS\\ZQ.CNF"), "cnf") << c.name;
    std::unique_ptr<Env> other = mem.AnotherStation();
    const int h = other->Open("\\BBS\\Late.bbs", OPEN_READWRITE | OPEN_CREATE);
    ASSERT_GT(h, 0) << c.name;
    other->Write(h, "late", 4);
    other->Close(h);
    EXPECT_EQ(ReadAll(&mem, "\\BBS\\LATE.BBS"), "late") << c.name;
    EXPECT_EQ(mem.ListDir("/bbs"), (std::vector<std::string>{"Late.bbs", "zq.cnf"})) << c.name;
  }
}

// Over sshfs, NFS or SMB a descriptor keeps what it learnt of its file for
// a while; a lock makes the client look again. So the claim of the pair
// sees the length another node gave the file, and the log's appends, each
// made under its lock, land after each other's.
TEST_F(FakeDiskTest, ALockShowsTheLengthAnotherNodeGaveTheFile) {
  DiskBehaviour b;
  b.attribute_cache_ms = 60000;
  Behave(b);
  mem_.PutFile("/bbs/USER.CTL", std::string(100, 'a'));
  std::unique_ptr<Env> other = mem_.AnotherStation();
  const int mine = OpenRw(&mem_, "\\BBS\\USER.CTL");
  const int theirs = OpenRw(other.get(), "\\BBS\\USER.CTL");
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);
  ASSERT_EQ(mem_.Length(mine), 100);
  ASSERT_EQ(other->LockRegion(theirs, 0, 1), 0);
  ASSERT_EQ(Append(other.get(), theirs, std::string(50, 'b')), 50);
  ASSERT_EQ(other->UnlockRegion(theirs, 0, 1), 0);
  ASSERT_EQ(mem_.LockRegion(mine, 0, 1), 0);
  EXPECT_EQ(mem_.Length(mine), 150);
  ASSERT_EQ(Append(&mem_, mine, "c"), 1);
  ASSERT_EQ(mem_.UnlockRegion(mine, 0, 1), 0);
  // So does a reader's, whose open saw the length before the append.
  const int reader = mem_.Open("\\BBS\\USER.CTL", OPEN_READ);
  ASSERT_GT(reader, 0);
  ASSERT_EQ(other->LockRegion(theirs, 0, 1), 0);
  ASSERT_EQ(Append(other.get(), theirs, std::string(50, 'b')), 50);
  ASSERT_EQ(other->UnlockRegion(theirs, 0, 1), 0);
  ASSERT_EQ(mem_.LockRegion(reader, 0, 1), 0);
  EXPECT_EQ(mem_.Length(reader), 201);
  mem_.UnlockRegion(reader, 0, 1);
  mem_.Close(reader);
  EXPECT_EQ(mem_.ReadFile("/bbs/USER.CTL"), std::string(100, 'a') + std::string(50, 'b') + "c" + std::string(50, 'b'));
  // An append made under the whole file's lock lands at the end another
  // node's append left, not where this descriptor last saw it.
  const int log = mem_.Open("\\BBS\\TALMERK.LOG", OPEN_WRITE | OPEN_CREATE | OPEN_APPEND);
  const int their_log = other->Open("\\BBS\\TALMERK.LOG", OPEN_WRITE | OPEN_APPEND);
  ASSERT_GT(log, 0);
  ASSERT_GT(their_log, 0);
  for (auto [env, h, line] : {std::make_tuple(static_cast<Env*>(&mem_), log, "one\n"),
                              std::make_tuple(other.get(), their_log, "two\n"),
                              std::make_tuple(static_cast<Env*>(&mem_), log, "three\n")}) {
    ASSERT_EQ(env->LockRegion(h, 0, 0x7FFFFFFF), 0);
    ASSERT_EQ(env->Write(h, line, static_cast<int>(std::string(line).size())), static_cast<int>(std::string(line).size()));
    ASSERT_EQ(env->UnlockRegion(h, 0, 0x7FFFFFFF), 0);
  }
  EXPECT_EQ(mem_.ReadFile("/bbs/TALMERK.LOG"), "one\ntwo\nthree\n");
  mem_.Close(mine);
  mem_.Close(log);
  other->Close(theirs);
  other->Close(their_log);
}

// Where the file system has no locks, a lock fails with its own meaning,
// never as another station's lock to be waited out, and a transfer over a
// guarded head goes ahead: nothing can be asked.
TEST_F(FakeDiskTest, RefusedLocksFailWithTheirOwnMeaning) {
  struct Case {
    int refuse;
    int dos_error;
  };
  for (const Case& c : {Case{ENOLCK, DOS_SHARING_BUFFER_EXCEEDED}, Case{ENOSYS, DOS_INVALID_FUNCTION}}) {
    MemEnv mem;
    mem.MakeDir("/bbs");
    DiskBehaviour b;
    b.refuse_locks = c.refuse;
    ASSERT_TRUE(mem.disk()->SetBehaviour("/bbs", b));
    mem.PutFile("/bbs/USER.IDX", "0123456789");
    const int h = mem.Open("\\BBS\\USER.IDX", OPEN_READWRITE | OpenGuardingHead(4));
    ASSERT_GT(h, 0);
    EXPECT_EQ(mem.LockRegion(h, 0, 4), -1) << c.refuse;
    EXPECT_EQ(mem.LastError(), c.dos_error) << c.refuse;
    char buf[4];
    EXPECT_EQ(mem.Read(h, buf, 4), 4) << c.refuse;
    mem.Close(h);
  }
}

// On an SMB share a range one open holds locked refuses the transfers of
// every other open (told as a lock, so waited out), and a file another
// open holds is not renamed over or removed (told as a sharing violation).
TEST_F(FakeDiskTest, MandatoryLocksRefuseOtherOpensTransfersAndRenamesOverAnOpenFile) {
  DiskBehaviour b;
  b.mandatory_locks = true;
  Behave(b);
  mem_.PutFile("/bbs/USER.IDX", "0123456789");
  mem_.PutFile("/bbs/USER.NDX", "new index!");
  std::unique_ptr<Env> other = mem_.AnotherStation();
  const int theirs = OpenRw(other.get(), "\\BBS\\USER.IDX");
  ASSERT_GT(theirs, 0);
  ASSERT_EQ(other->LockRegion(theirs, 0, 4), 0);
  const int mine = OpenRw(&mem_, "\\BBS\\USER.IDX");
  ASSERT_GT(mine, 0);
  char buf[4];
  EXPECT_EQ(mem_.Read(mine, buf, 4), -1);
  EXPECT_EQ(mem_.LastError(), DOS_LOCK_VIOLATION);
  EXPECT_EQ(mem_.Seek(mine, 6, SEEK_FROM_START), 6);
  EXPECT_EQ(mem_.Read(mine, buf, 4), 4);
  mem_.Close(mine);
  EXPECT_EQ(mem_.Rename("\\BBS\\USER.NDX", "\\BBS\\USER.IDX"), -1);
  EXPECT_EQ(mem_.LastError(), DOS_SHARING_VIOLATION);
  EXPECT_EQ(mem_.Remove("\\BBS\\USER.IDX"), -1);
  EXPECT_EQ(mem_.LastError(), DOS_SHARING_VIOLATION);
  other->Close(theirs);
  EXPECT_EQ(mem_.Rename("\\BBS\\USER.NDX", "\\BBS\\USER.IDX"), 0);
  EXPECT_EQ(mem_.ReadFile("/bbs/USER.IDX"), "new index!");
}

// Without hard links the backup is a copy: the same bytes in a file of its
// own, never more readable than the file.
TEST_F(FakeDiskTest, WithoutHardLinksABackupIsACopyWithTheFilesMode) {
  DiskBehaviour b;
  b.no_hard_links = true;
  Behave(b);
  mem_.PutFile("/bbs/USER.IDX", "index");
  mem_.SetMode("/bbs/USER.IDX", 0640);
  ASSERT_EQ(mem_.LinkOrCopy("\\BBS\\USER.IDX", "\\BBS\\USER.BAK"), 0);
  EXPECT_EQ(mem_.ReadFile("/bbs/USER.BAK"), "index");
  const int a = mem_.Open("\\BBS\\USER.IDX", OPEN_READ);
  const int c = mem_.Open("\\BBS\\USER.BAK", OPEN_READ);
  EXPECT_FALSE(testing_support::SameOpenFile(&mem_, a, c));
  EXPECT_EQ(testing_support::PermissionsOf(&mem_, c), 0640);
  mem_.Close(a);
  mem_.Close(c);
}

// A drive whose variable spells its directory otherwise than the disk does
// reaches the disk's directory, on a disk that tells case apart too: new
// files land beside the old ones, and no second directory is made.
TEST_F(FakeDiskTest, ADriveSpeltUnlikeTheDiskReachesItsDirectory) {
  mem_.PutFile("/srv/bbs/zq.cnf", "cnf");
  mem_.SetDrive('C', "/SRV/Bbs");
  EXPECT_EQ(ReadAll(&mem_, "C:\\ZQ.CNF"), "cnf");
  const int h = mem_.Create("C:\\CALLS.BBS");
  ASSERT_GT(h, 0);
  mem_.Close(h);
  EXPECT_EQ(mem_.ListDir("/"), std::vector<std::string>{"srv"});
  EXPECT_EQ(mem_.ListDir("/srv/bbs"), (std::vector<std::string>{"CALLS.BBS", "zq.cnf"}));
}

// The facts of a name tell the mount that holds it, the deepest one: what
// share-check warns of on an SMB mount.
TEST_F(FakeDiskTest, TheFactsOfANameTellTheMountThatHoldsIt) {
  mem_.MakeDir("/srv/bbs/node1");
  mem_.MakeDir("/home");
  mem_.disk()->SetMount({"/", "ext4", "rw"});
  mem_.disk()->SetMount({"/srv/bbs", "cifs", "rw,cache=strict"});
  const struct {
    const char* dos;
    const char* type;
    const char* point;
  } cases[] = {
      {"\\SRV\\BBS\\NODE1", "cifs", "/srv/bbs"},
      {"\\srv\\bbs", "cifs", "/srv/bbs"},
      {"\\SRV", "ext4", "/"},
      {"\\HOME", "ext4", "/"},
  };
  for (const auto& c : cases) {
    FileFacts facts;
    ASSERT_EQ(mem_.FactsOf(c.dos, &facts, FACTS_MOUNT), 0) << c.dos;
    EXPECT_EQ(facts.mount_type, c.type) << c.dos;
    EXPECT_EQ(facts.mount_point, c.point) << c.dos;
  }
  FileFacts plain;
  ASSERT_EQ(mem_.FactsOf("\\SRV\\BBS", &plain, FACTS_PLAIN), 0);
  EXPECT_EQ(plain.mount_type, "");
}

// A run holds the board's directory and opens USER.IDX by its name there:
// between two opens another station swaps the file, or the directory
// itself is replaced or renamed away with another made at its path. The
// second open reads the file the path names now: at once where the held
// directory no longer has the name, else once the run has waited (as a
// retry does).
TEST_F(FakeDiskTest, ASecondOpenReadsTheFileThePathNamesNow) {
  enum Change { kSwapFile, kReplaceDirectory, kMoveDirectoryAway };
  enum Then { kNothing, kWait };
  const struct {
    const char* what;
    Change change;
    Then then;
  } cases[] = {
      {"the file swapped", kSwapFile, kNothing},
      {"the directory replaced", kReplaceDirectory, kNothing},
      {"the directory moved away, then a wait", kMoveDirectoryAway, kWait},
  };
  for (const auto& c : cases) {
    MemEnv mem;
    mem.PutFile("/srv/bbs/USER.IDX", "old");
    std::unique_ptr<Env> station = mem.AnotherStation();
    ASSERT_EQ(ReadAll(station.get(), "\\SRV\\BBS\\USER.IDX"), "old") << c.what;
    switch (c.change) {
      case kSwapFile:
        mem.PutFile("/srv/bbs/USER.NDX", "new");
        ASSERT_TRUE(mem.RenameEntry("/srv/bbs/USER.NDX", "/srv/bbs/USER.IDX"));
        break;
      case kReplaceDirectory:
        ASSERT_TRUE(mem.RenameEntry("/srv/bbs", "/srv/gone"));
        ASSERT_TRUE(mem.RenameEntry("/srv/gone/USER.IDX", "/srv/USER.OLD"));
        mem.PutFile("/srv/bbs/USER.IDX", "new");
        break;
      case kMoveDirectoryAway:
        ASSERT_TRUE(mem.RenameEntry("/srv/bbs", "/srv/bbs.old"));
        mem.PutFile("/srv/bbs/USER.IDX", "new");
        break;
    }
    if (c.then == kWait) station->SleepMs(1);
    EXPECT_EQ(ReadAll(station.get(), "\\SRV\\BBS\\USER.IDX"), "new") << c.what;
  }
}

// Once the run holds the directory, a call on a name in it that the run
// has resolved looks up that name alone, however deep the directory lies.
// (The resolver still looks at a name new to it by its path.)
TEST_F(FakeDiskTest, ANameInTheDirectoryHeldIsTheOnlyPartLookedUp) {
  mem_.PutFile("/srv/boards/main/USER.IDX", "index");
  mem_.PutFile("/srv/boards/main/USER.CTL", "users");
  mem_.PutFile("/srv/boards/main/USER.NDX", "new");
  testing_support::CountingHost counter(mem_.disk());
  std::unique_ptr<Env> station = mem_.AnotherStation(&counter);
  ASSERT_EQ(ReadAll(station.get(), "\\SRV\\BOARDS\\MAIN\\USER.IDX"), "index");
  const auto parts = [&counter] {
    const auto it = counter.counts().find("NameParts");
    return it == counter.counts().end() ? 0L : it->second;
  };
  const struct {
    const char* what;
    std::function<bool()> call;
    long parts;
  } cases[] = {
      {"an open", [&] { return ReadAll(station.get(), "\\SRV\\BOARDS\\MAIN\\USER.CTL") == "users"; }, 1},
      {"another open", [&] { return ReadAll(station.get(), "\\SRV\\BOARDS\\MAIN\\USER.NDX") == "new"; }, 1},
      {"a rename",
       [&] { return station->Rename("\\SRV\\BOARDS\\MAIN\\USER.NDX", "\\SRV\\BOARDS\\MAIN\\USER.IDX") == 0; }, 2},
      {"a flush of the directory", [&] { return station->SyncDirectory("\\SRV\\BOARDS\\MAIN\\USER.IDX") == 0; }, 0},
      {"a removal", [&] { return station->Remove("\\SRV\\BOARDS\\MAIN\\USER.CTL") == 0; }, 1},
  };
  for (const auto& c : cases) {
    const long before = parts();
    EXPECT_TRUE(c.call()) << c.what;
    EXPECT_EQ(parts() - before, c.parts) << c.what;
  }
  EXPECT_EQ(mem_.ReadFile("/srv/boards/main/USER.IDX"), "new");
}

}  // namespace
