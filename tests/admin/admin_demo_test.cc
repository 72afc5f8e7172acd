// demo: a board that check finds sound and talmerk shows a screen on.

#include <cstdio>

#include "gtest/gtest.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;

// Runs demo, check and demo again on one scratch directory. The order matters: check needs the
// board the first run wrote, and the second demo must find that board in place and refuse.
TEST(AdminDemo, WritesASoundBoardAndRefusesToOverwriteOne) {
  ScratchDir d;
  RunResult r = Admin({"demo", d.path()});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string& p = d.path();
  // The scratch path is spliced in because it is known only at run time; all else must match to
  // the byte. The bracketed ratios are download over upload: 1500k / 100k gives John 15.0, and
  // 990k / 100k gives Tom 9.9, just under the trigger of 10.
  EXPECT_EQ("demo board written to " + p + "\n" +
                "  ZQ.CNF      HF 14, OF 15, WF 2; LR empty (user files in ZQPATH); LO " + p + "\n" +
                "  ZQUSER.BBS  current caller JOHN SMITH, level R, ANSI\n"
                "  CALLS.BBS   811\n"
                "  RATIO.BBS   11 lines\n"
                "  USER.CTL    12 users, USER.IDX 503 slots:\n"
                "    JOHN SMITH   R   1500k down   100k up  downgrade by ratio (15.0); the current caller\n"
                "    MARY JONES   R   1000k down     0k up  downgrade, nothing uploaded\n"
                "    PETER BROWN  R    999k down    10k up  under the 1000k limit\n"
                "    ANNA WHITE   R   1000k down   100k up  ratio exactly at the trigger\n"
                "    TOM GREEN    S    990k down   100k up  upgrade back to R (9.9)\n"
                "    LISA BLACK   S   1000k down   100k up  silent at equality (10.0)\n"
                "    MIKE GRAY    X   5000k down    10k up  level not in /F\n"
                "    SUE KING     P      0k down     0k up  0:0\n"
                "    BOB HILL     P      0k down   200k up  uploads only\n"
                "    KATE LONG    Q    100k down   160k up  more up than down; upgrade to P\n"
                "    EVE FOX      P   6000k down   100k up  banned; downgrade to Q\n"
                "    DAN STONE    R   3000k down    50k up  deleted\n"
                "suggested options: /rR1,10 /rP5,10 with /d at logon and /fRSPQ at logoff\n" +
                "  ZQPATH=" + p + " talmerk /rR1,10 /rP5,10 /d\n" +
                "  ZQPATH=" + p + " talmerk /rR1,10 /rP5,10 /fRSPQ\n" +
                "  talmerk-admin report " + p + " /rR1,10 /rP5,10 /fRSPQ\n",
            r.out);
  EXPECT_EQ("HF 14\nOF 15\nWF 2\nLR \nLO " + p + "\n", ReadFile(d.File("ZQ.CNF")));
  EXPECT_EQ("R JOHN SMITH X 9600 ANSI\n", ReadFile(d.File("ZQUSER.BBS")));
  // The count has no line feed after it, unlike the lines of ZQ.CNF and ZQUSER.BBS.
  EXPECT_EQ("811", ReadFile(d.File("CALLS.BBS")));
  // One 176-byte block stands ahead of the 12 user records, so the file is 13 * 176 = 2288 bytes.
  EXPECT_EQ(12u * 176 + 176, ReadFile(d.File("USER.CTL")).size());

  r = Admin({"check", d.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("sound: 12 records, 503 slots\n", r.out);

  // Taken after check and just before the second demo, so a difference found below can only come
  // from the refused run.
  const auto before = Snapshot(d.path());
  r = Admin({"demo", d.path()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("talmerk-admin: " + d.File("ZQ.CNF") + " exists; the demo writes only into a directory without a board\n",
            r.err);
  EXPECT_TRUE(before == Snapshot(d.path()));
}

// The colour screen the caller of the demo board sees at logon.
std::string JohnsScreen() {
  // WF resets before it sets green, which ends the bold that HF and OF switch on. The digits agree
  // with the demo's ZQ.CNF: 14 is 8 + 6, bold and 36; 15 is 8 + 7, bold and 37; 2 is plain 32.
  const char* WF = "\x1b[0m\x1b[32m";
  const char* HF = "\x1b[1m\x1b[36m";
  const char* OF = "\x1b[1m\x1b[37m";
  char buf[1024];
  std::string s;
  // buf is reused for each piece of the screen, so each piece must be appended to s before the
  // next snprintf overwrites it.
  std::snprintf(buf, sizeof buf, "%s%s %s%s. %s%s\n\n", WF, "Welcome", HF, "JOHN", WF,
                "Here are some pertinent details:");
  s += buf;
  std::snprintf(buf, sizeof buf, "%10s %10s %15s %12s %10s\n", "Access", "Caller", "Down Loaded", " Up Loaded",
                "Down/Up");
  s += buf;
  std::snprintf(buf, sizeof buf, "%10s %10s %4s%s%s%5u %s%s%4s%s%s%5u %s%s%s%8s\n", "Level", "Number", " ", WF, OF,
                31u, HF, "Files", " ", WF, OF, 4u, HF, "Files", WF, "Ratio");
  s += buf;
  // The caller number is 812, one more than the 811 demo leaves in CALLS.BBS. The ratio 1500 / 100
  // goes in as 15.0 and 1.0 and, with no decimals, prints as 15:1.
  std::snprintf(buf, sizeof buf, "%s%s%8s   %s%s%10d %4s%s%s%5u %s%s%s%16s%5u %s%s%6s%s%s%-1.0f:%-1.0f\n", WF, OF, "R",
                WF, OF, 812, " ", WF, OF, 1500u, HF, "Kb", WF, OF, 100u, HF, "Kb", " ", WF, OF, 15.0, 1.0);
  s += buf;
  std::snprintf(buf, sizeof buf, "\n%s%s %s%.0fk%s %s %s%.1f:1%s", WF, "Download authority is lost after", OF, 1000.0,
                WF, "and when your ratio exceeds", OF, 10.0, WF);
  s += buf;
  // John's 1500k and 15.0 are over both limits in the line above, hence this warning. It ends by
  // switching to HF, so the closing prompt appears in that colour.
  std::snprintf(buf, sizeof buf, "\n%s%s%s", OF, "Your ratio is excessive, please redress the imbalance this session",
                HF);
  s += buf;
  return s + "\n\nPress any key to continue. Y)our info at MAIN MENU has more details.\n";
}

TEST(AdminDemo, TalmerkShowsTheCallersScreen) {
  ScratchDir d;
  // An ASSERT, since without a board the comparisons below would say nothing about talmerk.
  ASSERT_EQ(0, Admin({"demo", d.path()}).status);
  testing_support::RunOptions opts;
  opts.args = {"/rR1,10", "/rP5,10", "/d"};
  opts.env = {{"ZQPATH", d.path()}};
  opts.cwd = d.path();
  RunResult r = testing_support::Run(TALMERK_BIN, opts);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(JohnsScreen(), r.out);
  // The run itself advances the stored count from 811 to 812, the same number the screen shows.
  EXPECT_EQ("812", ReadFile(d.File("CALLS.BBS")));
}

}  // namespace
}  // namespace admin_test
