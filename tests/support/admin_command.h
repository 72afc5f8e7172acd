// Running a talmerk-admin command in the test's own process, and a board
// made by its commands.
//
// Header only: only the tests that link the tool's commands include it.

#ifndef TALMERK_TESTS_SUPPORT_ADMIN_COMMAND_H_
#define TALMERK_TESTS_SUPPORT_ADMIN_COMMAND_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tools/admin/admin.h"

namespace testing_support {

// Runs the command with its output captured and returns its status.
// Standard output goes to *out and standard error to *err; without err
// both go to *out, one after the other; without out both are dropped.
inline int Quietly(int (*command)(const Args&), const Args& args, std::string* out = nullptr,
                   std::string* err = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = command(args);
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string complained = testing::internal::GetCapturedStderr();
  if (out != nullptr) *out = err != nullptr ? printed : printed + complained;
  if (err != nullptr) *err = complained;
  return status;
}

// A command's status and what it printed, each stream on its own.
struct Outcome {
  int status;
  std::string out, err;
};

inline Outcome Captured(int (*command)(const Args&), const Args& args) {
  Outcome o;
  o.status = Quietly(command, args, &o.out, &o.err);
  return o;
}

// A board as an operator makes one: the pair created, each name added by
// talmerk-admin in turn, then those in `deleted` deleted.
inline void MakeBoard(const std::string& dir,
                      std::initializer_list<const char*> names = {"ALPHA", "BRAVO", "CHARLIE"},
                      std::initializer_list<const char*> deleted = {}) {
  std::string out;
  ASSERT_EQ(Quietly(CmdCreate, Args{dir}, &out), EXIT_DONE) << out;
  for (const char* name : names) ASSERT_EQ(Quietly(CmdAdd, Args{dir, name}, &out), EXIT_DONE) << out;
  for (const char* name : deleted) ASSERT_EQ(Quietly(CmdDelete, Args{dir, name}, &out), EXIT_DONE) << out;
}

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_ADMIN_COMMAND_H_
