// Keyed reads and adds on a user file pair of 24,000 records in 32,117
// slots, built once with the store's own adds. Besides the time, each
// benchmark reports the transfers per operation (Env reads and writes),
// split into index and data reads; for a read of a present name the index
// reads per operation are its mean probe length.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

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

// The pair, built on first use and kept for the whole run.
struct Board {
  Board() {
    dir = std::filesystem::temp_directory_path() /
          ("talmerk-store-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    platform::SetCurrent(&env);
    block = ALLOCATE_FCB();
    block->DAT_RECSIZE = USER_RECORD_SIZE;
    block->DAT_KEYPOS = 1;
    block->DAT_KEYTYPE = 0;
    ZelbSetPath(block, dir.string().c_str());
    ZelbSetFname(block, "USER");
    if (ZELB(ZELB_CODE_CREATE, block) != 0) std::abort();
    for (int i = 0; i < kRecords; ++i) {
      USER_RECORD rec{};
      SetTextField(rec.USER_NAME, sizeof(rec.USER_NAME), Name("CALLER ", i).c_str());
      rec.USER_PRIVEL = 'R';
      *block->USER_REC = rec;
      ZelbSetKey(block, rec.USER_NAME);
      if (ZELB(ZELB_CODE_ADD_NOSEARCH, block) != 0) std::abort();
    }
    env.idx_handle = block->IDX_HANDLE;
    std::printf("pair: %d records, %u slots, in %s\n", kRecords, IdxSlotCount(block->IDX_HANDLE),
                dir.string().c_str());
  }
  ~Board() {
    ZELB(ZELB_CODE_CLOSE, block);
    RELEASE_FCB(block);
    platform::SetCurrent(nullptr);
    std::filesystem::remove_all(dir);
  }
  CountingEnv env;
  std::filesystem::path dir;
  ZelbBlock* block = nullptr;
};

Board& TheBoard() {
  static Board board;
  return board;
}

void Report(benchmark::State& state, const CountingEnv& env) {
  const double n = static_cast<double>(state.iterations());
  state.counters["transfers/op"] = static_cast<double>(env.idx_reads + env.data_reads + env.writes) / n;
  state.counters["index_reads/op"] = static_cast<double>(env.idx_reads) / n;
  state.counters["data_reads/op"] = static_cast<double>(env.data_reads) / n;
  state.counters["writes/op"] = static_cast<double>(env.writes) / n;
}

void BM_ReadPresent(benchmark::State& state) {
  Board& board = TheBoard();
  board.env.Reset();
  int i = 0;
  for (auto _ : state) {
    ZelbSetKey(board.block, Name("CALLER ", i).c_str());
    if (ZELB(ZELB_CODE_READ, board.block) != 0) state.SkipWithError("name not found");
    i = (i + 7919) % kRecords;
  }
  Report(state, board.env);
  // One index read per slot probed: the mean probe length.
  state.counters["mean_probe"] = state.counters["index_reads/op"];
}
BENCHMARK(BM_ReadPresent);

void BM_ReadAbsent(benchmark::State& state) {
  Board& board = TheBoard();
  board.env.Reset();
  int i = 0;
  for (auto _ : state) {
    ZelbSetKey(board.block, Name("STRANGER ", i++).c_str());
    if (ZELB(ZELB_CODE_READ, board.block) != -1) state.SkipWithError("stranger found");
  }
  Report(state, board.env);
}
BENCHMARK(BM_ReadAbsent);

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
