// Call budgets: the calls a run may make, committed beside its test as
// "RUN CALL COUNT" lines ("#" for a comment), and the check of what a run
// counted against them.
//
// Header only, like admin_command.h.

#ifndef TALMERK_TESTS_SUPPORT_CALL_BUDGET_H_
#define TALMERK_TESTS_SUPPORT_CALL_BUDGET_H_

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testing_support {

// The budget of `run` in the file at path: call -> the most it may make.
inline std::map<std::string, long> CallBudgetOf(const std::string& path, const std::string& run) {
  std::map<std::string, long> budget;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, call;
    long count = 0;
    if (words >> name >> call >> count && name == run) budget[call] = count;
  }
  return budget;
}

// Fails when a call of counts is missing from run's budget or over it,
// listing what the run makes now as budget lines.
inline void ExpectWithinCallBudget(const std::string& path, const std::string& run,
                                   const std::map<std::string, long>& counts) {
  const std::map<std::string, long> budget = CallBudgetOf(path, run);
  ASSERT_FALSE(budget.empty()) << "no budget for " << run << " in " << path;
  bool within = true;
  std::string made;
  for (const auto& c : counts) {
    auto b = budget.find(c.first);
    if (b == budget.end() || c.second > b->second) within = false;
    made += run + " " + c.first + " " + std::to_string(c.second) + "\n";
  }
  EXPECT_TRUE(within) << run << " makes more calls than its budget; what it makes now:\n" << made;
}

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_CALL_BUDGET_H_
