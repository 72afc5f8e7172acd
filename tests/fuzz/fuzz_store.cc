// The keyed record store on arbitrary user file pairs. The input is
// USER.CTL and USER.IDX (two-byte little-endian lengths of each, then their
// bytes) followed by operation bytes, two a step: open, read by name, add
// (codes 3 and 7), delete, undelete, rebuild, and the operator's `check`.
//
// Besides "no crash, no sanitizer report", every step must hold:
//  * it ends within a bound of transfers and of (fake) waiting time, so
//    retries and the 2-second console pauses cost nothing here;
//  * nothing is made, renamed or removed but the pair's own files (.CTL,
//    .IDX, .NDX, .BAK) in the scratch directory, and nothing else is there
//    afterwards;
//  * an add grows the data file by at most one record;
//  * a pair that `check` calls sound stays sound through an add, a
//    delete, an undelete and a rebuild.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "platform/env.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/admin/admin.h"

namespace {

// Per step: transfers and fake milliseconds that no operation comes near
// (an expansion to 32117 slots takes some ten thousand transfers).
constexpr long kMaxTransfers = 2000000;
constexpr int64_t kMaxWaitMs = 120000;

std::string g_dir;  // scratch directory, with a closing "/"

struct ScratchCleanup {
  ~ScratchCleanup() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
  }
} g_cleanup;

bool IsPairFile(const std::string& name) {
  static const std::set<std::string> kNames = {"USER.CTL", "USER.IDX", "USER.NDX", "USER.BAK"};
  return kNames.count(name) != 0;
}

// The POSIX Env with a fake clock, a silent console and a watch on every
// call that names a file for writing.
class WatchEnv : public platform::EnvWrapper {
 public:
  WatchEnv() : EnvWrapper(platform::Posix()) {}
  int64_t now_ms = 0;
  long transfers = 0;

  int64_t MonotonicMs() override { return now_ms; }
  void SleepMs(int ms) override { now_ms += ms; }
  void ConsoleWrite(const std::string&) override {}
  void ConsoleClear() override {}
  bool ConsoleIsTerminal() override { return false; }
  void WaitForKey() override {}
  int Read(int h, void* buf, int n) override {
    ++transfers;
    return EnvWrapper::Read(h, buf, n);
  }
  int Write(int h, const void* buf, int n) override {
    ++transfers;
    return EnvWrapper::Write(h, buf, n);
  }
  int Open(const std::string& p, int mode) override {
    if ((mode & platform::OPEN_ACCESS_MASK) != platform::OPEN_READ || (mode & platform::OPEN_CREATE)) Allowed(p);
    return EnvWrapper::Open(p, mode);
  }
  int Create(const std::string& p) override { return EnvWrapper::Create(Allowed(p)); }
  int CreateNew(const std::string& p) override { return EnvWrapper::CreateNew(Allowed(p)); }
  int Remove(const std::string& p) override { return EnvWrapper::Remove(Allowed(p)); }
  int Rename(const std::string& a, const std::string& b) override {
    return EnvWrapper::Rename(Allowed(a), Allowed(b));
  }
  int LinkOrCopy(const std::string& a, const std::string& b) override {
    return EnvWrapper::LinkOrCopy(a, Allowed(b));
  }

 private:
  const std::string& Allowed(const std::string& dos_path) {
    const std::filesystem::path host(HostPath(dos_path));
    if (host.parent_path().string() + "/" != g_dir || !IsPairFile(host.filename().string())) std::abort();
    return dos_path;
  }
};

WatchEnv* g_env = nullptr;

const char* const kNames[] = {
    "JOHN SMITH", "mary jones", "DAN STONE", "EVE FOX", "NEW CALLER", "new caller", "",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD",  // 30 characters, the longest name
};

void WriteBytes(const std::string& name, const uint8_t* data, size_t size) {
  fuzz_input::WriteBytes(g_dir + name, data, size);
}

int64_t DataLength() {
  std::error_code ec;
  const auto n = std::filesystem::file_size(g_dir + "USER.CTL", ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

bool Sound() { return CmdCheck(Args{g_dir}) == EXIT_DONE; }

void CheckDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator(g_dir)) {
    if (!IsPairFile(entry.path().filename().string())) std::abort();
  }
}

void ClearDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator(g_dir)) {
    std::error_code ec;
    std::filesystem::remove_all(entry.path(), ec);
  }
}

enum Op { kRead, kAdd, kAddNoSearch, kDelete, kUndelete, kRebuild, kCheck, kOpCount };

// One step on the open block, with the checks above around it.
void Step(struct ZELB* block, uint8_t op_byte, uint8_t arg) {
  const Op op = static_cast<Op>(op_byte % kOpCount);
  const char* name = kNames[arg % (sizeof kNames / sizeof kNames[0])];
  const bool changes = op != kRead && op != kCheck;
  const bool sound_before = changes && Sound();
  const int64_t length_before = DataLength();
  g_env->transfers = 0;
  const int64_t start_ms = g_env->now_ms;

  ZelbSetKey(block, name);
  switch (op) {
    case kRead:
      ZELB(ZELB_CODE_READ, block);
      break;
    case kAdd:
    case kAddNoSearch: {
      USER_RECORD rec;
      std::memset(&rec, 0, sizeof rec);
      SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name);
      rec.USER_DELETED = (arg & 0x80) ? 1 : 0;
      rec.USER_BANNED = (arg & 0x40) ? 1 : 0;
      rec.USER_PRIVEL = 'R';
      *block->USER_REC = rec;
      ZELB(op == kAdd ? ZELB_CODE_ADD : ZELB_CODE_ADD_NOSEARCH, block);
      break;
    }
    case kDelete:
      ZELB(ZELB_CODE_DELETE, block);
      break;
    case kUndelete:
      ZELB(ZELB_CODE_UNDELETE, block);
      break;
    case kRebuild:
      ZELB(ZELB_CODE_REORG, block);
      break;
    case kCheck:
      Sound();
      break;
    case kOpCount:
      break;
  }

  if (g_env->transfers > kMaxTransfers || g_env->now_ms - start_ms > kMaxWaitMs) std::abort();
  CheckDirectory();
  if (op == kAdd || op == kAddNoSearch) {
    const int64_t after = DataLength();
    const int64_t whole = (length_before + USER_RECORD_SIZE - 1) / USER_RECORD_SIZE * USER_RECORD_SIZE;
    if (length_before >= 0 && after > (whole > 0 ? whole : USER_RECORD_SIZE) + USER_RECORD_SIZE) std::abort();
  }
  if (sound_before && !Sound()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // check reports on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  std::random_device rd;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("talmerk-fuzz-store-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  g_dir = dir.string() + "/";
  static WatchEnv env;
  g_env = &env;
  platform::SetCurrent(&env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  ClearDirectory();
  const uint8_t* part;
  size_t part_size;
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  WriteBytes("USER.CTL", part, part_size);
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  WriteBytes("USER.IDX", part, part_size);

  struct ZELB* block = NewUserBlock(g_dir);
  if (block == nullptr) std::abort();
  if (ZELB(ZELB_CODE_OPEN, block) == 0) {
    for (size_t i = 0; i + 1 < size && i < 32; i += 2) Step(block, data[i], data[i + 1]);
    ZELB(ZELB_CODE_CLOSE, block);
  }
  RELEASE_FCB(block);
  std::fflush(stdout);
  return 0;
}
