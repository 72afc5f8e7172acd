// An import that cannot finish says what it leaves: stopped at a line, the
// users of the lines before it are added; stopped in its writes at the end,
// none of them, and the pair is as it found it.

#include <cstdio>
#include <cstring>
#include <string>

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
    mem.MakeDir("/bbs");
    mem.MakeDir("/in");
    platform::SetCurrent(&mem);
    ASSERT_EQ(Quietly(CmdCreate, {"/bbs"}), EXIT_DONE);
    mem.PutFile(kInput, Lines("CALLER", 1, 375));
    ASSERT_EQ(Quietly(CmdImport, {"/bbs", kInput}), EXIT_DONE);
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

}  // namespace
}  // namespace admin_test
