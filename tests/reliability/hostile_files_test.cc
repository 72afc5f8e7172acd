// Hostile host files through the real talmerk binary: a FIFO, a character
// device, a directory, a sparse file of gigabytes and a file of NULs in the
// place of ZQ.CNF, ZQUSER.BBS, CALLS.BBS, RATIO.BBS and TALMERK.LOG. Each run
// must end within its timeout with its whole standard output and exit status
// as given, leave every file as it was (unless the case says which one its
// mode writes), and stay within a bound of memory that the unbounded reads
// of such files would pass by gigabytes.
//
// Then NUL bytes that pad values, which must mean what the unpadded values
// mean, a NUL inside a name, which must change no record, and two nodes
// advancing the call counter at once, which must never see it emptied.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "store/records.h"
#include "store/zelb3.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

constexpr long kMemoryBoundKb = 256 * 1024;  // the unbounded reads took gigabytes
constexpr int64_t kTwoGiB = int64_t{2} << 30;
constexpr int64_t kOneMiB = int64_t{1} << 20;

const char kForce[] = "/rR1,10 /fRS";  // JOHN SMITH, R, 1500 K down and 100 up: downgraded
const char kDowngraded[] = "  TALMERK: Caller downgraded from R to S and LOGed. \n";
const char kMayTake[] = "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n";
const char kLogStart[] = "\n********** Start of TALMERK /S Processing ****";
const char kLogEnd[] = "\n********** End of TALMERK /S Processing ****";

std::string Batch() {
  return std::string(kMayTake) + "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n";
}

using reliability_support::Screen;

std::vector<std::string> Args(const std::string& args) {
  std::vector<std::string> out;
  std::istringstream in(args);
  std::string a;
  while (in >> a) out.push_back(a);
  return out;
}

using reliability_support::AddUser;

// A board: the user pair in `pair_dir` (relative, "" for the board itself)
// and the host files. "JO" is there so that a name cut at a NUL would find
// a record to change.
class Board {
 public:
  explicit Board(const std::string& pair_dir = "") {
    const std::string at = pair_dir.empty() ? dir_.path() : dir_.File(pair_dir);
    testing_support::MakeDir(at);
    struct ZELB* block = testing_support::OpenPair(at, ZELB_CODE_CREATE);
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return;
    AddUser(block, "JOHN SMITH", 'R', 1500, 100);
    AddUser(block, "MARY JONES", 'P', 0, 0);
    AddUser(block, "JO", 'R', 1500, 100);
    testing_support::ClosePair(block);
    Write("ZQ.CNF", "HF 14\nLR \nLO \n");
    Write("ZQUSER.BBS", "R JOHN SMITH x 9600 NONE\n");
    Write("CALLS.BBS", "811");
    Write("RATIO.BBS", "JOHN SMITH|1|2\n");
  }

  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }
  void Write(const std::string& name, const std::string& bytes) const { WriteFile(File(name), bytes); }
  // ZQPATH as the program spells it in its messages.
  std::string DosDir() const {
    std::string d = dir_.path() + "/";
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d + "\\";
  }

  RunResult Run(const std::string& args, const std::map<std::string, std::string>& env = {}) const {
    RunOptions o;
    o.args = Args(args);
    o.env = env;
    o.env["ZQPATH"] = dir_.path() + "/";
    o.cwd = dir_.path();
    o.timeout_seconds = 30;
    return testing_support::Run(TALMERK_BIN, o);
  }

  // Every name under the board with what it is: the bytes of a regular
  // file of up to a few MiB, else its kind, size and modification time.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = std::filesystem::relative(e.path(), dir_.path()).string();
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0) continue;
      std::ostringstream what;
      what << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
           << st.st_mtim.tv_nsec;
      if (S_ISREG(st.st_mode) && st.st_size <= 4 * kOneMiB) what << " " << ReadFile(e.path());
      out[name] = what.str();
    }
    return out;
  }

 private:
  ScratchDir dir_;
};

// --- The hostile kinds ---------------------------------------------------------

enum Kind { kFifo, kDevZero, kDevNull, kDirectory, kSparseTwoGiB, kNulOneMiB, kLineOfGigabytes };

const char* KindName(Kind k) {
  switch (k) {
    case kFifo: return "Fifo";
    case kDevZero: return "DevZero";
    case kDevNull: return "DevNull";
    case kDirectory: return "Directory";
    case kSparseTwoGiB: return "SparseTwoGiB";
    case kNulOneMiB: return "NulOnlyOneMiB";
    case kLineOfGigabytes: return "LineOfGigabytes";
  }
  return "";
}

void Extend(const std::string& path, int64_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, length), 0);
  close(fd);
}

void Make(Kind kind, const std::string& path) {
  std::filesystem::remove_all(path);
  switch (kind) {
    case kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case kDevZero: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); break;
    case kDevNull: ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); break;
    case kDirectory: testing_support::MakeDir(path); break;
    case kSparseTwoGiB: Extend(path, kTwoGiB); break;
    case kNulOneMiB: Extend(path, kOneMiB); break;
    case kLineOfGigabytes: {
      // Five thousand letters, a hole of NULs to 2 GiB, the line's end and
      // one good line.
      WriteFile(path, std::string(5000, 'A'));
      Extend(path, kTwoGiB);
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      const char tail[] = "B\nMARY JONES|3|4\n";
      ASSERT_EQ(write(fd, tail, sizeof tail - 1), static_cast<ssize_t>(sizeof tail - 1));
      close(fd);
      break;
    }
  }
}

struct Hostile {
  std::string name;
  const char* file;
  Kind kind;
  std::string args;
  int status;
  std::string out;                      // "<DIR>" stands for the board as the program spells it
  std::vector<std::string> changes;     // the files the mode writes
  std::optional<std::string> log;       // TALMERK.LOG afterwards, when it changes
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

std::string CantOpen(const std::string& path) { return "  TALMERK:  Can not open =>  " + path + " \a\n"; }

std::vector<Hostile> HostileCases() {
  std::vector<Hostile> out;
  const std::string ratio_refused = std::string(kMayTake) + "  TALMERK: Can't open <DIR>RATIO.BBS - Do you run VESTRONE? \a\n";
  for (Kind k : {kFifo, kDevZero, kDevNull, kDirectory, kSparseTwoGiB}) {
    const std::string n = KindName(k);
    out.push_back({"ZqCnf" + n, "ZQ.CNF", k, kForce, 1, CantOpen("<DIR>ZQ.CNF"), {}, {}});
    out.push_back({"ZqUser" + n, "ZQUSER.BBS", k, kForce, 1, CantOpen("<DIR>ZQUSER.BBS"), {}, {}});
    // A counter that is no plain file counts as missing and is never written.
    out.push_back({"Calls" + n, "CALLS.BBS", k, "/D", 0, Screen("1"), {}, {}});
    if (k != kSparseTwoGiB) {
      out.push_back({"Ratio" + n, "RATIO.BBS", k, "/S", 0, ratio_refused, {}, {}});
      out.push_back({"Log" + n, "TALMERK.LOG", k, "/S", 1, std::string(kMayTake) + CantOpen("TALMERK.LOG"), {}, {}});
    }
  }
  // RATIO.BBS has no size limit: gigabytes of NULs are no line at all...
  out.push_back({"RatioSparseTwoGiB", "RATIO.BBS", kSparseTwoGiB, "/S", 0, Batch(), {"TALMERK.LOG"},
                 std::string(kLogStart) + kLogEnd});
  // ... and a line of gigabytes is read through and counts once, as a line
  // not loaded; the next line is read as usual.
  out.push_back({"RatioLineOfGigabytes", "RATIO.BBS", kLineOfGigabytes, "/S", 0,
                 std::string(kMayTake) + "  TALMERK: 1 lines of RATIO.BBS not loaded, the first is line 1.\a\n" +
                     "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n",
                 {"TALMERK.LOG", "USER.CTL"},
                 std::string(kLogStart) + "\n1 lines of RATIO.BBS not loaded, the first is line 1" + kLogEnd});
  // NULs only read as an empty file.
  out.push_back({"ZqCnfNulOnly", "ZQ.CNF", kNulOneMiB, "/D /N", 0, Screen("811"), {}, {}});
  out.push_back({"ZqUserNulOnly", "ZQUSER.BBS", kNulOneMiB, kForce, 0, "", {}, {}});
  out.push_back({"CallsNulOnly", "CALLS.BBS", kNulOneMiB, "/D", 0, Screen("1"), {"CALLS.BBS"}, {}});
  out.push_back({"RatioNulOnly", "RATIO.BBS", kNulOneMiB, "/S", 0, Batch(), {"TALMERK.LOG"},
                 std::string(kLogStart) + kLogEnd});
  return out;
}

class ReliabilityHostile : public testing::TestWithParam<Hostile> {};

std::string InBoard(std::string text, const Board& board) {
  return testing_support::ReplaceAll(std::move(text), "<DIR>", board.DosDir());
}

TEST_P(ReliabilityHostile, EndsInTimeWithItsMessageChangingNothing) {
  const Hostile& c = GetParam();
  Board board;
  Make(c.kind, board.File(c.file));
  const std::map<std::string, std::string> before = board.Snapshot();

  const RunResult r = board.Run(c.args);
  EXPECT_FALSE(r.signalled) << "killed after its timeout, or by a signal";
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, InBoard(c.out, board));
  EXPECT_LT(r.max_rss_kb, kMemoryBoundKb);
  RecordProperty("max_rss_kb", static_cast<int>(r.max_rss_kb));

  const std::map<std::string, std::string> after = board.Snapshot();
  for (const auto& kv : before) {
    const bool may_change = std::find(c.changes.begin(), c.changes.end(), kv.first) != c.changes.end();
    if (!may_change) {
      EXPECT_EQ(after.count(kv.first) ? after.at(kv.first) : "(gone)", kv.second) << kv.first;
    }
  }
  for (const auto& kv : after) {
    const bool may_change = std::find(c.changes.begin(), c.changes.end(), kv.first) != c.changes.end();
    if (!may_change) {
      EXPECT_EQ(before.count(kv.first), 1u) << "new file " << kv.first;
    }
  }
  for (const std::string& f : c.changes) EXPECT_NE(before.count(f) ? before.at(f) : "", after.count(f) ? after.at(f) : "") << f;
  if (c.log) {
    EXPECT_EQ(ReadFile(board.File("TALMERK.LOG")), *c.log);
  }
}

INSTANTIATE_TEST_SUITE_P(HostFiles, ReliabilityHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// --- NUL padding -------------------------------------------------------------

struct Padded {
  const char* name;
  const char* file;
  std::string padded;
  std::string plain;
  std::string args;
  std::string caller = "R JOHN SMITH x 9600 NONE\n";
  std::string pair_dir = "";
};

void PrintTo(const Padded& c, std::ostream* os) { *os << c.name; }

std::string Nuls(size_t n) { return std::string(n, '\0'); }

std::vector<Padded> PaddedCases() {
  const std::string cnf_tail = "\nLR \nLO \n";
  return {
      {"ZqCnfLogDirectory", "ZQ.CNF", "HF 14\nLR \nLO LOGS" + Nuls(40) + "\n", "HF 14\nLR \nLO LOGS\n", kForce},
      {"ZqCnfUserFileDirectory", "ZQ.CNF", "LR C:\\DATA" + Nuls(3) + "\r\nLO \n", "LR C:\\DATA\r\nLO \n", kForce,
       "R JOHN SMITH x 9600 NONE\n", "DATA"},
      {"ZqCnfColourAtTheEnd", "ZQ.CNF", "LR \nLO \nHF 14" + Nuls(200), "LR \nLO \nHF 14", "/D /N",
       "R JOHN SMITH x 9600 ANSI\n"},
      {"ZqUserEveryWord", "ZQUSER.BBS", "R" + Nuls(1) + " JOHN" + Nuls(7) + " SMITH" + Nuls(30) + " x 9600 NONE" +
                                            Nuls(2) + "\n" + Nuls(500),
       "R JOHN SMITH x 9600 NONE\n", kForce},
      {"ZqUserAnsi", "ZQUSER.BBS", "R JOHN SMITH x 9600 ANSI" + Nuls(5), "R JOHN SMITH x 9600 ANSI", "/D /N"},
      {"Calls", "CALLS.BBS", "811" + Nuls(29), "811", "/D"},
      {"RatioFields", "RATIO.BBS",
       "JOHN SMITH" + Nuls(20) + "|1" + Nuls(3) + "|2" + Nuls(4) + "\nMARY JONES" + Nuls(1) + "|3|4" + Nuls(9),
       "JOHN SMITH|1|2\nMARY JONES|3|4", "/S"},
      {"RatioNulOnlyLineIsAnEmptyLine", "RATIO.BBS", Nuls(60) + "\nJOHN SMITH|5|6\n", "\nJOHN SMITH|5|6\n", "/S"},
      // The padding makes the line longer than the 100-byte buffer; the
      // pieces are still those of the unpadded line.
      {"RatioPaddingPastTheLineBuffer", "RATIO.BBS", "JOHN SMITH|7|8" + Nuls(300) + "\n", "JOHN SMITH|7|8\n", "/S"},
  };
}

// The board's files after a run, with the board's own path taken out.
std::map<std::string, std::string> Outcome(const Board& board, const RunResult& r, const char* padded_file,
                                           const std::string& written) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(board.path())) {
    const std::string name = std::filesystem::relative(e.path(), board.path()).string();
    if (!e.is_regular_file()) continue;
    const std::string bytes = ReadFile(e.path());
    out[name] = name == padded_file && bytes == written ? "(as written)" : bytes;
  }
  out["(stdout)"] = testing_support::ReplaceAll(r.out, board.DosDir(), "<DIR>");
  out["(status)"] = std::to_string(r.status);
  return out;
}

class ReliabilityNulPadding : public testing::TestWithParam<Padded> {};

TEST_P(ReliabilityNulPadding, MeansWhatTheUnpaddedValueMeans) {
  const Padded& c = GetParam();
  std::map<std::string, std::string> outcome[2];
  for (int padded = 0; padded < 2; ++padded) {
    Board board(c.pair_dir);
    testing_support::MakeDir(board.File("LOGS"));
    board.Write("ZQUSER.BBS", c.caller);
    const std::string& written = padded ? c.padded : c.plain;
    board.Write(c.file, written);
    const RunResult r = board.Run(c.args, {{"TALMERK_DRIVE_C", board.path()}});
    EXPECT_FALSE(r.signalled);
    outcome[padded] = Outcome(board, r, c.file, written);
    if (!padded) {
      // The unpadded run does what the case is about (a record, the log,
      // the counter or the screen), so equal outcomes say something.
      EXPECT_TRUE(r.status != 0 || !r.out.empty()) << r.out;
    }
  }
  EXPECT_EQ(outcome[1], outcome[0]);
}

INSTANTIATE_TEST_SUITE_P(HostFiles, ReliabilityNulPadding, testing::ValuesIn(PaddedCases()),
                         [](const testing::TestParamInfo<Padded>& info) { return std::string(info.param.name); });

// A name with bytes after a NUL is no name of the user file: cut at the NUL
// it would be "JO", who is there and would be downgraded or loaded.
TEST(ReliabilityNulInName, ChangesNoRecord) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* args;
    int status;
  };
  const Case cases[] = {
      {"ZQUSER.BBS", std::string("R JO\0HN SMITH x 9600 NONE\n", 26), kForce, 0},
      {"RATIO.BBS", std::string("JO\0HN SMITH|1|2\n", 16), "/S", 0},
  };
  for (const Case& c : cases) {
    Board board;
    board.Write(c.file, c.bytes);
    const std::string ctl = ReadFile(board.File("USER.CTL"));
    const std::string idx = ReadFile(board.File("USER.IDX"));
    const RunResult r = board.Run(c.args);
    EXPECT_FALSE(r.signalled) << c.file;
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(ReadFile(board.File("USER.CTL")), ctl) << c.file;
    EXPECT_EQ(ReadFile(board.File("USER.IDX")), idx) << c.file;
  }
}

// --- The call counter between two nodes --------------------------------------

int ShownCallNumber(const std::string& screen) {
  // The fifth line: level, then the call number.
  std::istringstream in(screen);
  std::string line;
  for (int i = 0; i < 5 && std::getline(in, line);) ++i;
  std::istringstream fields(line);
  std::string level;
  int number = -1;
  fields >> level >> number;
  return number;
}

TEST(ReliabilityCallCounter, TwoNodesNeverSeeItEmptied) {
  constexpr int kRunsPerNode = 100;
  constexpr int kStart = 5000;
  Board board;
  board.Write("CALLS.BBS", std::to_string(kStart));
  ASSERT_EQ(chmod(board.File("CALLS.BBS").c_str(), 0640), 0);
  ScratchDir node_dirs[2];
  std::vector<int> shown[2];
  std::atomic<int> failures{0};
  auto node = [&](int n) {
    for (int i = 0; i < kRunsPerNode; ++i) {
      RunOptions o;
      o.args = {"/D"};
      o.env = {{"ZQPATH", board.path() + "/"}};
      o.cwd = node_dirs[n].path();  // each node its own current directory
      const RunResult r = testing_support::Run(TALMERK_BIN, o);
      if (r.status != 0 || r.signalled) ++failures;
      shown[n].push_back(ShownCallNumber(r.out));
    }
  };
  std::thread a(node, 0), b(node, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(shown[n].size(), static_cast<size_t>(kRunsPerNode));
    for (int number : shown[n]) {
      EXPECT_GT(number, kStart);
      EXPECT_LE(number, kStart + 2 * kRunsPerNode);
    }
  }
  const int final_count = std::stoi(ReadFile(board.File("CALLS.BBS")));
  EXPECT_GT(final_count, kStart);
  EXPECT_LE(final_count, kStart + 2 * kRunsPerNode);
  struct stat st;
  ASSERT_EQ(stat(board.File("CALLS.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No new file of the counter's left behind.
  for (const auto& e : std::filesystem::directory_iterator(board.path())) {
    EXPECT_EQ(e.path().filename().string().find("CALLS.BBS."), std::string::npos) << e.path();
  }
}

}  // namespace
