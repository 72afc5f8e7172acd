// The POSIX Env: handles, positional transfers, creation, open-file locks and
// the check that makes them refuse other handles' transfers, names, errors,
// ticks and the key wait.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/posix_env.h"
#include "tests/support/env_facts.h"
#include "tests/support/exfat_mount.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

using namespace platform;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

class PosixEnvTest : public ::testing::Test {
 protected:
  PosixEnvTest() : env_(NewPosixEnv()) {}
  // The DOS spelling of a scratch file.
  std::string Dos(const std::string& name) const { return dir_.path() + "\\" + name; }
  int OpenRw(const std::string& name) { return env_->Open(Dos(name), OPEN_READWRITE | OPEN_DENY_NONE); }

  ScratchDir dir_;
  std::unique_ptr<Env> env_;
};

// Runs body in a child process and returns its exit status (128 + signal
// when it was killed). The alarm ends a child that would hang.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PosixEnvTest, HandlesAvoidTheStandardDevicesEvenWithStdinClosed) {
  std::string file = Dos("H.DAT");
  int status = InChild([&] {
    close(0);
    Startup();
    struct stat null_st, in_st;
    if (stat("/dev/null", &null_st) != 0 || fstat(0, &in_st) != 0) return 1;
    if (in_st.st_rdev != null_st.st_rdev) return 2;
    std::unique_ptr<Env> env(NewPosixEnv());
    int h = env->Create(file);
    if (h < 5) return 3;
    if (env->Write(h, "abc", 3) != 3) return 4;
    env->Close(h);
    if (fstat(0, &in_st) != 0 || in_st.st_rdev != null_st.st_rdev) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir_.File("H.DAT")), "abc");
}

TEST_F(PosixEnvTest, PositionalReadWriteRoundTrip) {
  int h = env_->Create(Dos("REC.DAT"));
  ASSERT_GE(h, 5);
  EXPECT_EQ(env_->Write(h, "0123456789", 10), 10);
  EXPECT_EQ(env_->Seek(h, 4, SEEK_FROM_START), 4);
  EXPECT_EQ(env_->Write(h, "xy", 2), 2);
  EXPECT_EQ(env_->Seek(h, -3, SEEK_FROM_END), 7);
  char buf[8] = {};
  EXPECT_EQ(env_->Read(h, buf, 8), 3);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(env_->Read(h, buf, 8), 0);
  EXPECT_EQ(env_->Seek(h, -6, SEEK_FROM_CURRENT), 4);
  EXPECT_EQ(env_->Read(h, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_EQ(env_->Seek(h, -7, SEEK_FROM_CURRENT), -1);  // before the start
  EXPECT_EQ(env_->Seek(h, 20, SEEK_FROM_START), 20);    // beyond the end is allowed
  EXPECT_EQ(env_->Write(h, "z", 1), 1);
  EXPECT_EQ(env_->Length(h), 21);
  EXPECT_EQ(env_->Close(h), 0);
  EXPECT_EQ(ReadFile(dir_.File("REC.DAT")), std::string("0123xy6789") + std::string(10, '\0') + "z");
}

TEST_F(PosixEnvTest, AppendHandleWritesAtTheEndOfTheFileAtThatMoment) {
  WriteFile(dir_.File("LOG.TXT"), "one\n");
  int h = env_->Open(Dos("LOG.TXT"), OPEN_WRITE | OPEN_APPEND);
  ASSERT_GE(h, 5);
  WriteFile(dir_.File("LOG.TXT"), "one\ntwo\n");  // another writer grows the file
  EXPECT_EQ(env_->Write(h, "three\n", 6), 6);
  env_->Close(h);
  EXPECT_EQ(ReadFile(dir_.File("LOG.TXT")), "one\ntwo\nthree\n");
}

TEST_F(PosixEnvTest, CreateTruncatesAndCreateNewRefusesAnExistingFile) {
  WriteFile(dir_.File("OLD.DAT"), "old bytes");
  EXPECT_EQ(env_->CreateNew(Dos("OLD.DAT")), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(ReadFile(dir_.File("OLD.DAT")), "old bytes");
  int h = env_->Create(Dos("OLD.DAT"));
  ASSERT_GE(h, 5);
  EXPECT_EQ(env_->Length(h), 0);
  env_->Close(h);
  h = env_->CreateNew(Dos("FRESH.DAT"));
  EXPECT_GE(h, 5);
  env_->Close(h);
}

struct ErrorCase {
  const char* name;
  const char* dos;  // relative to the scratch dir
  int expected;
};

TEST_F(PosixEnvTest, OpenFailuresCarryTheDosMeaning) {
  testing_support::MakeDir(dir_.File("ADIR"));
  const ErrorCase cases[] = {
      {"missing_file", "NONE.DAT", DOS_FILE_NOT_FOUND},
      {"missing_directory", "NODIR\\NONE.DAT", DOS_PATH_NOT_FOUND},
      {"directory_is_no_file", "ADIR", DOS_NOT_REGULAR_FILE},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(env_->Open(Dos(c.dos), OPEN_READ), -1) << c.name;
    EXPECT_EQ(env_->LastError(), c.expected) << c.name;
  }
  EXPECT_EQ(env_->Read(77, nullptr, 0), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE);
  EXPECT_STREQ(platform::DosErrorText(DOS_PATH_NOT_FOUND), "No such file or directory");
  EXPECT_STREQ(platform::DosErrorText(DOS_ACCESS_DENIED), "Permission denied");
  EXPECT_STREQ(platform::DosErrorText(DOS_TOO_MANY_OPEN_FILES), "Too many open files");
}

TEST_F(PosixEnvTest, RegionLocksBelongToTheHandle) {
  WriteFile(dir_.File("PAIR.CTL"), std::string(400, 'r'));
  int a = OpenRw("PAIR.CTL");
  int b = OpenRw("PAIR.CTL");
  ASSERT_GE(a, 5);
  ASSERT_GE(b, 5);
  EXPECT_EQ(env_->LockRegion(a, 0, 176), 0);
  EXPECT_EQ(env_->LockRegion(b, 100, 10), -1);  // two handles of one process conflict
  EXPECT_EQ(env_->LastError(), DOS_LOCK_VIOLATION);
  EXPECT_EQ(env_->LockRegion(b, 176, 176), 0);  // adjacent range is free
  EXPECT_EQ(env_->UnlockRegion(a, 0, 176), 0);
  EXPECT_EQ(env_->LockRegion(b, 0, 176), 0);    // unlock freed it
  EXPECT_EQ(env_->LockRegion(a, 0, 1), -1);
  EXPECT_EQ(env_->Close(b), 0);
  EXPECT_EQ(env_->LockRegion(a, 0, 0x7FFFFFFF), 0);  // close freed it; a huge length is taken
  env_->Close(a);
}

TEST_F(PosixEnvTest, LockedRangeRefusesTransfersOfOtherHandles) {
  WriteFile(dir_.File("USER.IDX"), std::string(100, 'i'));
  const int guarded = OPEN_READWRITE | OPEN_DENY_NONE | OpenGuardingHead(6);
  int owner = env_->Open(Dos("USER.IDX"), guarded);
  int other = env_->Open(Dos("USER.IDX"), guarded);
  ASSERT_EQ(env_->LockRegion(owner, 0, 6), 0);
  char buf[16];
  struct Transfer {
    const char* name;
    int handle;
    int64_t pos;
    bool write;
    int expected;  // bytes, or -1 for a lock violation
  } cases[] = {
      {"other_reads_over_lock", other, 0, false, -1},
      {"other_reads_into_lock", other, 4, false, -1},
      {"other_writes_over_lock", other, 2, true, -1},
      {"other_reads_outside", other, 6, false, 16},
      {"owner_reads", owner, 0, false, 16},
      {"owner_writes", owner, 0, true, 16},
  };
  for (const Transfer& t : cases) {
    env_->Seek(t.handle, t.pos, SEEK_FROM_START);
    int n = t.write ? env_->Write(t.handle, "WWWWWWWWWWWWWWWW", 16) : env_->Read(t.handle, buf, 16);
    EXPECT_EQ(n, t.expected) << t.name;
    if (t.expected < 0) {
      EXPECT_EQ(env_->LastError(), DOS_LOCK_VIOLATION) << t.name;
    }
  }
  EXPECT_EQ(ReadFile(dir_.File("USER.IDX")).substr(0, 22), std::string(16, 'W') + std::string(6, 'i'));
  env_->Close(owner);
  env_->Seek(other, 0, SEEK_FROM_START);
  EXPECT_EQ(env_->Read(other, buf, 16), 16);
  env_->Close(other);
}

// From now on every pread and pwrite of this process fails with `error`,
// as an SMB share fails a transfer over a range another open holds locked
// (its locks are mandatory). False where the filter cannot be installed.
bool FailTransfersWith(int error) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A transfer the file system refuses with EACCES or EAGAIN on a handle open
// with the access it needs is another station's lock, on any file (the
// records of USER.CTL are not guarded by the head's check); other failures
// keep their own meaning, and a transfer the handle's access does not allow
// is still refused as no permission.
TEST_F(PosixEnvTest, ATransferTheFileSystemRefusesForALockIsALockViolation) {
  WriteFile(dir_.File("USER.CTL"), std::string(400, 'c'));
  struct Case {
    const char* name;
    int error;     // what pread and pwrite fail with
    int mode;      // the handle's
    bool write;
    int expected;  // the DOS error
  } cases[] = {
      {"read_refused_eacces", EACCES, OPEN_READWRITE, false, DOS_LOCK_VIOLATION},
      {"write_refused_eacces", EACCES, OPEN_READWRITE, true, DOS_LOCK_VIOLATION},
      {"read_refused_eagain", EAGAIN, OPEN_READ, false, DOS_LOCK_VIOLATION},
      {"write_refused_eagain", EAGAIN, OPEN_WRITE, true, DOS_LOCK_VIOLATION},
      {"read_io_error", EIO, OPEN_READWRITE, false, DOS_GENERAL_FAILURE},
      {"write_eperm", EPERM, OPEN_READWRITE, true, DOS_ACCESS_DENIED},
      {"write_on_a_read_handle", EACCES, OPEN_READ, true, DOS_ACCESS_DENIED},
      {"read_on_a_write_handle", EACCES, OPEN_WRITE, false, DOS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    const int got = InChild([&]() {
      std::unique_ptr<Env> env(NewPosixEnv());
      const int h = env->Open(Dos("USER.CTL"), c.mode | OPEN_DENY_NONE);
      if (h <= 0) return 200;
      if (!FailTransfersWith(c.error)) return 201;
      env->Seek(h, 176, SEEK_FROM_START);
      char buf[176] = {};
      const int n = c.write ? env->Write(h, buf, 176) : env->Read(h, buf, 176);
      return n == -1 ? env->LastError() : 202;
    });
    if (got == 201) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_EQ(ReadFile(dir_.File("USER.CTL")), std::string(400, 'c'));
}

// Only a guarded head refuses transfers: the log, the host's text files and
// the records past the head are read and written whatever locks others hold.
TEST_F(PosixEnvTest, AppendGoesAheadWhateverLocksOthersHold) {
  WriteFile(dir_.File("TALMERK.LOG"), "line\n");
  int locker = OpenRw("TALMERK.LOG");
  int writer = env_->Open(Dos("TALMERK.LOG"), OPEN_WRITE | OPEN_APPEND);
  ASSERT_EQ(env_->LockRegion(locker, 0, 0x7FFFFFFF), 0);
  EXPECT_EQ(env_->Write(writer, "x\n", 2), 2);
  env_->UnlockRegion(locker, 0, 0x7FFFFFFF);
  EXPECT_EQ(env_->Write(writer, "x\n", 2), 2);
  env_->Close(locker);
  env_->Close(writer);
  EXPECT_EQ(ReadFile(dir_.File("TALMERK.LOG")), "line\nx\nx\n");
}

TEST_F(PosixEnvTest, OnlyTheGuardedHeadRefusesTransfers) {
  WriteFile(dir_.File("USER.CTL"), std::string(176 * 3, 'r'));
  const int guarded = OPEN_READWRITE | OPEN_DENY_NONE | OpenGuardingHead(176);
  int owner = OpenRw("USER.CTL");
  ASSERT_EQ(env_->LockRegion(owner, 0, 176 * 3), 0);  // the head and two records
  struct Transfer {
    const char* name;
    int mode;
    int64_t pos;
    int count;
    bool write;
    int expected;  // bytes, or -1 for a lock violation
  } cases[] = {
      {"guarded_head_read", guarded, 0, 176, false, -1},
      {"guarded_read_ending_in_head", guarded, 170, 20, false, -1},
      {"guarded_record_read", guarded, 176, 176, false, 176},
      {"guarded_record_write", guarded, 352, 176, true, 176},
      {"unguarded_head_read", OPEN_READWRITE | OPEN_DENY_NONE, 0, 176, false, 176},
      {"unguarded_head_write", OPEN_READWRITE | OPEN_DENY_NONE, 0, 4, true, 4},
  };
  char buf[176] = {};
  for (const Transfer& t : cases) {
    int h = env_->Open(Dos("USER.CTL"), t.mode);
    ASSERT_GT(h, 0) << t.name;
    env_->Seek(h, t.pos, SEEK_FROM_START);
    int n = t.write ? env_->Write(h, buf, t.count) : env_->Read(h, buf, t.count);
    EXPECT_EQ(n, t.expected) << t.name;
    if (t.expected < 0) {
      EXPECT_EQ(env_->LastError(), DOS_LOCK_VIOLATION) << t.name;
    }
    env_->Close(h);
  }
  env_->Close(owner);
}

TEST_F(PosixEnvTest, LinkOrCopyMakesASecondNameAndRefusesAnExistingOne) {
  WriteFile(dir_.File("USER.IDX"), "index bytes");
  WriteFile(dir_.File("USER.BAK"), "older backup");
  EXPECT_EQ(env_->LinkOrCopy(Dos("USER.IDX"), Dos("USER.BAK")), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  EXPECT_EQ(ReadFile(dir_.File("USER.BAK")), "older backup");
  EXPECT_EQ(env_->LinkOrCopy(Dos("USER.IDX"), Dos("SECOND.IDX")), 0);
  EXPECT_EQ(ReadFile(dir_.File("SECOND.IDX")), "index bytes");
  EXPECT_EQ(env_->Remove(Dos("USER.IDX")), 0);
  EXPECT_EQ(ReadFile(dir_.File("SECOND.IDX")), "index bytes");
  EXPECT_EQ(env_->Remove(Dos("USER.IDX")), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_NOT_FOUND);
}

// Across file systems no link is possible: the second name is a copy.
TEST_F(PosixEnvTest, LinkOrCopyCopiesAcrossFileSystems) {
  struct stat here, shm;
  if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  std::string bytes(70000, 'q');  // more than one copy buffer
  bytes[69999] = 'e';
  WriteFile(dir_.File("USER.IDX"), bytes);
  std::string target = "/dev/shm/talmerk-copy-" + std::to_string(getpid());
  unlink(target.c_str());
  EXPECT_EQ(env_->LinkOrCopy(Dos("USER.IDX"), target), 0);
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_EQ(env_->LinkOrCopy(Dos("USER.IDX"), target), -1);
  EXPECT_EQ(env_->LastError(), DOS_FILE_EXISTS);
  unlink(target.c_str());
}

TEST_F(PosixEnvTest, FileExistsOnlyForRegularFiles) {
  testing_support::MakeDir(dir_.File("ADIR"));
  WriteFile(dir_.File("ZQ.CNF"), "");
  EXPECT_TRUE(testing_support::IsRegularFile(env_.get(), Dos("zq.cnf")));
  EXPECT_FALSE(testing_support::IsRegularFile(env_.get(), Dos("ADIR")));
  EXPECT_FALSE(testing_support::IsRegularFile(env_.get(), Dos("NONE")));
}

TEST(TicksTest, FollowTheFakeClock) {
  testing_support::FaultEnv env;
  const struct {
    int64_t ms;
    int32_t ticks;
  } cases[] = {{0, 0}, {54, 0}, {55, 1}, {1000, 18}, {10000, 182}, {3600000, 65520}};
  for (const auto& c : cases) {
    env.now_ms = c.ms;
    EXPECT_EQ(Ticks(&env), c.ticks) << c.ms << " ms";
  }
}

TEST(EnvTest, CurrentIsPosixUnlessReplaced) {
  EXPECT_EQ(Current(), Posix());
  testing_support::FaultEnv fake;
  SetCurrent(&fake);
  EXPECT_EQ(Current(), &fake);
  SetCurrent(nullptr);
  EXPECT_EQ(Current(), Posix());
  EXPECT_GE(Posix()->DosVersion(), 310);
  EXPECT_EQ(Posix()->ProcessId(), static_cast<int>(getpid()));
}

// Each case prepares standard input in the child, waits and reports what is
// left to read on it: the wait must not take the key.
TEST(WaitForKeyTest, EndsAtOnceAndLeavesThePendingKey) {
  enum Stdin { kDevNull, kPipeWithKey, kPipeClosedByWriter, kClosed };
  const struct {
    const char* name;
    Stdin in;
  } cases[] = {{"dev_null", kDevNull},
               {"pending_key", kPipeWithKey},
               {"writer_gone", kPipeClosedByWriter},
               {"closed_stdin", kClosed}};
  for (const auto& c : cases) {
    int status = InChild([&] {
      int fds[2];
      switch (c.in) {
        case kDevNull: {
          int fd = open("/dev/null", O_RDONLY);
          if (fd < 0 || dup2(fd, 0) != 0) return 10;
          break;
        }
        case kPipeWithKey:
        case kPipeClosedByWriter:
          if (pipe(fds) != 0 || dup2(fds[0], 0) != 0) return 11;
          if (c.in == kPipeWithKey && write(fds[1], "k", 1) != 1) return 12;
          if (c.in == kPipeClosedByWriter) close(fds[1]);
          break;
        case kClosed:
          close(0);
          break;
      }
      std::unique_ptr<Env> env(NewPosixEnv());
      env->WaitForKey();
      if (c.in == kPipeWithKey) {
        char k = 0;
        if (read(0, &k, 1) != 1 || k != 'k') return 13;  // the key is still there
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << c.name;
  }
}

}  // namespace

namespace {

// What stands at a name and what a handle is open on; a FIFO opened as a
// stream; a cut-back file; a sync of a file and of its directory.
TEST_F(PosixEnvTest, KindsTruncateSyncAndOpenWithoutWaiting) {
  WriteFile(dir_.File("DATA.BIN"), "0123456789");
  ASSERT_EQ(mkdir(dir_.File("SUB").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir_.File("DATA.BIN").c_str(), dir_.File("LINK.BIN").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.File("PIPE").c_str(), 0644), 0);
  EXPECT_EQ(platform::KindAt(env_.get(), Dos("DATA.BIN"), platform::FACTS_ENTRY), FILE_REGULAR);
  EXPECT_EQ(platform::KindAt(env_.get(), Dos("data.bin"), platform::FACTS_ENTRY), FILE_REGULAR);
  EXPECT_EQ(platform::KindAt(env_.get(), Dos("SUB"), platform::FACTS_ENTRY), FILE_DIRECTORY);
  EXPECT_EQ(platform::KindAt(env_.get(), Dos("LINK.BIN"), platform::FACTS_ENTRY), FILE_SYMLINK);
  EXPECT_EQ(platform::KindAt(env_.get(), Dos("PIPE"), platform::FACTS_ENTRY), FILE_OTHER);
  EXPECT_EQ(platform::KindAt(env_.get(), Dos("NONE"), platform::FACTS_ENTRY), FILE_ABSENT);

  // No writer: the open does not wait for one.
  const int pipe = env_->Open(Dos("PIPE"), OPEN_READ | OPEN_IN_ORDER);
  ASSERT_GT(pipe, 0);
  EXPECT_EQ(testing_support::HandleKindOf(env_.get(), pipe), FILE_OTHER);
  env_->Close(pipe);
  EXPECT_EQ(testing_support::HandleKindOf(env_.get(), pipe), FILE_ABSENT);

  const int h = OpenRw("DATA.BIN");
  ASSERT_GT(h, 0);
  EXPECT_EQ(testing_support::HandleKindOf(env_.get(), h), FILE_REGULAR);
  ASSERT_EQ(env_->Seek(h, 7, SEEK_FROM_START), 7);
  EXPECT_EQ(env_->Truncate(h, 4), 0);
  EXPECT_EQ(env_->Length(h), 4);
  EXPECT_EQ(env_->Seek(h, 0, SEEK_FROM_CURRENT), 7);  // the position stays
  EXPECT_EQ(env_->Sync(h), 0);
  EXPECT_EQ(env_->SyncDirectory(Dos("DATA.BIN")), 0);
  env_->Close(h);
  EXPECT_EQ(ReadFile(dir_.File("DATA.BIN")), "0123");
  EXPECT_EQ(env_->Truncate(h, 0), -1);
  EXPECT_EQ(env_->LastError(), DOS_INVALID_HANDLE);
}

// A FIFO opened as a stream is read in order, as its bytes come; its first
// read waits for the writer its open did not wait for.
TEST_F(PosixEnvTest, AFifoOpenedAsAStreamReadsInOrder) {
  ASSERT_EQ(mkfifo(dir_.File("PIPE").c_str(), 0644), 0);
  const int status = InChild([&] {
    std::unique_ptr<Env> env(NewPosixEnv());
    const int h = env->Open(Dos("PIPE"), OPEN_READ | OPEN_IN_ORDER);
    if (h <= 0) return 1;
    const pid_t writer = fork();
    if (writer == 0) {
      usleep(100000);  // the reader is in its read by now, or soon will be
      const int w = open(dir_.File("PIPE").c_str(), O_WRONLY);
      _exit(w >= 0 && write(w, "abc", 3) == 3 ? 0 : 1);
    }
    char buf[8] = {};
    if (env->Read(h, buf, sizeof buf) != 3 || std::string(buf, 3) != "abc") return 2;
    if (env->Read(h, buf, sizeof buf) != 0) return 3;  // the writer has gone: the end
    int writer_status = 0;
    if (waitpid(writer, &writer_status, 0) != writer || writer_status != 0) return 4;
    return env->Close(h) == 0 ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

// A pipe the operator names through the process table (/dev/fd/N, as the
// shell's <(...) gives it) is reached: the link there names an open file,
// not a path, and the rule lets it be followed.
TEST_F(PosixEnvTest, APipeNamedThroughTheProcessTableIsReadInOrder) {
  // Its writer is gone before the open: the bytes, then the end, and no
  // wait for a writer to come (the child's alarm would end that).
  const int status = InChild([] {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], "abc", 3) != 3) return 1;
    close(fds[1]);
    std::unique_ptr<Env> env(NewPosixEnv());
    const int h = env->Open("/dev/fd/" + std::to_string(fds[0]), OPEN_READ | OPEN_IN_ORDER);
    if (h <= 0) return 2;
    char buf[8] = {};
    if (env->Read(h, buf, sizeof buf) != 3 || std::string(buf, 3) != "abc") return 3;
    if (env->Read(h, buf, sizeof buf) != 0) return 4;
    return env->Close(h) == 0 ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

// Nothing that is not a regular file holds an open or is opened as a file:
// a FIFO without a reader or writer, a device (a null device of the
// test's own, where root may make one), a directory, each reached by every kind of open. The child's alarm turns
// a wait into a failure.
TEST_F(PosixEnvTest, WhatIsNoRegularFileIsRefusedAtOnceByEveryOpen) {
  ASSERT_EQ(mkfifo(dir_.File("PIPE").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir_.File("SUB").c_str(), 0755), 0);
  const bool device = mknod(dir_.File("DEV").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const struct {
    const char* name;
    const char* path;
    int refused;  // what every open but a create-new fails with
  } places[] = {{"fifo", "PIPE", DOS_NOT_REGULAR_FILE},
                {"directory", "SUB", DOS_NOT_REGULAR_FILE},
                {"device", "DEV", DOS_NOT_REGULAR_FILE}};
  enum Op { kRead, kWrite, kReadWrite, kAppendCreate, kCreate, kCreateNew };
  const struct {
    const char* name;
    Op op;
  } ops[] = {{"read", kRead},   {"write", kWrite},   {"read_write", kReadWrite},
             {"append_create", kAppendCreate}, {"create", kCreate}, {"create_new", kCreateNew}};
  for (const auto& at : places) {
    if (!device && std::string(at.name) == "device") continue;
    for (const auto& op : ops) {
      const std::string where = std::string(at.name) + "/" + op.name;
      const std::string dos = Dos(at.path);
      const int status = InChild([&] {
        alarm(5);
        std::unique_ptr<Env> env(NewPosixEnv());
        int h = -1;
        switch (op.op) {
          case kRead: h = env->Open(dos, OPEN_READ); break;
          case kWrite: h = env->Open(dos, OPEN_WRITE); break;
          case kReadWrite: h = env->Open(dos, OPEN_READWRITE); break;
          case kAppendCreate: h = env->Open(dos, OPEN_WRITE | OPEN_CREATE | OPEN_APPEND); break;
          case kCreate: h = env->Create(dos); break;
          case kCreateNew: h = env->CreateNew(dos); break;
        }
        if (h != -1) return 1;
        // A name that stands is taken, whatever stands there.
        return env->LastError() == (op.op == kCreateNew ? DOS_FILE_EXISTS : at.refused) ? 0 : 2;
      });
      EXPECT_EQ(status, 0) << where << (status == 128 + SIGALRM ? ": the open waited" : "");
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(dir_.File("PIPE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(dir_.File("SUB").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  if (!device) GTEST_SKIP() << "no device node of the test's own (mknod needs root)";
}

// Where the file system makes no hard links (exFAT through FUSE), the
// kept index is a copy: the same bytes, and a copy that does not fit
// leaves nothing under its name.
TEST(PosixEnvCopyTest, WhereNoLinkCanBeMadeTheCopyIsWholeOrAbsent) {
  testing_support::ExfatMount exfat(16);
  if (exfat.dir().empty()) GTEST_SKIP() << "no exFAT file system to copy on: " << exfat.why();
  setenv("TALMERK_DRIVE_X", exfat.dir().c_str(), 1);
  std::unique_ptr<Env> env(NewPosixEnv());
  std::string index;
  for (int i = 0; i < 50000; ++i) index += static_cast<char>(i * 7) + std::string("slot") + static_cast<char>(i);
  WriteFile(exfat.dir() + "/USER.IDX", index);
  ASSERT_EQ(env->LinkOrCopy("X:\\USER.IDX", "X:\\USER.BAK"), 0);
  EXPECT_EQ(ReadFile(exfat.dir() + "/USER.BAK"), index);
  EXPECT_EQ(env->LinkOrCopy("X:\\USER.IDX", "X:\\USER.BAK"), -1);
  EXPECT_EQ(env->LastError(), DOS_FILE_EXISTS);

  WriteFile(exfat.dir() + "/BIG.IDX", std::string(9 << 20, 'b'));  // twice that is more than the disk
  EXPECT_EQ(env->LinkOrCopy("X:\\BIG.IDX", "X:\\BIG.BAK"), -1);
  EXPECT_EQ(env->LastError(), DOS_DISK_FULL);
  EXPECT_FALSE(testing_support::FileExists(exfat.dir() + "/BIG.BAK"));
  EXPECT_EQ(ReadFile(exfat.dir() + "/USER.BAK"), index);
  env.reset();
  unsetenv("TALMERK_DRIVE_X");
}

}  // namespace
