// The power-cut sweep behind the figures of docs/reliability.md.
//
// Each operation runs on the in-memory Env under a PowerCutEnv and is
// stopped just before its Nth disk change, for every N, and once more after
// its end; at each stop eight states a power cut could leave (fixed seeds)
// are made from the unflushed writes and unsynced names. On each state
// `repair` runs, then `check` must find the pair sound, and every change
// the operation had reported done by then must be there whole, found
// through the index: its message printed (an import's count, the closing
// message of /S), or for /F its run ended. Records the operation does not
// change must stay as they were, and a file an operation reports made (the
// dump of an export) must be there whole once it has said so.
//
// A stopped operation is abandoned, and talmerk ends its runs with exit(),
// so each stop runs in a child process of its own (on the in-memory Env,
// with no real file), which sends its findings back through a pipe.
//
// By default every 8th stop of the long operations is taken, to stay
// quick; TALMERK_POWER_CUT_SWEEP=full takes every one and prints the
// figures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "state/host_state.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/admin_command.h"
#include "tests/support/child_report.h"
#include "tests/support/env_facts.h"
#include "tests/support/power_cut_env.h"
#include "tests/support/program_run.h"
#include "tools/admin/admin.h"

namespace {

using platform::MemEnv;
using testing_support::PowerCutEnv;
using testing_support::RunProgram;
using testing_support::Quietly;

constexpr char kDir[] = "/bbs";
constexpr uint32_t kSeeds = 8;

bool FullSweep() {
  const char* v = std::getenv("TALMERK_POWER_CUT_SWEEP");
  return v != nullptr && std::string(v) == "full";
}

// The files of a board and the variables its runs see.
struct Board {
  std::map<std::string, std::string> files;  // host path -> bytes
  std::map<std::string, std::string> vars;
};

void Load(const Board& board, MemEnv* mem) {
  mem->MakeDir(kDir);
  for (const auto& f : board.files) mem->PutFile(f.first, f.second);
  for (const auto& v : board.vars) mem->SetEnvVar(v.first, v.second);
}

// A child's board: its standard output caught in a file of its own
// (standard error dropped) and the board in an in-memory Env behind a
// power-cut Env, the current Env. Never freed: the child ends with _exit.
struct ChildBoard {
  FILE* printed;
  MemEnv* mem;
  PowerCutEnv* power;
};

ChildBoard StartChildBoard(const Board& board) {
  ChildBoard child;
  child.printed = std::tmpfile();
  dup2(fileno(child.printed), 1);
  FILE* null = std::fopen("/dev/null", "w");
  dup2(fileno(null), 2);
  child.mem = new MemEnv;
  Load(board, child.mem);
  child.power = new PowerCutEnv(child.mem);
  platform::SetCurrent(child.power);
  return child;
}

// All the child has printed so far.
std::string PrintedBy(const ChildBoard& child) {
  std::fflush(stdout);
  std::string out;
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(fileno(child.printed), buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
  return out;
}

Board Take(MemEnv* mem) {
  Board board;
  for (const std::string& dir : {std::string(kDir), std::string("/in")}) {
    for (const std::string& name : mem->ListDir(dir)) board.files[dir + "/" + name] = mem->ReadFile(dir + "/" + name);
  }
  return board;
}

// The live records of a USER.CTL image by name (the first of a name).
std::map<std::string, std::string> LiveRecords(const std::string& ctl) {
  std::map<std::string, std::string> live;
  for (size_t off = USER_RECORD_SIZE; off + USER_RECORD_SIZE <= ctl.size(); off += USER_RECORD_SIZE) {
    USER_RECORD rec;
    UnpackUserRecord(reinterpret_cast<const uint8_t*>(ctl.data()) + off, &rec);
    if (rec.USER_DELETED == 0) live.emplace(RecordName(rec), ctl.substr(off, USER_RECORD_SIZE));
  }
  return live;
}

// --- The operations -------------------------------------------------------------

struct Operation {
  std::string name;
  Board board;
  // Runs it over platform::Current(); may end the process.
  std::function<void()> run;
  // Whether what it printed so far (and whether its run ended) reports its
  // changes done.
  std::function<bool(const std::string& out, bool ended)> reported;
  // Taken every `stride`th stop in the short sweep.
  long stride = 1;
  // The host path of a file it makes and reports made; "" for none.
  std::string made = std::string();
};

std::function<bool(const std::string&, bool)> Printed(const std::string& text) {
  return [text](const std::string& out, bool) { return out.find(text) != std::string::npos; };
}

std::string Numbered(const char* base, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%s %03d", base, n);
  return name;
}

// A pair of a few users (one of them deleted) and a talmerk board around it.
Board SmallBoard() {
  MemEnv mem;
  mem.MakeDir(kDir);
  mem.MakeDir("/in");
  platform::SetCurrent(&mem);
  EXPECT_EQ(Quietly(CmdCreate, Args{kDir}), EXIT_DONE);
  mem.PutFile("/in/users.txt",
              "JOHN SMITH\tR\t100\t1500\n"
              "ALICE JONES\tR\t40\t90\n"
              "BOB BROWN\tP\t10\t3000\n"
              "GONE USER\tR\t1\t2\n"
              "CAROL WHITE\tS\t700\t800\n");
  EXPECT_EQ(Quietly(CmdImport, Args{kDir, "/in/users.txt"}), EXIT_DONE);
  EXPECT_EQ(Quietly(CmdDelete, Args{kDir, "GONE USER"}), EXIT_DONE);
  mem.PutFile("/bbs/ZQ.CNF", "HF 14\nLR \nLO \n");
  mem.PutFile("/bbs/ZQUSER.BBS", "R JOHN SMITH x 9600 NONE\n");
  mem.PutFile("/bbs/RATIO.BBS", "ALICE JONES|50|120\nBOB BROWN|20|3100\nCAROL WHITE|710|805\nNOBODY HERE|1|1\n");
  platform::SetCurrent(nullptr);
  Board board = Take(&mem);
  board.vars["ZQPATH"] = "/bbs/";
  return board;
}

// A pair of `users` callers imported into a new pair (its index first cut
// to `index_slots` slots where that is not 0), and `more_users` new callers in
// /in/more.txt to import across the growths that follow.
Board ImportBoard(int index_slots, int users, int more_users) {
  MemEnv mem;
  mem.MakeDir(kDir);
  mem.MakeDir("/in");
  platform::SetCurrent(&mem);
  EXPECT_EQ(Quietly(CmdCreate, Args{kDir}), EXIT_DONE);
  if (index_slots != 0) mem.PutFile("/bbs/USER.IDX", std::string((index_slots + 1) * IDX_RECORD_SIZE, '\0'));
  std::string first, more;
  for (int n = 1; n <= users; ++n) first += Numbered("CALLER", n) + "\tR\t" + std::to_string(n) + "\t9\n";
  for (int n = 1; n <= more_users; ++n) more += Numbered("NEW CALLER", n) + "\tS\t1\t" + std::to_string(n) + "\n";
  mem.PutFile("/in/first.txt", first);
  EXPECT_EQ(Quietly(CmdImport, Args{kDir, "/in/first.txt"}), EXIT_DONE);
  mem.Remove("/in/first.txt");
  mem.PutFile("/in/more.txt", more);
  platform::SetCurrent(nullptr);
  return Take(&mem);
}

// A pair three users short of its first growth (377 of 503 slots), and 12
// more to import across it.
Board NearGrowthBoard() { return ImportBoard(0, 375, 12); }

// A pair whose index has 100 slots (no size of the growth table; it grows
// to 503 past 75 users), 70 users in it, and 320 more to import across two
// growths, 100 -> 503 -> 2,017.
Board TwoGrowthsBoard() { return ImportBoard(100, 70, 320); }

// The small pair with its index damaged as a crash leaves it: one user's
// slot lost and the header count wrong.
Board DamagedBoard() {
  Board board = SmallBoard();
  std::string& idx = board.files["/bbs/USER.IDX"];
  MemEnv mem;
  Load(board, &mem);
  platform::SetCurrent(&mem);
  struct ZELB* block = OpenUserPair(kDir);
  EXPECT_NE(block, nullptr);
  ZelbSetKey(block, "BOB BROWN");
  EXPECT_EQ(ZELB(ZELB_CODE_READ, block), 0);
  const uint32_t slot = block->IDXFPOS;
  CloseUserPair(block);
  platform::SetCurrent(nullptr);
  std::memset(&idx[slot], 0, IDX_RECORD_SIZE);
  idx[0] = 9;
  return board;
}

std::vector<Operation> Operations() {
  const Board small = SmallBoard();
  std::vector<Operation> ops;
  ops.push_back({"add", small, [] { CmdAdd(Args{kDir, "NEW USER", "--level", "R", "--up-k", "5"}); },
                 Printed("added NEW USER as record")});
  ops.push_back({"import through a growth", NearGrowthBoard(), [] { CmdImport(Args{kDir, "/in/more.txt"}); },
                 Printed("added 12 users, 0 bad lines"), 8});
  ops.push_back({"import through two growths", TwoGrowthsBoard(), [] { CmdImport(Args{kDir, "/in/more.txt"}); },
                 Printed("added 320 users, 0 bad lines")});
  ops.push_back({"delete", small, [] { CmdDelete(Args{kDir, "ALICE JONES"}); }, Printed("deleted ALICE JONES")});
  ops.push_back({"undelete", small, [] { CmdUndelete(Args{kDir, "GONE USER"}); }, Printed("undeleted GONE USER")});
  ops.push_back({"rebuild", small, [] { CmdRebuild(Args{kDir}); }, Printed("rebuilt USER.IDX"), 8});
  ops.push_back({"repair", DamagedBoard(), [] { CmdRepair(Args{kDir}); }, Printed("repaired: "), 8});
  ops.push_back({"talmerk /F", small, [] { RunProgram({"talmerk", "/rR1,10", "/fRS"}); },
                 [](const std::string&, bool ended) { return ended; }});
  ops.push_back({"talmerk /S", small, [] { RunProgram({"talmerk", "/s"}); },
                 Printed("written and ZQ 15.00 fields initialised.")});
  ops.push_back({"export", small, [] { CmdExport(Args{kDir, "/in/dump.txt"}); }, Printed("exported 4 users to"), 1,
                 "/in/dump.txt"});
  return ops;
}

// --- One stop, in a child -----------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// What a state must hold: for each name, its live record, or none.
using Expected = std::map<std::string, std::optional<std::string>>;

// The record of `name` as a keyed read through the index finds it: its
// bytes, or none when the read finds no live record.
std::optional<std::string> Found(const std::string& name, const std::string& ctl) {
  struct ZELB* block = OpenUserPair(kDir);
  if (block == nullptr) return std::string("(the pair does not open)");
  std::optional<std::string> found;
  if (ZelbSetKey(block, name.c_str()) == 0 && ZELB(ZELB_CODE_READ, block) == 0 &&
      block->DATFPOS + USER_RECORD_SIZE <= ctl.size()) {
    found = ctl.substr(block->DATFPOS, USER_RECORD_SIZE);
  }
  CloseUserPair(block);
  return found;
}

// Repairs and checks one state; "" when sound with everything expected
// there, else what is wrong ("unsound", or "lost <n>: names").
struct Verdict {
  bool sound = true;
  int lost = 0;
  std::string detail;
};

// The file an operation reported made, as it must be in a state: "" when
// none was reported.
struct MadeFile {
  std::string path;
  std::string bytes;
};

Verdict Judge(MemEnv* state, const Expected& must, const MadeFile& made) {
  platform::SetCurrent(state);
  Verdict v;
  if (!made.path.empty() && (!testing_support::IsRegularFile(state, made.path) || state->ReadFile(made.path) != made.bytes)) {
    ++v.lost;
    v.detail = "lost " + made.path;
  }
  Quietly(CmdRepair, Args{kDir});
  v.sound = Quietly(CmdCheck, Args{kDir}) == EXIT_DONE;
  if (!v.sound) v.detail += (v.detail.empty() ? "" : "; ") + std::string("unsound after repair");
  const std::string ctl = state->ReadFile("/bbs/USER.CTL");
  for (const auto& m : must) {
    if (Found(m.first, ctl) == m.second) continue;
    ++v.lost;
    v.detail += (v.detail.empty() ? "" : "; ") + std::string(m.second ? "lost " : "still there: ") + m.first;
  }
  return v;
}

// What the child sends back, one line each.
struct StopResult {
  long changes = 0;     // the changes of the whole run (only a run to its end)
  std::string out;      // what it printed (only a run to its end)
  std::string ctl;      // USER.CTL at its end (only a run to its end)
  std::string made;     // the file it reports made, at its end (only a run to its end)
  std::vector<Verdict> verdicts;
};

// Runs op in a child, stopped before change `stop_at` (0: run to the end
// and send back what it left). `before` and `after` are the live records
// before the operation and after it ran whole, `made_bytes` the file it
// makes as the whole run left it.
StopResult RunStopped(const Operation& op, long stop_at, const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after, const std::string& made_bytes) {
  const testing_support::ChildReport child = testing_support::RunReportingChild([&](int fd) {
    FILE* report = fdopen(fd, "w");
    const ChildBoard child_board = StartChildBoard(op.board);
    MemEnv* mem = child_board.mem;
    PowerCutEnv* power = child_board.power;
    static std::function<void(bool)> finish;
    finish = [&, report, mem, power, child_board](bool ended) {
      const std::string out = PrintedBy(child_board);
      if (stop_at == 0) {
        std::fprintf(report, "changes %ld\nout %s\nctl %s\nmade %s\n", power->changes(), Hex(out).c_str(),
                     Hex(mem->ReadFile("/bbs/USER.CTL")).c_str(),
                     Hex(op.made.empty() ? std::string() : mem->ReadFile(op.made)).c_str());
      } else {
        // Records the operation leaves alone must stay; its own changes
        // must be there once it has said so.
        const bool done = op.reported(out, ended);
        Expected must;
        for (const auto& b : before) {
          auto a = after.find(b.first);
          if (a != after.end() && a->second == b.second) must[b.first] = b.second;
          if (done && a == after.end()) must[b.first] = std::nullopt;
        }
        for (const auto& a : after) {
          if (done) must[a.first] = a.second;
        }
        const MadeFile made = done ? MadeFile{op.made, made_bytes} : MadeFile{};
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
          MemEnv state;
          power->CutInto(seed, &state);
          const Verdict v = Judge(&state, must, made);
          std::fprintf(report, "state %u %d %d %s\n", seed, v.sound ? 1 : 0, v.lost, v.detail.c_str());
        }
      }
      std::fflush(report);
      _exit(0);
    };
    power->StopAt(stop_at, [] { finish(false); });
    std::atexit([] { finish(true); });
    op.run();
    finish(true);
  });
  const int status = child.wait_status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << op.name << " stopped at " << stop_at;
  StopResult result;
  std::istringstream lines(child.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "changes") words >> result.changes;
    if (kind == "out" || kind == "ctl" || kind == "made") {
      std::string hex;
      words >> hex;
      (kind == "out" ? result.out : kind == "ctl" ? result.ctl : result.made) = Unhex(hex);
    }
    if (kind == "state") {
      Verdict v;
      uint32_t seed = 0;
      int sound = 0;
      words >> seed >> sound >> v.lost;
      v.sound = sound != 0;
      std::getline(words, v.detail);
      v.detail = "seed " + std::to_string(seed) + ":" + v.detail;
      result.verdicts.push_back(v);
    }
  }
  return result;
}

struct Figures {
  long stops = 0, states = 0, unsound = 0, lost = 0;
  void Add(const Figures& f) {
    stops += f.stops;
    states += f.states;
    unsound += f.unsound;
    lost += f.lost;
  }
  void Print(const std::string& what) const {
    std::printf("power cuts of %s: %ld stops, %ld states, %ld unsound after repair, %ld acknowledged changes lost\n",
                what.c_str(), stops, states, unsound, lost);
  }
};

TEST(ReliabilityPowerCutSweep, EveryStopOfEveryOperation) {
  const std::vector<Operation> ops = Operations();
  Figures total;
  for (const Operation& op : ops) {
    const std::map<std::string, std::string> before = LiveRecords(op.board.files.at("/bbs/USER.CTL"));
    const StopResult whole = RunStopped(op, 0, before, {}, "");
    ASSERT_GT(whole.changes, 0) << op.name;
    ASSERT_TRUE(op.reported(whole.out, true)) << op.name << " printed:\n" << whole.out;
    if (!op.made.empty()) {
      ASSERT_NE(whole.made, "") << op.name;
    }
    const std::map<std::string, std::string> after = LiveRecords(whole.ctl);
    const long stride = FullSweep() ? 1 : op.stride;
    Figures f;
    // Every stride-th stop, the last change always, and after the end.
    std::vector<long> stops;
    for (long n = 1; n <= whole.changes; n += stride) stops.push_back(n);
    if (stops.back() != whole.changes) stops.push_back(whole.changes);
    stops.push_back(whole.changes + 1);
    for (long n : stops) {
      const StopResult r = RunStopped(op, n, before, after, whole.made);
      ++f.stops;
      EXPECT_EQ(r.verdicts.size(), kSeeds) << op.name << " stopped at " << n;
      for (const Verdict& v : r.verdicts) {
        ++f.states;
        f.unsound += v.sound ? 0 : 1;
        f.lost += v.lost;
        EXPECT_TRUE(v.sound && v.lost == 0) << op.name << " stopped before change " << n << " of " << whole.changes
                                            << ", " << v.detail;
      }
    }
    if (FullSweep()) f.Print(op.name + " (" + std::to_string(whole.changes) + " changes)");
    total.Add(f);
  }
  total.Print("all " + std::to_string(ops.size()) + " operations");
  EXPECT_EQ(total.unsound, 0);
  EXPECT_EQ(total.lost, 0);
}

// --- A repair of a damaged pair, cut at each of its changes ------------------
//
// The damaged pair, and besides an add of DAVE GREEN cut short: repair
// copies the pair and the partial record, cuts USER.CTL and writes a new
// index. In every state a cut could leave, before each of its changes and
// after its end, the pair as found is whole somewhere (the pair untouched,
// or a USER.CTL.OLD and USER.IDX.OLD of one number), every file the repair
// reported made is there whole, and a second repair names DAVE GREEN to be
// added again, leaving a sound pair with every user.

constexpr char kCutUser[] = "DAVE GREEN";

Board CutBoard() {
  Board board = DamagedBoard();
  USER_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, kCutUser);
  rec.USER_PRIVEL = 'R';
  uint8_t bytes[USER_RECORD_SIZE];
  PackUserRecord(rec, bytes);
  board.files["/bbs/USER.CTL"].append(reinterpret_cast<const char*>(bytes), 100);
  return board;
}

struct CutVerdict {
  bool kept = true;   // the pair as found is whole somewhere
  int lost = 0;       // files reported made that are not there whole
  bool named = true;  // the second repair names the user cut short
  bool sound = true;  // ... and leaves a sound pair with every user
  std::string detail;
};

CutVerdict JudgeCut(MemEnv* state, const Board& found, const std::map<std::string, std::string>* reported) {
  CutVerdict v;
  const std::string& ctl = found.files.at("/bbs/USER.CTL");
  const std::string& idx = found.files.at("/bbs/USER.IDX");
  v.kept = state->ReadFile("/bbs/USER.CTL") == ctl && state->ReadFile("/bbs/USER.IDX") == idx;
  for (const char* number : {"", ".2", ".3"}) {
    v.kept = v.kept || (state->ReadFile(std::string("/bbs/USER.CTL.OLD") + number) == ctl &&
                        state->ReadFile(std::string("/bbs/USER.IDX.OLD") + number) == idx);
  }
  if (!v.kept) v.detail = "the pair as found is nowhere";
  for (const auto& file : reported != nullptr ? *reported : std::map<std::string, std::string>{}) {
    if (state->ReadFile(file.first) == file.second) continue;
    ++v.lost;
    v.detail += " lost " + file.first;
  }
  platform::SetCurrent(state);
  std::string out;
  Quietly(CmdRepair, Args{kDir}, &out);
  v.named = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    v.named = v.named || (line.find(kCutUser) != std::string::npos &&
                          line.size() >= 18 && line.compare(line.size() - 18, 18, "add the user again") == 0);
  }
  if (!v.named) v.detail += " the second repair does not name " + std::string(kCutUser) + ":\n" + out;
  v.sound = Quietly(CmdCheck, Args{kDir}) == EXIT_DONE;
  const std::string now = state->ReadFile("/bbs/USER.CTL");
  for (const auto& user : LiveRecords(ctl)) v.sound = v.sound && Found(user.first, now) == user.second;
  if (!v.sound) v.detail += " unsound, or a user lost, after the second repair";
  return v;
}

// What a child sends back: for a run to its end its changes and the files
// it left in the board's directory, else a verdict per cut state.
struct CutResult {
  long changes = 0;
  std::map<std::string, std::string> files;
  std::vector<CutVerdict> verdicts;
};

// Runs the repair of `board` in a child, stopped before change `stop_at`
// (0: to its end); `whole` is what a run to its end left, reported made
// once its last line is printed.
CutResult RunCutRepair(const Board& board, long stop_at, const CutResult& whole) {
  const testing_support::ChildReport child = testing_support::RunReportingChild([&](int fd) {
    FILE* report = fdopen(fd, "w");
    const ChildBoard child_board = StartChildBoard(board);
    MemEnv* mem = child_board.mem;
    PowerCutEnv* power = child_board.power;
    static std::function<void()> finish;
    finish = [&, report, mem, power, child_board]() {
      const std::string out = PrintedBy(child_board);
      const bool told = out.find("repaired: ") != std::string::npos;
      if (stop_at == 0) {
        std::fprintf(report, "changes %ld\n", power->changes());
        for (const std::string& name : mem->ListDir(kDir)) {
          std::fprintf(report, "file /bbs/%s %s\n", name.c_str(), Hex(mem->ReadFile("/bbs/" + name)).c_str());
        }
      } else {
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
          MemEnv state;
          power->CutInto(seed, &state);
          const CutVerdict v = JudgeCut(&state, board, told ? &whole.files : nullptr);
          std::fprintf(report, "state %u %d %d %d %d %s\n", seed, v.kept, v.lost, v.named, v.sound,
                       Hex(v.detail).c_str());
        }
      }
      std::fflush(report);
      _exit(0);
    };
    power->StopAt(stop_at, [] { finish(); });
    CmdRepair(Args{kDir});
    finish();
  });
  EXPECT_TRUE(WIFEXITED(child.wait_status) && WEXITSTATUS(child.wait_status) == 0) << "stopped at " << stop_at;
  CutResult result;
  std::istringstream lines(child.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, path, hex;
    words >> kind;
    if (kind == "changes") words >> result.changes;
    if (kind == "file" && (words >> path) && (words >> hex || true)) result.files[path] = Unhex(hex);
    if (kind == "state") {
      CutVerdict v;
      uint32_t seed = 0;
      int kept = 0, named = 0, sound = 0;
      words >> seed >> kept >> v.lost >> named >> sound >> hex;
      v.kept = kept != 0;
      v.named = named != 0;
      v.sound = sound != 0;
      v.detail = "seed " + std::to_string(seed) + ":" + Unhex(hex);
      result.verdicts.push_back(v);
    }
  }
  return result;
}

TEST(ReliabilityPowerCutSweep, RepairOfACutAddKeepsThePairAsFoundAndNamesTheUser) {
  const Board board = CutBoard();
  CutResult whole = RunCutRepair(board, 0, CutResult{});
  ASSERT_GT(whole.changes, 0);
  // What it made: the copies, the partial record's file and the mended pair.
  for (const auto& file : board.files) {
    if (whole.files.count(file.first) != 0 && whole.files.at(file.first) == file.second) whole.files.erase(file.first);
  }
  ASSERT_EQ(whole.files.size(), 5u);
  long states = 0, scattered = 0, lost = 0, unnamed = 0, unsound = 0;
  for (long n = 1; n <= whole.changes + 1; ++n) {
    const CutResult r = RunCutRepair(board, n, whole);
    EXPECT_EQ(r.verdicts.size(), kSeeds) << "stopped at " << n;
    for (const CutVerdict& v : r.verdicts) {
      ++states;
      scattered += v.kept ? 0 : 1;
      lost += v.lost;
      unnamed += v.named ? 0 : 1;
      unsound += v.sound ? 0 : 1;
      EXPECT_TRUE(v.kept && v.lost == 0 && v.named && v.sound)
          << "repair stopped before change " << n << " of " << whole.changes << ", " << v.detail;
    }
  }
  if (FullSweep()) {
    std::printf("power cuts of a repair of a cut add (%ld changes): %ld states, %ld without the pair as found, %ld "
                "acknowledged files lost, %ld where a second repair does not name the user, %ld unsound\n",
                whole.changes, states, scattered, lost, unnamed, unsound);
  }
}

}  // namespace
