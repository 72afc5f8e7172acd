// A tmpfs of a test's own, where the test runs as root: a small disk the
// test fills to see what the programs do when the room runs out. tmpfs
// gives room a page at a time.

#ifndef TALMERK_TESTS_SUPPORT_TMPFS_MOUNT_H_
#define TALMERK_TESTS_SUPPORT_TMPFS_MOUNT_H_

#include <string>

#include "tests/support/scratch.h"

namespace testing_support {

class TmpfsMount {
 public:
  // A tmpfs of size_kib KiB, mounted on a scratch directory.
  explicit TmpfsMount(int size_kib);
  // Unmounts it; one that cannot be unmounted fails the test.
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  const std::string& dir() const { return mounted_; }  // "" when none
  const std::string& why() const { return why_; }     // why there is none

 private:
  ScratchDir scratch_;
  std::string mounted_, why_;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_TMPFS_MOUNT_H_
