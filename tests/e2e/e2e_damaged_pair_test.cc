// End to end: a user file pair that opens but cannot be what it claims is
// told as damaged, never taken for a caller who is not there. Each damage
// runs under /F, /C, /D and /S; the whole standard output, the exit status
// and every byte of every file are compared (only /D's CALLS.BBS and /S's
// log entries may change). A FIFO or a device as USER.CTL must not hold the
// run, and is told as a pair that cannot be opened: nothing is read from
// it or written to it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/e2e/user_board.h"
#include "tests/support/smb_mount.h"

namespace user_e2e {
namespace {

enum Damage {
  kIndexEmpty,      // USER.IDX of 0 bytes
  kIndexHeaderOnly, // 6 bytes: a header, no slot
  kIndexOddLength,  // three bytes short of whole slots
  kSlotPastTheEnd,  // the caller's slot names a record USER.CTL does not hold
  kCtlCutInRecord,  // USER.CTL ends in the middle of the caller's record
  kCtlFifo,         // a FIFO in the place of USER.CTL
  kCtlDevNull,      // USER.CTL a link to /dev/null: every read gives nothing
  kCtlDevZero,      // USER.CTL a link to /dev/zero: every read gives zeros
};

struct DamageCase {
  const char* name;
  Damage damage;
  const char* file;           // the file the message names
  bool other_names_searched;  // a name whose probe meets no damage is still looked up
  // A FIFO or a device is no file of the pair: the store does not open it,
  // so the run tells the pair it cannot open, as for a missing one.
  bool opened = true;
};

const DamageCase kDamages[] = {
    {"IndexEmpty", kIndexEmpty, "USER.IDX", false},
    {"IndexHeaderOnly", kIndexHeaderOnly, "USER.IDX", false},
    {"IndexOddLength", kIndexOddLength, "USER.IDX", false},
    {"SlotPastTheEnd", kSlotPastTheEnd, "USER.IDX", true},
    {"CtlCutInRecord", kCtlCutInRecord, "USER.CTL", true},
    {"CtlFifo", kCtlFifo, "USER.CTL", true, false},
    {"CtlDevNull", kCtlDevNull, "USER.CTL", true, false},
    {"CtlDevZero", kCtlDevZero, "USER.CTL", true, false},
};

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
};

const ModeCase kModes[] = {
    {"Force", {"/rR1,10", "/fRS"}},
    {"Credit", {"/c25"}},
    {"Display", {"/rR1,10", "/d"}},
    {"Batch", {"/s"}},
};

// Every regular file of the directory with its bytes (a FIFO is not read).
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = testing_support::ReadFile(entry.path());
  }
  return files;
}

void DamagePair(Board* board, Damage damage, uint16_t john) {
  std::string idx = board->Read("USER.IDX");
  std::string ctl = board->Read("USER.CTL");
  switch (damage) {
    case kIndexEmpty: idx.clear(); break;
    case kIndexHeaderOnly: idx.resize(IDX_RECORD_SIZE); break;
    case kIndexOddLength: idx.resize(idx.size() - 3); break;
    case kSlotPastTheEnd:
      for (size_t at = IDX_RECORD_SIZE; at + IDX_RECORD_SIZE <= idx.size(); at += IDX_RECORD_SIZE) {
        const uint16_t ptr = static_cast<uint16_t>(static_cast<uint8_t>(idx[at + 4]) |
                                                   static_cast<uint8_t>(idx[at + 5]) << 8);
        if (ptr == john) idx[at + 5] = 1;  // record 256 and more; the file holds 3
      }
      break;
    case kCtlCutInRecord: ctl.resize(static_cast<size_t>(john) * USER_RECORD_SIZE + 100); break;
    case kCtlFifo:
    case kCtlDevNull:
    case kCtlDevZero: break;
  }
  board->Write("USER.IDX", idx);
  if (damage == kCtlFifo) {
    std::filesystem::remove(board->dir() + "/USER.CTL");
    ASSERT_EQ(mkfifo((board->dir() + "/USER.CTL").c_str(), 0600), 0);
  } else if (damage == kCtlDevNull || damage == kCtlDevZero) {
    std::filesystem::remove(board->dir() + "/USER.CTL");
    std::filesystem::create_symlink(damage == kCtlDevNull ? "/dev/null" : "/dev/zero", board->dir() + "/USER.CTL");
  } else {
    board->Write("USER.CTL", ctl);
  }
}

class DamagedPairTest : public testing::TestWithParam<std::tuple<DamageCase, ModeCase>> {};

TEST_P(DamagedPairTest, ToldAsDamagedAndNothingChanged) {
  const DamageCase& d = std::get<0>(GetParam());
  const ModeCase& m = std::get<1>(GetParam());
  Board board;
  if (d.damage == kCtlFifo || d.damage == kCtlDevNull || d.damage == kCtlDevZero) {
    const std::string smb = testing_support::SmbShareLacks(board.dir(), testing_support::kSmbNoSpecialFiles);
    if (!smb.empty()) GTEST_SKIP() << smb;
  }
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JOHN SMITH x 2400 NONE\n");
  board.Write("CALLS.BBS", "811");
  // John's line, a name nobody has, then John again: the message comes once.
  board.Write("RATIO.BBS", "JOHN SMITH|7|8\nNOBODY HERE|1|2\nJOHN SMITH|9|9\n");
  board.AddUsers({{"MARY JONES", 'R', 5, 6}, {"JOHN SMITH", 'R', 100, 1500}});
  const uint16_t john = board.RecordOf("JOHN SMITH");
  ASSERT_EQ(john, 2);
  DamagePair(&board, d.damage, john);
  std::map<std::string, std::string> files = Files(board.dir());
  const std::string today = TodayText();

  testing_support::RunOptions opts;
  opts.args = m.args;
  opts.env["ZQPATH"] = board.dir();
  opts.cwd = board.dir();
  opts.timeout_seconds = 20;
  const testing_support::RunResult r = testing_support::Run(TALMERK_BIN, opts);

  const std::string told =
      d.opened ? "  TALMERK: " + board.DosDir() + "\\" + d.file + " is damaged: run talmerk-admin check \a\n"
               : "  TALMERK:  Can not open =>  " + board.DosDir() + "\\" + d.file + " \a\n";
  const bool batch = m.args[0] == "/s";
  EXPECT_FALSE(r.signalled);
  if (batch && !d.opened) {
    // The batch load ends where the pair cannot be opened, after its start line.
    EXPECT_EQ(r.out, "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n" + told);
    EXPECT_EQ(r.status, 1);
    files["TALMERK.LOG"] = "\n********** Start of TALMERK /S Processing ****";
  } else if (batch) {
    EXPECT_EQ(r.out,
              "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n" + told +
                  "  TALMERK: TALMERK.LOG written and ZQ 15.00 fields initialised. \n");
    EXPECT_EQ(r.status, 0);
    files["TALMERK.LOG"] =
        "\n********** Start of TALMERK /S Processing ****" +
        (d.other_names_searched ? "\n" + today + "   NOBODY HERE                Not Found in USER.CTL" : "") +
        "\n********** End of TALMERK /S Processing ****";
  } else {
    EXPECT_EQ(r.out, told);
    EXPECT_EQ(r.status, 1);
  }
  if (m.args.back() == "/d") files["CALLS.BBS"] = "812";
  if (TodayText() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(Files(board.dir()), files);
  EXPECT_EQ(d.damage == kCtlFifo, std::filesystem::is_fifo(board.dir() + "/USER.CTL"));
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedPairTest, testing::Combine(testing::ValuesIn(kDamages), testing::ValuesIn(kModes)),
                         [](const testing::TestParamInfo<std::tuple<DamageCase, ModeCase>>& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A caller who is really not there is still not found, without a word.
TEST(DamagedPair, AbsentCallerInASoundPairIsNotFound) {
  Board board;
  board.Write("ZQ.CNF", "");
  board.WriteCaller("R JANE DOE x 2400 NONE\n");
  board.AddUsers({{"MARY JONES", 'R', 5, 6}, {"JOHN SMITH", 'R', 100, 1500}});
  const std::map<std::string, std::string> files = Files(board.dir());
  const testing_support::RunResult r = board.Run({"/rR1,10", "/fRS"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(board.dir()), files);
}

}  // namespace
}  // namespace user_e2e
