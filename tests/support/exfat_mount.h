// An exFAT file system of a test's own through exfat-fuse, where the
// machine has the tools and the test runs as root: a case-insensitive
// file system that gives each spelling its own inode, keeps no Unix
// modes and makes no hard links.

#ifndef TALMERK_TESTS_SUPPORT_EXFAT_MOUNT_H_
#define TALMERK_TESTS_SUPPORT_EXFAT_MOUNT_H_

#include <string>

#include "tests/support/scratch.h"

namespace testing_support {

class ExfatMount {
 public:
  // An image of size_mb megabytes, mounted on a scratch directory.
  explicit ExfatMount(int size_mb = 16);
  ~ExfatMount();
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  const std::string& dir() const { return mounted_; }  // "" when none
  const std::string& why() const { return why_; }     // why there is none

 private:
  ScratchDir scratch_;
  std::string loop_, mounted_, why_;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_EXFAT_MOUNT_H_
