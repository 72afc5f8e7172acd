// The statistics screen: the ratio pair, both layouts, the note under the
// table, and the key wait. Whole screens are compared.

#include <gtest/gtest.h>

#include <string>

#include "display/stats_screen.h"
#include "platform/env.h"
#include "state/display_state.h"
#include "state/host_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "tests/support/run_state.h"

namespace {

// Counts key waits instead of waiting.
class KeyEnv : public platform::EnvWrapper {
 public:
  KeyEnv() : EnvWrapper(platform::Posix()) {}
  void WaitForKey() override { ++waits; }
  int waits = 0;
};

const char kHF[] = "{HF_____}";  // nine characters, as the colour escapes are
const char kOF[] = "{OF_____}";
const char kWF[] = "{WF_____}";

// The 45 and 12 are the file counts Draw puts in the record, so the two change together.
const std::string kPlainHead =
    "Welcome JOHN. Here are some pertinent details:\n\n"
    "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n"
    "     Level     Number        45 Files       12 Files   Ratio\n";
// The first line feed ends the note's line, which has none of its own, and the second leaves the
// blank line. The prompt has no colour codes, so both layouts share this text.
const std::string kPrompt = "\n\nPress any key to continue. Y)our info at MAIN MENU has more details.\n";
// Must stay above kNoteCases, whose notes are joined to it during initialisation.
const std::string kWarning = "\nYour ratio is excessive, please redress the imbalance this session";

struct Caller {
  const char* level;
  double limit_k;  // of the trigger for R
  double ratio;
  uint16_t up_k, down_k;
};

class StatsScreenTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetCurrent(&env_); }
  // env_ dies with the fixture, so the pointer handed over in SetUp must be cleared first.
  void TearDown() override { platform::SetCurrent(nullptr); }

  // Draws the screen as display mode would after the record step.
  std::string Draw(const Caller& c, bool colour) {
    // Some settings below are written for certain callers only, so each draw starts from a reset:
    // ColourNotes draws three times in one test, and a level match or colour left from one draw
    // would change the next.
    testing_support::ResetRunState();
    HOST.FNAME = "JOHN";
    HOST.LEVEL = c.level;
    HOST.CALL_NO = 812;
    if (colour) {
      HOST.GOT_ANSI = 1;
      HOST.HF = kHF;
      HOST.OF = kOF;
      HOST.WF = kWF;
    }
    // A level other than R leaves the match unset, which is what brings up the exempt note.
    if (HOST.LEVEL == "R") {
      POLICY.CALLER_LEVEL_MATCHES_SLASHR = 1;
      POLICY.LIMIT_DFLT = c.limit_k;
      POLICY.RATIO_DFLT = c.ratio;
    }
    USER_RECORD rec = {};
    rec.USER_UPLOAD_K = c.up_k;
    rec.USER_DNLOAD_K = c.down_k;
    rec.USER_UPLOAD_FILES = 12;
    rec.USER_DNLOAD_FILES = 45;
    POLICY.D_UP = c.up_k;
    POLICY.D_DOWN = c.down_k;
    // The cast keeps the fraction: 900 down and 301 up give 2.99, where whole-number division
    // would give 2. With no uploads the download count itself is the ratio, so 700 down gives 700;
    // with no traffic the value from the reset stays.
    if (c.up_k != 0) POLICY.RATIO_DBL = static_cast<double>(c.down_k) / c.up_k;
    else if (c.down_k != 0) POLICY.RATIO_DBL = c.down_k;
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT: this function returns a value, which ASSERT does not allow, and
    // the capture must still be ended below when the check fails.
    EXPECT_EQ(DISPLAY_STATS(&rec, 9), 0);
    return testing::internal::GetCapturedStdout();
  }

  KeyEnv env_;
};

TEST_F(StatsScreenTest, WorkedExamplePlain) {
  const std::string screen = Draw({"R", 500, 2.0, 300, 900}, false);
  EXPECT_EQ(screen,
            "Welcome JOHN. Here are some pertinent details:\n"
            "\n"
            "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n"
            "     Level     Number        45 Files       12 Files   Ratio\n"
            "       R          812       900 Kb         300 Kb      3:1\n"
            "\n"
            "Download authority is lost after 500k and when your ratio exceeds 2.0:1\n"
            "Your ratio is excessive, please redress the imbalance this session\n"
            "\n"
            "Press any key to continue. Y)our info at MAIN MENU has more details.\n");
  EXPECT_EQ(env_.waits, 1);
}

// The same caller as in the plain example. With the markers taken out the text is the plain
// screen's; figures are in OF and their units in HF. The warning leaves HF in force for the
// prompt.
TEST_F(StatsScreenTest, WorkedExampleColour) {
  const std::string screen = Draw({"R", 500, 2.0, 300, 900}, true);
  const std::string w = kWF, h = kHF, o = kOF;
  EXPECT_EQ(screen,
            w + "Welcome " + h + "JOHN. " + w + "Here are some pertinent details:\n\n" +
                "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n" +
                "     Level     Number     " + w + o + "   45 " + h + "Files    " + w + o + "   12 " + h + "Files" + w +
                "   Ratio\n" +
                w + o + "       R   " + w + o + "       812     " + w + o + "  900 " + h + "Kb" + w + "       " + o +
                "  300 " + h + "Kb      " + w + o + "3:1\n" +
                "\n" + w + "Download authority is lost after " + o + "500k" + w + " and when your ratio exceeds " + o +
                "2.0:1" + w +
                "\n" + o + "Your ratio is excessive, please redress the imbalance this session" + h + kPrompt);
}

struct NoteCase {
  const char* name;
  Caller caller;
  const char* values;  // the values line of the table
  std::string note;
};

// Both marks count at equality: 900 down is at 900k and 900 over 300 is at 3.0, so the warning
// shows. With 301 up the ratio is 2.99; it is shown rounded as 3:1 but draws no warning. With no
// uploads the download limit alone decides, so 500 down warns under a trigger of 1000. With more
// up than down, 160 against 100, the screen shows 1:2 (1.6 rounded) and the ratio compared is 1,
// not 0.625, so a trigger of 1.0 is met.
const NoteCase kNoteCases[] = {
    {"NoTrafficFixedLimitLineNoWarning", {"R", 0, 2.0, 0, 0},
     "       R          812         0 Kb           0 Kb      0:0\n",
     "\n Download authority is lost after 0k and when your ratio exceeds 2.0:1"},
    {"DownloadsOnlyOverLimit", {"R", 500, 2.0, 0, 700},
     "       R          812       700 Kb           0 Kb      700:0\n",
     "\nDownload authority is lost after 500k and when your ratio exceeds 2.0:1" + kWarning},
    {"DownloadsOnlyAtLimitAnyTrigger", {"R", 500, 1000.0, 0, 500},
     "       R          812       500 Kb           0 Kb      500:0\n",
     "\nDownload authority is lost after 500k and when your ratio exceeds 1000.0:1" + kWarning},
    {"DownloadsOnlyUnderLimit", {"R", 500, 2.0, 0, 100},
     "       R          812       100 Kb           0 Kb      100:0\n",
     "\nDownload authority is lost after 500k and when your ratio exceeds 2.0:1"},
    {"UploadsOnly", {"R", 500, 2.0, 200, 0},
     "       R          812         0 Kb         200 Kb      0:200\n",
     "\nDownload authority is lost after 500k and when your ratio exceeds 2.0:1"},
    {"MoreUpThanDownComparesOne", {"R", 100, 1.0, 160, 100},
     "       R          812       100 Kb         160 Kb      1:2\n",
     "\nDownload authority is lost after 100k and when your ratio exceeds 1.0:1" + kWarning},
    {"EqualCounts", {"R", 500, 2.0, 100, 100},
     "       R          812       100 Kb         100 Kb      1:1\n",
     "\nDownload authority is lost after 500k and when your ratio exceeds 2.0:1"},
    {"WarningAtEquality", {"R", 900, 3.0, 300, 900},
     "       R          812       900 Kb         300 Kb      3:1\n",
     "\nDownload authority is lost after 900k and when your ratio exceeds 3.0:1" + kWarning},
    {"RatioJustUnderTrigger", {"R", 900, 3.0, 301, 900},
     "       R          812       900 Kb         301 Kb      3:1\n",
     "\nDownload authority is lost after 900k and when your ratio exceeds 3.0:1"},
    {"ExemptLevel", {"X", 0, 0, 1, 65535},
     "       X          812     65535 Kb           1 Kb      65535:1\n",
     "\nYou are exempt from RATIO monitoring."},
};

class StatsNoteTest : public StatsScreenTest, public testing::WithParamInterface<NoteCase> {};

TEST_P(StatsNoteTest, PlainScreen) {
  const NoteCase& c = GetParam();
  std::string head = kPlainHead;
  EXPECT_EQ(Draw(c.caller, false), head + c.values + c.note + kPrompt);
}

INSTANTIATE_TEST_SUITE_P(Table, StatsNoteTest, testing::ValuesIn(kNoteCases),
                         [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// The colour notes; the last colour set stays in force after the screen.
TEST_F(StatsScreenTest, ColourNotes) {
  const std::string w = kWF, h = kHF, o = kOF;
  // With no traffic the colour line has no space before Download, unlike the plain one in
  // kNoteCases.
  struct {
    Caller caller;
    std::string note;
  } cases[] = {
      {{"X", 0, 0, 1, 900}, "\n" + w + "You are " + h + "exempt" + w + " from RATIO monitoring."},
      {{"R", 0, 2.0, 0, 0},
       "\n" + w + "Download authority is lost after " + o + "0k" + w + " and when your ratio exceeds " + o + "2.0:1" + w},
      {{"R", 500, 2.0, 0, 100},
       "\n" + w + "Download authority is lost after " + o + "500k" + w + " and when your ratio exceeds " + o + "2.0:1" +
           w},
  };
  for (const auto& c : cases) {
    const std::string screen = Draw(c.caller, true);
    // The subtraction below is unsigned: on a shorter screen it would wrap, and substr would throw
    // instead of showing the mismatch.
    ASSERT_GE(screen.size(), c.note.size() + kPrompt.size());
    EXPECT_EQ(screen.substr(screen.size() - c.note.size() - kPrompt.size()), c.note + kPrompt) << c.caller.level;
  }
}

TEST_F(StatsScreenTest, LongFirstNamePrintedWhole) {
  testing_support::ResetRunState();
  HOST.FNAME = std::string(40, 'N');
  USER_RECORD rec = {};
  testing::internal::CaptureStdout();
  DISPLAY_STATS(&rec, 1);
  const std::string screen = testing::internal::GetCapturedStdout();
  // 48 is the 8 characters of "Welcome " plus the 40 of the name; 36 is the rest of the line with
  // its two line feeds. A name cut short would shift the text and fail.
  EXPECT_EQ(screen.substr(0, 48 + 36), "Welcome " + std::string(40, 'N') + ". Here are some pertinent details:\n\n");
}

// Calls the wait by itself, with no screen drawn, so the prompt is the whole output and the one
// wait counted is its own.
TEST_F(StatsScreenTest, KeyWaitComesAfterPrompt) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(WAIT_FOR_KEYSTROKE(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kPrompt);
  EXPECT_EQ(env_.waits, 1);
}

}  // namespace
