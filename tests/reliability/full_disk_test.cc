// A full disk through the platform seam: the operator's add and import on
// a disk with no room left for one more record. Nothing torn is left, the
// tool says the user was not added, and exits 1; once there is room again
// the same add goes in as record 4, with no gap and nothing built on a
// partial record.

#include <gtest/gtest.h>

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

}  // namespace
