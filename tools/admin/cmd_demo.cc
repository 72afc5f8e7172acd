// demo: a ready sample board whose users show every case of the force
// rules and of the statistics screen.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/env.h"
#include "platform/text_stream.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// One sample user, which goes into USER.CTL, into RATIO.BBS unless deleted, and into the list
// printed at the end. The ratio meant in the table is down_k over up_k: JOHN SMITH's 1500 over 100
// is 15.0, TOM GREEN's 990 over 100 is 9.9.
struct DemoUser {
  const char* name;
  char level;
  uint16_t up_k, down_k, up_files, down_files;
  bool banned, deleted;
  // Printed as it stands and computed nowhere, so a change to a user's numbers or level needs this
  // text changed by hand.
  const char* shows;  // with /rR1,10 /rP5,10 /fRSPQ
};

const DemoUser kDemoUsers[] = {
    {"JOHN SMITH", 'R', 100, 1500, 4, 31, false, false, "downgrade by ratio (15.0); the current caller"},
    {"MARY JONES", 'R', 0, 1000, 0, 22, false, false, "downgrade, nothing uploaded"},
    {"PETER BROWN", 'R', 10, 999, 1, 20, false, false, "under the 1000k limit"},
    {"ANNA WHITE", 'R', 100, 1000, 3, 25, false, false, "ratio exactly at the trigger"},
    {"TOM GREEN", 'S', 100, 990, 5, 24, false, false, "upgrade back to R (9.9)"},
    {"LISA BLACK", 'S', 100, 1000, 4, 26, false, false, "silent at equality (10.0)"},
    {"MIKE GRAY", 'X', 10, 5000, 1, 90, false, false, "level not in /F"},
    {"SUE KING", 'P', 0, 0, 0, 0, false, false, "0:0"},
    {"BOB HILL", 'P', 200, 0, 6, 0, false, false, "uploads only"},
    {"KATE LONG", 'Q', 160, 100, 8, 5, false, false, "more up than down; upgrade to P"},
    {"EVE FOX", 'P', 100, 6000, 3, 99, true, false, "banned; downgrade to Q"},
    // Last: an add after it would take its place over.
    {"DAN STONE", 'R', 50, 3000, 2, 60, false, true, "deleted"},
};

// The names CmdDemo looks for before it writes anything: four come from WriteDemoTexts, the USER
// pair from the store. A file added to the demo belongs here too, or an existing one would not
// stop the command.
const char* const kDemoFiles[] = {"ZQ.CNF", "ZQUSER.BBS", "CALLS.BBS", "RATIO.BBS", "USER.CTL", "USER.IDX"};

// LO must be a DOS form the host's path rules resolve; an absolute host
// path does, when it fits the 78 characters the host keeps.
std::string LogDirectory(const std::string& absolute) {
  // The empty test comes before absolute[0], since CmdDemo passes "" when the path could not be
  // made absolute. "" leaves LO empty in ZQ.CNF.
  return absolute.size() <= 70 && !absolute.empty() && absolute[0] == '/' ? absolute : "";
}

// One name|up|down line for each user not deleted, uploads first: "JOHN SMITH|100|1500".
std::string RatioLines() {
  std::string text;
  for (const DemoUser& u : kDemoUsers) {
    if (u.deleted) continue;
    text += std::string(u.name) + "|" + std::to_string(u.up_k) + "|" + std::to_string(u.down_k) + "\n";
  }
  return text;
}

bool WriteDemoTexts(const std::string& dir, const std::string& lo) {
  platform::Env* env = platform::Current();
  // ZQUSER.BBS repeats JOHN SMITH and his level R from kDemoUsers, and CmdDemo prints these values
  // again as fixed text; change them together.
  const std::pair<const char*, std::string> texts[] = {
      {"ZQ.CNF", "HF 14\nOF 15\nWF 2\nLR \nLO " + lo + "\n"},
      {"ZQUSER.BBS", "R JOHN SMITH X 9600 ANSI\n"},
      {"CALLS.BBS", "811"},
      {"RATIO.BBS", RatioLines()},
  };
  for (const auto& t : texts) {
    // Stops at the first failure and leaves what was already written, so a second run in that
    // directory is refused until those files are removed.
    if (!platform::WriteTextFile(env, DirFile(dir, t.first), t.second)) {
      Complain("cannot write " + ShownPath(DirFile(dir, t.first)));
      return false;
    }
  }
  return true;
}

bool WriteDemoUsers(const std::string& dir) {
  struct ZELB* block = NewUserBlock(dir);
  if (block == nullptr) return false;
  // The pair must be created before AddUser can file records in it.
  if (ZELB(ZELB_CODE_CREATE, block) != 0) {
    Complain("cannot create the user files in " + ShownPath(dir));
    RELEASE_FCB(block);
    return false;
  }
  uint32_t caller_no = 1001;
  for (const DemoUser& u : kDemoUsers) {
    // Zeroed first, so fields the table does not give, such as dates and password, are zero on the
    // disk.
    USER_RECORD rec = {};
    SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, u.name);
    rec.USER_PRIVEL = static_cast<int8_t>(u.level);
    rec.USER_UPLOAD_K = u.up_k;
    rec.USER_DNLOAD_K = u.down_k;
    rec.USER_UPLOAD_FILES = u.up_files;
    rec.USER_DNLOAD_FILES = u.down_files;
    rec.USER_BANNED = u.banned ? 1 : 0;
    // The flag goes in with the record itself, so DAN STONE is added already deleted, with no
    // delete call after it.
    rec.USER_DELETED = u.deleted ? 1 : 0;
    // Numbers follow table order: JOHN SMITH gets 1001, DAN STONE 1012.
    rec.USER_CALLER_NO = caller_no++;
    const std::string refused = AddUser(block, rec, u.name);
    if (!refused.empty()) {
      Complain(std::string(u.name) + ": " + refused);
      CloseUserPair(block);
      return false;
    }
  }
  CloseUserPair(block);
  return true;
}

}  // namespace

int CmdDemo(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  platform::Env* env = platform::Current();
  std::error_code ec;
  // With ec given, a path that cannot be examined yields false instead of an exception, and is
  // refused here as well.
  if (!std::filesystem::is_directory(dir, ec)) {
    Complain(ShownPath(dir) + " is not a directory");
    return EXIT_REFUSED;
  }
  for (const char* name : kDemoFiles) {
    if (platform::KindAt(env, DirFile(dir, name), platform::FACTS_PLAIN) == platform::FILE_REGULAR) {
      Complain(ShownPath(DirFile(dir, name)) + " exists; the demo writes only into a directory without a board");
      return EXIT_REFUSED;
    }
  }
  const std::string absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  const std::string lo = LogDirectory(ec ? std::string() : absolute);
  // The pair is written first; if that fails, no text file is made.
  if (!WriteDemoUsers(dir) || !WriteDemoTexts(dir, lo)) return EXIT_REFUSED;

  // ec still holds the outcome of absolute() above; on failure the path is shown as the user typed
  // it.
  const std::string shown = ShownPath(ec ? dir : absolute);
  std::printf("demo board written to %s\n", shown.c_str());
  std::printf("  ZQ.CNF      HF 14, OF 15, WF 2; LR empty (user files in ZQPATH); LO %s\n",
              lo.empty() ? "empty (TALMERK.LOG in the current directory)" : ShownPath(lo).c_str());
  std::printf("  ZQUSER.BBS  current caller JOHN SMITH, level R, ANSI\n");
  std::printf("  CALLS.BBS   811\n");
  // Less one for the single deleted user, whom RatioLines leaves out: 12 users, 11 lines. A second
  // deleted user would make this count wrong.
  std::printf("  RATIO.BBS   %zu lines\n", sizeof kDemoUsers / sizeof kDemoUsers[0] - 1);
  std::printf("  USER.CTL    %zu users, USER.IDX 503 slots:\n", sizeof kDemoUsers / sizeof kDemoUsers[0]);
  for (const DemoUser& u : kDemoUsers) {
    // Downloads come first here, the reverse of the table and of RATIO.BBS.
    std::printf("    %-12s %c  %5uk down %5uk up  %s\n", u.name, u.level, u.down_k, u.up_k, u.shows);
  }
  std::printf("suggested options: /rR1,10 /rP5,10 with /d at logon and /fRSPQ at logoff\n");
  std::printf("  ZQPATH=%s talmerk /rR1,10 /rP5,10 /d\n", shown.c_str());
  std::printf("  ZQPATH=%s talmerk /rR1,10 /rP5,10 /fRSPQ\n", shown.c_str());
  std::printf("  talmerk-admin report %s /rR1,10 /rP5,10 /fRSPQ\n", shown.c_str());
  return EXIT_DONE;
}
