#include "run/batch_load.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "log/log_writer.h"
#include "platform/ascii.h"
#include "platform/text_stream.h"
#include "policy/user_update.h"
#include "run/ratio_line.h"
#include "state/log_state.h"
#include "state/run_state.h"

void BatchLoad() {
  RUN.RATLINE = RUN.ZQPATH + "RATIO.BBS";
  std::printf("  TALMERK: This may take a minute or two. Please DO NOT cancel.\n");
  std::unique_ptr<platform::TextReader> ratfile =
      platform::TextReader::Open(platform::Current(), RUN.RATLINE);
  if (!ratfile) {
    std::printf("  TALMERK: Can't open %s - Do you run VESTRONE? %c\n", RUN.RATLINE.c_str(), platform::ASCII_BEL);
    std::exit(0);
  }
  LOG.LOGLINE = "\n********** Start of TALMERK /S Processing ****";
  WRITE_LOG_LINE();
  ForEachRatioPiece(ratfile.get(), [](std::string_view piece, bool too_long) {
    RUN.RATLINE.assign(piece);
    if (too_long) {
      // It counts once, as a name too long to be in the user file, and
      // changes nothing.
      RUN.RAT_NAME = RUN.RATLINE;
    } else {
      ParseRatioLine(piece, &RUN.RAT_NAME, &RUN.RAT_UP, &RUN.RAT_DN);
    }
    FIND_USER();
  });
  ratfile->Close();
  LOG.LOGLINE = "\n********** End of TALMERK /S Processing ****";
  WRITE_LOG_LINE();
  std::printf("  TALMERK: %s written and ZQ 15.00 fields initialised. \n", RUN.ZQLOG.c_str());
  std::exit(0);
}
