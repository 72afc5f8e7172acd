/*
 * Builds an image file, attaches it to a loop device, formats it and mounts it, with the
 * destructor undoing the mount and the attachment. Each of loop_ and mounted_ is set only after
 * its step succeeded, so a constructor that gives up half way tells the destructor exactly what to
 * undo.
 */
#include "tests/support/exfat_mount.h"

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// A failed command gives the same empty string as one that printed nothing. Trailing newlines go,
// so the device name can be joined into later commands.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (pclose(p) != 0) out.clear();
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

ExfatMount::ExfatMount(int size_mb) {
  if (geteuid() != 0) {
    why_ = "mounting needs root";
    return;
  }
  for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"}) {
    if (access(tool, X_OK) != 0) {
      why_ = std::string("no ") + tool + " (Debian: exfat-fuse, exfatprogs)";
      return;
    }
  }
  const std::string image = scratch_.File("exfat.img"), dir = scratch_.File("mnt");
  MakeDir(dir);
  const std::string loop =
      Output("truncate -s " + std::to_string(size_mb) + "M " + image + " && losetup -f --show " + image);
  if (loop.empty()) {
    why_ = "no loop device";
    return;
  }
  // Kept before formatting is tried, so the device is detached even if that fails.
  loop_ = loop;
  if (std::system(("mkfs.exfat " + loop_ + " >/dev/null 2>&1 && mount.exfat-fuse " + loop_ + " " + dir +
                   " >/dev/null 2>&1").c_str()) != 0) {
    why_ = "exfat-fuse could not mount";
    return;
  }
  mounted_ = dir;
}

ExfatMount::~ExfatMount() {
  // Unmounting comes first, since the mount still uses the loop device.
  if (!mounted_.empty() && std::system(("umount " + mounted_ + " >/dev/null 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "umount " << mounted_;
  }
  if (!loop_.empty() && std::system(("losetup -d " + loop_ + " >/dev/null 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "losetup -d " << loop_;
  }
}

}  // namespace testing_support
