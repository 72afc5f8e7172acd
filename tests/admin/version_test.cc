// One version: talmerk-admin --version prints the build's, CHANGELOG.md's
// top entry names it, and no other file of the tree spells it, so that a
// new version is one line of CMakeLists.txt and one entry of the changelog.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunOptions;

const std::string SOURCE = TALMERK_SOURCE_DIR;
const std::string VERSION = TALMERK_PROJECT_VERSION;

TEST(Version, TalmerkAdminPrintsTheBuildsWhichIsTheChangelogsTopEntry) {
  RunOptions opts;
  opts.args = {"--version"};
  EXPECT_EQ("talmerk-admin " + VERSION + "\n", testing_support::Run(TALMERK_ADMIN_BIN, opts).out);

  // The first entry "## [VERSION] - YYYY-MM-DD".
  const std::string changelog = ReadFile(SOURCE + "/CHANGELOG.md");
  const size_t at = changelog.find("\n## [");
  ASSERT_NE(std::string::npos, at) << "CHANGELOG.md has no entry \"## [VERSION] - DATE\"";
  const size_t close = changelog.find("] - ", at);
  const size_t end = changelog.find('\n', at + 1);
  ASSERT_TRUE(close != std::string::npos && close < end) << changelog.substr(at + 1, end - at - 1);
  const std::string date = changelog.substr(close + 4, end - close - 4);
  EXPECT_TRUE(date.size() == 10 && date[4] == '-' && date[7] == '-' &&
              std::all_of(date.begin(), date.end(), [](char c) { return c == '-' || isdigit(static_cast<unsigned char>(c)); }))
      << "the top entry's date: " << date;
  EXPECT_EQ(VERSION, changelog.substr(at + 5, close - at - 5));
}

// Whether text holds the version as a number of its own: 4.5.6 is not in
// 14.5.6 nor in 4.5.6.7.
bool Spells(const std::string& text, const std::string& version) {
  for (size_t at = text.find(version); at != std::string::npos; at = text.find(version, at + 1)) {
    const size_t end = at + version.size();
    const bool before = at > 0 && (isdigit(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '.');
    const bool after = end < text.size() && (isdigit(static_cast<unsigned char>(text[end])) ||
                                             (text[end] == '.' && end + 1 < text.size() &&
                                              isdigit(static_cast<unsigned char>(text[end + 1]))));
    if (!before && !after) return true;
  }
  return false;
}

// Every file of the tree that spells the version, relative to the tree.
// Builds, hidden folders and the fuzz corpus (inputs, not text) are left
// out.
std::set<std::string> FilesSpelling(const std::string& version) {
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(SOURCE); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    const std::string relative = fs::relative(it->path(), SOURCE).string();
    if (it->is_directory() && (name[0] == '.' || name.rfind("build", 0) == 0 || relative == "tests/fuzz/corpus")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && Spells(ReadFile(it->path().string()), version)) found.insert(relative);
  }
  return found;
}

TEST(Version, SpellsTellsANumberOfItsOwn) {
  EXPECT_TRUE(Spells("talmerk-admin 4.5.6\n", "4.5.6"));
  EXPECT_TRUE(Spells("version 4.5.6.", "4.5.6"));
  EXPECT_FALSE(Spells("14.5.6 and 4.5.6.7 and 4.5.67", "4.5.6"));
}

TEST(Version, IsSpeltOnlyInCMakeListsAndTheChangelog) {
  EXPECT_EQ((std::set<std::string>{"CHANGELOG.md", "CMakeLists.txt"}), FilesSpelling(VERSION));
}

}  // namespace
