// A batch of adds against the same adds one by one: the pair must come out
// byte for byte the same, every add with the same result, on boards with
// deleted records, given-away slots, across every growth and into a full
// index. And a batch that cannot be written leaves the pair as it found it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "store/zelb3.h"
#include "tests/store/store_test_util.h"
#include "tests/support/fault_env.h"

namespace store_test {
namespace {

using testing_support::ClosePair;
using testing_support::OpenPair;

std::string Name(const char* base, int n) { return std::string(base) + " " + std::to_string(n); }

// One add: the record (its name the key) and the code it runs under.
struct Add {
  std::string key;
  USER_RECORD rec;
  uint16_t code;
};

Add AddOf(const std::string& name, uint16_t code = ZELB_CODE_ADD, uint8_t deleted = 0) {
  Add a{name, UserRecord(name, deleted), code};
  a.rec.USER_UPLOAD_K = static_cast<uint16_t>(name.size() * 7);
  return a;
}

// The result of an add and why it failed.
struct Result {
  int16_t status;
  ZelbFailure failure;
  bool operator==(const Result& o) const { return status == o.status && failure == o.failure; }
};

Result RunAdd(ZelbBlock* block, const Add& a) {
  ZelbSetKey(block, a.key.c_str());
  *block->USER_REC = a.rec;
  const int16_t status = ZELB(a.code, block);
  return Result{status, ZelbLastFailure()};
}

std::vector<Result> RunAdds(ZelbBlock* block, const std::vector<Add>& adds) {
  std::vector<Result> results;
  for (const Add& a : adds) results.push_back(RunAdd(block, a));
  return results;
}

void Delete(ZelbBlock* block, const std::string& name) {
  ZelbSetKey(block, name.c_str());
  ASSERT_EQ(ZELB(ZELB_CODE_DELETE, block), 0) << name;
}

struct BatchCase {
  const char* name;
  // The board, made with the store's own operations.
  std::function<void(ZelbBlock*)> board;
  std::function<std::vector<Add>()> adds;
  uint16_t slots;   // of the index after them
  size_t refused;   // adds that fail
};

// `n` new callers from `first` on, under code 7 (the import's code where
// the index holds no deleted place).
std::vector<Add> NewCallers(int first, int n, uint16_t code = ZELB_CODE_ADD_NOSEARCH) {
  std::vector<Add> adds;
  for (int i = first; i < first + n; ++i) adds.push_back(AddOf(Name("CALLER", i), code));
  return adds;
}

void Fill(ZelbBlock* block, int n) {
  for (const Add& a : NewCallers(1, n)) ASSERT_EQ(RunAdd(block, a).status, 0);
}

// 300 callers, every 7th deleted: deleted places on and off the probe paths.
void WithDeleted(ZelbBlock* block) {
  Fill(block, 300);
  for (int i = 7; i <= 300; i += 7) Delete(block, Name("CALLER", i));
}

// As above, then new names under code 3 that take some places over, so that
// their slots are given away.
void WithGivenAway(ZelbBlock* block) {
  WithDeleted(block);
  for (const Add& a : NewCallers(1000, 20, ZELB_CODE_ADD)) ASSERT_EQ(RunAdd(block, a).status, 0);
}

// Deleted names added again, live names refused, new names filling places,
// a record added deleted, under code 3.
std::vector<Add> Mixed(int new_names) {
  std::vector<Add> adds;
  for (int i = 7; i <= 300; i += 14) adds.push_back(AddOf(Name("CALLER", i)));
  adds.push_back(AddOf(Name("CALLER", 2)));
  adds.push_back(AddOf("caller 3"));
  adds.push_back(AddOf("GONE BEFORE", ZELB_CODE_ADD, 1));
  for (const Add& a : NewCallers(2000, new_names, ZELB_CODE_ADD)) adds.push_back(a);
  adds.push_back(AddOf(Name("CALLER", 2001)));  // added in this batch already
  return adds;
}

const BatchCase kCases[] = {
    {"NewPairNoGrowth", [](ZelbBlock*) {}, [] { return NewCallers(1, 377); }, 503, 0},
    {"NewPairAcrossTheFirstGrowth", [](ZelbBlock*) {}, [] { return NewCallers(1, 400); }, 2017, 0},
    // The two live names and the one added twice are refused.
    {"DeletedPlacesTakenOver", WithDeleted, [] { return Mixed(30); }, 503, 3},
    {"GivenAwaySlotsAcrossAGrowth", WithGivenAway, [] { return Mixed(120); }, 2017, 3},
    {"TwoGrowths", [](ZelbBlock* b) { Fill(b, 370); }, [] { return NewCallers(371, 1200); }, 4127, 0},
    // 503 -> 2,017 -> 4,127 -> 8,123 -> 16,127 -> 32,117, then full.
    {"EveryGrowthIntoAFullIndex", [](ZelbBlock*) {}, [] { return NewCallers(1, 32120); }, 32117, 3},
};

class StoreBatch : public testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    platform::SetCurrent(&mem_);
    mem_.MakeDir("/one");
    mem_.MakeDir("/batch");
  }
  void TearDown() override { platform::SetCurrent(nullptr); }

  // A board in dir as the case makes it.
  void MakeBoard(const std::string& dir) {
    ZelbBlock* block = OpenPair(dir, ZELB_CODE_CREATE, 1);
    ASSERT_NE(block, nullptr);
    GetParam().board(block);
    ClosePair(block);
  }
  std::string Bytes(const std::string& dir, const char* name) { return mem_.ReadFile(dir + "/" + name); }

  platform::MemEnv mem_;
};

TEST_P(StoreBatch, LeavesThePairAddsOneByOneLeave) {
  MakeBoard("/one");
  MakeBoard("/batch");
  const std::vector<Add> adds = GetParam().adds();

  ZelbBlock* one = OpenPair("/one", ZELB_CODE_OPEN, 1);
  ASSERT_NE(one, nullptr);
  const std::vector<Result> one_by_one = RunAdds(one, adds);
  ClosePair(one);

  const std::string found = Bytes("/batch", "USER.CTL") + Bytes("/batch", "USER.IDX");
  ZelbBlock* block = OpenPair("/batch", ZELB_CODE_OPEN, 1);
  ASSERT_NE(block, nullptr);
  ZelbBeginBatch(block);
  const std::vector<Result> batched = RunAdds(block, adds);
  // Nothing reaches the files before the end of the batch.
  EXPECT_TRUE(Bytes("/batch", "USER.CTL") + Bytes("/batch", "USER.IDX") == found);
  EXPECT_EQ(ZelbEndBatch(block), 0) << ZelbLastSwap().why;
  ClosePair(block);

  EXPECT_TRUE(one_by_one == batched);
  size_t refused = 0;
  for (const Result& r : batched) refused += r.status != 0;
  EXPECT_EQ(refused, GetParam().refused);
  EXPECT_EQ(Bytes("/batch", "USER.IDX").size(), (GetParam().slots + 1u) * IDX_RECORD_SIZE);
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    EXPECT_TRUE(Bytes("/one", name) == Bytes("/batch", name)) << name;
  }
}

// A node rewrites its caller's record (read under its record lock, written
// back in place, no claim) while a batch is open: the batch writes only
// the records it adds or takes over, so the node's change is kept.
void NodeChanges(const std::string& dir, const std::string& name) {
  ZelbBlock* node = OpenPair(dir);
  ASSERT_NE(node, nullptr);
  ZelbSetKey(node, name.c_str());
  ASSERT_EQ(ZelbReadForUpdate(node), 0);
  node->USER_REC->USER_DNLOAD_K = 4242;
  ASSERT_EQ(ZelbWriteBack(node), 0);
  ClosePair(node);
}

TEST_P(StoreBatch, KeepsTheChangeOfANodeBesideIt) {
  MakeBoard("/one");
  MakeBoard("/batch");
  // The board's first caller, where it has one.
  const std::string first = Name("CALLER", 1);
  ZelbBlock* block = OpenPair("/batch", ZELB_CODE_OPEN, 1);
  ASSERT_NE(block, nullptr);
  ZelbSetKey(block, first.c_str());
  const bool present = ZELB(ZELB_CODE_READ, block) == 0;
  ZelbBeginBatch(block);
  RunAdds(block, GetParam().adds());
  if (present) NodeChanges("/batch", first);
  EXPECT_EQ(ZelbEndBatch(block), 0);
  ClosePair(block);

  ZelbBlock* one = OpenPair("/one", ZELB_CODE_OPEN, 1);
  ASSERT_NE(one, nullptr);
  RunAdds(one, GetParam().adds());
  ClosePair(one);
  if (present) NodeChanges("/one", first);
  for (const char* name : {"USER.CTL", "USER.IDX"}) {
    EXPECT_TRUE(Bytes("/one", name) == Bytes("/batch", name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, StoreBatch, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BatchCase>& p) { return std::string(p.param.name); });

// The end of a batch that fails part way takes back what it wrote: the pair
// is as the batch found it, and the add is told failed.
TEST(StoreBatchFails, AFailedWriteOrSwapLeavesThePairAsItWas) {
  const struct {
    const char* name;
    int adds;                // across the first growth from 400 on
    int failed_write;        // the write that fails, from 0; -1 none
    bool refuse_rename;
  } cases[] = {
      {"RecordsCannotBeWritten", 10, 0, false},
      {"SlotsCannotBeWritten", 10, 2, false},
      {"TheGrownIndexCannotBeWritten", 400, 1, false},
      {"TheGrownIndexCannotBeSwappedIn", 400, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemEnv mem;
    mem.MakeDir("/bbs");
    testing_support::FaultEnv fault(&mem);
    platform::SetCurrent(&fault);
    ZelbBlock* block = OpenPair("/bbs", ZELB_CODE_CREATE, 1);
    ASSERT_NE(block, nullptr);
    Fill(block, 3);
    ASSERT_EQ(ZelbFlush(block), 0);
    const std::string ctl = mem.ReadFile("/bbs/USER.CTL"), idx = mem.ReadFile("/bbs/USER.IDX");
    ZelbBeginBatch(block);
    for (const Add& a : NewCallers(100, c.adds)) ASSERT_EQ(RunAdd(block, a).status, 0);
    // A failure that waiting does not clear.
    fault.fail_error = platform::DOS_INVALID_ARGUMENT;
    int writes = 0;
    fault.transfer_hook = [&](int, bool is_write) { return !is_write || writes++ != c.failed_write; };
    if (c.refuse_rename) fault.fail_renames = -1;
    EXPECT_EQ(ZelbEndBatch(block), -1);
    EXPECT_EQ(ZelbLastFailure(), ZELB_FAIL_WRITE);
    fault.transfer_hook = nullptr;
    fault.fail_renames = 0;
    ClosePair(block);
    EXPECT_TRUE(mem.ReadFile("/bbs/USER.CTL") == ctl);
    EXPECT_TRUE(mem.ReadFile("/bbs/USER.IDX") == idx);
    platform::SetCurrent(nullptr);
  }
}

}  // namespace
}  // namespace store_test
