// A first TALMERK.LOG (and what else a run makes through
// OpenOrMakeRegularFile) on a board shared through a group: group
// read-write in a group-writable set-group-ID directory whatever the
// umask, elsewhere as the umask makes it; a file that is there keeps its
// mode.

#include "platform/board_file.h"

#include <gtest/gtest.h>

#include "platform/mem_env.h"

namespace {

TEST(BoardFile, AFileMadeInAGroupsBoardIsTheGroupsToWrite) {
  const struct {
    const char* name;
    int dir_mode;
    int umask;
    int existing;  // the mode of a file already there; -1: none
    int mode;      // what the file has after the open
  } cases[] = {
      {"board_umask_022", 02775, 022, -1, 0660},
      {"board_umask_077", 02775, 077, -1, 0660},
      {"board_umask_002", 02770, 002, -1, 0660},
      {"setgid_not_group_writable", 02755, 022, -1, 0644},
      {"group_writable_not_setgid", 0775, 022, -1, 0644},
      {"plain_directory_umask_002", 0775, 002, -1, 0664},
      {"board_file_already_there", 02775, 022, 0644, 0644},
  };
  for (const auto& c : cases) {
    platform::MemEnv env;
    env.SetUmask(c.umask);
    env.MakeDir("/srv/bbs");
    env.SetMode("/srv/bbs", c.dir_mode);
    env.SetGroupOf("/srv/bbs", 50);
    if (c.existing >= 0) {
      env.PutFile("/srv/bbs/TALMERK.LOG", "\nentry");
      env.SetMode("/srv/bbs/TALMERK.LOG", c.existing);
    }
    env.SetUser(100);
    env.SetUserGroups(100, {50});
    platform::TextOpenResult why = platform::TEXT_NOT_OPENED;
    const int h = platform::OpenOrMakeRegularFile(
        &env, "/SRV/BBS\\TALMERK.LOG", platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_APPEND, &why);
    ASSERT_GT(h, 0) << c.name;
    EXPECT_EQ(why, platform::TEXT_OPENED) << c.name;
    EXPECT_EQ(env.Write(h, "\nnext", 5), 5) << c.name;
    env.Close(h);
    platform::FileFacts made;
    ASSERT_EQ(env.FactsOf("/srv/bbs/TALMERK.LOG", &made, platform::FACTS_NAMES), 0) << c.name;
    EXPECT_EQ(made.permissions, c.mode) << c.name;
    EXPECT_EQ(made.group, (c.dir_mode & 02000) != 0 ? 50 : 100) << c.name;
    EXPECT_EQ(env.ReadFile("/srv/bbs/TALMERK.LOG"), c.existing >= 0 ? "\nentry\nnext" : "\nnext") << c.name;
  }
}

// The permissions a replacement of a missing CALLS.BBS is made with, and
// a bare name, which lies in the current directory.
TEST(BoardFile, NewFilePermissionsLookAtTheFilesDirectory) {
  platform::MemEnv env;
  env.MakeDir("/srv/bbs/node1");
  env.SetMode("/srv/bbs", 02775);
  env.SetMode("/srv/bbs/node1", 0755);
  EXPECT_EQ(platform::NewFilePermissions(&env, "/SRV/BBS\\CALLS.BBS"), platform::BOARD_FILE_PERMISSIONS);
  EXPECT_EQ(platform::NewFilePermissions(&env, "/SRV/BBS/NODE1\\CALLS.BBS"), -1);
  env.SetCurrentDir("/srv/bbs");
  EXPECT_EQ(platform::NewFilePermissions(&env, "TALMERK.LOG"), platform::BOARD_FILE_PERMISSIONS);
  EXPECT_EQ(platform::NewFilePermissions(&env, "/SRV/NONE\\TALMERK.LOG"), -1);
}

}  // namespace
