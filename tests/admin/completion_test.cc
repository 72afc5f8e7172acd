// talmerk-admin's bash completion as the build makes it: loaded into a real
// bash, with COMP_WORDS and COMP_CWORD set as bash sets them, its function
// offers the commands, each command's options from the table, the words of
// a choice, directories for DIR and files for FILE.

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

std::string Script() { return testing_support::BuildDirOf(TALMERK_BIN) + "/completion/talmerk-admin"; }

// A word quoted for bash.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What the completion offers for the words, the last the one being
// completed, in the directory cwd; one word of COMPREPLY each. The script
// is loaded inside a function, as bash-completion loads it on first use.
std::set<std::string> Offered(const std::vector<std::string>& words, const std::string& cwd = "") {
  std::string array;
  for (const std::string& w : words) array += Quoted(w) + " ";
  RunOptions opts;
  opts.cwd = cwd;
  opts.args = {"--norc", "--noprofile", "-c",
               "load() { source " + Quoted(Script()) + "; }\n"
               "load || exit 9\n"
               "COMP_WORDS=(" + array + ")\n"
               "COMP_CWORD=" + std::to_string(words.size() - 1) + "\n"
               "_talmerk_admin || exit 8\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n"};
  const RunResult r = testing_support::Run("/bin/bash", opts);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  std::set<std::string> offered;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

struct CompletionCase {
  const char* name;
  std::vector<std::string> words;
  std::set<std::string> offered;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class Completion : public testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersTheWordsOfTheTable) {
  ScratchDir cwd;
  EXPECT_EQ(GetParam().offered, Offered(GetParam().words, cwd.path()));
}

const CompletionCase kCases[] = {
    {"a_command", {"talmerk-admin", "li"}, {"list"}},
    {"commands_of_a_letter", {"talmerk-admin", "re"}, {"rebuild", "report", "repair"}},
    {"the_tools_options", {"talmerk-admin", "--"}, {"--help", "--version"}},
    {"an_option", {"talmerk-admin", "list", "--s"}, {"--sort"}},
    {"an_option_after_dir", {"talmerk-admin", "list", "/srv/bbs", "--l"}, {"--level"}},
    {"choices_after_the_option", {"talmerk-admin", "list", "d", "--sort", ""}, {"ratio", "name", "level", "down-k"}},
    {"choices_after_equals", {"talmerk-admin", "list", "d", "--sort", "=", "l"}, {"level"}},
    {"nothing_for_a_number", {"talmerk-admin", "add", "d", "N", "--up-k", ""}, {}},
    {"nothing_for_a_name", {"talmerk-admin", "show", "d", ""}, {}},
    {"nothing_for_an_unknown_command", {"talmerk-admin", "frobnicate", ""}, {}},
    {"no_options_after_the_end_of_them", {"talmerk-admin", "add", "d", "--", "--"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Words, Completion, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

// A directory of two directories and a file, to complete in.
class CompletionOfPaths : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(cwd_.File("boards").c_str(), 0755));
    ASSERT_EQ(0, mkdir(cwd_.File("backups").c_str(), 0755));
    testing_support::WriteFile(cwd_.File("bans.txt"), "x\n");
  }
  ScratchDir cwd_;
};

TEST_F(CompletionOfPaths, OffersDirectoriesForADirAndFilesForAFile) {
  EXPECT_EQ((std::set<std::string>{"boards", "backups"}), Offered({"talmerk-admin", "check", ""}, cwd_.path()));
  EXPECT_EQ((std::set<std::string>{"boards", "backups", "bans.txt"}),
            Offered({"talmerk-admin", "import", "boards", "b"}, cwd_.path()));
  EXPECT_EQ((std::set<std::string>{"bans.txt"}),
            Offered({"talmerk-admin", "report", "boards", "--ratio-file", "bans"}, cwd_.path()));
  EXPECT_EQ((std::set<std::string>{"bans.txt"}),
            Offered({"talmerk-admin", "report", "boards", "--ratio-file", "=", "bans"}, cwd_.path()));
}

// Each command completes its own options and nothing else, so that an option
// added to the table completes with no edit of the script.
TEST(CompletionOfTheTable, EachCommandOffersItsOptionsAndHelp) {
  for (const CommandRow& row : AdminCommands()) {
    std::set<std::string> expected = {"--help"};
    for (const OptionRow& option : row.options) expected.insert(option.name);
    std::vector<std::string> words = {"talmerk-admin", row.name};
    for (size_t i = 0; i < row.required; ++i) words.push_back("x");
    words.push_back("--");
    EXPECT_EQ(expected, Offered(words)) << row.name;
  }
}

}  // namespace
