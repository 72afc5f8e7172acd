// The command line of talmerk-admin: every usage error names the bad
// argument and what is allowed, points to --help and exits 2 with nothing
// on standard output and no file made; help and the version go to standard
// output; --name=value, --name value and -- all work.

#include <filesystem>

#include "gtest/gtest.h"
#include "tests/admin/admin_support.h"

namespace admin_test {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // after "talmerk-admin: "
};

std::string Hint(const std::vector<std::string>& args) {
  const bool command = !args.empty() && args[0] != "frobnicate";
  return command ? "Try 'talmerk-admin " + args[0] + " --help'.\n" : "Try 'talmerk-admin --help'.\n";
}

class AdminUsageError : public testing::TestWithParam<UsageCase> {};

TEST_P(AdminUsageError, NamesTheArgumentAndExitsTwo) {
  const UsageCase& c = GetParam();
  ScratchDir cwd;
  RunResult r = AdminIn(cwd.path(), c.args);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: " + std::string(c.message) + "\n" + Hint(c.args), r.err);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "a usage error made a file";
}

const UsageCase kUsageCases[] = {
    {"no_command", {}, "a command is needed"},
    {"unknown_command", {"frobnicate", "d"},
     "frobnicate: unknown command; commands: create, add, import, show, list, delete, undelete, rebuild, check, "
     "report, demo, export, repair, share-check"},
    {"create_no_dir", {"create"}, "create: DIR is missing"},
    {"create_two_dirs", {"create", "d", "e"}, "create: e: unexpected argument"},
    {"create_option", {"create", "--force", "d"}, "create: --force: unknown option; create takes none"},
    {"add_no_name", {"add", "d"}, "add: NAME is missing"},
    {"add_up_k_over", {"add", "d", "N", "--up-k", "70000"}, "add: --up-k: 70000 is over 65535"},
    {"add_up_k_over_joined", {"add", "d", "N", "--up-k=70000"}, "add: --up-k: 70000 is over 65535"},
    {"add_down_k_letters", {"add", "d", "N", "--down-k", "1k"}, "add: --down-k: 1k is not a number from 0 to 65535"},
    {"add_caller_no_over", {"add", "d", "N", "--caller-no=4294967296"},
     "add: --caller-no: 4294967296 is over 4294967295"},
    {"add_empty_number", {"add", "d", "N", "--credit="}, "add: --credit: a number from 0 to 65535 is needed"},
    {"add_level_two", {"add", "d", "N", "--level", "RS"}, "add: --level: the level is one character, not 2"},
    {"add_level_empty", {"add", "d", "N", "--level="}, "add: --level: the level is one character, not 0"},
    {"add_value_missing", {"add", "d", "N", "--level"}, "add: --level: a value is needed"},
    {"add_flag_with_value", {"add", "d", "N", "--banned=yes"}, "add: --banned takes no value"},
    {"add_unknown_long", {"add", "d", "N", "--admin"},
     "add: --admin: unknown option; allowed: --level, --up-k, --down-k, --up-files, --down-files, --credit, --caller-no, --banned, --deleted"},
    {"add_unknown_short", {"add", "d", "N", "-x"}, "add: -x: unknown option; allowed: --level, --up-k, --down-k, --up-files, --down-files, --credit, --caller-no, --banned, --deleted"},
    {"add_three_words", {"add", "d", "N", "M"}, "add: M: unexpected argument"},
    {"import_no_file", {"import", "d"}, "import: FILE is missing"},
    {"import_option", {"import", "d", "f", "--fast"}, "import: --fast: unknown option; import takes none"},
    {"export_no_dir", {"export"}, "export: DIR is missing"},
    {"export_two_files", {"export", "d", "f", "g"}, "export: g: unexpected argument"},
    {"show_no_name", {"show", "d"}, "show: NAME is missing"},
    {"show_xml", {"show", "d", "N", "--xml"}, "show: --xml: unknown option; allowed: --json"},
    {"list_json_value", {"list", "d", "--json=yes"}, "list: --json takes no value"},
    {"list_two_dirs", {"list", "d", "e"}, "list: e: unexpected argument"},
    {"delete_no_name", {"delete", "d"}, "delete: NAME is missing"},
    {"undelete_no_dir", {"undelete"}, "undelete: DIR is missing"},
    {"rebuild_extra", {"rebuild", "d", "now"}, "rebuild: now: unexpected argument"},
    {"check_no_dir", {"check"}, "check: DIR is missing"},
    {"check_option", {"check", "d", "--repair"}, "check: --repair: unknown option; check takes none"},
    {"report_no_dir", {"report"}, "report: DIR is missing"},
    {"report_display", {"report", "d", "/D"}, "report: /D: only the /R and /F options of talmerk mean something here"},
    {"report_csv", {"report", "d", "--csv"}, "report: --csv: unknown option; allowed: --json"},
    {"report_odd_force", {"report", "d", "-fRSP"},
     "report: -fRSP: /F needs an even number of levels, a pair for each change"},
    {"demo_two_dirs", {"demo", "d", "e"}, "demo: e: unexpected argument"},
    {"share_check_no_dir", {"share-check"}, "share-check: DIR is missing"},
    {"share_check_hold_no_value", {"share-check", "d", "--hold"}, "share-check: --hold: a value is needed"},
};

INSTANTIATE_TEST_SUITE_P(EveryCommand, AdminUsageError, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& p) { return std::string(p.param.name); });

TEST(AdminHelp, GoesToStandardOutputAndDoesNothingElse) {
  ScratchDir cwd;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"create", "--help"}, {"create", "-h", "NEWDIR"}, {"add", "d", "N", "--up-k", "9", "--help"}}) {
    RunResult r = AdminIn(cwd.path(), args);
    EXPECT_EQ(0, r.status) << args[0];
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, r.out.rfind("usage: talmerk-admin ", 0)) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));  // no directory named --help, no pair
  RunResult r = Admin({"add", "--help"});
  EXPECT_EQ(0u, r.out.rfind("usage: talmerk-admin add DIR NAME [OPTIONS]\n", 0)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("the next add"));  // --deleted: its place is taken over
  r = Admin({"--help"});
  EXPECT_NE(std::string::npos, r.out.find("  export DIR [FILE]"));
  r = Admin({"--version"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("talmerk-admin 2.1\n", r.out);
}

TEST(AdminOptions, JoinedAndSeparateValuesAndTheEndOfOptionsGiveTheSameBytes) {
  ScratchDir a, b;
  ASSERT_EQ(0, Admin({"create", a.path()}).status);
  ASSERT_EQ(0, Admin({"create", b.path()}).status);
  RunResult r = Admin({"add", a.path(), "--level", "R", "--up-k", "5", "--", "-DASH-"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("added -DASH- as record 1\n", r.out);
  r = Admin({"add", "--level=R", b.path(), "--up-k=5", "--", "-DASH-"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(ReadFile(a.File("USER.CTL")) == ReadFile(b.File("USER.CTL")));
  EXPECT_TRUE(ReadFile(a.File("USER.IDX")) == ReadFile(b.File("USER.IDX")));
  EXPECT_EQ(0, Admin({"show", b.path(), "--", "-dash-"}).status);
}

TEST(AdminMissingDirectory, ListCheckAndReportSayWhy) {
  ScratchDir d;
  const std::string missing = d.File("nowhere");
  for (const char* command : {"list", "check", "report", "export"}) {
    RunResult r = Admin({command, missing});
    EXPECT_EQ(1, r.status) << command;
    EXPECT_EQ("talmerk-admin: cannot read " + missing + "/USER.CTL: " + missing + " does not exist\n", r.err);
  }
  RunResult r = Admin({"list", d.path()});
  EXPECT_EQ("talmerk-admin: cannot read " + d.File("USER.CTL") + ": No such file or directory\n", r.err);
  EXPECT_FALSE(FileExists(missing));
}

}  // namespace
}  // namespace admin_test
