// A full disk through the platform seam: the operator's add and import on
// a disk with no room left for one more record. Nothing torn is left, the
// tool says the user was not added, and exits 1; once there is room again
// the same add goes in as record 4, with no gap and nothing built on a
// partial record. A create that fails takes back the files it made, and
// only those, so that it can be run again.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tests/support/admin_command.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tools/admin/admin.h"

namespace {

using testing_support::MakeBoard;
using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::ScratchDir;


TEST(ReliabilityFullDisk, AddAndImportLeaveNothingTornAndExitOne) {
  for (long room : {0L, 100L}) {  // nothing fits; a partial record would fit
    SCOPED_TRACE(room);
    ScratchDir dir;
    MakeBoard(dir.path());
    testing_support::WriteFile(dir.File("in.txt"), "DELTA\tR\t1\t2\nECHO\tR\t3\t4\n");
    const std::string ctl = ReadFile(dir.File("USER.CTL")), idx = ReadFile(dir.File("USER.IDX"));
    std::string out, err;
    {
      testing_support::FaultEnv full;
      full.disk_room = room;
      platform::SetCurrent(&full);
      EXPECT_EQ(Quietly(CmdAdd, Args{dir.path(), "DELTA"}, &out, &err), EXIT_REFUSED);
      platform::SetCurrent(nullptr);
    }
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("DELTA: "), std::string::npos) << err;
    EXPECT_NE(err.find("; nothing added"), std::string::npos) << err;
    EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == ctl);
    EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == idx);
    {
      testing_support::FaultEnv full;
      full.disk_room = room;
      platform::SetCurrent(&full);
      EXPECT_EQ(Quietly(CmdImport, Args{dir.path(), dir.File("in.txt")}, &out, &err), EXIT_REFUSED);
      platform::SetCurrent(nullptr);
    }
    EXPECT_TRUE(ReadFile(dir.File("USER.CTL")) == ctl);
    EXPECT_TRUE(ReadFile(dir.File("USER.IDX")) == idx);
    EXPECT_EQ(Quietly(CmdCheck, Args{dir.path()}, &out, &err), EXIT_DONE) << out;
    // Room again: the add goes in right after CHARLIE.
    EXPECT_EQ(Quietly(CmdAdd, Args{dir.path(), "DELTA"}, &out, &err), EXIT_DONE);
    EXPECT_EQ(out, "added DELTA as record 4\n");
    EXPECT_EQ(Quietly(CmdCheck, Args{dir.path()}, &out, &err), EXIT_DONE) << out;
  }
}

// The store's create stops at its first write; the files it made are
// removed, unless the name stands for another file by then.
TEST(ReliabilityFullDisk, AFailedCreateTakesBackOnlyWhatItMade) {
  struct Case {
    const char* name;
    bool other_put_in_place;  // another file renamed over USER.IDX meanwhile
    int fail_syncs;           // the pair's flush fails (the store made it whole)
    const char* err;          // after "talmerk-admin: ", <DIR> the directory
    const char* idx_after;    // nullptr: no USER.IDX
  } cases[] = {
      {"NoRoom", false, 0, "cannot create the user files in <DIR>: No space left on device; nothing was left", nullptr},
      {"FlushFails", false, 1, "cannot write the user files: Input/output error; nothing was left", nullptr},
      {"AnotherFileInItsPlace", true, 0,
       "cannot create the user files in <DIR>: No space left on device; USER.IDX is no longer the file it made and "
       "was kept",
       "OTHER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    testing_support::WriteFile(dir.File("OTHER"), "OTHER");
    std::string out, err;
    {
      testing_support::FaultEnv full;
      if (c.fail_syncs == 0) full.disk_room = 0;
      full.fail_syncs = c.fail_syncs;
      full.fail_error = platform::DOS_GENERAL_FAILURE;
      if (c.other_put_in_place) {
        full.transfer_hook = [&dir](int, bool is_write) {
          if (is_write) std::rename(dir.File("OTHER").c_str(), dir.File("USER.IDX").c_str());
          return true;
        };
      }
      platform::SetCurrent(&full);
      EXPECT_EQ(Quietly(CmdCreate, Args{dir.path()}, &out, &err), EXIT_REFUSED);
      platform::SetCurrent(nullptr);
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "talmerk-admin: " + testing_support::ReplaceAll(c.err, "<DIR>", dir.path()) + "\n");
    EXPECT_FALSE(testing_support::FileExists(dir.File("USER.CTL")));
    EXPECT_EQ(testing_support::FileExists(dir.File("USER.IDX")), c.idx_after != nullptr);
    if (c.idx_after != nullptr) {
      EXPECT_EQ(ReadFile(dir.File("USER.IDX")), c.idx_after);
      std::remove(dir.File("USER.IDX").c_str());
    }
    // Nothing of it in the way: the same create, with room, goes through.
    EXPECT_EQ(Quietly(CmdCreate, Args{dir.path()}, &out, &err), EXIT_DONE) << err;
  }
}

}  // namespace
