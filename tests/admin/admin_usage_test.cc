// The command line of talmerk-admin: every usage error names the bad
// argument and what is allowed, points to --help and exits 2 with nothing
// on standard output and no file made; help and the version go to standard
// output, byte for byte as in tests/admin/golden/; --name=value,
// --name value and -- all work.

#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "gtest/gtest.h"
#include "tests/admin/admin_support.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScratchDir;

// Runs the built tool once per table row and compares its exit status and both output streams with
// text worked out in advance. Two tables feed two parameterized suites, one for refused command
// lines and one for help; each row gets its own scratch directory as working directory, so rows
// share no state and can run in any order. The single tests after them start the tool through
// Admin or AdminIn, or walk the command table inside this process, which makes a new command
// subject to the same rules without a new row here.
struct UsageCase {
  // Becomes the last part of the gtest name, so it must be unique within the table and hold just
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  // Holds neither the final newline nor the hint line, since the test adds both. Control bytes in
  // an argument are expected back as \x and two capital hex digits: the byte 0x1b typed after --a
  // is told as --a\x1B.
  std::string message;  // after "talmerk-admin: "
  // Hint reads this to choose the general hint. Rows that leave it out get false, which suits
  // errors told by a command; an unknown first word needs true, or the expected hint would name
  // that word as if it were a command.
  bool tool_line = false;  // an error of the tool's own words, before any command
};

// Builds the second line expected on standard error. For {"add", "d"} it is "Try 'talmerk-admin
// add --help'."; where no known command was given it drops the command and points to the tool's
// whole help.
std::string Hint(const UsageCase& c) {
  const std::vector<std::string>& args = c.args;
  // The empty check must stand before args[0], because the no_command row has no arguments and
  // leaves tool_line false. The word frobnicate is recognised here by itself, so its row needs no
  // flag; every other unknown command has to set tool_line.
  const bool command = !c.tool_line && !args.empty() && args[0] != "frobnicate";
  return command ? "Try 'talmerk-admin " + args[0] + " --help'.\n" : "Try 'talmerk-admin --help'.\n";
}

class AdminUsageError : public testing::TestWithParam<UsageCase> {};

// Both streams are compared whole, so an extra warning, a missing newline or a hint for the wrong
// command fails the row just as a wrong message does.
TEST_P(AdminUsageError, NamesTheArgumentAndExitsTwo) {
  const UsageCase& c = GetParam();
  // The operand d in the rows is a relative name, so anything a command made would land in here.
  // No d exists either, so a row passes only if the command line is judged before the directory is
  // looked for.
  ScratchDir cwd;
  RunResult r = AdminIn(cwd.path(), c.args);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("talmerk-admin: " + c.message + "\n" + Hint(c), r.err);
  // The directory starts empty for each row, so whatever is found now was left by this one run.
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "a usage error made a file";
}

// The order counts, as the message is compared as a whole. This and the two option lists must stay
// above kUsageCases: objects at namespace scope are initialised in the order they are defined, and
// the rows join these strings while the table is being built. The unknown_command row spells the
// same list out, so a new command changes both places.
const std::string COMMANDS =
    "create, add, import, show, list, delete, undelete, rebuild, check, report, demo, export, repair, share-check, "
    "set";
// Lists --dry-run because it is an allowed option, while the "no field to set" rows leave it out:
// a dry run by itself gives set nothing to change. The order differs from that of add, with
// --credit second here.
const std::string SET_OPTIONS = "--level, --credit, --up-k, --down-k, --up-files, --down-files, --dry-run";
// The rows add_unknown_long and add_unknown_short write this list out in full, so a new option of
// add has to be put there as well.
const std::string ADD_OPTIONS =
    "--level, --up-k, --down-k, --up-files, --down-files, --credit, --caller-no, --banned, --deleted";

// Rows with several errors fix which one is told. Unknown options and wrong operand counts come
// before bad values: "add d N --up-k 70000 --admin" complains of --admin, not of 70000. Among bad
// values the first on the line is told, and a bad value comes before an empty NAME. An option that
// needs a value takes the next word even if it looks like an option, so "--level --banned" is a
// level of 8 characters. The literal "che\x01" "ck" is split because a hex escape would otherwise
// swallow the following c.
const UsageCase kUsageCases[] = {
    {"no_command", {}, "a command is needed"},
    {"unknown_command", {"frobnicate", "d"},
     "frobnicate: unknown command; commands: create, add, import, show, list, delete, undelete, rebuild, check, "
     "report, demo, export, repair, share-check, set"},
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
    {"add_zeros_then_over", {"add", "d", "N", "--up-k", "0000000000000000000070000"},
     "add: --up-k: 0000000000000000000070000 is over 65535"},
    {"add_empty_name", {"add", "d", ""}, "add: NAME is empty"},
    {"add_empty_name_after_end", {"add", "d", "--", ""}, "add: NAME is empty"},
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
    {"check_option", {"check", "d", "--repair"}, "check: --repair: unknown option; allowed: --json"},
    {"report_no_dir", {"report"}, "report: DIR is missing"},
    {"report_display", {"report", "d", "/D"}, "report: /D: only the /R and /F options of talmerk mean something here"},
    {"report_csv", {"report", "d", "--csv"}, "report: --csv: unknown option; allowed: --json, --only, --ratio-file"},
    {"report_odd_force", {"report", "d", "-fRSP"},
     "report: -fRSP: /F needs an even number of levels, a pair for each change"},
    {"demo_two_dirs", {"demo", "d", "e"}, "demo: e: unexpected argument"},
    {"share_check_no_dir", {"share-check"}, "share-check: DIR is missing"},
    {"share_check_hold_no_value", {"share-check", "d", "--hold"}, "share-check: --hold: a value is needed"},

    // The tool's own words.
    {"empty_command", {""}, ": unknown command; commands: " + COMMANDS, true},
    {"option_for_command", {"--bogus", "d"}, "--bogus: unknown command; commands: " + COMMANDS, true},
    {"version_with_value", {"--version=1"}, "--version=1: unknown command; commands: " + COMMANDS, true},
    {"command_in_capitals", {"CREATE", "d"}, "CREATE: unknown command; commands: " + COMMANDS, true},
    {"command_with_control", {"che\x01" "ck", "d"}, "che\\x01ck: unknown command; commands: " + COMMANDS, true},

    // Every command: a missing operand, one too many, an option it does not
    // take, joined or not; and where "--" ends the options.
    {"create_option_joined", {"create", "--force=1", "d"}, "create: --force: unknown option; create takes none"},
    {"create_short_option", {"create", "-f", "d"}, "create: -f: unknown option; create takes none"},
    {"create_only_end", {"create", "--"}, "create: DIR is missing"},
    {"create_word_after_end", {"create", "d", "--", "e"}, "create: e: unexpected argument"},
    {"create_dash_word_extra", {"create", "-", "e"}, "create: e: unexpected argument"},
    {"add_no_dir", {"add"}, "add: DIR is missing"},
    {"add_name_missing_after_end", {"add", "d", "--"}, "add: NAME is missing"},
    {"add_option_after_end", {"add", "d", "N", "--", "--up-k"}, "add: --up-k: unexpected argument"},
    {"add_help_after_end", {"add", "d", "N", "--", "--help"}, "add: --help: unexpected argument"},
    {"add_second_end_is_a_word", {"add", "d", "--", "N", "--"}, "add: --: unexpected argument"},
    {"add_help_with_value", {"add", "d", "N", "--help=1"}, "add: --help: unknown option; allowed: " + ADD_OPTIONS},
    {"add_unknown_joined", {"add", "d", "N", "--admin=yes"}, "add: --admin: unknown option; allowed: " + ADD_OPTIONS},
    {"add_unknown_control", {"add", "d", "N", "--a\x1b"}, "add: --a\\x1B: unknown option; allowed: " + ADD_OPTIONS},
    {"add_three_dashes", {"add", "d", "N", "---level", "R"}, "add: ---level: unknown option; allowed: " + ADD_OPTIONS},
    {"add_dashes_and_value", {"add", "d", "N", "--=R"}, "add: --: unknown option; allowed: " + ADD_OPTIONS},
    {"add_extra_control", {"add", "d", "N", "M\x7f"}, "add: M\\x7F: unexpected argument"},
    {"add_deleted_empty_value", {"add", "d", "N", "--deleted="}, "add: --deleted takes no value"},
    {"add_level_takes_next_option", {"add", "d", "N", "--level", "--banned"},
     "add: --level: the level is one character, not 8"},
    {"add_up_files_negative", {"add", "d", "N", "--up-files", "-5"},
     "add: --up-files: -5 is not a number from 0 to 65535"},
    {"add_down_files_over_joined", {"add", "d", "N", "--down-files=65536"}, "add: --down-files: 65536 is over 65535"},
    {"add_credit_plus", {"add", "d", "N", "--credit=+1"}, "add: --credit: +1 is not a number from 0 to 65535"},
    {"add_credit_blank", {"add", "d", "N", "--credit", " 1"}, "add: --credit:  1 is not a number from 0 to 65535"},
    {"add_caller_no_letters", {"add", "d", "N", "--caller-no", "0x10"},
     "add: --caller-no: 0x10 is not a number from 0 to 4294967295"},
    {"add_caller_no_empty", {"add", "d", "N", "--caller-no="}, "add: --caller-no: a number from 0 to 4294967295 is needed"},
    {"add_value_control", {"add", "d", "N", "--up-k", "1\x02"}, "add: --up-k: 1\\x02 is not a number from 0 to 65535"},
    // Which error is told when there are several.
    {"add_unknown_before_bad_number", {"add", "d", "N", "--up-k", "70000", "--admin"},
     "add: --admin: unknown option; allowed: " + ADD_OPTIONS},
    {"add_missing_name_before_bad_number", {"add", "d", "--up-k", "70000"}, "add: NAME is missing"},
    {"add_extra_before_bad_number", {"add", "d", "N", "M", "--up-k", "70000"}, "add: M: unexpected argument"},
    {"add_first_bad_value", {"add", "d", "N", "--down-k", "x", "--up-k", "70000"},
     "add: --down-k: x is not a number from 0 to 65535"},
    {"add_repeated_bad_value", {"add", "d", "N", "--up-k", "5", "--up-k", "70000"}, "add: --up-k: 70000 is over 65535"},
    {"add_bad_value_before_bad_name", {"add", "d", "", "--credit", "x"},
     "add: --credit: x is not a number from 0 to 65535"},
    {"import_no_dir", {"import"}, "import: DIR is missing"},
    {"import_extra", {"import", "d", "f", "g"}, "import: g: unexpected argument"},
    {"import_option_joined", {"import", "d", "--from=f"}, "import: --from: unknown option; import takes none"},
    {"export_option", {"export", "d", "--force"}, "export: --force: unknown option; export takes none"},
    {"show_no_dir", {"show"}, "show: DIR is missing"},
    {"show_extra", {"show", "d", "N", "M"}, "show: M: unexpected argument"},
    {"show_json_value", {"show", "d", "N", "--json=1"}, "show: --json takes no value"},
    {"list_no_dir", {"list"}, "list: DIR is missing"},
    {"list_short", {"list", "d", "-j"}, "list: -j: unknown option; allowed: --json, --sort, --level"},
    {"delete_extra", {"delete", "d", "N", "M"}, "delete: M: unexpected argument"},
    {"delete_option", {"delete", "d", "N", "--force"}, "delete: --force: unknown option; delete takes none"},
    {"undelete_extra", {"undelete", "d", "N", "M"}, "undelete: M: unexpected argument"},
    {"undelete_option", {"undelete", "--all", "d"}, "undelete: --all: unknown option; undelete takes none"},
    {"rebuild_no_dir", {"rebuild"}, "rebuild: DIR is missing"},
    {"rebuild_option", {"rebuild", "d", "--size=8123"}, "rebuild: --size: unknown option; rebuild takes none"},
    {"check_extra", {"check", "d", "e"}, "check: e: unexpected argument"},
    {"repair_no_dir", {"repair"}, "repair: DIR is missing"},
    {"repair_only_option", {"repair", "--dry-run"}, "repair: DIR is missing"},
    {"repair_extra", {"repair", "d", "e"}, "repair: e: unexpected argument"},
    {"repair_unknown", {"repair", "d", "--force"}, "repair: --force: unknown option; allowed: --dry-run, --json"},
    {"repair_dry_run_value", {"repair", "d", "--dry-run=no"}, "repair: --dry-run takes no value"},
    {"repair_option_after_end", {"repair", "d", "--", "--dry-run"}, "repair: --dry-run: unexpected argument"},
    // report takes talmerk's own options after DIR: one dash is a word.
    {"report_only_json", {"report", "--json"}, "report: DIR is missing"},
    {"report_json_value", {"report", "d", "--json=1"}, "report: --json takes no value"},
    {"report_word", {"report", "d", "x"}, "report: x: only the /R and /F options of talmerk mean something here"},
    {"report_json_after_end", {"report", "d", "--", "--json"},
     "report: --json: only the /R and /F options of talmerk mean something here"},
    {"report_no_comma", {"report", "d", "/rR1"}, "report: /rR1: /R needs a comma: /Ral,nn"},
    {"report_six_triggers", {"report", "d", "/rA1,1", "/rB1,1", "/rC1,1", "/rD1,1", "/rE1,1", "-rF1,1"},
     "report: -rF1,1: at most 5 /R options"},
    {"report_long_force", {"report", "d", "/fABCDEFGHIJKL"}, "report: /fABCDEFGHIJKL: /F takes at most 10 levels"},
    {"report_control", {"report", "d", "/d\x01"},
     "report: /d\\x01: only the /R and /F options of talmerk mean something here"},
    {"demo_no_dir", {"demo"}, "demo: DIR is missing"},
    {"demo_option", {"demo", "d", "--force"}, "demo: --force: unknown option; demo takes none"},
    {"share_check_extra", {"share-check", "d", "e"}, "share-check: e: unexpected argument"},
    {"share_check_unknown", {"share-check", "d", "--bogus"}, "share-check: --bogus: unknown option; allowed: --hold"},
    {"share_check_hold_over", {"share-check", "d", "--hold", "86401"}, "share-check: --hold: 86401 is over 86400"},
    {"share_check_hold_letters", {"share-check", "d", "--hold=x"},
     "share-check: --hold: x is not a number from 0 to 86400"},
    {"share_check_second_hold_over", {"share-check", "d", "--hold", "5", "--hold", "90000"},
     "share-check: --hold: 90000 is over 86400"},
    {"share_check_second_hold_no_value", {"share-check", "d", "--hold=1", "--hold"},
     "share-check: --hold: a value is needed"},
    {"set_no_dir", {"set"}, "set: DIR is missing"},
    {"set_no_name", {"set", "d", "--level", "R"}, "set: NAME is missing"},
    {"set_no_field", {"set", "d", "N"},
     "set: no field to set; give one or more of --level, --credit, --up-k, --down-k, --up-files, --down-files"},
    {"set_dry_run_alone", {"set", "d", "N", "--dry-run"},
     "set: no field to set; give one or more of --level, --credit, --up-k, --down-k, --up-files, --down-files"},
    {"set_extra", {"set", "d", "N", "M", "--credit", "1"}, "set: M: unexpected argument"},
    {"set_caller_no", {"set", "d", "N", "--caller-no", "5"},
     "set: --caller-no: unknown option; allowed: " + SET_OPTIONS},
    {"set_banned", {"set", "d", "N", "--banned"}, "set: --banned: unknown option; allowed: " + SET_OPTIONS},
    {"set_level_two", {"set", "d", "N", "--level", "RS"}, "set: --level: the level is one character, not 2"},
    {"set_level_empty", {"set", "d", "N", "--level="}, "set: --level: the level is one character, not 0"},
    {"set_up_k_over", {"set", "d", "N", "--up-k", "65536"}, "set: --up-k: 65536 is over 65535"},
    {"set_down_k_negative", {"set", "d", "N", "--down-k=-1"}, "set: --down-k: -1 is not a number from 0 to 65535"},
    {"set_credit_missing", {"set", "d", "N", "--credit"}, "set: --credit: a value is needed"},
    {"set_dry_run_value", {"set", "d", "N", "--level", "R", "--dry-run=yes"}, "set: --dry-run takes no value"},
    {"set_field_after_end", {"set", "d", "N", "--", "--level"}, "set: --level: unexpected argument"},
    {"list_sort_unknown", {"list", "d", "--sort", "credit"},
     "list: --sort: credit is not one of ratio, name, level, down-k"},
    {"list_sort_in_capitals", {"list", "d", "--sort=RATIO"},
     "list: --sort: RATIO is not one of ratio, name, level, down-k"},
    {"list_sort_empty", {"list", "d", "--sort="}, "list: --sort: one of ratio, name, level, down-k is needed"},
    {"list_sort_no_value", {"list", "d", "--sort"}, "list: --sort: a value is needed"},
    {"list_level_two", {"list", "d", "--level", "RS"}, "list: --level: the level is one character, not 2"},
    {"list_unknown", {"list", "d", "--reverse"}, "list: --reverse: unknown option; allowed: --json, --sort, --level"},
    {"report_ratio_file_no_value", {"report", "d", "--ratio-file"}, "report: --ratio-file: a value is needed"},
    {"report_ratio_file_empty", {"report", "d", "--ratio-file="}, "report: --ratio-file: a file name is needed"},
    {"report_ratio_file_and_triggers", {"report", "d", "--ratio-file", "f", "/rR1,10"},
     "report: /rR1,10: a dry run of /S takes no /R or /F options"},
    {"report_only_what", {"report", "d", "--only", "down"},
     "report: --only: down is not one of downgrade, upgrade, unchanged"},
    {"report_only_ratio_file", {"report", "d", "--ratio-file", "f", "--only", "upgrade"},
     "report: --only: a dry run of /S sets counts and moves no level"},
};

// The lambda puts the row's name into the test's name, as in
// EveryCommand/AdminUsageError.NamesTheArgumentAndExitsTwo/add_no_name, so one row can be picked
// with --gtest_filter. The prefix is used again for the help suite, which is allowed because the
// fixture differs.
INSTANTIATE_TEST_SUITE_P(EveryCommand, AdminUsageError, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& p) { return std::string(p.param.name); });

// Help and the version: status 0, nothing on standard error, no file made,
// and standard output byte for byte as kept in tests/admin/golden/, where
// @PROJECT_VERSION@ stands for the build's version.
struct HelpCase {
  // Follows the same naming rules as in UsageCase; a name may appear in both tables, since
  // uniqueness is needed just within one suite.
  const char* name;
  std::vector<std::string> args;
  // A bare file name, to which the test adds the directory. Many rows share one file, because help
  // asked for in different ways must give the same text.
  const char* golden;  // the file under tests/admin/golden/
};

class AdminHelpText : public testing::TestWithParam<HelpCase> {};

// Reads the kept text, puts the build's version in place of the mark, then runs the tool and
// compares. A wanted change to a help text therefore needs the same change in its golden file.
TEST_P(AdminHelpText, IsTheWholeKeptText) {
  const HelpCase& c = GetParam();
  // The path starts from the source directory given by the build, so the file is found wherever
  // the test binary is started.
  const std::string golden = std::string(TALMERK_SOURCE_DIR) + "/tests/admin/golden/" + c.golden;
  std::string expected = ReadFile(golden);
  // Stops the row here, because a tool that printed nothing would match an empty expected text and
  // pass the comparison below.
  ASSERT_FALSE(expected.empty()) << golden;
  const std::string mark = "@PROJECT_VERSION@";
  // Replaces the first mark and no other, so a golden file may hold at most one; a second would
  // stay as it is and fail the comparison. A file without the mark is compared unchanged.
  if (const size_t at = expected.find(mark); at != std::string::npos) expected.replace(at, mark.size(), TALMERK_PROJECT_VERSION);
  ScratchDir cwd;
  RunResult r = AdminIn(cwd.path(), c.args);
  EXPECT_EQ(0, r.status);
  // Holds also for the rows that carry a bad value or an unknown option next to the help option:
  // the error must not be told along with the help.
  EXPECT_EQ("", r.err);
  EXPECT_EQ(expected, r.out);
  // Matters most for rows such as "create -h NEWDIR", where a command that ran after printing its
  // help could leave something behind.
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "help made a file";
}

// The position of the option decides which text is printed: before a command it gives the whole
// usage, whatever follows, and after a command it gives that command's own. Help is even found
// where a value is due, so "--level --help" prints the help of add, while "--level --banned" in
// the table of errors takes --banned as the level. "set d N -h" shows that help also comes before
// the check for a missing field.
const HelpCase kHelpCases[] = {
    {"help", {"--help"}, "usage.txt"},
    {"h", {"-h"}, "usage.txt"},
    {"help_before_a_command", {"--help", "create", "d"}, "usage.txt"},
    {"h_before_a_command", {"-h", "add"}, "usage.txt"},
    {"version", {"--version"}, "version.txt"},
    {"version_before_a_command", {"--version", "check", "d"}, "version.txt"},
    {"create", {"create", "--help"}, "usage-create.txt"},
    {"add", {"add", "--help"}, "usage-add.txt"},
    {"import", {"import", "--help"}, "usage-import.txt"},
    {"export", {"export", "--help"}, "usage-export.txt"},
    {"show", {"show", "--help"}, "usage-show.txt"},
    {"list", {"list", "--help"}, "usage-list.txt"},
    {"delete", {"delete", "--help"}, "usage-delete.txt"},
    {"undelete", {"undelete", "--help"}, "usage-undelete.txt"},
    {"rebuild", {"rebuild", "--help"}, "usage-rebuild.txt"},
    {"check", {"check", "--help"}, "usage-check.txt"},
    {"repair", {"repair", "--help"}, "usage-repair.txt"},
    {"report", {"report", "--help"}, "usage-report.txt"},
    {"demo", {"demo", "--help"}, "usage-demo.txt"},
    {"share_check", {"share-check", "--help"}, "usage-share-check.txt"},
    {"set", {"set", "--help"}, "usage-set.txt"},
    {"set_help_over_a_missing_field", {"set", "d", "N", "-h"}, "usage-set.txt"},
    // Help wins wherever it stands before "--", over every other word.
    {"create_h_before_dir", {"create", "-h", "NEWDIR"}, "usage-create.txt"},
    {"list_h_after_dir", {"list", "d", "-h"}, "usage-list.txt"},
    {"add_help_after_values", {"add", "d", "N", "--up-k", "9", "--help"}, "usage-add.txt"},
    {"add_help_over_a_bad_value", {"add", "d", "N", "--up-k", "70000", "-h"}, "usage-add.txt"},
    {"add_help_over_an_unknown_option", {"add", "--bogus", "--help"}, "usage-add.txt"},
    {"add_help_over_a_missing_name", {"add", "d", "--help"}, "usage-add.txt"},
    {"add_help_as_a_level", {"add", "d", "N", "--level", "--help"}, "usage-add.txt"},
    {"check_help_over_an_extra_word", {"check", "d", "e", "--help"}, "usage-check.txt"},
    {"repair_help_with_dry_run", {"repair", "--dry-run", "--help"}, "usage-repair.txt"},
    {"report_h_among_talmerk_options", {"report", "d", "/D", "-h"}, "usage-report.txt"},
    {"share_check_help_as_a_hold", {"share-check", "d", "--hold", "-h"}, "usage-share-check.txt"},
};

// Each row becomes a test of its own, so one changed help text fails under its command's name and
// the other rows still run.
INSTANTIATE_TEST_SUITE_P(EveryCommand, AdminHelpText, testing::ValuesIn(kHelpCases),
                         [](const testing::TestParamInfo<HelpCase>& p) { return std::string(p.param.name); });

// The counterpart of the help rows: after "--" the same -h is a plain word, so create takes it as
// DIR and does its work instead of printing help.
TEST(AdminOptions, HelpAfterTheEndOfOptionsIsAnOperand) {
  ScratchDir cwd;
  // create_directory returns true just when it made a new directory, so this also shows that the
  // name was free in the scratch directory.
  ASSERT_TRUE(std::filesystem::create_directory(cwd.File("-h")));
  // DIR is given as a relative name, which is why the message expected below ends in "in -h" and
  // not in a full path.
  RunResult r = AdminIn(cwd.path(), {"create", "--", "-h"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("created USER.CTL (176 bytes) and USER.IDX (3024 bytes, 503 slots) in -h\n", r.out);
  EXPECT_EQ("", r.err);
  // Looks at the file itself, so the size told in the message is checked against what was really
  // written to the directory named -h.
  EXPECT_EQ(176u, ReadFile(cwd.File("-h/USER.CTL")).size());
}

// Checks by the first words and a few phrases, independent of the golden files, so these points
// still hold if a golden file is changed together with the program.
TEST(AdminHelp, GoesToStandardOutputAndDoesNothingElse) {
  ScratchDir cwd;
  // All five command lines run in the same directory, so the check for emptiness after the loop
  // covers them together. None of the lists is empty, which the use of args[0] below relies on.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"create", "--help"}, {"create", "-h", "NEWDIR"}, {"add", "d", "N", "--up-k", "9", "--help"}}) {
    RunResult r = AdminIn(cwd.path(), args);
    EXPECT_EQ(0, r.status) << args[0];
    EXPECT_EQ("", r.err);
    // rfind with position 0 can match at the very start and nowhere else, so it gives 0 if the
    // text begins with these words and npos if not.
    EXPECT_EQ(0u, r.out.rfind("usage: talmerk-admin ", 0)) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));  // no directory named --help, no pair
  // The full first line is compared here, newline included, so the order of the operands and the
  // place of [OPTIONS] are fixed too.
  RunResult r = Admin({"add", "--help"});
  EXPECT_EQ(0u, r.out.rfind("usage: talmerk-admin add DIR NAME [OPTIONS]\n", 0)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("the next add"));  // --deleted: its place is taken over
  r = Admin({"--help"});
  // The two leading spaces are part of the search: they tie the match to an indented entry of the
  // command list, with FILE shown as optional.
  EXPECT_NE(std::string::npos, r.out.find("  export DIR [FILE]"));
  r = Admin({"--version"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string("talmerk-admin ") + TALMERK_PROJECT_VERSION + "\n", r.out);
}

// Every line of every help either program prints fits an 80-column
// terminal: the tool's whole usage, each command's, and talmerk's own.
TEST(AdminHelp, EveryLineOfEitherProgramsHelpFitsEightyColumns) {
  // Results are gathered first with a label each, so one loop can apply the same checks to both
  // programs and a failure names the command line it came from.
  std::vector<std::pair<std::string, RunResult>> helps = {{"talmerk-admin --help", Admin({"--help"})}};
  // Takes the commands from the tool's own table, so the help of a new command is measured without
  // a change here.
  for (const CommandRow& row : AdminCommands()) {
    helps.push_back({std::string("talmerk-admin ") + row.name + " --help", Admin({row.name, "--help"})});
  }
  // The first inner list is empty: talmerk is run once without arguments and once with "?", and
  // both must print help with status 0.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"?"}}) {
    testing_support::RunOptions opts;
    opts.args = args;
    // The empty check keeps args[0] from being read in the run without arguments, whose label is
    // then just "talmerk ".
    helps.push_back({"talmerk " + (args.empty() ? std::string() : args[0]), testing_support::Run(TALMERK_BIN, opts)});
  }
  for (const auto& help : helps) {
    EXPECT_EQ(0, help.second.status) << help.first;
    // Without this a program that printed nothing would pass, since the loop over its lines would
    // have nothing to check.
    EXPECT_NE("", help.second.out) << help.first;
    // getline drops the newline, so the limit applies to the visible text: a line of 80 passes and
    // one of 81 fails. size() counts bytes, so a character of several bytes would count more than
    // once.
    std::stringstream lines(help.second.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << help.first << ": " << line;
  }
}

// What the reader and both usages take for granted of every row, so that a
// new row cannot make them read past its operands or hide a command.
TEST(AdminCommandTable, EveryRowIsOneTheReaderAndTheUsagesCanUse) {
  // Gathers the names seen so far, which lets the loop find a repeated name wherever its two rows
  // stand.
  std::set<std::string> names;
  for (const CommandRow& row : AdminCommands()) {
    // Adds the row's name to each failure inside the loop; most of the checks below would
    // otherwise not tell which row broke them.
    SCOPED_TRACE(row.name);
    // insert gives false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(row.name).second) << "a second row of the name";
    // Compares addresses, not contents: the lookup must return this very row. The loop therefore
    // has to bind by reference, as a copy would have another address and always fail. Of two rows
    // with one name at most one could pass.
    EXPECT_EQ(&row, FindCommand(row.name));
    EXPECT_NE(nullptr, row.run);
    // The required count covers the operands that must be given, so it cannot be larger than the
    // list that names them. A command like "export DIR [FILE]" needs one of its two.
    EXPECT_LE(row.required, row.operands.size());
    EXPECT_NE(nullptr, row.summary);
    EXPECT_NE(nullptr, row.text);
    // Null means that the row has a place of its own. Otherwise the named command must exist and
    // must not itself follow another, so the order is never more than one step deep.
    if (row.shown_after != nullptr) {
      const CommandRow* leader = FindCommand(row.shown_after);
      // An ASSERT, because the next line reads through leader. It ends the whole test, so later
      // rows are not checked until this one is right.
      ASSERT_NE(nullptr, leader) << "shown after no command";
      EXPECT_EQ(nullptr, leader->shown_after) << "shown after a command that is itself shown after another";
    }
    // Made anew for each row, as option names must be unique within one command but may return in
    // others: --json belongs to several.
    std::set<std::string> options;
    for (const OptionRow& o : row.options) {
      // Nests inside the trace of the row, so a failure shows both the command and the option.
      SCOPED_TRACE(o.name);
      EXPECT_TRUE(options.insert(o.name).second) << "a second option of the name";
      // The table keeps the dashes as part of the name, and the length check after it demands at
      // least one character behind them.
      EXPECT_EQ(0u, std::string(o.name).rfind("--", 0));
      EXPECT_GT(std::string(o.name).size(), 2u);
      // In --name=value the first part names the option, as when "--force=1" is reported as
      // --force. A name with = in it could not be told from a name joined to its value.
      EXPECT_EQ(std::string::npos, std::string(o.name).find('='));
      // The std::string makes this a comparison of text; two char pointers would be compared by
      // address and differ even for equal names.
      EXPECT_NE("--help", std::string(o.name)) << "help is the reader's own";
      // The limit has a meaning for number options alone. It is the top of the accepted range,
      // such as 86400 for --hold, and with 0 no number but 0 could be given.
      if (o.kind == OPTION_NUMBER) {
        EXPECT_GT(o.max, 0u);
      }
    }
  }
}

// Adds the same record to two new pairs, once with separate values after DIR and once with joined
// values around it, then compares the files. Neither the way of writing a value nor the order of
// options and operands may leave a trace in the pair.
TEST(AdminOptions, JoinedAndSeparateValuesAndTheEndOfOptionsGiveTheSameBytes) {
  ScratchDir a, b;
  // ASSERT is used for both pairs, because the adds and the comparison below mean nothing without
  // them.
  ASSERT_EQ(0, Admin({"create", a.path()}).status);
  ASSERT_EQ(0, Admin({"create", b.path()}).status);
  // The name begins with a dash, so it has to follow "--"; before it, the word would be taken for
  // an unknown option, as -x is in the table of errors.
  RunResult r = Admin({"add", a.path(), "--level", "R", "--up-k", "5", "--", "-DASH-"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("added -DASH- as record 1\n", r.out);
  r = Admin({"add", "--level=R", b.path(), "--up-k=5", "--", "-DASH-"});
  EXPECT_EQ(0, r.status) << r.err;
  // Wrapped in EXPECT_TRUE, a difference is reported without printing the binary contents of both
  // files, which EXPECT_EQ would do.
  EXPECT_TRUE(ReadFile(a.File("USER.CTL")) == ReadFile(b.File("USER.CTL")));
  EXPECT_TRUE(ReadFile(a.File("USER.IDX")) == ReadFile(b.File("USER.IDX")));
  // The name is given in small letters though it was added in capitals, so status 0 also shows
  // that the lookup does not depend on case. The "--" is needed here for the same reason as in
  // add.
  EXPECT_EQ(0, Admin({"show", b.path(), "--", "-dash-"}).status);
}

// The command line is right in these runs and the data is not there, so the status is 1 and not
// the 2 of a usage error, and no hint to --help follows the message.
TEST(AdminMissingDirectory, ListCheckAndReportSayWhy) {
  ScratchDir d;
  const std::string missing = d.File("nowhere");
  // These four read an existing pair, and must give the same message for a directory that is not
  // there, with the reason naming the directory and not just the file.
  for (const char* command : {"list", "check", "report", "export"}) {
    RunResult r = Admin({command, missing});
    EXPECT_EQ(1, r.status) << command;
    EXPECT_EQ("talmerk-admin: cannot read " + missing + "/USER.CTL: " + missing + " does not exist\n", r.err);
  }
  // Here the directory exists and is empty, so the reason is the system's own text for a missing
  // file; the two situations must stay distinguishable.
  RunResult r = Admin({"list", d.path()});
  EXPECT_EQ("talmerk-admin: cannot read " + d.File("USER.CTL") + ": No such file or directory\n", r.err);
  // Checked after all the runs: a command that reads must not make the directory it failed to
  // find.
  EXPECT_FALSE(FileExists(missing));
}

}  // namespace
}  // namespace admin_test
