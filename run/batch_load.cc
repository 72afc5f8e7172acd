#include "run/batch_load.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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
  while (!ratfile->AtEof()) {
    if (!ratfile->ReadLine(&RUN.RATLINE, kLineChars)) break;
    ParseRatioLine(RUN.RATLINE, &RUN.RAT_NAME, &RUN.RAT_UP, &RUN.RAT_DN);
    FIND_USER();
  }
  ratfile->Close();
  LOG.LOGLINE = "\n********** End of TALMERK /S Processing ****";
  WRITE_LOG_LINE();
  std::printf("  TALMERK: %s written and ZQ 15.00 fields initialised. \n", RUN.ZQLOG.c_str());
  std::exit(0);
}
