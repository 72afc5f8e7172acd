/*
 * Mounts a size-limited tmpfs inside the scratch directory; mounted_ is set only after mount
 * succeeds, so it tells the destructor whether to unmount.
 */
#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace testing_support {

TmpfsMount::TmpfsMount(int size_kib) {
  if (geteuid() != 0) {
    why_ = "mounting a tmpfs needs root";
    return;
  }
  const std::string dir = scratch_.File("mnt");
  MakeDir(dir);
  const std::string options = "size=" + std::to_string(size_kib) + "k";
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = dir;
}

TmpfsMount::~TmpfsMount() {
  // This runs before scratch_ is destroyed, so the unmount comes before the mount point is
  // removed.
  if (!mounted_.empty() && umount(mounted_.c_str()) != 0) ADD_FAILURE() << "umount " << mounted_;
}

}  // namespace testing_support
