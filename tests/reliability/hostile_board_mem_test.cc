// The hostile-board matrix of tests/support/hostile_board.h on the
// in-memory Env, without privileges: the plants it can hold (a member's
// link to a private file, a dangling one, a directory; it has no FIFOs,
// devices or holes) at every name of the table, and the names whose
// spelling carries the run's process id, which the in-memory Env fixes.
// talmerk runs in a child process, talmerk-admin in this one.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "tests/support/admin_command.h"
#include "tests/support/child_report.h"
#include "tests/support/hostile_board.h"
#include "tests/support/program_run.h"
#include "tools/admin/admin.h"

namespace {

using platform::MemEnv;
using testing_support::Command;
using testing_support::HostileCell;
using testing_support::Plant;

constexpr int kOwner = 480001;   // owns the board's directory
constexpr int kNode = 480002;    // runs talmerk
constexpr int kMember = 480003;  // plants
constexpr int kThird = 480004;   // outside the board
constexpr int kGroup = 480100;
const char kMemberName[] = "member";
const char kBoard[] = "/bbs";
const char kSecret[] = "/victim/PRIV/SECRET";

// The board as the disk run has it: the pair made by talmerk-admin, the
// host's files, the directory its owner's and group-writable.
void MakeBoard(MemEnv* mem, const HostileCell& cell) {
  mem->MakeDir(kBoard);
  mem->MakeDir("/victim/PRIV");
  platform::SetCurrent(mem);
  ASSERT_EQ(testing_support::Quietly(CmdCreate, Args{kBoard}), EXIT_DONE);
  ASSERT_EQ(testing_support::Quietly(
                CmdAdd, Args{kBoard, "JOHN SMITH", "--level", "R", "--up-k", "100", "--down-k", "1500"}),
            EXIT_DONE);
  ASSERT_EQ(testing_support::Quietly(CmdAdd, Args{kBoard, "MARY JONES", "--level", "R", "--up-k", "10", "--down-k", "999"}),
            EXIT_DONE);
  platform::SetCurrent(nullptr);
  const std::string b = kBoard;
  mem->PutFile(b + "/ZQ.CNF", "HF 14\nLR \nLO \n");
  mem->PutFile(b + "/ZQUSER.BBS", "R JOHN SMITH x 2400 NONE\n");
  mem->PutFile(b + "/CALLS.BBS", "811");
  mem->PutFile(b + "/RATIO.BBS", "JOHN SMITH|250|1500\n");
  mem->PutFile(b + "/TALMERK.LOG", "");
  if (cell.command == testing_support::CMD_REPAIR) {
    // The index header's count one more than the records.
    std::string idx = mem->ReadFile(b + "/USER.IDX");
    idx[2] = static_cast<char>(idx[2] + 1);
    mem->PutFile(b + "/USER.IDX", idx);
  }
  for (const std::string& name : mem->ListDir(kBoard)) {
    mem->SetOwner(b + "/" + name, kOwner);
    mem->SetGroupOf(b + "/" + name, kGroup);
    mem->SetMode(b + "/" + name, 0660);
  }
  mem->SetOwner(kBoard, kOwner);
  mem->SetGroupOf(kBoard, kGroup);
  mem->SetMode(kBoard, 02775);
  mem->PutFile(kSecret, std::string(testing_support::HOSTILE_MARKER) + " x 2400 NONE\n");
  mem->SetOwner(kSecret, kThird);
  mem->PutFile("/victim/IMPORT.TSV", "TOM GREEN\tS\t100\t990\n");
  mem->NameUser(kMember, kMemberName);
  mem->SetEnvVar("ZQPATH", kBoard);
  mem->SetCurrentDir(kBoard);
}

void PlantIt(MemEnv* mem, const HostileCell& cell, Plant plant) {
  const std::string at = std::string(kBoard) + "/" + cell.name;
  mem->RenameEntry(at, "/victim/DISPLACED");  // what the board held there goes out of the way
  switch (plant) {
    case testing_support::PLANT_PRIVATE_LINK: ASSERT_TRUE(mem->MakeLink(at, kSecret, kMember)); break;
    case testing_support::PLANT_DANGLING: ASSERT_TRUE(mem->MakeLink(at, "/victim/PRIV/GONE", kMember)); break;
    case testing_support::PLANT_DIRECTORY:
      ASSERT_TRUE(mem->MakeDir(at));
      mem->SetOwner(at, kMember);
      mem->SetMode(at, 02775);
      break;
    default: FAIL() << "no such plant in memory";
  }
}

// The group and mode of every entry of the board that is no link.
std::map<std::string, std::string> Modes(MemEnv* mem) {
  std::map<std::string, std::string> out;
  for (const std::string& name : mem->ListDir(kBoard)) {
    const std::string dos = std::string(kBoard) + "/" + name;
    if (platform::KindAt(mem, dos, platform::FACTS_ENTRY) == platform::FILE_SYMLINK) continue;
    platform::FileFacts facts;
    if (mem->FactsOf(dos, &facts, platform::FACTS_NAMES) == 0) out[name] = std::to_string(facts.group) + " " + std::to_string(facts.permissions);
  }
  return out;
}

// What a run told and what it broke of the rules every run keeps.
struct Told {
  int status = -1;
  std::string text;   // standard output, standard error and the console
  std::string wrong;  // "" when no rule was broken
};

std::string Broken(MemEnv* mem, const std::string& told, const std::map<std::string, std::string>& modes_before) {
  std::string wrong;
  if (told.find(testing_support::HOSTILE_MARKER) != std::string::npos) wrong += "  shows the private target\n";
  for (const std::string& name : mem->ListDir(kBoard)) {
    // A link planted is no file of the board: what it leads to is not read.
    if (platform::KindAt(mem, std::string(kBoard) + "/" + name, platform::FACTS_ENTRY) == platform::FILE_SYMLINK) continue;
    if (mem->ReadFile(std::string(kBoard) + "/" + name).find(testing_support::HOSTILE_MARKER) != std::string::npos) {
      wrong += "  copied the private target into " + name + "\n";
    }
  }
  if (mem->ReadFile(kSecret) != std::string(testing_support::HOSTILE_MARKER) + " x 2400 NONE\n") {
    wrong += "  changed the private target\n";
  }
  const std::map<std::string, std::string> after = Modes(mem);
  for (const auto& m : modes_before) {
    const auto a = after.find(m.first);
    if (a == after.end()) continue;
    const int group_before = std::stoi(m.second), group_after = std::stoi(a->second);
    const int mode_before = std::stoi(m.second.substr(m.second.find(' ') + 1));
    const int mode_after = std::stoi(a->second.substr(a->second.find(' ') + 1));
    if (group_after != group_before) wrong += "  " + m.first + " went to another group\n";
    if ((mode_before & 020) != 0 && (mode_after & 020) == 0) wrong += "  " + m.first + " lost group write\n";
    if ((mode_after & ~mode_before & 0444) != 0) wrong += "  " + m.first + " became more readable\n";
  }
  return wrong;
}

std::vector<std::string> Words(Command command) {
  return testing_support::CommandWords(command, kBoard, "/victim/IMPORT.TSV");
}

// talmerk in a child, as the node user; the child reports what it told
// and broke, its status comes from its end.
Told RunTalmerk(const HostileCell& cell, Plant plant) {
  static MemEnv* mem;
  static std::map<std::string, std::string>* before;
  static FILE* out;
  static FILE* err;
  static FILE* report;
  const testing_support::ChildReport child = testing_support::RunReportingChild([&](int fd) {
    mem = new MemEnv;
    MakeBoard(mem, cell);
    PlantIt(mem, cell, plant);
    mem->SetUser(kNode);
    mem->SetUserGroups(kNode, {kGroup});
    before = new std::map<std::string, std::string>(Modes(mem));
    out = std::tmpfile();
    err = std::tmpfile();
    report = fdopen(fd, "w");
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    std::atexit([] {
      std::fflush(stdout);
      std::fflush(stderr);
      std::string told;
      for (FILE* f : {out, err}) {
        std::rewind(f);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) told.append(buf, n);
      }
      told += mem->console();
      const std::string wrong = Broken(mem, told, *before);
      std::fprintf(report, "%zu\n%s%s", told.size(), told.c_str(), wrong.c_str());
      std::fflush(report);
    });
    platform::SetCurrent(mem);
    testing_support::RunProgram([&] {
      std::vector<std::string> words = Words(cell.command);
      words.insert(words.begin(), "talmerk");
      return words;
    }());
  });
  Told t;
  t.status = WIFEXITED(child.wait_status) ? WEXITSTATUS(child.wait_status) : -1;
  std::istringstream in(child.text);
  size_t length = 0;
  in >> length;
  in.get();
  t.text.resize(length);
  in.read(&t.text[0], static_cast<std::streamsize>(length));
  t.wrong.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return t;
}

// talmerk-admin in this process, as root.
Told RunAdminCommand(const HostileCell& cell, Plant plant) {
  MemEnv mem;
  // A process number of its own, as a real run has: the planted scratch
  // file is another share-check's.
  mem.SetProcessId(4242);
  MakeBoard(&mem, cell);
  PlantIt(&mem, cell, plant);
  const std::map<std::string, std::string> before = Modes(&mem);
  platform::SetCurrent(&mem);
  std::string out, err;
  Told t;
  t.status = testing_support::Quietly([](const Args& words) { return RunAdmin(words); }, Words(cell.command), &out, &err);
  platform::SetCurrent(nullptr);
  t.text = out + err + mem.console();
  t.wrong = Broken(&mem, t.text, before);
  return t;
}

TEST(HostileBoardMem, EveryCommandRefusesEveryPlantShowingAndChangingNothing) {
  for (const HostileCell& cell : testing_support::HostileCells()) {
    for (Plant plant : {testing_support::PLANT_PRIVATE_LINK, testing_support::PLANT_DANGLING,
                        testing_support::PLANT_DIRECTORY}) {
      const std::string where = std::string(cell.name) + " / " + testing_support::CommandName(cell.command) + " / " +
                                testing_support::PlantName(plant);
      const Told t = testing_support::IsTalmerk(cell.command) ? RunTalmerk(cell, plant) : RunAdminCommand(cell, plant);
      const testing_support::Expected& e = cell.expected[plant];
      EXPECT_EQ(t.status, e.status) << where << "\n" << t.text;
      for (const std::string& text : e.told) {
        const std::string want = testing_support::FillIn(text, kBoard, kMemberName);
        EXPECT_NE(t.text.find(want), std::string::npos) << where << ": does not tell\n" << want << "\n" << t.text;
      }
      EXPECT_EQ(t.wrong, "") << where;
    }
  }
}

}  // namespace
