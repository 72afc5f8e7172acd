#include "run/batch_load.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "log/log_writer.h"
#include "platform/text_stream.h"
#include "policy/user_update.h"
#include "run/ratio_line.h"
#include "state/log_state.h"
#include "state/run_state.h"

namespace {
constexpr size_t kLineChars = 99;  // a 100-byte line buffer
}  // namespace

void BatchLoad() {
  RUN.RATLINE = RUN.ZQPATH + "RATIO.BBS";
  std::printf("  TALMERK: This may take a minute or two. Please DO NOT cancel.\n");
  std::unique_ptr<platform::TextReader> ratfile =
      platform::TextReader::Open(platform::Current(), RUN.RATLINE);
  if (!ratfile) {
    std::printf("  TALMERK: Can't open %s - Do you run VESTRONE? %c\n", RUN.RATLINE.c_str(), 7);
    std::exit(0);
  }
  LOG.LOGLINE = "\n********** Start of TALMERK /S Processing ****";
  WRITE_LOG_LINE();
  // A read error ends the file like its end does.
  std::string line;
  bool too_long = false;
  while (!ratfile->AtEof()) {
    // The NULs that pad a field (before a bar or the line end) are dropped
    // as the line is read, so a padded line reads as the unpadded one.
    if (!ratfile->ReadWholeLine(&line, platform::ENDS_AT_BAR, &too_long)) break;
    if (too_long) {
      // A line of kilobytes is no VESTRONE line: it counts once, as a name
      // too long to be in the user file, and changes nothing.
      RUN.RATLINE = line.substr(0, kLineChars);
      RUN.RAT_NAME = RUN.RATLINE;
      FIND_USER();
      continue;
    }
    // A line longer than the 100-byte buffer is taken in pieces, each
    // handled as a line.
    for (size_t at = 0; at < line.size(); at += kLineChars) {
      RUN.RATLINE = line.substr(at, kLineChars);
      ParseRatioLine(RUN.RATLINE, &RUN.RAT_NAME, &RUN.RAT_UP, &RUN.RAT_DN);
      FIND_USER();
    }
  }
  ratfile->Close();
  LOG.LOGLINE = "\n********** End of TALMERK /S Processing ****";
  WRITE_LOG_LINE();
  std::printf("  TALMERK: %s written and ZQ 15.00 fields initialised. \n", RUN.ZQLOG.c_str());
  std::exit(0);
}
