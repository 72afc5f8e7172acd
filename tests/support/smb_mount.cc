/*
 * Turns the mount table's entry for a path into a skip reason; a failed lookup gives "", the same
 * as a mount of another type.
 */
#include "tests/support/smb_mount.h"

#include "platform/host_calls.h"
#include "platform/mount_table.h"

namespace testing_support {

std::string SmbShareLacks(const std::string& path, const std::string& what) {
  platform::MountFacts mount;
  if (!platform::PosixHost()->MountOf(path, &mount) || (mount.type != "cifs" && mount.type != "smb3")) return "";
  return path + " is on an SMB mount (" + mount.type + " at " + mount.point + "), which keeps no " + what;
}

}  // namespace testing_support
