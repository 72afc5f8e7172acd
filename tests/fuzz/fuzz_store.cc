// The keyed record store on arbitrary user file pairs. The input is
// USER.CTL and USER.IDX (two-byte little-endian lengths of each, then their
// bytes) followed by operation bytes, two a step: open, read by name, add
// (codes 3 and 7), delete, undelete, rebuild, and the operator's `check`.
// Every input runs on its own in-memory board (fuzz_input.h).
//
// Besides "no crash, no sanitizer report", every step must hold:
//  * it ends within a bound of transfers and of (fake) waiting time, so
//    retries and the 2-second console pauses cost nothing here;
//  * nothing is made, renamed or removed but the pair's own files (.CTL,
//    .IDX, .NDX, .BAK) in the board's directory, and nothing else is there
//    afterwards;
//  * an add grows the data file by at most one record;
//  * a pair that `check` calls sound stays sound through an add, a
//    delete, an undelete and a rebuild;
//  * a read that finds the pair damaged is never on a pair that `check`
//    calls sound.
// Every pair then goes through the operator's `repair`: a pair it says it
// mended must be sound (see RepairPair).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/dos_env.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/admin/admin.h"

namespace {

// Per step: transfers and fake milliseconds that no operation comes near
// (an expansion to 32117 slots takes some ten thousand transfers).
constexpr long kMaxTransfers = 2000000;
constexpr int64_t kMaxWaitMs = 120000;

using fuzz_input::kBoard;
using fuzz_input::kBoardDir;

bool IsPairFile(const std::string& name) {
  static const std::set<std::string> kNames = {"USER.CTL", "USER.IDX", "USER.NDX", "USER.BAK"};
  return kNames.count(name) != 0;
}

// What `repair` writes beside the pair: its copies of the pair as it was,
// a cut-off partial record, and the new index before it is renamed.
bool IsRepairFile(const std::string& name) {
  // A copy may be numbered past one an earlier repair left (USER.CTL.OLD.2).
  return name.compare(0, 12, "USER.CTL.OLD") == 0 || name.compare(0, 12, "USER.IDX.OLD") == 0 || name == "USER.IDX.NEW" ||
         name.compare(0, 16, "USER.CTL.PARTIAL") == 0;
}

bool g_repairing = false;

// The board's Env with a silent console, a count of transfers and a watch
// on every call that names a file for writing. The MemEnv's own clock is
// fake already.
class WatchEnv : public platform::EnvWrapper {
 public:
  explicit WatchEnv(platform::MemEnv* mem) : EnvWrapper(mem) {}
  long transfers = 0;

  void ConsoleWrite(const std::string&) override {}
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
    const std::string host = platform::HostPathOf(target(), dos_path);
    const size_t slash = host.rfind('/');
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    if (slash == std::string::npos || host.substr(0, slash + 1) != kBoard ||
        !(IsPairFile(name) || (g_repairing && IsRepairFile(name)))) {
      std::abort();
    }
    return dos_path;
  }
};

fuzz_input::Board* g_board = nullptr;
WatchEnv* g_env = nullptr;

const char* const kNames[] = {
    "JOHN SMITH", "mary jones", "DAN STONE", "EVE FOX", "NEW CALLER", "new caller", "",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD",  // 30 characters, the longest name
};

bool Sound() { return CmdCheck(Args{kBoard}) == EXIT_DONE; }

// What `check` says of the pair as it stands, asked once per state of the
// pair: `check` reads both files whole, and is most of a step's cost.
enum Soundness { kUnknown, kSound, kUnsound };
Soundness g_soundness = kUnknown;

bool SoundNow() {
  if (g_soundness == kUnknown) g_soundness = Sound() ? kSound : kUnsound;
  return g_soundness == kSound;
}

void CheckDirectory() {
  const std::vector<std::string> top = g_board->mem()->ListDir("/");
  if (top.size() != 1 || top[0] != kBoardDir + 1) std::abort();
  for (const std::string& n : g_board->mem()->ListDir(kBoardDir)) {
    if (!IsPairFile(n)) std::abort();
  }
}

// The operator's `repair`: a repair that reports success must leave a pair
// that `check` calls sound, and nothing beside the pair's files but the
// copies it keeps of the pair as it was.
void RepairPair() {
  g_repairing = true;
  const bool mended = CmdRepair(Args{kBoard}) == EXIT_DONE;
  g_repairing = false;
  if (mended && !Sound()) std::abort();
  for (const std::string& n : g_board->mem()->ListDir(kBoardDir)) {
    if (!IsPairFile(n) && !(IsRepairFile(n) && n != "USER.IDX.NEW")) std::abort();
  }
}

enum Op { kRead, kAdd, kAddNoSearch, kDelete, kUndelete, kRebuild, kCheck, kOpCount };

// One step on the open block, with the checks above around it.
void Step(struct ZELB* block, uint8_t op_byte, uint8_t arg) {
  const Op op = static_cast<Op>(op_byte % kOpCount);
  const char* name = kNames[arg % (sizeof kNames / sizeof kNames[0])];
  const bool changes = op != kRead && op != kCheck;
  const bool sound_before = changes && SoundNow();
  // A change that was refused leaves the pair as it was, and what `check`
  // said of it stands.
  const std::string ctl_before = changes ? g_board->Get("USER.CTL") : std::string();
  const std::string idx_before = changes ? g_board->Get("USER.IDX") : std::string();
  const int64_t length_before = changes ? static_cast<int64_t>(ctl_before.size()) : -1;
  g_env->transfers = 0;
  const int64_t start_ms = g_env->MonotonicMs();

  ZelbSetKey(block, name);
  switch (op) {
    case kRead:
      ZELB(ZELB_CODE_READ, block);
      if (ZelbLastFailure() == ZELB_FAIL_DAMAGED && SoundNow()) std::abort();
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
      SoundNow();
      break;
    case kOpCount:
      break;
  }

  if (g_env->transfers > kMaxTransfers || g_env->MonotonicMs() - start_ms > kMaxWaitMs) std::abort();
  CheckDirectory();
  // The pair as the step left it (an absent USER.CTL reads as empty).
  const std::string ctl_after = changes ? g_board->Get("USER.CTL") : std::string();
  if (op == kAdd || op == kAddNoSearch) {
    const int64_t after = static_cast<int64_t>(ctl_after.size());
    const int64_t whole = (length_before + USER_RECORD_SIZE - 1) / USER_RECORD_SIZE * USER_RECORD_SIZE;
    if (length_before >= 0 && after > (whole > 0 ? whole : USER_RECORD_SIZE) + USER_RECORD_SIZE) std::abort();
  }
  if (changes && (ctl_after != ctl_before || g_board->Get("USER.IDX") != idx_before)) {
    g_soundness = kUnknown;
  }
  if (sound_before && !SoundNow()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // check reports on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  fuzz_input::Board board;
  WatchEnv env(board.mem());
  g_board = &board;
  g_env = &env;
  g_soundness = kUnknown;
  const uint8_t* part;
  size_t part_size;
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  board.Put("USER.CTL", part, part_size);
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  board.Put("USER.IDX", part, part_size);
  board.Install(&env);

  struct ZELB* block = NewUserBlock(kBoard);
  if (block == nullptr) std::abort();
  if (ZELB(ZELB_CODE_OPEN, block) == 0) {
    for (size_t i = 0; i + 1 < size && i < 32; i += 2) Step(block, data[i], data[i + 1]);
    ZELB(ZELB_CODE_CLOSE, block);
  }
  RELEASE_FCB(block);
  RepairPair();
  std::fflush(stdout);
  g_board = nullptr;
  g_env = nullptr;
  return 0;
}
