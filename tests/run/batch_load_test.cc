// The batch load's one flush of USER.CTL: after its last line and before
// its closing message, only when a line wrote a record, and a flush that
// fails takes the closing message's place with status 1. Entries the log
// had no room for are counted before a closing line that no longer calls
// the log written, with status 1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "run/batch_load.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/zelb3.h"
#include "tests/support/death_output.h"
#include "tests/support/fault_env.h"
#include "tests/support/run_state.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"

namespace {

// Where the load, which ends its process, leaves what it printed and the
// flushes it asked for.
std::string g_report;

struct FlushCase {
  const char* name;
  const char* ratio;
  int fail_syncs;
  bool log_full;          // every write to the log fails as on a full disk
  const char* last_line;  // after "This may take ...": "<CTL>" is USER.CTL's path
  int status;
  int syncs;
};

const char kClosing[] = "  TALMERK: <LOG> written and ZQ 15.00 fields initialised. \n";

const FlushCase kCases[] = {
    {"ThreeLinesOneFlush", "JOHN SMITH|1|2\nALICE JONES|3|4\nJOHN SMITH|5|6\n", 0, false, kClosing, 0, 1},
    {"FlushFailsInPlaceOfClosing", "JOHN SMITH|1|2\nALICE JONES|3|4\n", -1, false,
     "  TALMERK: Unable to update <CTL> \a\n", 1, 1},
    {"NothingWrittenNothingFlushed", "NOBODY|1|2\n", -1, false, kClosing, 0, 0},
    {"EmptyFileNothingFlushed", "", -1, false, kClosing, 0, 0},
    // Start, not found, lines not loaded, end: four entries lost.
    {"LogFullEntriesCounted", "NOBODY|1|2\nJOHN SMITH|1|2\nNO BARS\n", 0, true,
     "  TALMERK: 1 lines of RATIO.BBS not loaded, the first is line 3.\a\n"
     "  TALMERK: 4 entries could not be written to <LOG>.\a\n"
     "  TALMERK: ZQ 15.00 fields initialised. \n",
     1, 1},
};

class BatchLoadFlushTest : public testing::TestWithParam<FlushCase> {};

TEST_P(BatchLoadFlushTest, OneFlushBeforeTheClosingMessage) {
  const FlushCase& c = GetParam();
  testing_support::ScratchDir dir;
  struct ZELB* block = testing_support::OpenPair(dir.path(), ZELB_CODE_CREATE);
  ASSERT_NE(block, nullptr);
  for (const char* name : {"ALICE JONES", "JOHN SMITH"}) {
    *block->USER_REC = USER_RECORD{};
    ASSERT_EQ(SetTextField(block->USER_REC->USER_NAME, USER_NAME_SIZE, name), 0);
    ASSERT_EQ(ZelbSetKey(block, name), 0);
    ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0);
  }
  testing_support::ClosePair(block);
  testing_support::WriteFile(dir.File("RATIO.BBS"), c.ratio);

  testing_support::ResetRunState();
  OPTIONS.PARM_S = 1;
  OPTIONS.EDIT_ALLOWED = 1;
  RUN.ZQPATH = dir.path() + "/";
  RUN.LANPATH = dir.path();
  RUN.ZQLOG = dir.File("TALMERK.LOG");
  RUN.MMDDYY = " 3-07-91";
  g_report = dir.File("child.out");
  EXPECT_EXIT(
      {
        testing_support::ScopedFaultEnv fault;
        fault.env.fail_syncs = c.fail_syncs;
        fault.env.fail_error = platform::DOS_GENERAL_FAILURE;
        if (c.log_full) {
          fault.env.transfer_hook = [&fault](int h, bool is_write) {
            return !is_write || !platform::NamesOpenFile(&fault.env, h, RUN.ZQLOG);
          };
        }
        testing_support::ReportStdoutAndSyncsAtExit(&fault.env, g_report);
        BatchLoad();
      },
      testing::ExitedWithCode(c.status), "");
  const std::string last = testing_support::ReplaceAll(
      testing_support::ReplaceAll(c.last_line, "<CTL>", dir.path() + "\\USER.CTL"), "<LOG>", RUN.ZQLOG);
  EXPECT_EQ(testing_support::ReadFile(g_report),
            "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n" + last +
                "|syncs=" + std::to_string(c.syncs));
  // The log is whole either way: the flush comes after its end line.
  const std::string log = testing_support::ReadFile(RUN.ZQLOG);
  if (c.log_full) {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_EQ(log.substr(log.size() - 45), "\n********** End of TALMERK /S Processing ****");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BatchLoadFlushTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

}  // namespace
