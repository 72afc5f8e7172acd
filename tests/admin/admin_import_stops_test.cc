// An import that cannot finish says what it leaves: stopped at a line, the
// users of the lines before it are added; stopped in its writes at the end,
// none of them, and the pair is as it found it. A Ctrl-C, a hang-up or a
// kill stops it at a line too, and never in its writes.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "platform/mem_env.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::Captured;
using testing_support::Outcome;
using testing_support::Quietly;

constexpr char kInput[] = "/in/users.txt";

// Fails the reads of the import's input after its first piece, as a disk
// that fails part way through the file.
class StopEnv : public testing_support::FaultEnv {
 public:
  explicit StopEnv(platform::Env* target) : FaultEnv(target) {}
  bool fail_input = false;
  int Open(const std::string& p, int mode) override {
    const int h = FaultEnv::Open(p, mode);
    if (p == kInput) input_ = h;
    return h;
  }
  int Read(int h, void* buf, int n) override {
    failed_ = fail_input && h == input_ && input_reads_++ > 0;
    return failed_ ? -1 : FaultEnv::Read(h, buf, n);
  }
  int LastError() override { return failed_ ? platform::DOS_GENERAL_FAILURE : FaultEnv::LastError(); }

 private:
  int input_ = -1;
  int input_reads_ = 0;
  bool failed_ = false;
};

// Lines of 32 bytes each: 2048 of them fill a piece of the input.
std::string Lines(const char* base, int first, int count) {
  std::string text;
  for (int n = first; n < first + count; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %0*d\tR\t1\t2\n", base, 24 - static_cast<int>(std::strlen(base)), n);
    text += line;
  }
  return text;
}

// A board of 375 callers in /bbs, three short of the index's first growth,
// with /in for the input; mem is the current Env afterwards.
void MakeBoardOf375(platform::MemEnv* mem) {
  mem->MakeDir("/bbs");
  mem->MakeDir("/in");
  platform::SetCurrent(mem);
  ASSERT_EQ(Quietly(CmdCreate, {"/bbs"}), EXIT_DONE);
  mem->PutFile(kInput, Lines("CALLER", 1, 375));
  ASSERT_EQ(Quietly(CmdImport, {"/bbs", kInput}), EXIT_DONE);
}

TEST(AdminImportStops, SaysWhatItLeaves) {
  const struct {
    const char* name;
    int lines;  // new users, from the 376th on: the 378th grows the index
    void (*fault)(StopEnv*);
    const char* out;
    const char* err;  // after "talmerk-admin: ", <FILE> the input
    bool added;       // else the pair is as it was
  } cases[] = {
      {"TheLastWritesFail", 10, [](StopEnv* e) { e->fail_writes = 1; }, "",
       "cannot write the user files: Input/output error; none of the 10 users was added\n", false},
      {"TheGrownIndexCannotBeSwappedIn", 10, [](StopEnv* e) { e->fail_renames = -1; }, "",
       "USER.IDX could not grow: cannot rename USER.NDX to USER.IDX: Input/output error; none of the 10 users was "
       "added\n",
       false},
      {"NoGrowthOneUser", 1, [](StopEnv* e) { e->fail_writes = 1; }, "",
       "cannot write the user files: Input/output error; none of the user was added\n", false},
      // Read in pieces of 64 KiB; the second read fails.
      {"TheInputCannotBeReadToItsEnd", 3000, [](StopEnv* e) { e->fail_input = true; },
       "added 2048 users, 0 bad lines\n",
       "a read of <FILE> failed after line 2048; the 2048 users before it added; the rest was not read\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemEnv mem;
    ASSERT_NO_FATAL_FAILURE(MakeBoardOf375(&mem));
    const std::string ctl = mem.ReadFile("/bbs/USER.CTL"), idx = mem.ReadFile("/bbs/USER.IDX");
    mem.PutFile(kInput, Lines("NEWCOMER", 1, c.lines));

    StopEnv env(&mem);
    env.fail_error = platform::DOS_GENERAL_FAILURE;  // nothing that waiting clears
    c.fault(&env);
    platform::SetCurrent(&env);
    const Outcome o = Captured(CmdImport, {"/bbs", kInput});
    platform::SetCurrent(&mem);
    EXPECT_EQ(o.status, EXIT_REFUSED);
    EXPECT_EQ(o.out, c.out);
    std::string err = c.err;
    if (err.find("<FILE>") != std::string::npos) err.replace(err.find("<FILE>"), 6, kInput);
    EXPECT_EQ(o.err, "talmerk-admin: " + err);
    if (!c.added) {
      EXPECT_TRUE(mem.ReadFile("/bbs/USER.CTL") == ctl);
      EXPECT_TRUE(mem.ReadFile("/bbs/USER.IDX") == idx);
    }
    EXPECT_EQ(Quietly(CmdCheck, {"/bbs"}), EXIT_DONE);
    platform::SetCurrent(nullptr);
  }
}

// A signal that arrives just before the Nth call that reaches the disk
// once the import holds signals back.
class SignalEnv : public platform::EnvWrapper {
 public:
  SignalEnv(platform::MemEnv* mem, int at, int sig) : EnvWrapper(mem), mem_(mem), at_(at), sig_(sig) {}
  bool sent() const { return calls_ >= at_; }
  int Open(const std::string& p, int mode) override { return Tick(), EnvWrapper::Open(p, mode); }
  int Create(const std::string& p) override { return Tick(), EnvWrapper::Create(p); }
  int Read(int h, void* buf, int n) override { return Tick(), EnvWrapper::Read(h, buf, n); }
  int Write(int h, const void* buf, int n) override { return Tick(), EnvWrapper::Write(h, buf, n); }
  int Truncate(int h, int64_t length) override { return Tick(), EnvWrapper::Truncate(h, length); }
  int Sync(int h) override { return Tick(), EnvWrapper::Sync(h); }
  int Rename(const std::string& a, const std::string& b) override { return Tick(), EnvWrapper::Rename(a, b); }
  int Remove(const std::string& p) override { return Tick(), EnvWrapper::Remove(p); }
  int SyncDirectory(const std::string& p) override { return Tick(), EnvWrapper::SyncDirectory(p); }
  int HoldSignals(platform::SignalHold hold) override {
    held_ = held_ || hold != platform::SIGNALS_FREE;
    return EnvWrapper::HoldSignals(hold);
  }

 private:
  void Tick() {
    if (held_ && ++calls_ == at_) mem_->Signal(sig_);
  }
  bool held_ = false;
  platform::MemEnv* mem_;
  int at_, sig_;
  int calls_ = 0;
};

std::string Plural(size_t n, const std::string& what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// 375 callers, then 3,000 newcomers in two pieces of the input: the index
// grows twice, and the signal comes at every call of the import in turn,
// SIGINT, SIGTERM and SIGHUP by turns. Each run leaves the pair sound and
// as the import of the lines before the stop leaves it (all of them when
// the signal came in the end writes), says so, and ends with the signal.
TEST(AdminImportStops, ASignalStopsItAtALineNeverInItsWrites) {
  constexpr size_t kNew = 3000;
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  platform::MemEnv mem;
  ASSERT_NO_FATAL_FAILURE(MakeBoardOf375(&mem));
  const std::string ctl = mem.ReadFile("/bbs/USER.CTL"), idx = mem.ReadFile("/bbs/USER.IDX");
  const std::string newcomers = Lines("NEWCOMER", 1, kNew);
  // The pair that importing the first n lines makes, made once for each n.
  std::map<size_t, std::pair<std::string, std::string>> after;
  auto pair_after = [&](size_t n) {
    if (after.count(n) == 0) {
      mem.PutFile("/bbs/USER.CTL", ctl);
      mem.PutFile("/bbs/USER.IDX", idx);
      mem.PutFile(kInput, newcomers.substr(0, n * 32));
      EXPECT_EQ(Quietly(CmdImport, {"/bbs", kInput}), EXIT_DONE);
      after[n] = {mem.ReadFile("/bbs/USER.CTL"), mem.ReadFile("/bbs/USER.IDX")};
    }
    return after[n];
  };
  size_t stops_at_a_line = 0, held_to_the_end = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE(at);
    mem.PutFile("/bbs/USER.CTL", ctl);
    mem.PutFile("/bbs/USER.IDX", idx);
    mem.Remove("/bbs/USER.NDX");
    mem.PutFile(kInput, newcomers);
    const int sig = kSignals[at % 3];
    const size_t delivered = mem.delivered_signals().size();
    SignalEnv env(&mem, at, sig);
    platform::SetCurrent(&env);
    const Outcome o = Captured(CmdImport, {"/bbs", kInput});
    platform::SetCurrent(&mem);
    if (!env.sent()) break;  // past the import's last call
    ASSERT_EQ(mem.delivered_signals().size(), delivered + 1);
    EXPECT_EQ(mem.delivered_signals().back(), sig);
    EXPECT_EQ(o.status, 128 + sig);
    size_t added = 0;
    ASSERT_EQ(std::sscanf(o.out.c_str(), "added %zu users", &added), 1) << o.out;
    EXPECT_EQ(o.out, "added " + Plural(added, "user") + ", 0 bad lines\n");
    if (o.err.empty()) {
      ++held_to_the_end;
      EXPECT_EQ(added, kNew);
    } else {
      ++stops_at_a_line;
      std::string told = "talmerk-admin: interrupted: " + Plural(added, "line") + " read";
      if (added != 0) told += "; the " + (added == 1 ? "user" : Plural(added, "user")) + " before it added";
      if (added != kNew) told += std::string("; the rest of ") + kInput + " was not read";
      EXPECT_EQ(o.err, told + "\n");
    }
    const auto expected = pair_after(added);
    EXPECT_TRUE(mem.ReadFile("/bbs/USER.CTL") == expected.first);
    EXPECT_TRUE(mem.ReadFile("/bbs/USER.IDX") == expected.second);
    EXPECT_EQ(Quietly(CmdCheck, {"/bbs"}), EXIT_DONE);
  }
  EXPECT_GT(stops_at_a_line, 0u);
  EXPECT_GT(held_to_the_end, 0u);
  platform::SetCurrent(nullptr);
}

}  // namespace
}  // namespace admin_test
