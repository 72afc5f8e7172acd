// The run sequence: one pass from start to exit.

#include "run/run_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/host_files.h"
#include "log/share_test.h"
#include "platform/ascii.h"
#include "platform/env.h"
#include "policy/force_rules.h"
#include "policy/user_update.h"
#include "run/batch_load.h"
#include "run/colour_setup.h"
#include "run/command_line.h"
#include "run/date_text.h"
#include "run/path_name.h"
#include "state/host_state.h"
#include "state/run_state.h"

namespace {

// A path too long for the host's 80-byte buffers is refused whole: cut
// short it would name another directory.
void RefuseLongValue(const char* what, const std::string& value) {
  // A NUL with more after it would cut the path into another one: refused
  // the same way (the NULs that only pad it were dropped as it was read).
  if (value.find('\0') != std::string::npos) {
    // Only the NULs become "?": every other byte is shown as it stands, as
    // in the message of a path too long.
    std::string shown = value;
    std::replace(shown.begin(), shown.end(), '\0', '?');
    std::printf("  TALMERK: %s holds a NUL byte => %s %c\n", what, shown.c_str(), platform::ASCII_BEL);
    std::exit(1);
  }
  if (value.size() <= static_cast<size_t>(PATH_VALUE_MAX)) return;
  std::printf("  TALMERK: %s is longer than %d characters => %s %c\n", what, PATH_VALUE_MAX, value.c_str(),
              platform::ASCII_BEL);
  std::exit(1);
}


void FindZqpath() {
  const char* zqpath = platform::Current()->GetEnv("ZQPATH");
  if (zqpath == nullptr) {
    std::printf("  TALMERK: Cannot find ZQPATH.  Use SET ZQPATH= command   \n");
    std::exit(0);
  }
  RUN.ZQPATH = zqpath;
  RefuseLongValue("ZQPATH", RUN.ZQPATH);
  PROCESS_PATHNAME(&RUN.ZQPATH);
}

void ReadHostSettings() {
  HOST.HF = SCAN_CNF_FOR("HF");
  HOST.OF = SCAN_CNF_FOR("OF");
  HOST.WF = SCAN_CNF_FOR("WF");
  RUN.LANPATH = SCAN_CNF_FOR("LR");
  RefuseLongValue("The LR value of ZQ.CNF", RUN.LANPATH);
  if (RUN.LANPATH.empty() || !platform::AsciiIsLetter(RUN.LANPATH[0])) RUN.LANPATH = RUN.ZQPATH;
  RUN.DEFAULT_LOG_PATH = SCAN_CNF_FOR("LO");
  RefuseLongValue("The LO value of ZQ.CNF", RUN.DEFAULT_LOG_PATH);
  PROCESS_PATHNAME(&RUN.DEFAULT_LOG_PATH);
  RUN.ZQLOG = RUN.DEFAULT_LOG_PATH + "TALMERK.LOG";
}

void MakeDateText() {
  platform::Env* env = platform::Current();
  RUN.TNOW = env->WallTime();
  env->LocalTime(RUN.TNOW, &RUN.TMNOW);
  RUN.MMDDYY = MmddyyText(RUN.TMNOW);
}

[[noreturn]] void SingleCallerRun() {
  FIND_USER();
  std::exit(RUN.ERRORL);
}

[[noreturn]] void ChooseMode() {
  if (OPTIONS.PARM_D && OPTIONS.PARM_F) {
    std::printf("  TALMERK: Cant have BOTH /D and /F - only one allowed.%c.\n", platform::ASCII_BEL);
    std::exit(0);
  }
  if (OPTIONS.PARM_D && OPTIONS.PARM_C) {
    std::printf("  TALMERK: Can't use /C with /D. Safer to use /C in ZQLOGOFF.BAT.%c\n", platform::ASCII_BEL);
    std::exit(0);
  }
  if (OPTIONS.PARM_D) {
    READ_CALLS();
    SingleCallerRun();
  }
  if (OPTIONS.PARM_F || OPTIONS.PARM_C) SingleCallerRun();
  if (OPTIONS.PARM_S) BatchLoad();
  std::exit(0);
}

}  // namespace

void MAIN(int argc, char** argv) {
  if (argc < 2 || (argv[1] != nullptr && argv[1][0] == '?')) {
    OWNERSHIP();
    HELP();
    std::exit(0);
  }
  IS_SHARE_LOADED();
  FindZqpath();
  // An early stop of the parser (help asked for, or an argument that is
  // no option) ends the run: the options after it were never read.
  if (ProcessCommandLine(argc, argv) != OPTIONS_ALL_READ) std::exit(0);
  ReadHostSettings();
  MakeDateText();
  READ_ZQUSER();
  CHECK_CALLER_AGAINST_RPARM();
  if (HOST.GOT_ANSI) SetupColours();
  ChooseMode();
}
