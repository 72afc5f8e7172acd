#include "run/batch_load.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "log/log_writer.h"
#include "platform/ascii.h"
#include "platform/string_printf.h"
#include "platform/text_stream.h"
#include "policy/user_update.h"
#include "run/ratio_line.h"
#include "state/log_state.h"
#include "state/run_state.h"

namespace {

// The lines that were not loaded: how many, and the first one's number.
struct NotLoaded {
  uint32_t count = 0;
  uint32_t first = 0;
  void Note(uint32_t line_no) {
    if (count == 0) first = line_no;
    // Stops at the top instead of wrapping: a count back at 0 would silence TellNotLoaded and let
    // a later line replace the first number.
    if (count < UINT32_MAX) ++count;
  }
};

// Told once, on the screen and in the log, so the operator can mend the
// file; the run's status stays 0, since no record was touched for them.
void TellNotLoaded(const NotLoaded& bad) {
  if (bad.count == 0) return;
  std::printf("  TALMERK: %u lines of RATIO.BBS not loaded, the first is line %u.%c\n", unsigned{bad.count},
              unsigned{bad.first}, platform::ASCII_BEL);
  LOG.LOGLINE = platform::StringPrintf("\n%u lines of RATIO.BBS not loaded, the first is line %u",
                                       unsigned{bad.count}, unsigned{bad.first});
  (void)WRITE_LOG_LINE();  // a lost entry is counted by the writer
}

// The closing lines, after the records are flushed. The fields are in
// either way; only a log that holds every entry of the run is called
// written, and one that lost some gives status 1, as a nightly script must
// see.
[[noreturn]] void TellLoaded() {
  if (LOG.ENTRIES_LOST == 0) {
    std::printf("  TALMERK: %s written and ZQ 15.00 fields initialised. \n", RUN.ZQLOG.c_str());
    std::exit(0);
  }
  std::printf("  TALMERK: %u entries could not be written to %s.%c\n", LOG.ENTRIES_LOST, RUN.ZQLOG.c_str(),
              platform::ASCII_BEL);
  std::printf("  TALMERK: ZQ 15.00 fields initialised. \n");
  std::exit(1);
}

}  // namespace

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
  (void)WRITE_LOG_LINE();
  NotLoaded bad;
  BeginBatchLines();
  ForEachRatioLine(ratfile.get(), [&bad](const RatioEntry& line) {
    RUN.RATLINE.assign(line.text);
    if (line.kind != RATIO_LOADS) {
      bad.Note(line.line_no);
      return;
    }
    RUN.RAT_NAME.assign(line.name);
    RUN.RAT_UP = line.up;
    RUN.RAT_DN = line.dn;
    FIND_USER();
  });
  EndBatchLines();
  ratfile->Close();
  TellNotLoaded(bad);
  LOG.LOGLINE = "\n********** End of TALMERK /S Processing ****";
  (void)WRITE_LOG_LINE();
  FlushBatchWrites();
  TellLoaded();
}
