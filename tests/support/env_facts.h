// One fact at a time of the Env's facts calls, for assertions that name
// just that fact.

#ifndef TALMERK_TESTS_SUPPORT_ENV_FACTS_H_
#define TALMERK_TESTS_SUPPORT_ENV_FACTS_H_

#include <string>

#include "platform/env.h"

namespace testing_support {

// What the handle is open on; FILE_ABSENT for a handle that is not open.
inline platform::FileKind HandleKindOf(platform::Env* env, int handle) {
  platform::FileFacts f;
  return env->HandleFacts(handle, &f, platform::FACTS_IDENTITY) == 0 ? f.kind : platform::FILE_ABSENT;
}
// The permission bits and the group of the file open on the handle, or -1.
inline int PermissionsOf(platform::Env* env, int handle) {
  platform::FileFacts f;
  return env->HandleFacts(handle, &f, platform::FACTS_PLAIN) == 0 ? f.permissions : -1;
}
inline int GroupOf(platform::Env* env, int handle) {
  platform::FileFacts f;
  return env->HandleFacts(handle, &f, platform::FACTS_PLAIN) == 0 ? f.group : -1;
}
// True when the name finally stands for a regular file.
inline bool IsRegularFile(platform::Env* env, const std::string& dos_path) {
  return platform::KindAt(env, dos_path, platform::FACTS_PLAIN) == platform::FILE_REGULAR;
}
// True when two handles are open on one file.
inline bool SameOpenFile(platform::Env* env, int a, int b) {
  platform::FileFacts fa, fb;
  return env->HandleFacts(a, &fa, platform::FACTS_IDENTITY) == 0 &&
         env->HandleFacts(b, &fb, platform::FACTS_IDENTITY) == 0 && fa.SameFileAs(fb);
}

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_ENV_FACTS_H_
