// Whole operations under injected faults, in-process through the platform
// seam: reads that fail and then succeed, a full disk, refused locks, a
// create that stays busy, a swap whose rename fails, and two stations on
// one pair. After each, the pair must be sound by the operator's `check`,
// and what was refused must have left the files as they were. Waits run on
// the fake clock, so "20 retries 500 ms apart" costs nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "policy/user_update.h"
#include "state/host_state.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/fault_env.h"
#include "tests/support/run_state.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::ClosePair;
using testing_support::FaultEnv;
using testing_support::OpenPair;
using testing_support::ReadFile;
using testing_support::ScopedFaultEnv;
using testing_support::ScratchDir;

constexpr int kExpandingAdd = 378;  // 503 slots grow when the count passes 377

int16_t Add(struct ZELB* block, const std::string& name, uint16_t up_k = 0) {
  USER_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name.c_str());
  rec.USER_PRIVEL = 'R';
  rec.USER_UPLOAD_K = up_k;
  *block->USER_REC = rec;
  ZelbSetKey(block, name.c_str());
  return ZELB(ZELB_CODE_ADD, block);
}

int16_t Read(struct ZELB* block, const std::string& name) {
  ZelbSetKey(block, name.c_str());
  return ZELB(ZELB_CODE_READ, block);
}

std::string Name(int n) { return "USER " + std::to_string(n); }

// A new pair in dir with `users` records, made with the store's own calls.
void MakePair(const std::string& dir, int users) {
  struct ZELB* block = OpenPair(dir, ZELB_CODE_CREATE);
  ASSERT_NE(block, nullptr);
  for (int n = 1; n <= users; ++n) ASSERT_EQ(Add(block, Name(n), static_cast<uint16_t>(n)), 0);
  ClosePair(block);
}

bool Sound(const std::string& dir) {
  testing::internal::CaptureStdout();
  const int status = CmdCheck(Args{dir});
  const std::string out = testing::internal::GetCapturedStdout();
  if (status != EXIT_DONE) ADD_FAILURE() << out;
  return status == EXIT_DONE;
}

struct PairBytes {
  std::string ctl, idx;
  bool operator==(const PairBytes& o) const { return ctl == o.ctl && idx == o.idx; }
};
PairBytes Bytes(const ScratchDir& dir) { return {ReadFile(dir.File("USER.CTL")), ReadFile(dir.File("USER.IDX"))}; }

// --- An add under transfer and lock faults ---------------------------------

struct AddFault {
  const char* name;
  void (*inject)(FaultEnv* env);
  int16_t result;          // of the add
  int sleeps_of_500;       // transfer retries waited for
};

class ReliabilityAddFaults : public testing::TestWithParam<AddFault> {};

TEST_P(ReliabilityAddFaults, AddGivesItsResultAndLeavesThePairSound) {
  const AddFault& c = GetParam();
  ScratchDir dir;
  MakePair(dir.path(), 5);
  const PairBytes before = Bytes(dir);
  {
    ScopedFaultEnv faults;
    struct ZELB* block = OpenPair(dir.path(), ZELB_CODE_OPEN, 1);
    ASSERT_NE(block, nullptr);
    c.inject(&faults.env);
    EXPECT_EQ(Add(block, "NEW CALLER", 7), c.result);
    ClosePair(block);
    int waits = 0;
    for (int ms : faults.env.sleeps) waits += ms == 500 ? 1 : 0;
    EXPECT_EQ(waits, c.sleeps_of_500);
  }
  EXPECT_TRUE(Sound(dir.path()));
  struct ZELB* block = OpenPair(dir.path());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Read(block, "NEW CALLER"), c.result == 0 ? 0 : -1);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(Read(block, Name(n)), 0) << n;
  ClosePair(block);
  // A refused add wrote nothing.
  if (c.result != 0) {
    EXPECT_TRUE(Bytes(dir) == before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReliabilityAddFaults,
    testing::Values(
        AddFault{"ReadsFailTwentyTimes", [](FaultEnv* e) { e->fail_reads = 20; }, 0, 20},
        AddFault{"ReadsFailTwentyOneTimes", [](FaultEnv* e) { e->fail_reads = 21; }, -1, 20},
        AddFault{"WritesFailTwentyTimes", [](FaultEnv* e) { e->fail_writes = 20; }, 0, 20},
        AddFault{"WritesFailTwentyOneTimes", [](FaultEnv* e) { e->fail_writes = 21; }, -1, 20},
        AddFault{"DiskFull", [](FaultEnv* e) { e->short_write_limit = 0; }, -1, 0},
        AddFault{"WritesComeInPieces", [](FaultEnv* e) { e->short_write_limit = 100; }, 0, 0},
        // Another station that never lets go of its claim: the add waits
        // as a transfer waits, then gives up without writing.
        AddFault{"LocksRefused", [](FaultEnv* e) { e->fail_locks = -1; }, -1, 20}),
    [](const testing::TestParamInfo<AddFault>& info) { return std::string(info.param.name); });

// --- The index swap of an expansion under faults ---------------------------

struct SwapFault {
  const char* name;
  void (*inject)(FaultEnv* env);
  size_t idx_slots_after;
  int sleeps_of_1000;  // creation retries
  int sleeps_of_500 = 0;  // renames over the index retried
};

// A file system that, asked to rename over a file another open holds,
// first removes the file and then refuses the rename (as an SMB client may):
// the first `refusals` renames are refused so, the rest allowed.
void RenameTakesTheTargetAway(FaultEnv* env, int refusals) {
  env->fail_error = platform::DOS_ACCESS_DENIED;
  auto left = std::make_shared<int>(refusals);
  env->rename_hook = [left](const std::string&, const std::string& to) {
    if (*left == 0) return true;
    if (*left > 0) --*left;
    platform::Posix()->Remove(to);
    return false;
  };
}

class ReliabilitySwapFaults : public testing::TestWithParam<SwapFault> {};

TEST_P(ReliabilitySwapFaults, ExpandingAddKeepsAWholeIndex) {
  const SwapFault& c = GetParam();
  ScratchDir dir;
  MakePair(dir.path(), kExpandingAdd - 1);
  {
    ScopedFaultEnv faults;
    c.inject(&faults.env);
    struct ZELB* block = OpenPair(dir.path(), ZELB_CODE_OPEN, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Add(block, Name(kExpandingAdd), 1), 0);
    // The block still works on whichever index is now the pair's.
    EXPECT_EQ(Read(block, Name(1)), 0);
    EXPECT_EQ(Read(block, Name(kExpandingAdd)), 0);
    if (c.sleeps_of_500 > 0) {
      // Beside a station that holds the index: the next add completes on
      // whichever index that is, without waiting again for a growth that
      // could not be made.
      EXPECT_EQ(Add(block, "ONE MORE", 1), 0);
      EXPECT_EQ(Read(block, "ONE MORE"), 0);
    }
    EXPECT_EQ(ZelbFlush(block), 0);
    ClosePair(block);
    int waits = 0, rename_waits = 0;
    for (int ms : faults.env.sleeps) {
      waits += ms == 1000 ? 1 : 0;
      rename_waits += ms == 500 ? 1 : 0;
    }
    EXPECT_EQ(waits, c.sleeps_of_1000);
    EXPECT_EQ(rename_waits, c.sleeps_of_500);
    EXPECT_EQ(ZelbLastSwap().result, c.idx_slots_after == 503 ? SWAP_NOT_MADE : SWAP_MADE);
  }
  EXPECT_EQ(ReadFile(dir.File("USER.IDX")).size(), 6 * (c.idx_slots_after + 1));
  EXPECT_FALSE(testing_support::FileExists(dir.File("USER.NDX")));
  EXPECT_TRUE(Sound(dir.path()));
  struct ZELB* block = OpenPair(dir.path());
  ASSERT_NE(block, nullptr);
  for (int n = 1; n <= kExpandingAdd; n += 29) EXPECT_EQ(Read(block, Name(n)), 0) << n;
  EXPECT_EQ(Read(block, Name(kExpandingAdd)), 0);
  ClosePair(block);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReliabilitySwapFaults,
    testing::Values(SwapFault{"NoFault", [](FaultEnv*) {}, 2017, 0},
                    // An I/O error is no open holding the index: not waited for.
                    SwapFault{"RenameFails",
                              [](FaultEnv* e) {
                                e->fail_renames = 1;
                                e->fail_error = platform::DOS_GENERAL_FAILURE;
                              },
                              503, 0},
                    // Another station holds the index open where that refuses
                    // a rename over it: waited for as a transfer waits.
                    SwapFault{"RenameOverTheHeldIndexRefusedTwentyTimes",
                              [](FaultEnv* e) {
                                e->fail_renames = 20;
                                e->fail_error = platform::DOS_ACCESS_DENIED;
                              },
                              2017, 0, 20},
                    SwapFault{"RenameOverTheHeldIndexAlwaysRefused",
                              [](FaultEnv* e) {
                                e->fail_renames = -1;
                                e->fail_error = platform::DOS_ACCESS_DENIED;
                              },
                              503, 0, 20},
                    SwapFault{"RenameOverTheBusyIndexAlwaysRefused",
                              [](FaultEnv* e) {
                                e->fail_renames = -1;
                                e->fail_error = platform::DOS_SHARING_VIOLATION;
                              },
                              503, 0, 20},
                    SwapFault{"RefusedRenameTookTheOldIndexAwayThenGoes",
                              [](FaultEnv* e) { RenameTakesTheTargetAway(e, 21); }, 2017, 0, 20},
                    SwapFault{"RefusedRenameTookTheOldIndexAwayForGood",
                              [](FaultEnv* e) { RenameTakesTheTargetAway(e, -1); }, 503, 0, 20},
                    SwapFault{"BackupLinkFails", [](FaultEnv* e) { e->fail_links = 1; }, 503, 0},
                    SwapFault{"CreateStaysBusy",
                              [](FaultEnv* e) {
                                e->fail_creates = -1;
                                e->fail_error = platform::DOS_LOCK_VIOLATION;
                              },
                              503, 31}),
    [](const testing::TestParamInfo<SwapFault>& info) { return std::string(info.param.name); });

// --- Two stations on one pair ---------------------------------------------

// Station A's add grows the index while station B has the pair open; B's
// next add must still be found through the pair's index.
TEST(ReliabilityStations, AddAfterAnotherStationGrewTheIndexIsFound) {
  ScratchDir dir;
  MakePair(dir.path(), kExpandingAdd - 1);
  struct ZELB* a = OpenPair(dir.path(), ZELB_CODE_OPEN, 1);
  struct ZELB* b = OpenPair(dir.path(), ZELB_CODE_OPEN, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Add(a, Name(kExpandingAdd)), 0);
  ASSERT_EQ(ReadFile(dir.File("USER.IDX")).size(), 6u * 2018);
  EXPECT_EQ(Add(b, "LATE COMER"), 0);
  ClosePair(a);
  ClosePair(b);
  struct ZELB* fresh = OpenPair(dir.path());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Read(fresh, "LATE COMER"), 0);
  EXPECT_EQ(Read(fresh, Name(kExpandingAdd)), 0);
  ClosePair(fresh);
  EXPECT_TRUE(Sound(dir.path()));
}

// --- The log writer under refused locks -------------------------------------

void PrepareLog(const ScratchDir& dir) {
  testing_support::ResetRunState();
  RUN.ZQLOG = dir.File("TALMERK.LOG");
  LOG.DOSSHARE = 1;
  LOG.LOGLINE = "\n 3-07-91   JOHN SMITH                 Not Found in USER.CTL";
}

TEST(ReliabilityLogFaults, EntryWaitsOutTwentyRefusedLocks) {
  ScratchDir dir;
  PrepareLog(dir);
  ScopedFaultEnv faults;
  faults.env.fail_locks = 20;
  EXPECT_EQ(WRITE_LOG_LINE(), 0);
  EXPECT_EQ(ReadFile(RUN.ZQLOG), LOG.LOGLINE);
  EXPECT_EQ(faults.env.locks, 21);
  // Twenty waits of at least 9 ticks, no wait after the last attempt.
  EXPECT_GE(faults.env.now_ms, 20 * 9 * 1000 / 182);
  EXPECT_LT(faults.env.now_ms, 20 * 10 * 1000 / 18);
}

TEST(ReliabilityLogFaults, TwentyOneRefusedLocksEndTheRunAndLeaveTheLog) {
  ScratchDir dir;
  PrepareLog(dir);
  testing_support::WriteFile(RUN.ZQLOG, "\nearlier entry");
  const std::string out = dir.File("stdout");
  EXPECT_EXIT(
      {
        ScopedFaultEnv faults;
        faults.env.fail_locks = -1;
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
        (void)WRITE_LOG_LINE();
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadFile(out), "  TALMERK:  Unable to LOCK and Update =>  " + RUN.ZQLOG + " \a\n");
  EXPECT_EQ(ReadFile(RUN.ZQLOG), "\nearlier entry");
}

// --- The user update's write-back under write faults ------------------------

void PrepareBatchLine(const ScratchDir& dir) {
  reliability_support::PrepareBatchLine(dir.path(), Name(3), 4321, 8765);
}

TEST(ReliabilityUpdateFaults, WriteBackHoldsThroughTwentyFailedWrites) {
  ScratchDir dir;
  MakePair(dir.path(), 5);
  PrepareBatchLine(dir);
  std::string expected = ReadFile(dir.File("USER.CTL"));
  {
    ScopedFaultEnv faults;
    faults.env.fail_writes = 20;
    FIND_USER();  // returns in the batch load
    EXPECT_EQ(faults.env.sleeps, std::vector<int>(20, 500));
  }
  struct ZELB* block = OpenPair(dir.path());
  ASSERT_EQ(Read(block, Name(3)), 0);
  EXPECT_EQ(block->USER_REC->USER_UPLOAD_K, 4321);
  EXPECT_EQ(block->USER_REC->USER_DNLOAD_K, 8765);
  uint8_t bytes[USER_RECORD_SIZE];
  PackUserRecord(*block->USER_REC, bytes);
  const size_t at = static_cast<size_t>(block->IDX_REC->HASH_PTR) * USER_RECORD_SIZE;
  ClosePair(block);
  expected.replace(at, USER_RECORD_SIZE, reinterpret_cast<const char*>(bytes), USER_RECORD_SIZE);
  EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == expected);  // no other byte changed
  EXPECT_FALSE(testing_support::FileExists(RUN.ZQLOG));
  EXPECT_TRUE(Sound(dir.path()));
}

TEST(ReliabilityUpdateFaults, WriteBackThatNeverGoesEndsTheRunWithTheRecordAsItWas) {
  for (int full_disk = 0; full_disk <= 1; ++full_disk) {
    ScratchDir dir;
    MakePair(dir.path(), 5);
    PrepareBatchLine(dir);
    const PairBytes before = Bytes(dir);
    const std::string out = dir.File("stdout");
    EXPECT_EXIT(
        {
          ScopedFaultEnv faults;
          if (full_disk) {
            faults.env.short_write_limit = 0;
          } else {
            faults.env.fail_writes = -1;
          }
          if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
          FIND_USER();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(out), "  TALMERK: Unable to update " + dir.path() + "\\USER.CTL for USER 3 \a\n");
    EXPECT_TRUE(Bytes(dir) == before) << "full disk " << full_disk;
    EXPECT_TRUE(Sound(dir.path()));
  }
}

// A write-back the system refuses (EPERM, a read-only share, an I/O error)
// is no lock to wait for: the run ends at once, without one pause, with
// the record as it was.
TEST(ReliabilityUpdateFaults, AWriteBackRefusedOtherThanByALockFailsAtOnce) {
  for (int error : {platform::DOS_ACCESS_DENIED, platform::DOS_WRITE_PROTECT, platform::DOS_GENERAL_FAILURE}) {
    ScratchDir dir;
    MakePair(dir.path(), 5);
    PrepareBatchLine(dir);
    const PairBytes before = Bytes(dir);
    const std::string out = dir.File("stdout");
    EXPECT_EXIT(
        {
          ScopedFaultEnv faults;
          faults.env.fail_writes = -1;
          faults.env.fail_error = error;
          faults.env.sleep_hook = [] { std::_Exit(3); };  // a wait would be a retry
          if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
          FIND_USER();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(out), "  TALMERK: Unable to update " + dir.path() + "\\USER.CTL for USER 3 \a\n") << error;
    EXPECT_TRUE(Bytes(dir) == before) << error;
  }
}

}  // namespace

namespace {

// A damaged index whose deleted slot points far past the end of the data
// file: an add that takes that record over must not stretch the data file
// by hundreds of records.
TEST(ReliabilityDamagedPair, AddGrowsTheDataFileByOneRecordAtMost) {
  ScratchDir dir;
  MakePair(dir.path(), 3);
  struct ZELB* block = OpenPair(dir.path());
  ASSERT_NE(block, nullptr);
  ZelbSetKey(block, Name(2).c_str());
  ASSERT_EQ(ZELB(ZELB_CODE_DELETE, block), 0);
  ClosePair(block);
  std::string idx = ReadFile(dir.File("USER.IDX"));
  for (size_t off = 6; off + 6 <= idx.size(); off += 6) {
    if (idx[off] != 0) idx[off + 5] = 1;  // record 256 and more, the file holds 3
  }
  testing_support::WriteFile(dir.File("USER.IDX"), idx);
  const size_t before = ReadFile(dir.File("USER.CTL")).size();
  block = OpenPair(dir.path());
  ASSERT_NE(block, nullptr);
  Add(block, "NEW CALLER");
  ClosePair(block);
  EXPECT_LE(ReadFile(dir.File("USER.CTL")).size(), before + USER_RECORD_SIZE);
}

}  // namespace
