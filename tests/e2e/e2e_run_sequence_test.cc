// End-to-end runs of talmerk for the run sequence: where it finds the host
// directory, the user files and the program log, how it reads the host
// files, and how it stops when one is missing; whole standard output, exit
// status and file bytes.

#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::FileExists;
using testing_support::MakeDir;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Printed ahead of the help only when the run has no arguments or the first one begins with "?".
// An option such as "-?" gets kHelp without it.
const char kBanner[] =
    "\n  Author  : TALMERK developers  *---------*     NET/NODE: none             "
    "\n  Version : 2.1 - ZQ 15 + LAN   | TALMERK |     Modem   : none             "
    "\n  Released: 2026-12-22          *---------*     Voice   : none             "
    "\n\n";

// The blanks before the line ends belong to the expected bytes: standard output is compared whole,
// so trimming them would fail each case that ends in the help.
const char kHelp[] =
    "  NOTE: Take a copy of USER.CTL & USER.IDX in ZQPATH before using /S option. \n\n"
    "  Syntax:  TALMERK [/S] [/D] [/Ral,nn] [/Fxy] [/Cnn] [/Efilename.ext] [/N]   \n\n"
    "  Parameters may be in either case. Use / or -  \n\n"
    "  /C  Give nn credits to this caller regardless of class. Use in ZQLOGOFF.BAT. \n"
    "  /D  Display the Up/Down K-count to the caller and the Down:Up ratio.         \n"
    "  /E  Exempt callers in this file from downgrade.        (Not implemented yet) \n"
    "  /F  Force downgrade from x to y. Up to 5 pairs after the /F allowed.        \n"
    "  /N  No Update of CALLS.BBS file. Use with /d in a Door if you wish.          \n"
    "  /R  Trigger monitoring for access 'a' after 'l' (1000k units) taken and the  \n"
    "      Down:Up ratio exceeds nn:1.  Up to 5 /Rs allowed, eg /rR1,10 /rP5,15    \n"
    "  /S  Store the RATIO.BBS values in the ZQ 15.00 fields, ie overwrite.         \n"
    "\n"
    "  Eg (1) TALMERK /rR1,10 /rP5,10 /d   (Display mode for use in ZQLOGON.BAT)    \n"
    "  Eg (2) TALMERK /rR1,10 /rP5,10 /fRSPQ (Force mode for use in ZQLOGOFF.BAT)   \n"
    "  A TALMERK.LOG file is written to either ZQPATH or the LO entry from ZQ.CNF.  \n";

// Comes out once ZQ.CNF has been read and its LO value accepted, but before RATIO.BBS is opened. A
// batch stopped by ZQ.CNF therefore prints its message alone, while one stopped by RATIO.BBS or
// the log prints this line first.
const char kTakesAMinute[] = "  TALMERK: This may take a minute or two. Please DO NOT cancel.\n";
// Log entries begin with a line end and have none after them, so the log's last line stays open.
// That is why expected logs here are plain concatenations.
const char kStartEntry[] = "\n********** Start of TALMERK /S Processing ****";
const char kEndEntry[] = "\n********** End of TALMERK /S Processing ****";
const char kCalls[] = "1234\n";

// Changes ASCII letters only, whatever the locale. Expected paths go through it because the
// program prints ZQPATH and the LO directory in capitals.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// zqlog is the log's name as printed: the bare "TALMERK.LOG" when ZQ.CNF names no directory and
// the log lands in the current one, otherwise the directory in capitals, a backslash and the name.
std::string Closing(const std::string& zqlog) {
  return "  TALMERK: " + zqlog + " written and ZQ 15.00 fields initialised. \n";
}

// A host directory "Host" with its settings, caller and call counter, and
// the node's current directory "node".
class RunSequenceE2E : public ::testing::Test {
 protected:
  RunSequenceE2E() : host_(root_.File("Host")), node_(root_.File("node")) {
    MakeDir(host_);
    MakeDir(node_);
    // Has neither LR nor LO, so by default the user files are looked for in ZQPATH and the log is
    // made in the node's directory. Tests that need another place overwrite this file.
    WriteFile(host_ + "/ZQ.CNF", "HF 14\nOF 3\nWF 7\n");
    WriteFile(host_ + "/ZQUSER.BBS", "P JOHN SMITH x 2400 ANSI\n");
    WriteFile(host_ + "/CALLS.BBS", kCalls);
  }

  // ZQPATH as the program prints it.
  std::string DosHost() const { return Upper(host_) + "\\"; }

  // Runs the program once from the node's directory. A ZQPATH in env wins over the fixture's, and
  // with_zqpath set to false adds none at all, which is different from passing an empty one.
  RunResult Talmerk(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                    bool with_zqpath = true) {
    testing_support::RunOptions opts;
    opts.args = args;
    opts.env = env;
    if (with_zqpath && opts.env.count("ZQPATH") == 0) opts.env["ZQPATH"] = host_;
    opts.cwd = node_;
    RunResult r = testing_support::Run(TALMERK_BIN, opts);
    EXPECT_FALSE(r.signalled) << r.err;
    // Checked here so that it holds after each run, including those that stop with a message: no
    // file of this name may stay behind in the node's directory.
    EXPECT_FALSE(FileExists(node_ + "/@@$work$.{x}"));
    return r;
  }

  // Nothing of the host changed and no log was made.
  void ExpectNothingWritten() {
    // Looks at the counter and at the two usual places for a log. A log written elsewhere through
    // LO goes unnoticed, so tests with such a log can call this too.
    EXPECT_EQ(ReadFile(host_ + "/CALLS.BBS"), kCalls);
    EXPECT_FALSE(FileExists(node_ + "/TALMERK.LOG"));
    EXPECT_FALSE(FileExists(host_ + "/TALMERK.LOG"));
  }

  // Must stay declared before host_ and node_: members are initialised in this order, and both
  // paths are made from root_.
  ScratchDir root_;
  std::string host_;
  std::string node_;
};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits. The string out is the whole standard output, not a part to search for.
struct StopCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Built on the first call, so the table does not depend on the order in which static objects are
// made. Each of these runs ends with status 0, even after an error message. Some rows settle which
// message wins: "/FABCDEFGHIJK" has 11 letters, too many and also odd, and is told of its length;
// with /C, /D and /F together the message about /D and /F comes first.
const std::vector<StopCase>& StopCases() {
  static const std::vector<StopCase> cases = {
      {"NoArguments", {}, std::string(kBanner) + kHelp, 0},
      {"QuestionMark", {"?"}, std::string(kBanner) + kHelp, 0},
      {"QuestionMarkFirst", {"?x", "/D"}, std::string(kBanner) + kHelp, 0},
      {"HelpOption", {"/N", "-?", "/D"}, kHelp, 0},
      {"InvalidOption", {"/D", "X", "/S"}, std::string("  TALMERK: Invalid Option ==> X \a\n") + kHelp, 0},
      {"OnlySlash", {"/"}, std::string("  TALMERK: Invalid Option ==> / \a\n") + kHelp, 0},
      {"UnknownLetter", {"-q"}, std::string("  TALMERK: Invalid Option ==> -q \a\n") + kHelp, 0},
      {"Exempt", {"/Efile.ext"}, "  TALMERK: This option not implemented yet.\a\n", 0},
      {"ForceTooLong", {"/FABCDEFGHIJK"}, "  TALMERK: The /F can only have 10 alphamerics after it.\a\n", 0},
      {"ForceOdd", {"/fRSP"}, "  TALMERK: The /F option needs an EVEN number of parms.\a\n", 0},
      {"RatioWithoutComma", {"/rR10"}, "  TALMERK: A comma is missing from /R - /Ral,rr needed  \a\n", 0},
      {"SixRatios",
       {"/rA1,1", "/rB1,1", "/rC1,1", "/rD1,1", "/rE1,1", "/rF1,1"},
       "  TALMERK: Only 5 /Rs allowed.         \a\n",
       0},
      {"DisplayAndForce", {"/D", "/FRS"}, "  TALMERK: Cant have BOTH /D and /F - only one allowed.\a.\n", 0},
      {"DisplayAndCredit", {"/c5", "/d"}, "  TALMERK: Can't use /C with /D. Safer to use /C in ZQLOGOFF.BAT.\a\n", 0},
      {"AllThree", {"/C5", "/D", "/FRS"}, "  TALMERK: Cant have BOTH /D and /F - only one allowed.\a.\n", 0},
      {"OnlyRatioTriggers", {"/rR1,10", "/rP5,10"}, "", 0},
      {"OnlyNoUpdate", {"/N"}, "", 0},
  };
  return cases;
}

class RunSequenceStopE2E : public RunSequenceE2E, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RunSequenceStopE2E, EndsWithItsMessage) {
  const StopCase& c = GetParam();
  const RunResult r = Talmerk(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  // Matters for the silent rows as well: "/rR1,10 /rP5,10" has no /N, yet with neither /D, /F, /C
  // nor /S the counter must stay as it was.
  ExpectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(Table, RunSequenceStopE2E, ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST_F(RunSequenceE2E, ZqpathMissing) {
  const RunResult r = Talmerk({"/D"}, {}, false);
  EXPECT_EQ(r.out, "  TALMERK: Cannot find ZQPATH.  Use SET ZQPATH= command   \n");
  EXPECT_EQ(r.status, 0);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, ZqpathTooLong) {
  // The 80 letters alone exceed the limit of 78, however short the scratch path is. The message
  // repeats the value as given, not in capitals.
  const std::string value = host_ + "/" + std::string(80, 'd');
  const RunResult r = Talmerk({"/S"}, {{"ZQPATH", value}});
  EXPECT_EQ(r.out, "  TALMERK: ZQPATH is longer than 78 characters => " + value + " \a\n");
  EXPECT_EQ(r.status, 1);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, ZqpathAtTheLimitIsTaken) {
  std::string value = root_.path() + "/";
  // Pads the path to exactly 78 characters: a root of 20 and the slash make 21, so 57 letters
  // follow. The scratch root itself must leave room for this. No such directory exists, so the
  // complaint about ZQ.CNF shows that the length was accepted.
  value += std::string(78 - value.size(), 'z');
  const RunResult r = Talmerk({"/S"}, {{"ZQPATH", value}});
  EXPECT_EQ(r.out, "  TALMERK:  Can not open =>  " + Upper(value) + "\\ZQ.CNF \a\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RunSequenceE2E, LogPathTooLong) {
  // Three characters and 76 make 79, one over the limit. RATIO.BBS is there, so a missing ratio
  // file cannot be what stops the run.
  const std::string value = "C:\\" + std::string(76, 'L');
  WriteFile(host_ + "/ZQ.CNF", "LO " + value + "\n");
  WriteFile(host_ + "/RATIO.BBS", "");
  const RunResult r = Talmerk({"/S"});
  EXPECT_EQ(r.out, "  TALMERK: The LO value of ZQ.CNF is longer than 78 characters => " + value + " \a\n");
  EXPECT_EQ(r.status, 1);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, ZqCnfMissing) {
  std::remove((host_ + "/ZQ.CNF").c_str());
  const RunResult r = Talmerk({"/S"});
  EXPECT_EQ(r.out, "  TALMERK:  Can not open =>  " + DosHost() + "ZQ.CNF \a\n");
  EXPECT_EQ(r.status, 1);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, CallerFileMissing) {
  // The host directory has no USER.CTL either, so the message also shows that the caller file is
  // opened before the user files.
  std::remove((host_ + "/ZQUSER.BBS").c_str());
  const RunResult r = Talmerk({"/rR1,10", "/fRS"});
  EXPECT_EQ(r.out, "  TALMERK:  Can not open =>  " + DosHost() + "ZQUSER.BBS \a\n");
  EXPECT_EQ(r.status, 1);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, BatchWithoutRatioFile) {
  // Ends with status 0, unlike the other files that cannot be opened. No log appears, so the ratio
  // file is opened before the log.
  const RunResult r = Talmerk({"/S"});
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + "  TALMERK: Can't open " + DosHost() +
                       "RATIO.BBS - Do you run VESTRONE? \a\n");
  EXPECT_EQ(r.status, 0);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, BatchOfAnEmptyRatioFile) {
  // With no line to load, the batch ends well although the host directory has neither USER.CTL nor
  // USER.IDX. Other tests here use the same empty file to get a complete run without user files.
  WriteFile(host_ + "/RATIO.BBS", "");
  const RunResult r = Talmerk({"-s"});
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + Closing("TALMERK.LOG"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(node_ + "/TALMERK.LOG"), std::string(kStartEntry) + kEndEntry);
  // ExpectNothingWritten does not fit here, since this run does make a log in the node's
  // directory. Only the counter must be untouched.
  EXPECT_EQ(ReadFile(host_ + "/CALLS.BBS"), kCalls);
}

TEST_F(RunSequenceE2E, BatchAppendsToAnExistingLog) {
  WriteFile(host_ + "/RATIO.BBS", "");
  // The lower-case spelling is deliberate: the program has to find the existing file and append to
  // it under the name it has.
  WriteFile(node_ + "/talmerk.log", "\nearlier");
  const RunResult r = Talmerk({"/S"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(node_ + "/talmerk.log"), std::string("\nearlier") + kStartEntry + kEndEntry);
  // No second log beside it: asked of the directory's names, since on a
  // file system that folds case (an SMB share) either spelling opens it.
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(node_)) {
    const std::string name = e.path().filename().string();
    if (strcasecmp(name.c_str(), "TALMERK.LOG") == 0) logs.push_back(name);
  }
  EXPECT_EQ(logs, std::vector<std::string>{"talmerk.log"});
}

TEST_F(RunSequenceE2E, DosLineEndsAndCtrlZInEveryHostFile) {
  const std::string logs = root_.File("Logs");
  MakeDir(logs);
  // Text after the Ctrl-Z does not count, so the second LO must not replace the first. The
  // carriage return must not end up in the directory's name either.
  WriteFile(host_ + "/ZQ.CNF", "HF 14\r\nOF 3\r\nLO " + logs + "\r\n\x1aLO /nowhere\r\n");
  WriteFile(host_ + "/ZQUSER.BBS", "P\r\nJOHN\r\nSMITH\r\nx\r\n2400\r\nANSI\r\n\x1a");
  // Begins with Ctrl-Z and so counts as empty. Were JOHN SMITH's line read, the run would need the
  // user files, which are not there.
  WriteFile(host_ + "/RATIO.BBS", "\x1aJOHN SMITH | 1 | 2\r\n");
  const RunResult r = Talmerk({"/S"});
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + Closing(Upper(logs) + "\\TALMERK.LOG"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(logs + "/TALMERK.LOG"), std::string(kStartEntry) + kEndEntry);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, LogInAnotherDirectoryGivenAsDosPath) {
  MakeDir(root_.File("drive_d/Board/logs"));
  // Drive D stands for drive_d, and each part is matched without regard to case: "\board\LOGS"
  // finds Board/logs. The message still shows the path in capitals.
  WriteFile(host_ + "/ZQ.CNF", "LO d:\\board\\LOGS\nLR \n");
  WriteFile(host_ + "/RATIO.BBS", "");
  const RunResult r = Talmerk({"/S"}, {{"TALMERK_DRIVE_D", root_.File("drive_d")}});
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + Closing("D:\\BOARD\\LOGS\\TALMERK.LOG"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(root_.File("drive_d/Board/logs/TALMERK.LOG")), std::string(kStartEntry) + kEndEntry);
  ExpectNothingWritten();
}

TEST_F(RunSequenceE2E, LogDirectoryMissing) {
  WriteFile(host_ + "/ZQ.CNF", "LO " + root_.File("gone") + "\n");
  WriteFile(host_ + "/RATIO.BBS", "");
  const RunResult r = Talmerk({"/S"});
  // The missing directory is not created. The failure comes after the opening line because the log
  // is opened only once the batch has begun.
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + "  TALMERK:  Can not open =>  " + Upper(root_.File("gone")) +
                       "\\TALMERK.LOG \a\n");
  EXPECT_EQ(r.status, 1);
  ExpectNothingWritten();
}

struct ZqpathCase {
  const char* name;
  std::string zqpath;       // "@" stands for the scratch root
  bool drive_c;             // TALMERK_DRIVE_C set to the scratch root
};

class RunSequenceZqpathE2E : public RunSequenceE2E, public ::testing::WithParamInterface<ZqpathCase> {};

TEST_P(RunSequenceZqpathE2E, FindsTheHostDirectory) {
  std::string zqpath = GetParam().zqpath;
  // "@/hOST" becomes the scratch root followed by "/hOST". Drive paths have no "@" and pass
  // unchanged, to be resolved through TALMERK_DRIVE_C.
  if (zqpath.compare(0, 1, "@") == 0) zqpath = root_.path() + zqpath.substr(1);
  std::map<std::string, std::string> env = {{"ZQPATH", zqpath}};
  if (GetParam().drive_c) env["TALMERK_DRIVE_C"] = root_.path();
  WriteFile(host_ + "/RATIO.BBS", "");
  const RunResult r = Talmerk({"/S"}, env);
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + Closing("TALMERK.LOG"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(node_ + "/TALMERK.LOG"), std::string(kStartEntry) + kEndEntry);
}

const ZqpathCase kZqpathCases[] = {
    {"SlashPath", "@/Host", false},
    {"SlashPathWithSlashAtTheEnd", "@/Host/", false},
    {"OtherLetterCase", "@/hOST", false},
    {"DrivePath", "C:\\HOST", true},
    {"DrivePathLowerCase", "c:\\host\\", true},
};

INSTANTIATE_TEST_SUITE_P(Table, RunSequenceZqpathE2E, ::testing::ValuesIn(kZqpathCases),
                         [](const ::testing::TestParamInfo<ZqpathCase>& i) { return std::string(i.param.name); });

struct LrCase {
  const char* name;
  std::string cnf;          // the whole ZQ.CNF
  std::string lanpath;      // "" for ZQPATH as the program prints it
};

// The user files' directory shows in the message of a pair that cannot be
// opened, which always puts in a backslash before USER.CTL.
class RunSequenceLrE2E : public RunSequenceE2E, public ::testing::WithParamInterface<LrCase> {};

TEST_P(RunSequenceLrE2E, ChoosesTheUserFilesDirectory) {
  WriteFile(host_ + "/ZQ.CNF", GetParam().cnf);
  // The directory drive_c is not made, so a pair on drive C cannot be opened, and neither can one
  // in the host directory. Every case thus reaches the message that shows the chosen directory.
  const RunResult r = Talmerk({"/rR1,10", "/fRS"}, {{"TALMERK_DRIVE_C", root_.File("drive_c")}});
  // DosHost already ends in a backslash and the message adds its own, so the default cases expect
  // two before USER.CTL, as does "C:\Lan\".
  const std::string lanpath = GetParam().lanpath.empty() ? DosHost() : GetParam().lanpath;
  EXPECT_EQ(r.out, "  TALMERK:  Can not open =>  " + lanpath + "\\USER.CTL \a\n");
  EXPECT_EQ(r.status, 1);
  ExpectNothingWritten();
}

// An LR value counts here only if its first character is a letter, otherwise ZQPATH is used. In
// "LR  c:\lan" the second blank is that first character. An accepted value is printed as written,
// not in capitals.
const LrCase kLrCases[] = {
    {"Missing", "HF 14\n", ""},
    {"Empty", "LR \nLO \n", ""},
    {"BeginsWithADigit", "LR 1:\\LAN\n", ""},
    {"BeginsWithABlank", "LR  c:\\lan\n", ""},
    {"BeginsWithABackslash", "LR \\LAN\n", ""},
    {"LetterTakenUnchanged", "LR c:\\lan\n", "c:\\lan"},
    {"LetterWithBackslashKept", "LR C:\\Lan\\\n", "C:\\Lan\\"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunSequenceLrE2E, ::testing::ValuesIn(kLrCases),
                         [](const ::testing::TestParamInfo<LrCase>& i) { return std::string(i.param.name); });

// The one real wait: another process's lock on the log, let go after about
// two seconds; the entries go in after it, whole.
TEST_F(RunSequenceE2E, LogLockedByAnotherStationForAWhile) {
  WriteFile(host_ + "/RATIO.BBS", "");
  WriteFile(node_ + "/TALMERK.LOG", "\nother station");
  platform::Env* env = platform::Posix();
  const int other = env->Open(node_ + "/TALMERK.LOG", platform::OPEN_READWRITE);
  // Both asserts stand before the thread is started: returning from the test while holder is still
  // joinable would terminate the whole test program.
  ASSERT_GT(other, 0);
  ASSERT_EQ(env->LockRegion(other, 0, 0x7FFFFFFF), 0);
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Set before the lock is let go. The other way round, the program could finish between the two
    // steps and the test would wrongly see an early end.
    released = true;
    env->Close(other);
  });
  const RunResult r = Talmerk({"/S"});
  // Read before the join, because after it the flag is true in any case and would say nothing
  // about whether the run waited.
  const bool released_before_end = released;
  holder.join();
  EXPECT_TRUE(released_before_end);
  EXPECT_EQ(r.out, std::string(kTakesAMinute) + Closing("TALMERK.LOG"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(node_ + "/TALMERK.LOG"), std::string("\nother station") + kStartEntry + kEndEntry);
}

// Arguments and host files of every odd shape end the run by an exit,
// never by a signal.
TEST_F(RunSequenceE2E, OddInputNeverCrashes) {
  // The OF number is too large for 64 bits, and the last line is 500 characters long without a
  // line end.
  WriteFile(host_ + "/ZQ.CNF", std::string("HF\nOF 99999999999999999999\nWF -7\nLR 1\nLO \x01\xff\n") +
                                   std::string(500, 'L'));
  WriteFile(host_ + "/ZQUSER.BBS", "RX " + std::string(3000, 'W') + " " + std::string(3000, 'V') + " x 2400 ANSI");
  WriteFile(host_ + "/RATIO.BBS", "");
  // The argument "" is an empty one, which is not the same as having none. The exponents in the /r
  // with /S lie far outside the range of a double.
  const std::vector<std::vector<std::string>> arg_sets = {
      {"/R,"}, {"/R,,,,"}, {"/r" + std::string(500, '9') + "," + std::string(500, '9')},
      {"/C" + std::string(400, '9')}, {"/F" + std::string(9, 'x') + " y"}, {"-"}, {""},
      {"/S", "/rA1e999999,1e-999999"}, {"/S"},
  };
  for (const auto& args : arg_sets) {
    const RunResult r = Talmerk(args);
    // The outputs differ from set to set, so only the range of the status is checked. The check
    // for a signal is made in Talmerk.
    EXPECT_GE(r.status, 0);
    EXPECT_LE(r.status, 2) << r.out;
  }
}

}  // namespace
