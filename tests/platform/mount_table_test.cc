// The mount that holds a path, read from a mountinfo table: the longest
// point above it, the last one mounted at a point, a point's escapes
// undone, and both the mount's own options and the file system's.

#include "platform/host_calls.h"
#include "platform/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace {

using platform::MountFacts;
using platform::MountHolding;

const char kTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 22 0:40 / /mnt/board rw,relatime shared:7 - cifs //server/board rw,vers=3.1.1,cache=strict,actimeo=1\n"
    "31 22 0:41 / /mnt/board2 rw,relatime - nfs4 server:/board rw,vers=4.2,hard\n"
    "32 30 0:42 / /mnt/board/nodes rw - tmpfs tmp rw,size=1024k\n"
    "33 22 0:43 / /mnt/with\\040space rw - smb3 //server/x rw,nobrl\n"
    "34 31 0:44 / /mnt/board2 ro master:3 - nfs server:/other ro,vers=3\n"
    "no line of the table\n";

TEST(MountTableTest, TheLongestPointAboveThePathHoldsIt) {
  const struct {
    const char* path;
    const char* point;
    const char* type;
    const char* options;
  } cases[] = {
      {"/mnt/board", "/mnt/board", "cifs", "rw,relatime,rw,vers=3.1.1,cache=strict,actimeo=1"},
      {"/mnt/board/pair", "/mnt/board", "cifs", "rw,relatime,rw,vers=3.1.1,cache=strict,actimeo=1"},
      {"/mnt/board/nodes/a1", "/mnt/board/nodes", "tmpfs", "rw,rw,size=1024k"},
      // A point that only begins like the path's directory does not hold it.
      {"/mnt/boardroom", "/", "ext4", "rw,relatime,rw,errors=remount-ro"},
      // The later mount at one point hides the earlier.
      {"/mnt/board2/pair", "/mnt/board2", "nfs", "ro,ro,vers=3"},
      {"/mnt/with space/pair", "/mnt/with space", "smb3", "rw,rw,nobrl"},
      {"/", "/", "ext4", "rw,relatime,rw,errors=remount-ro"},
  };
  for (const auto& c : cases) {
    MountFacts m;
    ASSERT_TRUE(MountHolding(kTable, c.path, &m)) << c.path;
    EXPECT_EQ(m.point, c.point) << c.path;
    EXPECT_EQ(m.type, c.type) << c.path;
    EXPECT_EQ(m.options, c.options) << c.path;
  }
}

TEST(MountTableTest, NoMountWithoutARoot) {
  MountFacts m;
  EXPECT_FALSE(MountHolding("", "/mnt/board", &m));
  EXPECT_FALSE(MountHolding("30 22 0:40 / /mnt/board rw - cifs //s/b rw\n", "/srv", &m));
  EXPECT_FALSE(MountHolding("30 22 0:40 / /mnt/board rw shared:1\n", "/mnt/board", &m));
}

// The machine's MountOf follows the path's links before it looks, and
// reads the table it is given.
TEST(MountTableTest, MountOfReadsTheTableGivenForTheRealPath) {
  testing_support::ScratchDir d;
  char real[4096];
  ASSERT_NE(realpath(d.path().c_str(), real), nullptr);
  const std::string table = std::string("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + "30 22 0:40 / " + real +
                            " rw - cifs //server/board rw,cache=none\n";
  testing_support::WriteFile(d.File("mountinfo"), table);
  ASSERT_EQ(symlink(real, d.File("link").c_str()), 0);
  platform::SetMountTablePath(d.File("mountinfo"));
  MountFacts m;
  const bool found = platform::PosixHost()->MountOf(d.File("link"), &m);
  const bool missing = platform::PosixHost()->MountOf(d.File("none"), &m);
  platform::SetMountTablePath(d.File("no-table"));
  const bool no_table = platform::PosixHost()->MountOf(d.path(), &m);
  platform::SetMountTablePath("");
  EXPECT_TRUE(found);
  EXPECT_EQ(m.type, "cifs");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(no_table);
}

}  // namespace
