// The manual pages: they render without a warning, an install puts them,
// with the build's version, beside both binaries, and talmerk-admin's page
// tells of every command and option of its table and of every kind and
// outcome of its JSON.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/damage.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::FindOnPath;
using testing_support::ScratchDir;

std::string BuildDir() { return testing_support::BuildDirOf(TALMERK_BIN); }

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

struct Page {
  const char* test_name;
  const char* file;  // under man/ of the source tree
};

void PrintTo(const Page& page, std::ostream* os) { *os << page.file; }

class ManPage : public testing::TestWithParam<Page> {};

// A page of man/ as the build makes it: the build's version in place of
// @PROJECT_VERSION@.
std::string BuiltPage(const std::string& file) { return BuildDir() + "/man/" + file; }

TEST_P(ManPage, RendersWithoutWarnings) {
  const std::string groff = FindOnPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  const std::string page = BuiltPage(GetParam().file);
  ASSERT_FALSE(ReadFile(page).empty()) << page;
  RunOptions opts;
  opts.args = {"-ww", "-man", "-z", page};
  const RunResult r = testing_support::Run(groff, opts);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("", r.out);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage,
                         testing::Values(Page{"Talmerk1", "talmerk.1"}, Page{"TalmerkAdmin1", "talmerk-admin.1"}),
                         [](const testing::TestParamInfo<Page>& info) { return std::string(info.param.test_name); });

// The entries of the COMMANDS section by command name as the page writes
// it. An entry starts at a .TP of the section's own level (a command's
// options sit in .RS/.RE), its tag is the next line, whose first bold word
// is the command, and it runs to the next entry.
std::map<std::string, std::string> CommandEntries(const std::string& page) {
  std::map<std::string, std::string> entries;
  std::stringstream lines(page);
  std::string line, current;
  bool in_section = false, tag_next = false;
  int depth = 0;
  while (std::getline(lines, line)) {
    if (line.compare(0, 4, ".SH ") == 0) {
      in_section = line == ".SH COMMANDS";
      current.clear();
      continue;
    }
    if (!in_section) continue;
    if (line == ".RS") ++depth;
    if (line == ".RE") --depth;
    if (depth == 0 && line == ".TP") {
      tag_next = true;
      continue;
    }
    if (tag_next) {
      tag_next = false;
      size_t at = 0;
      for (const char* lead : {".BI ", ".B ", "\\fB"}) {
        if (line.compare(0, std::string(lead).size(), lead) == 0) at = std::string(lead).size();
      }
      const size_t end = std::min(line.find_first_of(" \"", at), line.find("\\f", at));
      current = line.substr(at, end - at);
    }
    if (!current.empty()) entries[current] += line + "\n";
  }
  return entries;
}

// A name as the page writes it: each "-" as "\-".
std::string InRoff(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(AdminManPage, TellsOfEveryCommandAndEachOfItsOptionsInItsEntry) {
  const std::map<std::string, std::string> entries =
      CommandEntries(ReadFile(std::string(TALMERK_SOURCE_DIR) + "/man/talmerk-admin.1"));
  ASSERT_EQ(entries.count("report"), 1u) << "the COMMANDS section was not found";
  for (const CommandRow& row : AdminCommands()) {
    const auto entry = entries.find(InRoff(row.name));
    if (entry == entries.end()) {
      ADD_FAILURE() << row.name << " has no entry under COMMANDS";
      continue;
    }
    for (const OptionRow& option : row.options) {
      EXPECT_NE(std::string::npos, entry->second.find(InRoff(option.name)))
          << row.name << " " << option.name << " is not in its entry:\n" << entry->second;
    }
  }
}

// The lines of one section of a page, from its .SH line to the next.
std::string Section(const std::string& page, const std::string& title) {
  const size_t start = page.find("\n.SH " + title + "\n");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

// Every value a script may meet in a "kind" or an "outcome" of the JSON
// outputs has its own entry, ".B word", in JSON OUTPUT: each kind of the
// store's damage catalogue, repair's "refused", and the outcomes of report
// and report --ratio-file.
TEST(AdminManPage, TellsOfEveryKindAndOutcomeTheJsonOutputsCanHold) {
  const std::string section =
      Section(ReadFile(std::string(TALMERK_SOURCE_DIR) + "/man/talmerk-admin.1"), "JSON OUTPUT");
  ASSERT_NE("", section) << "the JSON OUTPUT section was not found";
  std::vector<std::string> words = {"refused"};
  for (const DamageInfo& info : DamageCatalogue()) words.push_back(info.name);
  for (const std::string& w : ReportOutcomeWords()) words.push_back(w);
  for (const std::string& w : RatioFileOutcomeWords()) words.push_back(w);
  ASSERT_FALSE(ReportOutcomeWords().empty());
  ASSERT_FALSE(RatioFileOutcomeWords().empty());
  for (const std::string& word : words) {
    EXPECT_NE(std::string::npos, section.find("\n.TP\n.B " + word + "\n")) << word << " is not in JSON OUTPUT";
  }
}

TEST(Install, PutsBothBinariesBothPagesAndTheCompletionUnderThePrefix) {
  ScratchDir prefix;
  ASSERT_EQ("", testing_support::InstallBuild(BuildDir(), prefix.path()));

  EXPECT_TRUE(IsExecutable(prefix.File("bin/talmerk")));
  EXPECT_TRUE(IsExecutable(prefix.File("bin/talmerk-admin")));
  for (const char* page : {"talmerk.1", "talmerk-admin.1"}) {
    std::string expected = ReadFile(std::string(TALMERK_SOURCE_DIR) + "/man/" + page);
    const std::string mark = "@PROJECT_VERSION@";
    const size_t at = expected.find(mark);
    ASSERT_NE(std::string::npos, at) << page << " does not take the build's version";
    expected.replace(at, mark.size(), TALMERK_PROJECT_VERSION);
    EXPECT_EQ(expected, ReadFile(prefix.File(std::string("share/man/man1/") + page)));
  }
  const std::string completion = ReadFile(prefix.File("share/bash-completion/completions/talmerk-admin"));
  EXPECT_NE(std::string::npos, completion.find("complete -F _talmerk_admin talmerk-admin"));
}

TEST(Install, StrippedBinariesStillRun) {
  ScratchDir prefix;
  ASSERT_EQ("", testing_support::InstallBuild(BuildDir(), prefix.path(), {"--strip"}));
  RunOptions version;
  version.args = {"--version"};
  const RunResult admin = testing_support::Run(prefix.File("bin/talmerk-admin"), version);
  EXPECT_EQ(0, admin.status);
  EXPECT_EQ(std::string("talmerk-admin ") + ADMIN_VERSION + "\n", admin.out);
  RunOptions help;
  help.args = {"?"};
  const RunResult talmerk = testing_support::Run(prefix.File("bin/talmerk"), help);
  EXPECT_EQ(0, talmerk.status);
  EXPECT_EQ(testing_support::Run(TALMERK_BIN, help).out, talmerk.out);
}

}  // namespace
