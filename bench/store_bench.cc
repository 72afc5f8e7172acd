// Keyed reads and adds on a user file pair of 24,000 records in 32,117
// slots, built once with the store's own adds. Besides the time, each
// benchmark reports the transfers per operation (Env reads and writes),
// split into index and data reads; for a read of a present name the index
// reads per operation are its mean probe length, shown beside what
// uniform hashing would give at the same load.
//
// Two name sets: "CALLER 0" to "CALLER 23999", whose CRCs collide far more
// than real names do, and realistic names (a few hundred first names times
// a few thousand last names, mixed case, from a fixed seed). The read
// benchmarks take the set as their argument: 0 the CALLER set, 1 the
// realistic one.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

using ZelbBlock = struct ZELB;

constexpr int kRecords = 24000;

// Counts the store's transfers by the handle they go to.
class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(platform::Posix()) {}
  int Read(int h, void* buf, int n) override {
    (h == idx_handle ? idx_reads : data_reads)++;
    return EnvWrapper::Read(h, buf, n);
  }
  int Write(int h, const void* buf, int n) override {
    ++writes;
    return EnvWrapper::Write(h, buf, n);
  }
  void Reset() { idx_reads = data_reads = writes = 0; }
  int idx_handle = -1;
  int64_t idx_reads = 0;
  int64_t data_reads = 0;
  int64_t writes = 0;
};

std::string Name(const char* prefix, int i) { return std::string(prefix) + std::to_string(i); }

enum NameSet { CALLER_NAMES = 0, REAL_NAMES = 1 };

// kRecords distinct names of first and last names built from syllables:
// 300 first names times 4,000 last names, some in capitals, some not.
std::vector<std::string> RealisticNames(int count, uint32_t seed) {
  static const char* const kOnsets[] = {"B", "C", "D", "F", "G", "H", "J", "K", "L", "M", "N", "P",
                                        "R", "S", "T", "V", "W", "Ch", "Sh", "Th", "Br", "St", "Gr", "Cl"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ee", "ou", "ie", "oa"};
  static const char* const kEnds[] = {"", "n", "r", "s", "t", "l", "rd", "ng", "son", "ley", "ton", "er"};
  std::mt19937 rng(seed);
  auto word = [&](int syllables) {
    std::string w;
    for (int k = 0; k < syllables; ++k) {
      w += kOnsets[rng() % (sizeof kOnsets / sizeof *kOnsets)];
      w += kVowels[rng() % (sizeof kVowels / sizeof *kVowels)];
    }
    w += kEnds[rng() % (sizeof kEnds / sizeof *kEnds)];
    for (size_t k = 1; k < w.size(); ++k) w[k] = platform::AsciiLower(w[k]);
    return w;
  };
  auto upper = [](std::string text) {
    platform::AsciiUpperInPlace(&text);
    return text;
  };
  // Distinct words, and distinct keys: the store compares names case aside.
  std::set<std::string> seen;
  std::vector<std::string> firsts, lasts;
  while (firsts.size() < 300) {
    std::string w = word(1 + static_cast<int>(rng() % 2));
    if (seen.insert(upper(w)).second) firsts.push_back(w);
  }
  while (lasts.size() < 4000) {
    std::string w = word(2 + static_cast<int>(rng() % 2));
    if (seen.insert(upper(w)).second) lasts.push_back(w);
  }
  std::vector<std::string> names;
  std::set<std::string> keys;
  while (static_cast<int>(names.size()) < count) {
    std::string name = firsts[rng() % firsts.size()] + " " + lasts[rng() % lasts.size()];
    name = name.substr(0, 30);
    if (!keys.insert(upper(name)).second) continue;
    names.push_back(rng() % 2 == 0 ? upper(name) : name);
  }
  return names;
}

// The names of a set, and names of the same kind that are not in it.
std::vector<std::string> SetNames(NameSet set, bool present) {
  if (set == CALLER_NAMES) {
    std::vector<std::string> names;
    for (int i = 0; i < kRecords; ++i) names.push_back(Name(present ? "CALLER " : "STRANGER ", i));
    return names;
  }
  std::vector<std::string> all = RealisticNames(2 * kRecords, 20261224);
  return present ? std::vector<std::string>(all.begin(), all.begin() + kRecords)
                 : std::vector<std::string>(all.begin() + kRecords, all.end());
}

// The pair, built on first use and kept for the whole run.
struct Board {
  explicit Board(NameSet set) : names(SetNames(set, true)), strangers(SetNames(set, false)) {
    dir = std::filesystem::temp_directory_path() /
          ("talmerk-store-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    platform::SetCurrent(&env);
    block = ALLOCATE_FCB();
    block->DAT_RECSIZE = USER_RECORD_SIZE;
    block->DAT_KEYPOS = USER_KEY_OFFSET;
    block->DAT_KEYTYPE = 0;
    ZelbSetPath(block, dir.string().c_str());
    ZelbSetFname(block, "USER");
    if (ZELB(ZELB_CODE_CREATE, block) != 0) std::abort();
    for (int i = 0; i < kRecords; ++i) {
      USER_RECORD rec{};
      SetTextField(rec.USER_NAME, sizeof(rec.USER_NAME), names[static_cast<size_t>(i)].c_str());
      rec.USER_PRIVEL = 'R';
      *block->USER_REC = rec;
      ZelbSetKey(block, rec.USER_NAME);
      if (ZELB(ZELB_CODE_ADD_NOSEARCH, block) != 0) std::abort();
    }
    env.idx_handle = block->IDX_HANDLE;
    slots = IdxSlotCount(block->IDX_HANDLE);
    std::printf("pair: %d records, %u slots, in %s\n", kRecords, slots, dir.string().c_str());
  }
  // Mean probes of uniform hashing at this load: found, absent.
  double UniformFound() const {
    const double a = static_cast<double>(kRecords) / slots;
    return std::log(1.0 / (1.0 - a)) / a;
  }
  double UniformAbsent() const { return 1.0 / (1.0 - static_cast<double>(kRecords) / slots); }
  ~Board() {
    ZELB(ZELB_CODE_CLOSE, block);
    RELEASE_FCB(block);
    platform::SetCurrent(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::vector<std::string> names;
  std::vector<std::string> strangers;
  CountingEnv env;
  std::filesystem::path dir;
  ZelbBlock* block = nullptr;
  uint16_t slots = 0;
};

// Each set's board is built on first use and kept; the one asked for
// becomes the process's Env.
Board& TheBoard(NameSet set = CALLER_NAMES) {
  static std::unique_ptr<Board> boards[2];
  std::unique_ptr<Board>& board = boards[set];
  if (board == nullptr) board = std::make_unique<Board>(set);
  platform::SetCurrent(&board->env);
  return *board;
}

void Report(benchmark::State& state, const CountingEnv& env) {
  const double n = static_cast<double>(state.iterations());
  state.counters["transfers/op"] = static_cast<double>(env.idx_reads + env.data_reads + env.writes) / n;
  state.counters["index_reads/op"] = static_cast<double>(env.idx_reads) / n;
  state.counters["data_reads/op"] = static_cast<double>(env.data_reads) / n;
  state.counters["writes/op"] = static_cast<double>(env.writes) / n;
}

void BM_ReadPresent(benchmark::State& state) {
  Board& board = TheBoard(static_cast<NameSet>(state.range(0)));
  board.env.Reset();
  int i = 0;
  for (auto _ : state) {
    ZelbSetKey(board.block, board.names[static_cast<size_t>(i)].c_str());
    if (ZELB(ZELB_CODE_READ, board.block) != 0) state.SkipWithError("name not found");
    i = (i + 7919) % kRecords;
  }
  Report(state, board.env);
  // One index read per slot probed: the mean probe length.
  state.counters["mean_probe"] = state.counters["index_reads/op"];
  state.counters["uniform_probe"] = board.UniformFound();
}
BENCHMARK(BM_ReadPresent)->Arg(CALLER_NAMES)->Arg(REAL_NAMES)->Iterations(kRecords);

void BM_ReadAbsent(benchmark::State& state) {
  Board& board = TheBoard(static_cast<NameSet>(state.range(0)));
  board.env.Reset();
  int i = 0;
  for (auto _ : state) {
    ZelbSetKey(board.block, board.strangers[static_cast<size_t>(i)].c_str());
    if (ZELB(ZELB_CODE_READ, board.block) != -1) state.SkipWithError("stranger found");
    i = (i + 1) % kRecords;
  }
  Report(state, board.env);
  state.counters["uniform_probe"] = board.UniformAbsent();
}
BENCHMARK(BM_ReadAbsent)->Arg(CALLER_NAMES)->Arg(REAL_NAMES)->Iterations(kRecords);

// A few new names per add benchmark, so that the count stays under three
// quarters of the slots and no add reopens the index.
void AddNew(benchmark::State& state, uint16_t code, const char* prefix) {
  Board& board = TheBoard();
  board.env.Reset();
  int i = 0;
  for (auto _ : state) {
    USER_RECORD rec{};
    SetTextField(rec.USER_NAME, sizeof(rec.USER_NAME), Name(prefix, i++).c_str());
    *board.block->USER_REC = rec;
    ZelbSetKey(board.block, rec.USER_NAME);
    if (ZELB(code, board.block) != 0) state.SkipWithError("add refused");
  }
  Report(state, board.env);
}

void BM_AddAppend(benchmark::State& state) { AddNew(state, ZELB_CODE_ADD_NOSEARCH, "APPENDED "); }
BENCHMARK(BM_AddAppend)->Iterations(40);

// Code 3 first looks through the whole index for a deleted record to reuse.
void BM_AddSearchingDeleted(benchmark::State& state) { AddNew(state, ZELB_CODE_ADD, "SEARCHED "); }
BENCHMARK(BM_AddSearchingDeleted)->Iterations(40);

void BM_AddPresentRefused(benchmark::State& state) {
  Board& board = TheBoard();
  board.env.Reset();
  int i = 0;
  for (auto _ : state) {
    USER_RECORD rec{};
    SetTextField(rec.USER_NAME, sizeof(rec.USER_NAME), Name("CALLER ", i).c_str());
    *board.block->USER_REC = rec;
    ZelbSetKey(board.block, rec.USER_NAME);
    if (ZELB(ZELB_CODE_ADD, board.block) != -1) state.SkipWithError("duplicate added");
    i = (i + 7919) % kRecords;
  }
  Report(state, board.env);
}
BENCHMARK(BM_AddPresentRefused);

}  // namespace

BENCHMARK_MAIN();
