// The README's "Step by step" and "The operator's routine", run as they
// stand: their command blocks as root under a scratch root that stands
// for "/", and each "$ " line of their sessions, its output compared with
// the lines the README shows under it. The board's group and users get
// names carrying the process id, in place of bbs and node1; the date of
// the log's lines is today's; systemctl, which needs a running systemd, is
// left out. Needs root (skipped otherwise).

#include <unistd.h>

#include <algorithm>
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

// The indented blocks of the README's section that starts with the line
// `heading`, up to the next heading of its level or above.
std::vector<Block> BlocksOf(const std::string& heading) {
  std::stringstream readme(ReadFile(std::string(TALMERK_SOURCE_DIR) + "/README.md"));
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

// The README's text made this test's: its paths under root, its names the
// accounts'.
std::string Local(const std::string& text, const std::string& root) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const bool starts_word = i == 0 || !(NameChar(text[i - 1]) || text[i - 1] == '/' || text[i - 1] == '.');
    bool replaced = false;
    for (const char* path : {"/srv", "/var/backups", "/usr/local", "/etc/"}) {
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
// program's messages, which the README leaves out.
std::string Plain(const std::string& text) {
  std::stringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    line = ReplaceAll(line, "\a", "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

TEST(ReadmeSetUp, EveryCommandOfTheSetUpAndTheRoutineRunsAsShown) {
  // The README's own commands make the users; the test removes them.
  const std::string why_not = WhyNoBoardUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string smb = testing_support::SmbShareLacks(testing_support::ScratchRoot(), testing_support::kSmbNoOwners);
  if (!smb.empty()) GTEST_SKIP() << smb;
  ScratchDir root;
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ("", testing_support::InstallBuild(testing_support::BuildDirOf(TALMERK_BIN), root.path() + "/usr/local"));
  for (const char* dir : {"/etc/cron.d", "/etc/logrotate.d", "/etc/systemd/system", "/usr/local/sbin"}) {
    testing_support::MakeDir(root.path() + dir);
  }

  // A command block must run whole (set -e); a session line's status is
  // part of what it shows. The account tools give up at once when another
  // test's accounts hold /etc/group's lock: each is tried again then.
  std::string script =
      "again() { for n in 1 2 3 4 5 6 7 8 9 10; do out=$(\"$@\" 2>&1) && return 0; s=$?\n"
      "  case $out in *lock*) sleep 0.3 ;; *) echo \"$out\" >&2; return $s ;; esac; done\n"
      "  echo \"$out\" >&2; return $s; }\n"
      "for t in groupadd groupdel useradd userdel usermod gpasswd; do eval \"$t() { again command $t \\\"\\$@\\\"; }\"; done\n";
  std::vector<std::string> expected;  // the output of each session line
  for (const char* heading : {"### Step by step", "## The operator's routine"}) {
    for (const Block& block : BlocksOf(heading)) {
      if (!block.session()) {
        // A block of output lines (the script's failure lines, repair's).
        const std::string first = block.lines[0].substr(0, block.lines[0].find(' '));
        if (first.back() == ':') continue;
        script += std::string("set -e\necho ") + kCommands + "\n";
        for (const std::string& line : block.lines) {
          if (line.compare(0, 10, "systemctl ") == 0) continue;
          script += Local(line, root.path()) + "\n";
        }
        continue;
      }
      script += "set +e\n";
      for (const std::string& line : block.lines) {
        if (line.compare(0, 2, "$ ") == 0) {
          script += std::string("echo ") + kMarker + "\n" + Local(line.substr(2), root.path()) + "\n";
          expected.push_back("");
        } else {
          expected.back() += Local(line, root.path()) + "\n";
        }
      }
    }
  }
  ASSERT_GE(expected.size(), 10u) << "the README's sessions were not found";
  script += std::string("echo ") + kMarker + "\n";

  RunOptions o;
  o.args = {"-c", script};
  o.env["PATH"] = root.path() + "/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  o.cwd = root.path();
  const RunResult r = testing_support::Run("/bin/sh", o);
  RemoveAccounts(kGroup, {kGroup, kNode});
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
  ASSERT_EQ(got.size(), expected.size() + 1);
  EXPECT_EQ(got.back(), "");
  for (size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(Plain(got[n]), Plain(ReplaceAll(expected[n], "12-24-126", TodayText()))) << "session line " << n + 1;
  }

  // What the set-up and the routine left: the board's files the group's,
  // the shipped files where the routine put them.
  for (const char* file : {"/etc/cron.d/bbs", "/etc/logrotate.d/talmerk", "/usr/local/sbin/bbs-nightly",
                           "/etc/systemd/system/bbs-nightly.timer"}) {
    EXPECT_TRUE(testing_support::FileExists(root.path() + file)) << file;
  }
}

}  // namespace
}  // namespace user_e2e
