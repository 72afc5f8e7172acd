// The README's "A board in five minutes", and the guides' "Step by step"
// and the host's scripts after it (docs/setting-up.md), "The operator's
// routine" (docs/routine.md), the tour of talmerk-admin
// (docs/talmerk-admin.md), share-check of the nodes' guide (docs/nodes.md)
// and the node program's path examples (docs/talmerk.md), run as they
// stand: their command blocks under a scratch root that stands for "/",
// and each "$ " line of their sessions, its output and standard error
// compared with the lines the page shows under it. A page's notes beside
// an output line ("  # ...") and on lines of their own are not output; a
// last line "..." stands for the rest of the output. The board's group and
// users get names carrying the process id, in place of bbs and node1; the
// date of the log's lines is today's; systemctl, which needs a running
// systemd, is left out. The guides' board needs root (skipped otherwise).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/user_board.h"
#include "tests/support/scratch.h"
#include "tests/support/smb_mount.h"

namespace user_e2e {
namespace {

using testing_support::ReadFile;
using testing_support::ReplaceAll;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

const std::string kGroup = "tmrdbbs" + std::to_string(getpid());
const std::string kNode = "tmrdnode" + std::to_string(getpid());
constexpr char kMarker[] = "@@README-SESSION-LINE@@";
constexpr char kCommands[] = "@@README-COMMANDS@@";  // what follows is not compared

struct Block {
  std::vector<std::string> lines;  // without their indent
  bool session() const { return !lines.empty() && lines[0].compare(0, 2, "$ ") == 0; }
};

// A page of the source tree and one of its sections: the heading line.
struct Section {
  const char* page;  // "README.md", "docs/routine.md"
  const char* heading;
  size_t blocks = SIZE_MAX;  // how many of its blocks, from the first
};

// The indented blocks of the page's section that starts with the line
// `heading`, up to the next heading of its level or above.
std::vector<Block> BlocksOf(const Section& section) {
  std::stringstream readme(ReadFile(std::string(TALMERK_SOURCE_DIR) + "/" + section.page));
  const std::string heading = section.heading;
  std::vector<Block> blocks;
  std::string line;
  bool in = false, in_block = false;
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  while (std::getline(readme, line)) {
    if (line == heading) {
      in = true;
      continue;
    }
    if (in && line.compare(0, 1, "#") == 0 && line.size() > 1 && line.find(' ') <= level.size()) break;
    if (!in) continue;
    const bool indented = line.compare(0, 4, "    ") == 0;
    if (indented && !in_block) blocks.push_back(Block());
    if (indented) blocks.back().lines.push_back(line.substr(4));
    // A blank line inside a block belongs to it when the block goes on.
    if (line.empty() && in_block) blocks.back().lines.push_back("");
    in_block = indented || (in_block && line.empty());
  }
  for (Block& b : blocks) {
    while (!b.lines.empty() && b.lines.back().empty()) b.lines.pop_back();
  }
  return blocks;
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// A page's text made this test's: its paths under root, its names the
// accounts'.
std::string Local(const std::string& text, const std::string& root) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const bool starts_word = i == 0 || !(NameChar(text[i - 1]) || text[i - 1] == '/' || text[i - 1] == '.');
    bool replaced = false;
    for (const char* path : {"/srv", "/var/backups", "/usr/local", "/etc/", "/tmp/"}) {
      const std::string p = path;
      if (starts_word && text.compare(i, p.size(), p) == 0) {
        out += root + p;
        i += p.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const std::map<std::string, std::string> names = {{"bbs", kGroup}, {"node1", kNode}};
    for (const auto& n : names) {
      const size_t end = i + n.first.size();
      if (starts_word && text[i - (i > 0)] != '.' && text.compare(i, n.first.size(), n.first) == 0 &&
          (end == text.size() || !(NameChar(text[end]) || text[end] == '.' || text[end] == '/'))) {
        out += n.second;
        i = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// A line as compared: without the bells and the trailing blanks of the
// program's messages, which the pages leave out. Blank lines at the end
// are left out too: on a page they part one session line from the next.
std::string Plain(const std::string& text) {
  std::stringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    line = ReplaceAll(line, "\a", "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  return out;
}

// An output line of a page without the note beside it ("  # ..."); ""
// for a line that is a note alone.
std::string WithoutNote(const std::string& line) {
  if (line.compare(0, 2, "# ") == 0) return "";
  const size_t note = line.find("  # ");
  if (note == std::string::npos) return line;
  const size_t end = line.find_last_not_of(' ', note);
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// The sections' blocks as one shell script (`prelude` first), and the
// output each "$ " line is to give, in order.
struct Sessions {
  std::string script;
  std::vector<std::string> expected;
};

Sessions SessionsOf(const std::vector<Section>& sections, const std::string& root, const std::string& prelude) {
  Sessions s{prelude, {}};
  for (const Section& section : sections) {
    std::vector<Block> blocks = BlocksOf(section);
    EXPECT_FALSE(blocks.empty()) << section.page << ": " << section.heading << " was not found";
    if (blocks.size() > section.blocks) blocks.resize(section.blocks);
    for (const Block& block : blocks) {
      if (!block.session()) {
        // A block of output lines (the script's failure lines, repair's).
        const std::string first = block.lines[0].substr(0, block.lines[0].find(' '));
        if (first.back() == ':') continue;
        s.script += std::string("set -e\necho ") + kCommands + "\n";
        for (const std::string& line : block.lines) {
          if (line.compare(0, 10, "systemctl ") == 0) continue;
          s.script += Local(line, root) + "\n";
        }
        continue;
      }
      s.script += "set +e\n";
      for (const std::string& line : block.lines) {
        if (line.compare(0, 2, "$ ") == 0) {
          s.script += std::string("echo ") + kMarker + "\n{ " + Local(line.substr(2), root) + "\n} 2>&1\n";
          s.expected.push_back("");
        } else if (const std::string output = WithoutNote(line); !output.empty() || line.empty()) {
          s.expected.back() += Local(output, root) + "\n";
        }
      }
    }
  }
  s.script += std::string("echo ") + kMarker + "\n";
  return s;
}

// The sections' commands run by /bin/sh in root, with the build installed
// under root/usr/local on PATH; the status and standard error of the whole
// script, and each session line's output against the page's.
void RunSessions(const Sessions& sessions, const std::string& root, const std::function<void()>& after = [] {}) {
  RunOptions o;
  o.args = {"-c", sessions.script};
  o.env["PATH"] = root + "/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  o.cwd = root;
  const RunResult r = testing_support::Run("/bin/sh", o);
  after();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  // The sessions' outputs, one a session line, the date made today's.
  std::vector<std::string> got;
  std::stringstream out(r.out);
  std::string line;
  bool compared = false;
  while (std::getline(out, line)) {
    const size_t marker = line.find(kMarker);
    const size_t commands = line.find(kCommands);
    const size_t at = std::min(marker, commands);
    // After an output without a last line end (the log's), on its line.
    if (at != std::string::npos && at > 0 && compared) got.back() += line.substr(0, at) + "\n";
    if (marker != std::string::npos) {
      got.push_back("");
      compared = true;
    } else if (commands != std::string::npos) {
      compared = false;
    } else if (compared) {
      got.back() += line + "\n";
    }
  }
  ASSERT_EQ(got.size(), sessions.expected.size() + 1);
  EXPECT_EQ(got.back(), "");
  for (size_t n = 0; n < sessions.expected.size(); ++n) {
    const std::string expected = Plain(ReplaceAll(sessions.expected[n], "12-24-126", TodayText()));
    std::string output = Plain(got[n]);
    // "..." last: the output up to it.
    const size_t rest = expected.size() >= 4 && expected.compare(expected.size() - 4, 4, "...\n") == 0
                            ? expected.size() - 4 : std::string::npos;
    if (rest != std::string::npos) output = output.substr(0, rest);
    EXPECT_EQ(output, rest != std::string::npos ? expected.substr(0, rest) : expected) << "session line " << n + 1;
  }
}

// A page's block as a script, made this test's.
std::string ScriptOf(const Block& block, const std::string& root) {
  std::string text;
  for (const std::string& line : block.lines) text += Local(line, root) + "\n";
  return text;
}

// The scripts of "How the host starts talmerk" on the board the guides
// made, whose caller is at level S in ZQUSER.BBS with a ratio under the
// trigger: the node's wrapper, put where its comment names, called as
// ZQLOGOFF.BAT's UNIX line calls it; the logon and the logoff script of a
// Linux host. Each finds the board from the node's directory, and leaves
// nothing there.
void RunTheHostsScripts(const std::string& root) {
  std::vector<Block> scripts;
  std::string unix_line;
  for (const Block& block : BlocksOf({"docs/setting-up.md", "## How the host starts talmerk"})) {
    if (block.lines[0].compare(0, 5, "UNIX ") == 0) unix_line = Local(block.lines[0].substr(5), root);
    if (block.lines[0] != "#!/bin/sh") continue;
    for (const std::string& line : block.lines) {  // one block may show two scripts
      if (line == "#!/bin/sh") scripts.push_back(Block());
      scripts.back().lines.push_back(line);
    }
  }
  ASSERT_EQ(scripts.size(), 3u) << "the guide's scripts were not found";
  ASSERT_NE(unix_line, "") << "the guide's ZQLOGOFF.BAT was not found";
  const std::string comment = Local(scripts[0].lines[1], root);  // "# PATH: ..."
  const std::string wrapper = comment.substr(2, comment.find(':') - 2);
  testing_support::WriteFile(wrapper, ScriptOf(scripts[0], root));
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0) << wrapper;

  RunOptions o;
  o.env["PATH"] = root + "/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  o.cwd = root;
  const struct {
    std::string script, starts, ends;
    int status;
  } runs[] = {
      {unix_line, "", "  TALMERK: Caller upgraded from S to R and LOGed.\n", 2},
      {ScriptOf(scripts[1], root), "Welcome JOHN.", "", 0},
      {ScriptOf(scripts[2], root), "", "upgraded\n", 0},
  };
  for (const auto& run : runs) {
    o.args = {"-c", run.script};
    const RunResult r = testing_support::Run("/bin/sh", o);
    const std::string out = Plain(r.out);
    EXPECT_EQ(r.status, run.status) << run.script << r.out << r.err;
    EXPECT_EQ(out.compare(0, run.starts.size(), run.starts), 0) << run.script << r.out;
    EXPECT_TRUE(out.size() >= run.ends.size() && out.compare(out.size() - run.ends.size(), run.ends.size(), run.ends) == 0)
        << run.script << r.out;
    EXPECT_EQ(r.err, "") << run.script;
  }
  EXPECT_TRUE(std::filesystem::is_empty(root + "/srv/bbs/node1"));
}

// A scratch root that stands for "/", the build installed under its
// /usr/local.
class ReadmeSetUp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ("", testing_support::InstallBuild(testing_support::BuildDirOf(TALMERK_BIN), root_.path() + "/usr/local"));
  }
  ScratchDir root_;
};

TEST_F(ReadmeSetUp, TheReadmesBoardInFiveMinutesRunsAsShown) {
  testing_support::MakeDir(root_.path() + "/tmp");
  const Sessions sessions = SessionsOf({{"README.md", "## A board in five minutes"}}, root_.path(), "");
  ASSERT_GE(sessions.expected.size(), 8u) << "the README's sessions were not found";
  RunSessions(sessions, root_.path());
}

// The tour of every command, the dry run of /S, and the undoing of the
// downgrade the tour's report foretold, on the tour's board.
TEST_F(ReadmeSetUp, TheTourOfTalmerkAdminRunsAsShown) {
  testing_support::MakeDir(root_.path() + "/tmp");
  const Sessions sessions =
      SessionsOf({{"docs/talmerk-admin.md", "# The operator's tool: talmerk-admin"}}, root_.path(), "");
  ASSERT_GE(sessions.expected.size(), 20u) << "the guide's sessions were not found";
  RunSessions(sessions, root_.path());
}

// share-check of the nodes' guide on a directory of the scratch root: the
// local disk, on which the local-disk test of share-check finds every
// property, as the page shows. Its two-machine run with --hold is the
// holder's test of share-check.
TEST_F(ReadmeSetUp, TheShareCheckOfTheNodesGuideRunsAsShown) {
  const std::string smb = testing_support::SmbShareLacks(root_.path(), testing_support::kSmbNoRenameOverOpen);
  if (!smb.empty()) GTEST_SKIP() << smb;
  testing_support::MakeDir(root_.path() + "/srv/bbs");
  const Sessions sessions = SessionsOf({{"docs/nodes.md", "# Nodes, Unix users and machines", 1}}, root_.path(), "");
  ASSERT_EQ(sessions.expected.size(), 1u) << "the guide's share-check was not found";
  RunSessions(sessions, root_.path());
}

// The nodes' guide's holder, started in the background, and once it says
// it holds the lock the guide's share-check beside it, which finds that
// lock; a SIGTERM ends the holder and takes its scratch file with it.
TEST_F(ReadmeSetUp, TheHolderOfTheNodesGuideIsSeenBesideIt) {
  const std::string smb = testing_support::SmbShareLacks(root_.path(), testing_support::kSmbNoRenameOverOpen);
  if (!smb.empty()) GTEST_SKIP() << smb;
  const std::string bbs = root_.path() + "/srv/bbs";
  testing_support::MakeDir(bbs);
  const std::vector<Block> blocks = BlocksOf({"docs/nodes.md", "# Nodes, Unix users and machines"});
  ASSERT_GE(blocks.size(), 2u);
  ASSERT_EQ(blocks[1].lines.size(), 1u) << "the guide's holder was not found";
  const std::string hold = Local(blocks[1].lines[0], root_.path());
  const std::string check = Local(blocks[0].lines[0].substr(2), root_.path());
  ASSERT_NE(hold.find(" --hold "), std::string::npos) << hold;
  // Until the holder says it holds the lock (a bound, not a timing).
  const std::string script = hold + " >hold.out &\nholder=$!\necho $holder\n" +
                             "n=0; until grep -qs '^holding' hold.out; do n=$((n + 1)); "
                             "[ $n -lt 3000 ] || { kill $holder; exit 9; }; "
                             "sleep 0.01; done\n" +
                             check + "\nkill -TERM $holder; wait $holder 2>/dev/null; echo \"holder $?\"\n";
  RunOptions o;
  o.args = {"-c", script};
  o.env["PATH"] = root_.path() + "/usr/local/bin:/usr/bin:/bin";
  o.cwd = root_.path();
  const RunResult r = testing_support::Run("/bin/sh", o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string pid = r.out.substr(0, r.out.find('\n'));
  EXPECT_NE(r.out.find("\nheld lock TALMERK.SHARE-CHECK." + pid + ": yes, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + bbs + " has what a board of several nodes needs\nholder 143\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(bbs));
}

// The node program's two ways to name one board directory: each run of the
// page finds the host's files there (a run that does not ends with status
// 1, which stops the block), and each advances the board's CALLS.BBS.
TEST_F(ReadmeSetUp, ThePathExamplesOfTheNodeProgramFindTheBoard) {
  const std::string bbs = root_.path() + "/srv/bbs";
  testing_support::MakeDir(bbs);
  const std::string prelude = "cd " + bbs + " && touch ZQ.CNF && echo 'R JOHN SMITH 0 9600 NONE' > ZQUSER.BBS\n" +
                              "talmerk-admin create . >/dev/null && talmerk-admin add . 'JOHN SMITH' --level R >/dev/null\n" +
                              "cd " + root_.path() + "\n";
  const Sessions sessions =
      SessionsOf({{"docs/talmerk.md", "## Where TALMERK finds the host's files", 1}}, root_.path(), prelude);
  ASSERT_NE(sessions.script.find("TALMERK_DRIVE_C=" + root_.path() + "/srv talmerk /d"), std::string::npos)
      << "the page's path examples were not found";
  RunSessions(sessions, root_.path());
  EXPECT_EQ(ReadFile(bbs + "/CALLS.BBS"), "2");
}

TEST_F(ReadmeSetUp, EveryCommandOfTheSetUpAndTheRoutineRunsAsShown) {
  // The guides' own commands make the users; the test removes them.
  const std::string why_not = WhyNoBoardUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string smb = testing_support::SmbShareLacks(testing_support::ScratchRoot(), testing_support::kSmbNoOwners);
  if (!smb.empty()) GTEST_SKIP() << smb;
  for (const char* dir : {"/etc/cron.d", "/etc/logrotate.d", "/etc/systemd/system", "/usr/local/sbin"}) {
    testing_support::MakeDir(root_.path() + dir);
  }

  // A command block must run whole (set -e); a session line's status is
  // part of what it shows. The account tools give up at once when another
  // test's accounts hold /etc/group's lock: each is tried again then.
  const std::string prelude =
      "again() { for n in 1 2 3 4 5 6 7 8 9 10; do out=$(\"$@\" 2>&1) && return 0; s=$?\n"
      "  case $out in *lock*) sleep 0.3 ;; *) echo \"$out\" >&2; return $s ;; esac; done\n"
      "  echo \"$out\" >&2; return $s; }\n"
      "for t in groupadd groupdel useradd userdel usermod gpasswd; do eval \"$t() { again command $t \\\"\\$@\\\"; }\"; done\n";
  const Sessions sessions =
      SessionsOf({{"docs/setting-up.md", "## Step by step"}, {"docs/routine.md", "# The operator's routine"}},
                 root_.path(), prelude);
  ASSERT_GE(sessions.expected.size(), 10u) << "the guides' sessions were not found";
  RunSessions(sessions, root_.path(), [] { RemoveAccounts(kGroup, {kGroup, kNode}); });
  RunTheHostsScripts(root_.path());

  // What the set-up and the routine left: the board's files the group's,
  // the shipped files where the routine put them.
  for (const char* file : {"/etc/cron.d/bbs", "/etc/logrotate.d/talmerk", "/usr/local/sbin/bbs-nightly",
                           "/etc/systemd/system/bbs-nightly.timer"}) {
    EXPECT_TRUE(testing_support::FileExists(root_.path() + file)) << file;
  }
}

}  // namespace
}  // namespace user_e2e
