/*
 * Sets up test data in three independent ways: a user record stored through an open block, the
 * global OPTIONS and RUN filled for one batch line, and an expected screen built as text.
 */
#include "tests/reliability/reliability_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "state/host_state.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/run_state.h"

namespace reliability_support {

void AddUser(struct ZELB* block, const char* name, char level, uint16_t down_k, uint16_t up_k) {
  USER_RECORD rec;
  // Zeroed first so that every field not set below is stored as 0.
  std::memset(&rec, 0, sizeof rec);
  SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, name);
  rec.USER_PRIVEL = static_cast<int8_t>(level);
  rec.USER_DNLOAD_K = down_k;
  rec.USER_UPLOAD_K = up_k;
  *block->USER_REC = rec;
  ZelbSetKey(block, name);
  // A fatal failure only returns from this helper; the calling test runs on unless it checks for
  // it.
  ASSERT_EQ(ZELB(ZELB_CODE_ADD, block), 0) << name;
}

void PrepareBatchLine(const std::string& dir, const std::string& name, uint16_t up_k, uint16_t down_k) {
  testing_support::ResetRunState();
  OPTIONS.PARM_S = 1;
  OPTIONS.EDIT_ALLOWED = 1;
  RUN.LANPATH = dir;
  RUN.ZQLOG = dir + "/TALMERK.LOG";
  // The leading blank keeps the date at eight characters, with dashes at offsets 2 and 5.
  RUN.MMDDYY = " 3-07-91";
  RUN.RAT_NAME = name;
  // Up comes before down here, the reverse of AddUser's parameters.
  RUN.RAT_UP = up_k;
  RUN.RAT_DN = down_k;
}

std::string Screen(const std::string& number) {
  // The call number is right-aligned in 13 columns, so "1234" gets nine blanks before it; a number
  // longer than 13 characters would wrap the unsigned subtraction.
  return "Welcome JOHN. Here are some pertinent details:\n\n"
         "    Access     Caller     Down Loaded    Up Loaded    Down/Up\n"
         "     Level     Number         0 Files        0 Files   Ratio\n"
         "       R" + std::string(13 - number.size(), ' ') + number +
         "      1500 Kb         100 Kb      15:1\n\n"
         "You are exempt from RATIO monitoring.\n\n"
         "Press any key to continue. Y)our info at MAIN MENU has more details.\n";
}

}  // namespace reliability_support
