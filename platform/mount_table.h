// Which mount a directory is on, from the kernel's mount table of this
// process (/proc/self/mountinfo): its type and options tell what no trial
// of the files themselves can, such as an SMB client that grants locks
// from its own cache.

#ifndef TALMERK_PLATFORM_MOUNT_TABLE_H_
#define TALMERK_PLATFORM_MOUNT_TABLE_H_

#include <string>

namespace platform {

struct MountFacts {
  std::string point;    // where it is mounted
  std::string type;     // "cifs", "smb3", "nfs4", "ext4", ...
  std::string options;  // the mount's own options, then the file system's
};

// The mount in the mountinfo text `table` whose point holds real_path (an
// absolute path without links): the longest such point, the last one
// mounted where several stand at one point. False when none does.
bool MountHolding(const std::string& table, const std::string& real_path, MountFacts* facts);

// Where the machine's host table reads the mount table: /proc/self/
// mountinfo, or the path a test gives instead ("" goes back to it).
const std::string& MountTablePath();
void SetMountTablePath(const std::string& path);

}  // namespace platform

#endif  // TALMERK_PLATFORM_MOUNT_TABLE_H_
