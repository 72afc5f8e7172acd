// The power-cut Env itself: what a cut keeps, drops and may tear, so that
// the sweep over the operations tries the states a real disk can leave.

#include "tests/support/power_cut_env.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/mem_env.h"
#include "tests/support/env_facts.h"

namespace {

using platform::MemEnv;
using testing_support::PowerCutEnv;

constexpr int kSeeds = 64;

int OpenRw(PowerCutEnv* env, const std::string& path) {
  return env->Open(path, platform::OPEN_READWRITE | platform::OPEN_CREATE);
}

void WriteAt(PowerCutEnv* env, int h, int64_t at, const std::string& bytes) {
  ASSERT_EQ(env->Seek(h, at, platform::SEEK_FROM_START), at);
  ASSERT_EQ(env->Write(h, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

// What the file holds in each cut state; "-" where it is missing.
std::set<std::string> Outcomes(const PowerCutEnv& env, const std::string& path) {
  std::set<std::string> seen;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    MemEnv after;
    env.CutInto(seed, &after);
    seen.insert(testing_support::IsRegularFile(&after, path) ? after.ReadFile(path) : "-");
  }
  return seen;
}

TEST(PowerCutEnvTest, FlushedBytesAndSyncedNamesSurviveEveryCut) {
  MemEnv mem;
  mem.PutFile("/bbs/OLD.DAT", "old");
  PowerCutEnv env(&mem);
  const int h = OpenRw(&env, "/bbs/NEW.DAT");
  WriteAt(&env, h, 0, "abcdef");
  ASSERT_EQ(env.Sync(h), 0);
  ASSERT_EQ(env.Close(h), 0);
  ASSERT_EQ(env.SyncDirectory("/bbs/NEW.DAT"), 0);
  EXPECT_EQ(env.UnflushedWrites(), 0u);
  EXPECT_EQ(env.UnsyncedNames(), 0u);
  EXPECT_EQ(Outcomes(env, "/bbs/NEW.DAT"), std::set<std::string>{"abcdef"});
  EXPECT_EQ(Outcomes(env, "/bbs/OLD.DAT"), std::set<std::string>{"old"});
}

// Each unflushed write is kept, dropped or cut short on its own: two
// writes over a flushed file give every mix, and nothing else.
TEST(PowerCutEnvTest, UnflushedWritesAreKeptDroppedOrCutShortEachOnItsOwn) {
  MemEnv mem;
  mem.PutFile("/bbs/F.DAT", "0123");
  PowerCutEnv env(&mem);
  const int h = env.Open("/bbs/F.DAT", platform::OPEN_READWRITE);
  WriteAt(&env, h, 0, "AB");
  WriteAt(&env, h, 6, "XY");  // past the end: a kept write leaves a gap of zeros
  EXPECT_EQ(env.UnflushedWrites(), 2u);
  std::set<std::string> allowed;
  for (const std::string first : {"01", "A1", "AB"}) {
    const std::string rest = first + "23";
    allowed.insert(rest);
    allowed.insert(rest + std::string(2, '\0') + "X");
    allowed.insert(rest + std::string(2, '\0') + "XY");
  }
  const std::set<std::string> seen = Outcomes(env, "/bbs/F.DAT");
  for (const std::string& s : seen) EXPECT_EQ(allowed.count(s), 1u) << testing::PrintToString(s);
  EXPECT_EQ(seen.count("0123"), 1u);  // both dropped
  EXPECT_EQ(seen.count("AB23" + std::string(2, '\0') + "XY"), 1u);  // both kept
  EXPECT_EQ(seen.count("0123" + std::string(2, '\0') + "XY"), 1u);  // only the later
  EXPECT_EQ(seen.count("AB23"), 1u);  // only the earlier
  EXPECT_GE(seen.size(), 6u);
}

// A file flushed but whose directory was never synced may vanish; a rename
// may reach the disk before the bytes of the file renamed, and is whole or
// not there.
TEST(PowerCutEnvTest, NamesFollowTheirDirectoryNotTheirFile) {
  MemEnv mem;
  mem.PutFile("/bbs/USER.IDX", "old index");
  PowerCutEnv env(&mem);
  const int made = OpenRw(&env, "/bbs/KEPT.DAT");
  WriteAt(&env, made, 0, "kept");
  ASSERT_EQ(env.Sync(made), 0);
  env.Close(made);
  const int h = OpenRw(&env, "/bbs/USER.NDX");
  WriteAt(&env, h, 0, "new index");
  env.Close(h);
  ASSERT_EQ(env.Rename("/bbs/USER.NDX", "/bbs/USER.IDX"), 0);
  EXPECT_EQ(env.UnsyncedNames(), 3u);

  EXPECT_EQ(Outcomes(env, "/bbs/KEPT.DAT"), (std::set<std::string>{"-", "kept"}));
  const std::set<std::string> index = Outcomes(env, "/bbs/USER.IDX");
  EXPECT_EQ(index.count("old index"), 1u);
  EXPECT_EQ(index.count("new index"), 1u);
  EXPECT_EQ(index.count(""), 1u);  // renamed, its bytes lost
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    MemEnv after;
    env.CutInto(seed, &after);
    // In order: the rename is never there without the create before it,
    // and it moves the name in one step.
    EXPECT_FALSE(testing_support::IsRegularFile(&after, "/bbs/USER.NDX") && after.ReadFile("/bbs/USER.IDX") != "old index") << seed;
    EXPECT_TRUE(testing_support::IsRegularFile(&after, "/bbs/USER.IDX")) << seed;
  }
  ASSERT_EQ(env.SyncDirectory("/bbs/USER.IDX"), 0);
  const std::set<std::string> synced = Outcomes(env, "/bbs/USER.IDX");
  EXPECT_EQ(synced.count("old index"), 0u);
  EXPECT_EQ(synced.count(""), 1u);  // the index was never flushed
}

// A remove, a link and a cut to a length are changes like the rest; a
// flush of a file makes them all durable at once.
TEST(PowerCutEnvTest, RemovesLinksAndTruncatesWaitForTheirFlush) {
  MemEnv mem;
  mem.PutFile("/bbs/A", "aaaa");
  mem.PutFile("/bbs/GONE", "x");
  PowerCutEnv env(&mem);
  ASSERT_EQ(env.Remove("/bbs/GONE"), 0);
  ASSERT_EQ(env.LinkOrCopy("/bbs/A", "/bbs/B"), 0);
  const int h = env.Open("/bbs/A", platform::OPEN_READWRITE);
  ASSERT_EQ(env.Truncate(h, 1), 0);
  EXPECT_EQ(Outcomes(env, "/bbs/GONE"), (std::set<std::string>{"-", "x"}));
  EXPECT_EQ(Outcomes(env, "/bbs/A"), (std::set<std::string>{"a", "aaaa"}));
  EXPECT_EQ(Outcomes(env, "/bbs/B"), (std::set<std::string>{"-", "a", "aaaa"}));
  ASSERT_EQ(env.Sync(h), 0);
  EXPECT_EQ(Outcomes(env, "/bbs/A"), std::set<std::string>{"a"});
  // The link shares the file: its bytes are the flushed ones wherever the
  // name was kept.
  EXPECT_EQ(Outcomes(env, "/bbs/B"), (std::set<std::string>{"-", "a"}));
}

TEST(PowerCutEnvTest, StopsJustBeforeTheNthChange) {
  MemEnv mem;
  mem.MakeDir("/bbs");
  PowerCutEnv env(&mem);
  std::string seen_at_stop = "never";
  env.StopAt(3, [&]() {
    MemEnv after;
    env.CutInto(1, &after);
    seen_at_stop = mem.ReadFile("/bbs/F");
  });
  const int h = OpenRw(&env, "/bbs/F");  // 1: an open that may create
  WriteAt(&env, h, 0, "one");            // 2
  WriteAt(&env, h, 3, "two");            // 3: stopped before it
  ASSERT_EQ(env.Sync(h), 0);             // 4
  env.Close(h);                          // no change
  EXPECT_EQ(seen_at_stop, "one");
  EXPECT_EQ(env.changes(), 4);
}

}  // namespace
