// Whether a test's scratch directory lies on an SMB mount (cifs or smb3 in
// the mount table), as when test_e2e runs with TMPDIR on a share: there,
// without the Unix extensions, the share keeps no FIFOs, no symbolic or
// hard links, and no owner, group or mode of a file's own (every file is
// the mount's user's, with the mount's mode). A test that needs one of
// those skips there with the reason:
//
//   const std::string why = testing_support::SmbShareLacks(dir, "FIFOs");
//   if (!why.empty()) GTEST_SKIP() << why;

#ifndef TALMERK_TESTS_SUPPORT_SMB_MOUNT_H_
#define TALMERK_TESTS_SUPPORT_SMB_MOUNT_H_

#include <string>

namespace testing_support {

// What such a share keeps no trace of, for SmbShareLacks.
inline constexpr char kSmbNoOwners[] =
    "owner, group or mode of a file's own (every file is the mount's user's, with the mount's mode)";
inline constexpr char kSmbNoSpecialFiles[] = "FIFOs, devices or symbolic links";
inline constexpr char kSmbNoUnlockedAppends[] =
    "appends without a lock apart from other opens' writes (its client places an append by its own idea of the "
    "file's length)";
inline constexpr char kSmbNoRenameOverOpen[] =
    "rename over a file another open holds, so share-check there does not print the guide's output";
inline constexpr char kSmbNoAdvisoryLocks[] =
    "advisory locks (a range one open holds refuses every other open's reads and writes)";

// "<path> is on an SMB mount (<type> at <point>), which keeps no <what>"
// when path lies on one, else "".
std::string SmbShareLacks(const std::string& path, const std::string& what);

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_SMB_MOUNT_H_
