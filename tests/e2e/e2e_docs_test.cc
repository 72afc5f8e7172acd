// The pages a reader starts from: README.md short enough to read in ten
// minutes, every guide of docs/ linked from it, and every link of the
// README, the changelog and the guides leading to a page that is there and
// to a heading that page has, in the source tree and where the install
// puts the pages.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

const std::string SOURCE = TALMERK_SOURCE_DIR;

// The pages, relative to the tree (the source tree or the installed
// share/doc/talmerk): README.md, CHANGELOG.md, docs/*.md.
std::vector<std::string> Pages(const std::string& tree = SOURCE) {
  std::vector<std::string> pages = {"README.md", "CHANGELOG.md"};
  for (const auto& entry : fs::directory_iterator(tree + "/docs")) {
    if (entry.path().extension() == ".md") pages.push_back("docs/" + entry.path().filename().string());
  }
  return pages;
}

// The anchor a heading gets: lower case, blanks as "-", the characters
// other than letters, digits, "-" and "_" dropped.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return anchor;
}

std::set<std::string> AnchorsOf(const std::string& tree, const std::string& page) {
  std::set<std::string> anchors;
  std::stringstream lines(ReadFile(tree + "/" + page));
  for (std::string line; std::getline(lines, line);) {
    const size_t text = line.find_first_not_of('#');
    if (text > 0 && text != std::string::npos && line[text] == ' ') anchors.insert(Anchor(line.substr(text + 1)));
  }
  return anchors;
}

// The targets of the page's links that lead into the tree: "docs/log.md",
// "talmerk.md#exit-statuses", relative to the page.
std::vector<std::string> LocalLinks(const std::string& page, const std::string& tree = SOURCE) {
  const std::string text = ReadFile(tree + "/" + page);
  std::vector<std::string> links;
  for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
    const size_t end = text.find_first_of(") \t\n", at + 2);
    if (end == std::string::npos || text[end] != ')' || end == at + 2) continue;
    const std::string target = text.substr(at + 2, end - at - 2);
    if (target.find("://") == std::string::npos) links.push_back(target);
  }
  return links;
}

TEST(Pages, TheReadmeIsAtMost300Lines) {
  const std::string readme = ReadFile(SOURCE + "/README.md");
  ASSERT_FALSE(readme.empty());
  EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 300);
}

TEST(Pages, TheReadmeLinksEveryGuide) {
  const std::vector<std::string> links = LocalLinks("README.md");
  for (const std::string& page : Pages()) {
    if (page.rfind("docs/", 0) != 0) continue;
    EXPECT_NE(links.end(), std::find(links.begin(), links.end(), page)) << page << " is not linked from README.md";
  }
}

// Every link of the tree's pages leads to a file of the tree and to a
// heading of that page.
void ExpectEveryLinkLeadsIntoTheTree(const std::string& tree) {
  const std::vector<std::string> pages = Pages(tree);
  ASSERT_GE(pages.size(), 3u) << tree;
  for (const std::string& page : pages) {
    const fs::path dir = fs::path(page).parent_path();
    for (const std::string& link : LocalLinks(page, tree)) {
      const size_t hash = link.find('#');
      const std::string file = link.substr(0, hash);
      const std::string target = file.empty() ? page : (dir / file).lexically_normal().string();
      EXPECT_TRUE(fs::exists(tree + "/" + target)) << tree << ": " << page << ": " << link;
      if (hash != std::string::npos && fs::path(target).extension() == ".md") {
        EXPECT_EQ(1u, AnchorsOf(tree, target).count(link.substr(hash + 1))) << tree << ": " << page << ": " << link;
      }
    }
  }
}

TEST(Pages, EveryLinkLeadsToAPageAndAHeadingThatAreThere) { ExpectEveryLinkLeadsIntoTheTree(SOURCE); }

// The install carries the README, the changelog and the guides, not the
// rest of the source tree: their links must not lead out of what it puts.
TEST(Pages, EveryLinkOfTheInstalledPagesLeadsToAnInstalledPage) {
  testing_support::ScratchDir prefix;
  ASSERT_EQ("", testing_support::InstallBuild(testing_support::BuildDirOf(TALMERK_BIN), prefix.path()));
  ExpectEveryLinkLeadsIntoTheTree(prefix.path() + "/share/doc/talmerk");
}

// The commands of the guides' long runs (the benchmarks, the fuzzing, the
// full sweeps), one a line without its note: they take minutes to hours,
// more than a test may.
std::vector<std::vector<std::string>> LongRunsOf(const std::string& page) {
  std::vector<std::vector<std::string>> commands;
  std::stringstream lines(ReadFile(SOURCE + "/" + page));
  for (std::string line; std::getline(lines, line);) {
    // A block's line that starts a command, not the indented rows of a table.
    if (line.compare(0, 4, "    ") != 0 || line.size() < 5 || line[4] == ' ' || line[4] == '|') continue;
    std::stringstream words(line.substr(0, line.find(" #")));
    std::vector<std::string> command;
    for (std::string word; words >> word;) {
      word.erase(std::remove(word.begin(), word.end(), '\''), word.end());  // as the shell takes them
      command.push_back(word);
    }
    commands.push_back(command);
  }
  return commands;
}

// Whether a source file of tests/ reads that environment variable.
bool TestsRead(const std::string& variable) {
  for (const auto& entry : fs::recursive_directory_iterator(SOURCE + "/tests")) {
    if (entry.path().extension() != ".cc") continue;
    if (ReadFile(entry.path().string()).find("getenv(\"" + variable + "\")") != std::string::npos) return true;
  }
  return false;
}

// The long runs cannot be run here; what they name must be there: each
// script in the tree and executable, each variable read by the tests, each
// ctest -R and each --gtest_filter matching tests of this build.
TEST(Pages, TheLongRunsOfTheGuidesNameWhatIsThere) {
  const std::string build = testing_support::BuildDirOf(TALMERK_BIN);
  const std::string ctest = testing_support::CacheEntryOfBuild(build, "CMAKE_CTEST_COMMAND");
  size_t count = 0;
  for (const char* page : {"docs/performance.md", "docs/reliability.md"}) {
    for (std::vector<std::string> command : LongRunsOf(page)) {
      ++count;
      const std::string shown = page + std::string(": ") + command[0];
      while (!command.empty() && command[0].find('=') != std::string::npos) {
        EXPECT_TRUE(TestsRead(command[0].substr(0, command[0].find('=')))) << shown;
        command.erase(command.begin());
      }
      ASSERT_FALSE(command.empty()) << shown;
      testing_support::RunOptions o;
      std::string program;
      if (command[0] == "ctest") {
        ASSERT_EQ(command.size(), 5u) << shown;
        ASSERT_EQ(command[1] + " " + command[2] + " " + command[3], "--test-dir build -R") << shown;
        program = ctest;
        o.args = {"--test-dir", build, "-N", "-R", command[4]};
      } else if (command[0].rfind("build/", 0) == 0) {
        ASSERT_EQ(command.size(), 2u) << shown;
        program = build + command[0].substr(5);
        o.args = {"--gtest_list_tests", command[1]};
      } else {
        EXPECT_EQ(access((SOURCE + "/" + command[0]).c_str(), X_OK), 0) << shown;
        continue;
      }
      const testing_support::RunResult r = testing_support::Run(program, o);
      EXPECT_EQ(r.status, 0) << shown << r.out << r.err;
      // ctest's "Total Tests: N", gtest's indented test names.
      const bool some = command[0] == "ctest" ? r.out.find("Total Tests: 0") == std::string::npos &&
                                                    r.out.find("Total Tests: ") != std::string::npos
                                              : r.out.find("\n  ") != std::string::npos;
      EXPECT_TRUE(some) << shown << " " << command.back() << " matches no test:\n" << r.out;
    }
  }
  EXPECT_GE(count, 11u) << "the guides' long runs were not found";
}

}  // namespace
