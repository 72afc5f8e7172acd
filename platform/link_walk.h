// Opening a host path so that no symbolic link another user planted is
// followed (internal to platform/).
//
// The rule: a link that stands in a directory which users other than the
// directory's owner may write (group- or world-writable) is followed only
// when it belongs to the running user or to the directory's owner. The
// kernel's protected_symlinks applies that only to sticky world-writable
// directories; a board's directory is usually group-writable (2775), so a
// member of the group could otherwise point USER.IDX, CALLS.BBS or
// TALMERK.LOG at any file another user or root may write.
//
// The check and the open are one walk over the host's calls: each part of
// the path is opened relative to the directory already checked, never
// followed by the host (HOST_NO_FOLLOW, HOST_PATH_ONLY); a link is
// inspected through a descriptor of the link itself (its owner by a stat of
// it, its target by ReadLink), so what is checked is what is followed, and
// a link swapped in meanwhile is never taken. A path without any link
// costs one open that refuses every link (HOST_NO_LINKS, openat2 on
// Linux); only a path with a link on it is walked part by part. A link of
// the process table (/dev/fd/N, /dev/stdin through /proc) names an open
// file, not a path: once the rule lets it be followed, the host follows it.

#ifndef TALMERK_PLATFORM_LINK_WALK_H_
#define TALMERK_PLATFORM_LINK_WALK_H_

#include <string>

#include "platform/host_calls.h"

namespace platform {

// What the walk opens at the end of the path.
enum WalkEnd : int {
  WALK_FILE = 0,       // the last part opened with the flags given
  WALK_DIRECTORY = 1,  // the last part must be a directory; a path-only descriptor of it
  WALK_OBJECT = 2,     // whatever the last part finally names; a path-only descriptor
  // As WALK_DIRECTORY, but a descriptor that can also flush the directory
  // where one path without a link reaches it and it may be read (else a
  // path-only one, as WALK_DIRECTORY gives).
  WALK_DIRECTORY_FLUSHABLE = 3,
};

// A link the rule refused: how to name it to the operator, and its owner.
struct LinkRefusal {
  std::string link;   // the DOS path up to the link, or the host path met through another link
  std::string owner;  // the owner's user name, or the number when it has none
};

// Opens path (a host path; dos_path is the name the program built, for
// naming a refused link) through the host's calls under the rule, with the
// host's open flags (HOST_*). Returns a descriptor, or the negated errno:
// -EACCES with *refusal filled when a link was refused (nothing is opened
// or made then), else the open's own failure. *reached (when given) gets
// the absolute path of what was opened, every link on the way replaced by
// what it leads to; *readable (when given) whether a WALK_DIRECTORY_FLUSHABLE
// descriptor can flush the directory.
int OpenWithoutPlantedLinks(HostCalls* host, const std::string& path, const std::string& dos_path, int flags,
                            int perms, WalkEnd end, LinkRefusal* refusal, std::string* reached = nullptr,
                            bool* readable = nullptr);

// The text told on standard error for a refused link.
std::string RefusalText(const LinkRefusal& r);

}  // namespace platform

#endif  // TALMERK_PLATFORM_LINK_WALK_H_
