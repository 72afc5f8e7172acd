// The entry point, create, open and close.

#include <string>

#include "tests/store/store_test_util.h"

namespace store_test {
namespace {

using PairOpen = StoreTest;

// The data file starts with record 0, all zero, so the first record added is number 1. The index
// is a 6-byte header and 503 slots of 6 bytes, 3024 in all, and a zero slot counts as empty.
TEST_F(PairOpen, CreateMakesZeroRecordAndEmptyIndex) {
  Create();
  EXPECT_EQ(1, block_->ZELB_STATUS);
  Close();
  EXPECT_EQ(std::string(176, '\0'), Dat());
  EXPECT_EQ(std::string(3024, '\0'), Idx());
}

// The home slot is empty, which ends the search at once: one index read and no record read. The
// key is kept in upper case, so a lookup does not depend on the case the caller typed.
TEST_F(PairOpen, ReadOnNewPairFindsNothingAfterOneProbe) {
  Create();
  const int reads_before = env_.reads;
  EXPECT_EQ(-1, Read("anybody"));
  EXPECT_EQ("ANYBODY", std::string(block_->STRING_KEY));
  EXPECT_EQ(1, env_.reads - reads_before);
}

// The 1 returned here is also what a failed open gives, so a result can only be understood
// together with the code that was asked for.
TEST_F(PairOpen, CodesWithoutAnOperationReturnOneAndTouchNothing) {
  Create();
  const std::string dat = Dat(), idx = Idx();
  for (uint16_t code : {6, 8, 12, 100, 0xFFFF}) {
    const int reads = env_.reads, writes = env_.writes;
    EXPECT_EQ(1, ZELB(code, block_)) << code;
    EXPECT_EQ(reads, env_.reads);
    EXPECT_EQ(writes, env_.writes);
  }
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
}

// Open and create on an open block, and close on a closed one, each have their own result, while
// keyed operations on a closed block give -1. A rebuild gives 0 there, so only the missing
// USER.NDX and the unchanged files show that it did nothing.
TEST_F(PairOpen, ResultsByBlockState) {
  struct Case { const char* name; bool open; uint16_t code; int16_t result; };
  const Case cases[] = {
      {"open on open", true, ZELB_CODE_OPEN, 3},     {"create on open", true, ZELB_CODE_CREATE, 2},
      {"close on closed", false, ZELB_CODE_CLOSE, 4}, {"read on closed", false, ZELB_CODE_READ, -1},
      {"add on closed", false, ZELB_CODE_ADD, -1},    {"add7 on closed", false, ZELB_CODE_ADD_NOSEARCH, -1},
      {"binary read on closed", false, ZELB_CODE_READ_BINARY, -1},
      {"delete on closed", false, ZELB_CODE_DELETE, -1}, {"undelete on closed", false, ZELB_CODE_UNDELETE, -1},
      {"rebuild on closed", false, ZELB_CODE_REORG, 0},
  };
  Create();
  Close();
  const std::string dat = Dat(), idx = Idx();
  for (const Case& c : cases) {
    if (c.open) Open();
    const int16_t dh = block_->DAT_HANDLE, ih = block_->IDX_HANDLE;
    EXPECT_EQ(c.result, ZELB(c.code, block_)) << c.name;
    EXPECT_EQ(c.open ? 1 : 0, block_->ZELB_STATUS) << c.name;
    if (c.open) {
      // A refused open or create must keep the handles it found; replacing them would leave the
      // first two files open with nothing left to close them by.
      EXPECT_EQ(dh, block_->DAT_HANDLE) << c.name;
      EXPECT_EQ(ih, block_->IDX_HANDLE) << c.name;
      Close();
    }
  }
  EXPECT_EQ(dat, Dat());
  EXPECT_EQ(idx, Idx());
  EXPECT_FALSE(Exists("USER.NDX"));
}

// Create goes on to the second file even when the first is refused, so both exist afterwards in
// every case. Existing content is never cut, but a pair left half made this way makes the next
// create fail with 2 as well.
TEST_F(PairOpen, CreateRefusedWhenAFileExists) {
  struct Case { const char* name; bool dat; bool idx; };
  const Case cases[] = {{"both exist", true, true}, {"only data exists", true, false},
                        {"only index exists", false, true}};
  for (const Case& c : cases) {
    std::remove(File("USER.CTL").c_str());
    std::remove(File("USER.IDX").c_str());
    if (c.dat) Write("USER.CTL", "data");
    if (c.idx) Write("USER.IDX", "index!");
    EXPECT_EQ(2, ZELB(ZELB_CODE_CREATE, block_)) << c.name;
    EXPECT_EQ(0, block_->ZELB_STATUS);
    EXPECT_EQ(c.dat ? "data" : "", Dat()) << c.name;  // a made file stays, empty
    EXPECT_EQ(c.idx ? "index!" : "", Idx()) << c.name;
    EXPECT_TRUE(Exists("USER.CTL") && Exists("USER.IDX")) << c.name;
  }
}

// One missing file is enough to fail the open: the result is 1 and the status stays 0, even though
// the index is there at its full length.
TEST_F(PairOpen, OpenOfMissingPairFailsAndLeavesNoHandleOpen) {
  Write("USER.IDX", std::string(3024, '\0'));  // the data file is missing
  EXPECT_EQ(1, ZELB(ZELB_CODE_OPEN, block_));
  EXPECT_EQ(0, block_->ZELB_STATUS);
  // The index that did open was closed again: a fresh open gets the
  // lowest handle once more.
  Write("USER.CTL", std::string(176, '\0'));
  Open();
  const int16_t first = block_->IDX_HANDLE;
  Close();
  Open();
  EXPECT_EQ(first, block_->IDX_HANDLE);
}

TEST_F(PairOpen, ReopenThroughTheSameBlockBuildsNamesAfresh) {
  Create();
  ASSERT_EQ(0, Add("ALICE"));
  Close();
  testing_support::ScratchDir other;
  // A new path takes effect at the next create or open, which builds the file names from the block
  // again. The block must be closed first, since create on an open block is refused with 2.
  ASSERT_EQ(0, ZelbSetPath(block_, (other.path() + "/").c_str()));
  ASSERT_EQ(0, ZELB(ZELB_CODE_CREATE, block_));
  EXPECT_TRUE(SameSlot(Slot(0, 0, 0, 0), *block_->IDX_REC));  // the add's header is gone
  // The new directory holds a pair of its own, so ALICE is unknown here. She is found again at the
  // end, once the path leads back to the first pair.
  EXPECT_EQ(-1, Read("ALICE"));
  Close();
  EXPECT_TRUE(testing_support::FileExists(other.File("USER.CTL")));
  ASSERT_EQ(0, ZelbSetPath(block_, dir_.path().c_str()));
  Open();
  EXPECT_EQ(0, Read("alice"));
}

// A backslash goes between path and name unless the path is empty or already ends in one. A path
// written with forward slashes gets a backslash too.
TEST(Names, FullNamesFollowOnePathRule) {
  struct Case { const char* path; const char* fname; int result; const char* dat; const char* idx; };
  const std::string p74(74, 'P');
  const Case cases[] = {
      {"C:\\BBS", "USER", 0, "C:\\BBS\\USER.CTL", "C:\\BBS\\USER.IDX"},
      {"C:\\BBS\\", "USER", 0, "C:\\BBS\\USER.CTL", "C:\\BBS\\USER.IDX"},
      {"", "USER", 0, "USER.CTL", "USER.IDX"},
      {"/srv/bbs", "USER", 0, "/srv/bbs\\USER.CTL", "/srv/bbs\\USER.IDX"},
      // Built from the block each time, never left as the last ones were.
      {"/srv/bbs", "USERS", 0, "/srv/bbs\\USERS.CTL", "/srv/bbs\\USERS.IDX"},
      {"C:\\BBS", "USER", 0, "C:\\BBS\\USER.CTL", "C:\\BBS\\USER.IDX"},
  };
  ZelbBlock* b = ALLOCATE_FCB();
  for (const Case& c : cases) {
    ASSERT_EQ(0, ZelbSetPath(b, c.path));
    ASSERT_EQ(0, ZelbSetFname(b, c.fname));
    // DAT_FILE and IDX_FILE hold the names built last, whichever block they were built for. Going
    // from USERS back to USER checks that a shorter name leaves nothing of the longer one behind.
    EXPECT_EQ(c.result, BUILD_FILENAMES(b)) << c.path;
    EXPECT_STREQ(c.dat, DAT_FILE);
    EXPECT_STREQ(c.idx, IDX_FILE);
  }
  RELEASE_FCB(b);
}

// Path, separator and name may come to 75 characters before the extension. ZelbSetPath does not
// check that sum: it accepts 71 characters, and only BUILD_FILENAMES refuses them once the name is
// added.
TEST(Names, TooLongNamesAreRefusedNotCut) {
  struct Case { std::string path; std::string fname; int set_path; int set_fname; int build; };
  const Case cases[] = {
      {std::string(70, 'P'), "USER", 0, 0, 0},          // 70 + 1 + 4 = 75
      {std::string(71, 'P'), "USER", 0, 0, -1},         // 76
      {std::string(70, 'P') + "\\", "USER", 0, 0, 0},   // 71 + 4 = 75
      {std::string(76, 'P'), "USER", -1, 0, 0},
      {"C:\\BBS", std::string(15, 'F'), 0, 0, 0},
      {"C:\\BBS", std::string(16, 'F'), 0, -1, 0},
  };
  ZelbBlock* b = ALLOCATE_FCB();
  for (const Case& c : cases) {
    // Both fields start from good values, so a refused setter can be told from one that stores a
    // cut copy. After the 76-character path the build still succeeds, which a path cut to 75 would
    // not allow.
    ASSERT_EQ(0, ZelbSetPath(b, "C:\\BBS"));
    ASSERT_EQ(0, ZelbSetFname(b, "USER"));
    EXPECT_EQ(c.set_path, ZelbSetPath(b, c.path.c_str())) << c.path;
    EXPECT_EQ(c.set_fname, ZelbSetFname(b, c.fname.c_str())) << c.fname;
    EXPECT_EQ(c.build, BUILD_FILENAMES(b)) << c.path << " " << c.fname;
  }
  // The longest key is 79 characters; one more is refused rather than shortened, since a cut key
  // could match another record.
  EXPECT_EQ(0, ZelbSetKey(b, std::string(79, 'K').c_str()));
  EXPECT_EQ(-1, ZelbSetKey(b, std::string(80, 'K').c_str()));
  RELEASE_FCB(b);
}

TEST_F(PairOpen, OpenAndCreateRefuseANameThatDoesNotFit) {
  // The path is written straight into the block, past ZelbSetPath, so the limit has to be caught
  // by open and create themselves: 72 + 1 + 4 = 77, over 75. They answer with their usual failure
  // codes, 1 and 2.
  std::memset(block_->ZELB_PATH, 'P', 72);
  block_->ZELB_PATH[72] = '\0';
  EXPECT_EQ(1, ZELB(ZELB_CODE_OPEN, block_));
  EXPECT_EQ(2, ZELB(ZELB_CODE_CREATE, block_));
  EXPECT_EQ(0, block_->ZELB_STATUS);
}

}  // namespace
}  // namespace store_test

namespace store_test {

// A released block is handed out again as good as new: every field and
// every buffer 0, whatever the last user left in it.
TEST(Blocks, AReleasedBlockComesBackCleared) {
  ZelbBlock* first = ALLOCATE_FCB();
  ASSERT_NE(first, nullptr);
  ZelbBlock* second = ALLOCATE_FCB();  // two at once: two blocks
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // These writes touch the block itself and each of the three buffers it points to, because
  // clearing the block alone would leave old data in the buffers. A status left at 1 would make
  // the next user's block look open, and an open on it would return 3.
  first->ZELB_STATUS = 1;
  first->DAT_RECSIZE = 176;
  ZelbSetKey(first, "JOHN SMITH");
  first->USER_REC->USER_PRIVEL = 'R';
  first->USER_MSG_REC->USER_MSG_CALLER_NO = 7;
  first->IDX_REC->HASH_PTR = 9;
  RELEASE_FCB(first);
  ZelbBlock* again = ALLOCATE_FCB();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ZELB_STATUS, 0);
  EXPECT_EQ(again->DAT_RECSIZE, 0);
  EXPECT_EQ(again->STRING_KEY[0], '\0');
  EXPECT_EQ(again->USER_REC->USER_PRIVEL, 0);
  EXPECT_EQ(again->USER_MSG_REC->USER_MSG_CALLER_NO, 0u);
  EXPECT_EQ(again->IDX_REC->HASH_PTR, 0u);
  RELEASE_FCB(again);
  RELEASE_FCB(second);
  // Releasing a null block is allowed and does nothing.
  RELEASE_FCB(nullptr);
}

}  // namespace store_test
