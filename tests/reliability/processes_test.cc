// Many processes on one board at once: the real talmerk and talmerk-admin
// binaries started together from threads, on one program log and one user
// file pair. Counts are kept modest so that the sanitizer build holds them
// within its timeouts too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::ReadFile;
using testing_support::Run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

struct User {
  std::string name;
  char level;
  uint16_t down_k;
  uint16_t up_k;
};

// A new pair in dir holding the users, made with the store's own create and
// add.
void MakePair(const std::string& dir, const std::vector<User>& users) {
  struct ZELB* block = testing_support::OpenPair(dir, ZELB_CODE_CREATE);
  ASSERT_NE(block, nullptr);
  for (const User& u : users) {
    USER_RECORD rec;
    std::memset(&rec, 0, sizeof rec);
    ASSERT_EQ(SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, u.name.c_str()), 0);
    rec.USER_PRIVEL = static_cast<int8_t>(u.level);
    rec.USER_DNLOAD_K = u.down_k;
    rec.USER_UPLOAD_K = u.up_k;
    *block->USER_REC = rec;
    ASSERT_EQ(ZelbSetKey(block, u.name.c_str()), 0);
    ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0) << u.name;
  }
  testing_support::ClosePair(block);
}

std::string Numbered(const char* prefix, int n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %03d", prefix, n);
  return buf;
}

// check's verdict, run as an operator would run it.
RunResult Check(const std::string& dir) {
  RunOptions o;
  o.args = {"check", dir};
  return Run(TALMERK_ADMIN_BIN, o);
}

// The record of a name in a USER.CTL image; false when absent.
bool FindRecord(const std::string& ctl, const std::string& name, USER_RECORD* rec) {
  for (size_t off = USER_RECORD_SIZE; off + USER_RECORD_SIZE <= ctl.size(); off += USER_RECORD_SIZE) {
    UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + off, rec);
    if (std::strncmp(rec->USER_NAME, name.c_str(), sizeof rec->USER_NAME) == 0) return true;
  }
  return false;
}

// Runs every job at once, one thread each, and returns their results.
std::vector<RunResult> RunTogether(const std::vector<std::pair<std::string, RunOptions>>& jobs) {
  std::vector<RunResult> results(jobs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = Run(jobs[i].first, jobs[i].second); });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

// One log entry as the batch load writes it, split into its date and text.
bool SplitDated(const std::string& entry, std::string* date, std::string* rest) {
  const size_t gap = entry.find("   ");
  if (gap != 8 && gap != 9) return false;
  *date = entry.substr(0, gap);
  *rest = entry.substr(gap + 3);
  // " M-DD-YY" or "MM-DD-YYY": the month, the day and the years since 1900.
  return (*date)[2] == '-' && (*date)[5] == '-';
}

TEST(ReliabilityProcesses, EightBatchLoadsAppendWholeEntriesToOneLog) {
  constexpr int kProcesses = 8;
  constexpr int kNames = 200;
  ScratchDir board;
  MakePair(board.path(), {{"JOHN SMITH", 'R', 1500, 100}, {"MARY JONES", 'P', 10, 10}});
  const std::string ctl = ReadFile(board.File("USER.CTL"));
  const std::string idx = ReadFile(board.File("USER.IDX"));
  WriteFile(board.File("ZQ.CNF"), "HF 14\nLR \nLO \n");
  WriteFile(board.File("ZQUSER.BBS"), "R JOHN SMITH x 9600 ANSI\n");
  std::string ratio;
  for (int n = 0; n < kNames; ++n) ratio += Numbered("GHOST CALLER", n) + "|" + std::to_string(n) + "|7\n";
  WriteFile(board.File("RATIO.BBS"), ratio);

  RunOptions o;
  o.args = {"/S"};
  o.env = {{"ZQPATH", board.path() + "/"}};
  o.cwd = board.path();  // the log (LO empty) and the sharing probe's scratch file
  o.timeout_seconds = 300;
  const std::vector<RunResult> results = RunTogether(std::vector<std::pair<std::string, RunOptions>>(
      kProcesses, {TALMERK_BIN, o}));
  for (const RunResult& r : results) {
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
              "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n");
  }

  // Every entry begins with a line feed, so the file is "" then the entries.
  const std::string log = ReadFile(board.File("TALMERK.LOG"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], '\n');
  std::vector<std::string> entries;
  size_t start = 1;
  for (;;) {
    const size_t end = log.find('\n', start);
    entries.push_back(log.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  int starts = 0, ends = 0;
  std::map<std::string, int> not_found;
  std::set<std::string> dates;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (e == "********** Start of TALMERK /S Processing ****") {
      ++starts;
      continue;
    }
    if (e == "********** End of TALMERK /S Processing ****") {
      ++ends;
      continue;
    }
    std::string date, rest;
    ASSERT_TRUE(SplitDated(e, &date, &rest)) << "entry " << i << ": " << e;
    dates.insert(date);
    ASSERT_EQ(rest.size(), 26u + std::strlen(" Not Found in USER.CTL")) << e;
    ASSERT_EQ(rest.substr(26), " Not Found in USER.CTL") << e;
    std::string trimmed = rest.substr(0, 26);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    ++not_found[trimmed];
  }
  EXPECT_EQ(starts, kProcesses);
  EXPECT_EQ(ends, kProcesses);
  ASSERT_EQ(not_found.size(), static_cast<size_t>(kNames));
  for (int n = 0; n < kNames; ++n) EXPECT_EQ(not_found[Numbered("GHOST CALLER", n)], kProcesses);
  EXPECT_LE(dates.size(), 2u);  // a run may cross midnight, no more
  EXPECT_EQ(entries.size(), static_cast<size_t>(kProcesses * (kNames + 2)));

  // Nothing was found, so nothing was written to the pair; the sharing
  // probes cleaned up after themselves.
  EXPECT_EQ(ReadFile(board.File("USER.CTL")), ctl);
  EXPECT_EQ(ReadFile(board.File("USER.IDX")), idx);
  EXPECT_FALSE(testing_support::FileExists(board.File("@@$work$.{x}")));
}

TEST(ReliabilityProcesses, FourImportsIntoOnePairWhileTheIndexGrows) {
  constexpr int kProcesses = 4;
  constexpr int kUsersEach = 110;  // 440 in all: the 378th add grows 503 slots to 2017
  ScratchDir dir;
  MakePair(dir.path(), {});
  std::vector<std::pair<std::string, RunOptions>> jobs;
  for (int p = 0; p < kProcesses; ++p) {
    std::string lines;
    for (int n = 0; n < kUsersEach; ++n) {
      lines += Numbered(("IMPORT " + std::to_string(p)).c_str(), n) + "\tR\t" + std::to_string(n) + "\t" +
               std::to_string(p) + "\n";
    }
    const std::string file = dir.File("import" + std::to_string(p) + ".txt");
    WriteFile(file, lines);
    RunOptions o;
    o.args = {"import", dir.path(), file};
    o.timeout_seconds = 300;
    jobs.push_back({TALMERK_ADMIN_BIN, o});
  }
  const std::vector<RunResult> results = RunTogether(jobs);
  for (const RunResult& r : results) {
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added " + std::to_string(kUsersEach) + " users, 0 bad lines\n");
  }

  // Every user is in the data file and findable through the index.
  const RunResult check = Check(dir.path());
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(ReadFile(dir.File("USER.IDX")).size(), 6u * 2018);
  const std::string ctl = ReadFile(dir.File("USER.CTL"));
  EXPECT_EQ(ctl.size(), static_cast<size_t>(USER_RECORD_SIZE) * (1 + kProcesses * kUsersEach));
  for (int p = 0; p < kProcesses; ++p) {
    for (int n = 0; n < kUsersEach; n += 17) {
      const std::string name = Numbered(("IMPORT " + std::to_string(p)).c_str(), n);
      USER_RECORD rec;
      ASSERT_TRUE(FindRecord(ctl, name, &rec)) << name;
      EXPECT_EQ(rec.USER_UPLOAD_K, n);
      RunOptions o;
      o.args = {"show", dir.path(), name};
      EXPECT_EQ(testing_support::Run(TALMERK_ADMIN_BIN, o).status, 0) << name;
    }
  }
}

// The batch load also lists the callers that the /F and /C runs change, so
// both kinds of run read and rewrite the same records at the same time:
// every change of every run must be in the file at the end.
TEST(ReliabilityProcesses, BatchLoadBesideForceAndCreditRunsOnOnePair) {
  constexpr int kBatchUsers = 60;
  constexpr int kCallers = 3;  // of each kind, /F and /C
  constexpr int kRepeats = 8;  // each single-caller board runs this often
  constexpr int kPasses = 30;  // the batch load goes over its listing this often
  ScratchDir root;
  const std::string pair = root.path() + "/pair";
  testing_support::MakeDir(pair);
  std::vector<User> users;
  for (int n = 0; n < kBatchUsers; ++n) users.push_back({Numbered("BATCH", n), 'P', 0, 0});
  for (int n = 0; n < kCallers; ++n) users.push_back({Numbered("FORCED", n), 'R', 1500, 100});
  for (int n = 0; n < kCallers; ++n) users.push_back({Numbered("CREDITED", n), 'P', 20, 20});
  for (int n = 0; n < 20; ++n) users.push_back({Numbered("UNTOUCHED", n), 'R', 5000, 1});
  MakePair(pair, users);
  const std::string ctl_before = ReadFile(pair + "/USER.CTL");
  const std::string idx_before = ReadFile(pair + "/USER.IDX");

  // Each station has its own ZQPATH (its own caller) and shares the pair
  // through drive C.
  auto board = [&](const std::string& name, const std::string& caller) {
    const std::string dir = root.path() + "/" + name;
    testing_support::MakeDir(dir);
    WriteFile(dir + "/ZQ.CNF", "LR C:\\pair\nLO \n");
    WriteFile(dir + "/ZQUSER.BBS", "R " + caller + " x 9600 NONE\n");
    return dir;
  };
  auto options = [&](const std::string& dir, std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.env = {{"ZQPATH", dir + "/"}, {"TALMERK_DRIVE_C", root.path()}};
    o.cwd = dir;
    o.timeout_seconds = 300;
    return o;
  };
  std::vector<std::pair<std::string, RunOptions>> jobs;
  const std::string batch = board("batch", "SYS OP");
  std::string ratio;
  // Forced callers keep a ratio over the trigger whichever count they have.
  auto forced_down = [](int n) { return 1600 + n; };
  for (int n = 0; n < kBatchUsers; ++n) {
    ratio += Numbered("BATCH", n) + "|" + std::to_string(100 + n) + "|" + std::to_string(900 + n) + "\n";
    if (n < kCallers) {
      ratio += Numbered("FORCED", n) + "|100|" + std::to_string(forced_down(n)) + "\n";
      ratio += Numbered("CREDITED", n) + "|" + std::to_string(50 + n) + "|" + std::to_string(60 + n) + "\n";
    }
  }
  // The listing stands in the file several times over (the same values
  // each time), so that the batch load lasts while the other runs repeat.
  std::string passes;
  for (int pass = 0; pass < kPasses; ++pass) passes += ratio;
  WriteFile(batch + "/RATIO.BBS", passes);
  jobs.push_back({TALMERK_BIN, options(batch, {"/S"})});
  std::vector<std::string> singles;
  for (int n = 0; n < kCallers; ++n) {
    const std::string f = Numbered("FORCED", n), c = Numbered("CREDITED", n);
    singles.push_back(board("f" + std::to_string(n), f));  // "FORCED 000": first and last name
    singles.push_back(board("c" + std::to_string(n), c));
  }
  // One thread per single-caller board runs it kRepeats times, beside the
  // batch load.
  std::vector<std::vector<RunResult>> single_results(singles.size());
  std::vector<std::thread> threads;
  RunResult batch_result;
  threads.emplace_back([&] { batch_result = testing_support::Run(TALMERK_BIN, jobs[0].second); });
  for (size_t i = 0; i < singles.size(); ++i) {
    threads.emplace_back([&, i] {
      const bool force = i % 2 == 0;
      const RunOptions o = options(singles[i], force ? std::vector<std::string>{"/rR1,10", "/fRS"}
                                                     : std::vector<std::string>{"/c25"});
      for (int k = 0; k < kRepeats; ++k) single_results[i].push_back(testing_support::Run(TALMERK_BIN, o));
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_FALSE(batch_result.signalled);
  EXPECT_EQ(batch_result.status, 0) << batch_result.out;
  for (size_t i = 0; i < singles.size(); ++i) {
    for (const RunResult& r : single_results[i]) {
      EXPECT_FALSE(r.signalled);
      // A downgrade ends with 1 every time: the caller file still says R.
      EXPECT_EQ(r.status, i % 2 == 0 ? 1 : 0) << singles[i] << "\n" << r.out;
    }
  }

  // The expected data file: the original bytes with exactly the changed
  // fields patched, so every untouched record must be byte-identical.
  std::string expected = ctl_before;
  for (size_t off = USER_RECORD_SIZE; off + USER_RECORD_SIZE <= expected.size(); off += USER_RECORD_SIZE) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&expected[off]);
    USER_RECORD rec;
    UnpackUserRecord(bytes, &rec);
    const std::string name(rec.USER_NAME);
    if (name.compare(0, 5, "BATCH") == 0) {
      const int n = std::stoi(name.substr(6));
      rec.USER_UPLOAD_K = static_cast<uint16_t>(100 + n);
      rec.USER_DNLOAD_K = static_cast<uint16_t>(900 + n);
    } else if (name.compare(0, 6, "FORCED") == 0) {
      rec.USER_PRIVEL = 'S';
      rec.USER_UPLOAD_K = 100;
      rec.USER_DNLOAD_K = static_cast<uint16_t>(forced_down(std::stoi(name.substr(7))));
    } else if (name.compare(0, 8, "CREDITED") == 0) {
      const int n = std::stoi(name.substr(9));
      rec.USER_CREDIT = 25;
      rec.USER_UPLOAD_K = static_cast<uint16_t>(50 + n);
      rec.USER_DNLOAD_K = static_cast<uint16_t>(60 + n);
    }
    PackUserRecord(rec, bytes);
  }
  EXPECT_TRUE(ReadFile(pair + "/USER.CTL") == expected) << "USER.CTL differs from the expected bytes";
  EXPECT_EQ(ReadFile(pair + "/USER.IDX"), idx_before);
  const RunResult check = Check(pair);
  EXPECT_EQ(check.status, 0) << check.out;

  // Each station's log is whole: the batch load's two lines (every name was
  // found), and one downgrade line per /F run, decided on the counts as read
  // under the record's lock, before or after the batch line.
  EXPECT_EQ(ReadFile(batch + "/TALMERK.LOG"),
            "\n********** Start of TALMERK /S Processing ****\n********** End of TALMERK /S Processing ****");
  for (int n = 0; n < kCallers; ++n) {
    const std::string log = ReadFile(singles[2 * n] + "/TALMERK.LOG");
    char before[100], after[100];
    const char* format = "   %-26s R>S DN  DnK=%-5u  UpK=%-5u  Ratio=%.1f";
    std::snprintf(before, sizeof before, format, Numbered("FORCED", n).c_str(), 1500u, 100u, 15.0);
    std::snprintf(after, sizeof after, format, Numbered("FORCED", n).c_str(), unsigned(forced_down(n)), 100u,
                  forced_down(n) / 100.0);
    int lines = 0;
    for (size_t at = 0; at < log.size(); ++lines) {
      ASSERT_EQ(log[at], '\n') << log;
      const size_t next = log.find('\n', at + 1);
      const std::string entry = log.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      std::string date, rest;
      ASSERT_TRUE(SplitDated(entry, &date, &rest)) << entry;
      EXPECT_TRUE(rest == before + 3 || rest == after + 3) << entry;
      at = next == std::string::npos ? log.size() : next;
    }
    EXPECT_EQ(lines, kRepeats) << singles[2 * n];
  }
}

// An import that fills the index to its 32,117 users holds the pair's
// claim from its first add to its last write; /F, /C and /D runs on callers
// already in the pair go on beside it the whole time, reading and rewriting
// their records under the record's lock: none may fail or wait past its
// retries (which would end it with "Unable to update"), and every change
// is kept, beside every user the import added.
TEST(ReliabilityProcesses, ForceCreditAndDisplayRunsBesideAFullImport) {
  constexpr int kCallers = 2;  // of each kind
  ScratchDir root;
  const std::string pair = root.path() + "/pair";
  testing_support::MakeDir(pair);
  std::vector<User> users;
  for (int n = 0; n < kCallers; ++n) {
    users.push_back({Numbered("FORCED", n), 'R', 1500, 100});
    users.push_back({Numbered("CREDITED", n), 'P', 20, 20});
    users.push_back({Numbered("SHOWN", n), 'P', 20, 20});
  }
  MakePair(pair, users);
  const int lines = 32117 - static_cast<int>(users.size());
  std::string text;
  for (int n = 1; n <= lines; ++n) {
    text += "IMPORTED " + std::to_string(n) + "\tR\t1\t" + std::to_string(n % 900) + "\n";
  }
  WriteFile(root.File("users.tsv"), text);

  auto board = [&](const std::string& name, const std::string& caller) {
    const std::string dir = root.path() + "/" + name;
    testing_support::MakeDir(dir);
    WriteFile(dir + "/ZQ.CNF", "LR C:\\pair\nLO \n");
    WriteFile(dir + "/ZQUSER.BBS", "R " + caller + " x 9600 NONE\n");
    WriteFile(dir + "/CALLS.BBS", "100");
    return dir;
  };
  struct Node {
    std::string dir;
    std::vector<std::string> args;
    int status;  // of every run
  };
  std::vector<Node> nodes;
  for (int n = 0; n < kCallers; ++n) {
    nodes.push_back({board("f" + std::to_string(n), Numbered("FORCED", n)), {"/rR1,10", "/fRS"}, 1});
    nodes.push_back({board("c" + std::to_string(n), Numbered("CREDITED", n)), {"/c25"}, 0});
    nodes.push_back({board("d" + std::to_string(n), Numbered("SHOWN", n)), {"/rP1,10", "/d"}, 0});
  }
  std::atomic<bool> imported{false};
  RunResult import;
  std::vector<std::vector<RunResult>> runs(nodes.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < nodes.size(); ++i) {
    threads.emplace_back([&, i] {
      RunOptions o;
      o.args = nodes[i].args;
      o.env = {{"ZQPATH", nodes[i].dir + "/"}, {"TALMERK_DRIVE_C", root.path()}};
      o.cwd = nodes[i].dir;
      o.timeout_seconds = 300;
      // Until the import is done, and a few times at least.
      while (!imported || runs[i].size() < 3) runs[i].push_back(testing_support::Run(TALMERK_BIN, o));
    });
  }
  {
    RunOptions o;
    o.args = {"import", pair, root.File("users.tsv")};
    o.timeout_seconds = 300;
    import = testing_support::Run(TALMERK_ADMIN_BIN, o);
    imported = true;
  }
  for (std::thread& t : threads) t.join();

  size_t total = 0;
  for (const auto& r : runs) total += r.size();
  RecordProperty("node_runs", static_cast<int>(total));
  EXPECT_EQ(import.status, 0) << import.err;
  EXPECT_EQ(import.out, "added " + std::to_string(lines) + " users, 0 bad lines\n");
  const std::string ctl = ReadFile(pair + "/USER.CTL");
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (const RunResult& r : runs[i]) {
      EXPECT_FALSE(r.signalled);
      EXPECT_EQ(r.status, nodes[i].status) << nodes[i].dir << "\n" << r.out;
      EXPECT_EQ(r.out.find("Unable to update"), std::string::npos) << r.out;
    }
  }
  for (int n = 0; n < kCallers; ++n) {
    USER_RECORD rec;
    ASSERT_TRUE(FindRecord(ctl, Numbered("FORCED", n), &rec));
    EXPECT_EQ(rec.USER_PRIVEL, 'S');
    ASSERT_TRUE(FindRecord(ctl, Numbered("CREDITED", n), &rec));
    EXPECT_EQ(rec.USER_CREDIT, 25);
    // Each display counted its call.
    EXPECT_EQ(ReadFile(nodes[3 * n + 2].dir + "/CALLS.BBS"), std::to_string(100 + runs[3 * n + 2].size()));
  }
  EXPECT_EQ(ReadFile(pair + "/USER.IDX").size(), 6u * 32118);
  EXPECT_EQ(ctl.size(), static_cast<size_t>(USER_RECORD_SIZE) * 32118);
  const RunResult check = Check(pair);
  EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
