// repair on a disk that fills while it writes. The pair is damaged as a
// crash leaves it: an add cut short (a partial last record of DELTA FOUR),
// a header count that is not the records', and a USER_HASH_CODE that is
// not its name's. Repair writes USER.CTL.OLD, USER.IDX.OLD,
// USER.CTL.PARTIAL, then USER.CTL in place, then the new index; the room
// runs out at each in turn. Each stop is held to its whole standard output,
// standard error, exit status and the bytes of every file: no line tells a
// change that is not on disk, and the pair as found is always there, in the
// untouched pair or in whole copies. With room again a second repair mends
// what is left and names the user cut short.
//
// The disk is a small tmpfs (as root), else the in-memory Env's full disk.
// USER.CTL's records are written in place and need no room on either, so
// its stop is a disk that fills on every byte written (FaultEnv). Then the
// steps that fail without a full disk: a flush, a directory's sync, the
// removal of a stale USER.NDX.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "store/hashing.h"
#include "store/records.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/env_facts.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/user_pair.h"
#include "tools/admin/admin.h"

namespace admin_test {
namespace {

using testing_support::Put16;
using testing_support::Quietly;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

using Files = std::map<std::string, std::string>;

constexpr int kPage = 4096;

// The pair as repair finds it, and what a whole repair makes of it.
struct Board {
  std::string ctl, idx, partial;  // as found
  std::string mended_ctl, mended_idx;
};

Board DamagedBoard() {
  Board b;
  ScratchDir made;
  testing_support::MakeBoard(made.path());
  const std::string ctl = ReadFile(made.File("USER.CTL")), idx = ReadFile(made.File("USER.IDX"));
  USER_RECORD delta = Rec("DELTA FOUR", 'R', 12, 34);
  delta.USER_HASH_CODE = ZelbKeyHash("DELTA FOUR");
  uint8_t bytes[USER_RECORD_SIZE];
  PackUserRecord(delta, bytes);
  b.partial.assign(reinterpret_cast<const char*>(bytes), 100);
  b.ctl = ctl + b.partial;
  Put16(&b.ctl, 2 * USER_RECORD_SIZE + USER_HASH_CODE_OFFSET, 4321);
  b.idx = idx;
  Put16(&b.idx, 2, 9);
  b.mended_ctl = ctl;
  b.mended_idx = idx;
  return b;
}

const char kPartialLine[] = "record 4 (DELTA FOUR) was cut short: kept in USER.CTL.PARTIAL; add the user again\n";
const char kHashLine[] = "record 2 (BRAVO): USER_HASH_CODE 4321 set to 64023, the hash of its name\n";
const char kHeaderLine[] = "header: count 9 set to 3, the records of USER.CTL\n";
const char kFoundIn[] =
    "the pair as this repair found it is in USER.CTL.OLD and USER.IDX.OLD, its partial last record in "
    "USER.CTL.PARTIAL";
const char kAgain[] = "; run repair again once that is cleared\n";

// What a repair run left.
struct Seen {
  int status = -1;
  std::string out, err;
  Files files;
};

// A disk whose room the test sets; the board lies in dir().
class Disk {
 public:
  virtual ~Disk() = default;
  virtual std::string dir() const = 0;
  // Room for the first `files` new files repair writes, and not a whole
  // one more.
  virtual void LeaveRoomFor(int files, const Board& board) = 0;
  virtual void RoomAgain() = 0;
  virtual void Put(const Files& files) = 0;
  virtual Seen Repair() = 0;
  virtual int Check() = 0;
};

// A tmpfs of 600 KiB of its own, unmounted however the test ends. Every
// file repair writes fits one page, so the room is counted in pages.
class TmpfsDisk : public Disk {
 public:
  TmpfsDisk() : mount_(600) {
    if (!mount_.dir().empty()) testing_support::MakeDir(dir());
  }
  const std::string& why() const { return mount_.why(); }
  std::string dir() const override { return mount_.dir() + "/bbs"; }
  void LeaveRoomFor(int files, const Board&) override {
    const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(kPage, 'f');
    off_t length = 0;
    while (write(fd, page.data(), page.size()) == kPage) length += kPage;
    ASSERT_EQ(0, ftruncate(fd, length - static_cast<off_t>(files) * kPage));
    close(fd);
  }
  void RoomAgain() override { unlink(Filler().c_str()); }
  void Put(const Files& files) override {
    for (const auto& f : files) WriteFile(dir() + "/" + f.first, f.second);
  }
  Seen Repair() override {
    const RunResult r = Admin({"repair", dir()});
    return Seen{r.status, r.out, r.err, Snapshot(dir())};
  }
  int Check() override { return Admin({"check", dir()}).status; }

 private:
  std::string Filler() const { return mount_.dir() + "/filler"; }
  testing_support::TmpfsMount mount_;
};

// The in-memory Env with a capacity of the bytes it holds and the room.
class MemDisk : public Disk {
 public:
  MemDisk() { mem_.MakeDir("/bbs"); }
  std::string dir() const override { return "/bbs"; }
  void LeaveRoomFor(int files, const Board& board) override {
    const std::vector<size_t> sizes = {board.ctl.size(), board.idx.size(), board.partial.size(),
                                       board.mended_idx.size()};
    int64_t room = 0;
    for (int i = 0; i < files; ++i) room += static_cast<int64_t>(sizes[i]);
    if (files < static_cast<int>(sizes.size())) room += static_cast<int64_t>(sizes[files]) / 2;
    mem_.SetCapacity(mem_.UsedBytes() + room);
  }
  void RoomAgain() override { mem_.SetCapacity(platform::MemEnv::kDefaultCapacity); }
  void Put(const Files& files) override {
    for (const auto& f : files) mem_.PutFile("/bbs/" + f.first, f.second);
  }
  Seen Repair() override { return Run(CmdRepair); }
  int Check() override { return Run(CmdCheck).status; }
  platform::Env* env() { return &mem_; }

 private:
  Seen Run(int (*command)(const Args&)) {
    Seen seen;
    platform::SetCurrent(&mem_);
    seen.status = Quietly(command, Args{"/bbs"}, &seen.out, &seen.err);
    platform::SetCurrent(nullptr);
    for (const std::string& name : mem_.ListDir("/bbs")) seen.files[name] = mem_.ReadFile("/bbs/" + name);
    return seen;
  }
  platform::MemEnv mem_;
};

// One stop: where the room runs out, and all that repair must say and
// leave there, then what a second repair with room says.
struct Stop {
  const char* at;
  int room_for;  // the new files that fit
  std::function<Seen(const Board&)> expect;
  std::function<std::string(const Board&)> again;  // the second repair's output
};

Files AsFound(const Board& b) { return {{"USER.CTL", b.ctl}, {"USER.IDX", b.idx}}; }

// Nothing written: the pair as it was, no copy left behind.
Seen Untouched(const Board& b, const char* file) {
  return Seen{1, "",
              std::string("talmerk-admin: repair stopped: cannot write ") + file +
                  ": No space left on device; nothing of the pair was changed" + kAgain,
              AsFound(b)};
}

Files Mended(const Board& b) {
  return {{"USER.CTL", b.mended_ctl}, {"USER.IDX", b.mended_idx}, {"USER.CTL.OLD", b.ctl},
          {"USER.IDX.OLD", b.idx},    {"USER.CTL.PARTIAL", b.partial}};
}

std::string WholeRepair() {
  return std::string(kPartialLine) + kHashLine + kHeaderLine + "repaired: 3 changes; " + kFoundIn +
         "; 1 user lost, cut short: add again\n";
}

const Stop kStops[] = {
    {"USER.CTL.OLD", 0, [](const Board& b) { return Untouched(b, "USER.CTL.OLD"); },
     [](const Board&) { return WholeRepair(); }},
    {"USER.IDX.OLD", 1, [](const Board& b) { return Untouched(b, "USER.IDX.OLD"); },
     [](const Board&) { return WholeRepair(); }},
    {"USER.CTL.PARTIAL", 2, [](const Board& b) { return Untouched(b, "USER.CTL.PARTIAL"); },
     [](const Board&) { return WholeRepair(); }},
    // USER.CTL is cut and mended and flushed: its two changes are made,
    // the header's is not.
    {"the new index", 3,
     [](const Board& b) {
       Files files = Mended(b);
       files["USER.IDX"] = b.idx;
       return Seen{1, std::string(kPartialLine) + kHashLine,
                   std::string("talmerk-admin: repair stopped: cannot write the new index: No space left on device; "
                               "USER.CTL was rewritten, USER.IDX was not changed; ") +
                       kFoundIn + kAgain,
                   files};
     },
     [](const Board&) {
       return "USER.CTL.PARTIAL: DELTA FOUR, cut short by an earlier repair, is not in USER.CTL: add the user again\n" +
              std::string(kHeaderLine) +
              "repaired: 1 change; the pair as this repair found it is in USER.CTL.OLD.2 and USER.IDX.OLD.2\n";
     }},
    {"nothing", 4, [](const Board& b) { return Seen{0, WholeRepair(), "", Mended(b)}; },
     [](const Board&) {
       return "USER.CTL.PARTIAL: DELTA FOUR, cut short by an earlier repair, is not in USER.CTL: add the user again\n"
              "sound: nothing to repair\n";
     }},
};

void ExpectSame(const Seen& seen, const Seen& want) {
  EXPECT_EQ(seen.status, want.status);
  EXPECT_EQ(seen.out, want.out);
  EXPECT_EQ(seen.err, want.err);
  EXPECT_EQ(seen.files.size(), want.files.size());
  for (const auto& f : want.files) {
    const auto it = seen.files.find(f.first);
    if (it == seen.files.end()) {
      ADD_FAILURE() << f.first << " is missing";
    } else {
      EXPECT_TRUE(it->second == f.second) << f.first << " is not as it must be";
    }
  }
}

void RunStops(const std::function<std::unique_ptr<Disk>()>& make) {
  const Board board = DamagedBoard();
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(std::string("room runs out at ") + stop.at);
    std::unique_ptr<Disk> disk = make();
    disk->Put(AsFound(board));
    disk->LeaveRoomFor(stop.room_for, board);
    ExpectSame(disk->Repair(), stop.expect(board));
    disk->RoomAgain();
    const Seen again = disk->Repair();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, stop.again(board));
    EXPECT_EQ(disk->Check(), EXIT_DONE);
  }
}

TEST(RepairFullDisk, OnASmallTmpfs) {
  const char* const kInstead = "; RepairFullDisk.OnTheInMemoryEnvsFullDisk runs the same stops";
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root" << kInstead;
  {
    TmpfsDisk probe;
    if (!probe.why().empty()) GTEST_SKIP() << probe.why() << kInstead;
  }
  RunStops([] { return std::make_unique<TmpfsDisk>(); });
}

TEST(RepairFullDisk, OnTheInMemoryEnvsFullDisk) {
  RunStops([] { return std::make_unique<MemDisk>(); });
}

// USER.CTL fills the disk halfway through the record it mends: nothing of
// it is told, the copies are named, and USER.IDX is as it was.
TEST(RepairFullDisk, AtTheRecordsOfUserCtl) {
  const Board board = DamagedBoard();
  ScratchDir dir;
  for (const auto& f : AsFound(board)) WriteFile(dir.File(f.first), f.second);
  Seen seen;
  {
    testing_support::ScopedFaultEnv fault;
    fault.env.disk_room = static_cast<int64_t>(board.ctl.size() + board.idx.size() + board.partial.size()) + 50;
    seen.status = Quietly(CmdRepair, Args{dir.path()}, &seen.out, &seen.err);
  }
  seen.files = Snapshot(dir.path());
  Files files = Mended(board);
  // The 50 bytes written of record 2 are those it had: its hash field lies
  // further on.
  files["USER.CTL"] = board.ctl;
  files["USER.IDX"] = board.idx;
  ExpectSame(seen, Seen{1, "",
                        std::string("talmerk-admin: repair stopped: cannot write record 2 of USER.CTL: No space left "
                                    "on device; USER.CTL may be partly rewritten, USER.IDX was not changed; ") +
                            kFoundIn + kAgain,
                        files});
  std::string out;
  EXPECT_EQ(Quietly(CmdRepair, Args{dir.path()}, &out), EXIT_DONE);
  EXPECT_EQ(out, "record 4 (DELTA FOUR) was cut short: kept in USER.CTL.PARTIAL.2; add the user again\n" +
                     std::string(kHashLine) + kHeaderLine +
                     "repaired: 3 changes; the pair as this repair found it is in USER.CTL.OLD.2 and USER.IDX.OLD.2, "
                     "its partial last record in USER.CTL.PARTIAL.2; 1 user lost, cut short: add again\n");
  EXPECT_EQ(Quietly(CmdCheck, Args{dir.path()}), EXIT_DONE);
}

// In --json a stopped repair counts as problems the changes it did not
// make, and the stop.
TEST(RepairFullDisk, JsonCountsTheChangesNotMade) {
  const Board board = DamagedBoard();
  MemDisk disk;
  disk.Put(AsFound(board));
  disk.LeaveRoomFor(3, board);
  std::string out, err;
  platform::SetCurrent(disk.env());
  EXPECT_EQ(Quietly(CmdRepair, Args{disk.dir(), "--json"}, &out, &err), EXIT_REFUSED);
  platform::SetCurrent(nullptr);
  const std::string stop =
      "repair stopped: cannot write the new index: No space left on device; USER.CTL was rewritten, USER.IDX was not "
      "changed; " + std::string(kFoundIn) + "; run repair again once that is cleared";
  EXPECT_EQ(out,
            "{\"problems\": 2, \"items\": [\n"
            "{\"kind\": \"data_length\", \"slot\": null, \"record\": 4, \"name\": \"DELTA FOUR\", \"text\": \"record 4 "
            "(DELTA FOUR) was cut short: kept in USER.CTL.PARTIAL; add the user again\"},\n"
            "{\"kind\": \"record_hash\", \"slot\": null, \"record\": 2, \"name\": \"BRAVO\", \"text\": \"record 2 "
            "(BRAVO): USER_HASH_CODE 4321 set to 64023, the hash of its name\"},\n"
            "{\"kind\": \"header_count\", \"slot\": null, \"record\": null, \"name\": null, \"text\": \"header: count 9 "
            "set to 3, the records of USER.CTL\"},\n"
            "{\"kind\": \"refused\", \"slot\": null, \"record\": null, \"name\": null, \"text\": \"" + stop + "\"}\n], \"warnings\": []}\n");
  EXPECT_EQ(err, "talmerk-admin: " + stop + "\n");
}

// Fails the nth call of one kind and every one after it with an I/O
// error; every other call goes to the in-memory Env.
class FailingStep : public platform::EnvWrapper {
 public:
  FailingStep(platform::MemEnv* mem, const std::string& call, int from)
      : EnvWrapper(mem), call_(call), from_(from) {}
  int Sync(int h) override { return Fails("Sync") ? -1 : target()->Sync(h); }
  int SyncDirectory(const std::string& p) override {
    return Fails("SyncDirectory") ? -1 : target()->SyncDirectory(p);
  }
  int Remove(const std::string& p) override { return Fails("Remove") ? -1 : target()->Remove(p); }
  int LastError() override { return failed_ ? platform::DOS_GENERAL_FAILURE : target()->LastError(); }

 private:
  bool Fails(const char* call) {
    failed_ = call == call_ && ++seen_ >= from_;
    return failed_;
  }
  std::string call_;
  int from_;
  int seen_ = 0;
  bool failed_ = false;
};

struct FailedStep {
  const char* name;
  const char* call;
  int from;
  const char* says;     // what the stop line says after "repair stopped: "
  bool copies_kept;     // and named: the pair may have changed
  bool records_told;    // USER.CTL's two changes printed as made
  bool index_replaced;  // USER.IDX is the new one
};

// Each step that fails says what it left; only the changes it made are
// printed, and the copies are named (and kept) only once the pair may
// have changed: before, the copies made are taken back.
TEST(RepairStops, EachFailedStepTellsWhatItLeft) {
  const FailedStep kSteps[] = {
      {"the flush of USER.CTL.OLD", "Sync", 1,
       "cannot flush USER.CTL.OLD: Input/output error; nothing of the pair was changed", false, false, false},
      {"the sync of the copies' directory", "SyncDirectory", 1,
       "cannot flush the directory /bbs: Input/output error; nothing of the pair was changed", false, false, false},
      {"the flush of USER.CTL", "Sync", 4,
       "cannot flush USER.CTL: Input/output error; USER.CTL may be partly rewritten, USER.IDX was not changed", true,
       false, false},
      {"the removal of USER.NDX", "Remove", 1,
       "cannot remove USER.NDX: Input/output error; USER.CTL was rewritten, USER.IDX was not changed", true, true,
       false},
      {"the sync of the new index's directory", "SyncDirectory", 2,
       "cannot flush the directory of USER.IDX: Input/output error; USER.CTL was rewritten, USER.IDX was replaced, "
       "but its directory may not keep the change",
       true, true, true},
  };
  const Board board = DamagedBoard();
  for (const FailedStep& step : kSteps) {
    SCOPED_TRACE(step.name);
    platform::MemEnv mem;
    mem.MakeDir("/bbs");
    for (const auto& f : AsFound(board)) mem.PutFile("/bbs/" + f.first, f.second);
    mem.PutFile("/bbs/USER.NDX", "left by a rebuild");
    FailingStep failing(&mem, step.call, step.from);
    platform::SetCurrent(&failing);
    std::string out, err;
    EXPECT_EQ(Quietly(CmdRepair, Args{"/bbs"}, &out, &err), EXIT_REFUSED);
    platform::SetCurrent(nullptr);
    EXPECT_EQ(out, step.records_told ? std::string(kPartialLine) + kHashLine : "");
    EXPECT_EQ(err, "talmerk-admin: repair stopped: " + std::string(step.says) +
                       (step.copies_kept ? "; " + std::string(kFoundIn) : "") + kAgain);
    EXPECT_EQ(testing_support::IsRegularFile(&mem, "/bbs/USER.CTL.OLD"), step.copies_kept);
    EXPECT_EQ(testing_support::IsRegularFile(&mem, "/bbs/USER.CTL.PARTIAL"), step.copies_kept);
    EXPECT_TRUE(mem.ReadFile("/bbs/USER.IDX") == (step.index_replaced ? board.mended_idx : board.idx));
  }
}

}  // namespace
}  // namespace admin_test
