// Small fixtures for the store's tests: a scratch pair made and filled with
// the store's own operations, the bytes of its files, and raw slots.

#ifndef TALMERK_TESTS_STORE_STORE_TEST_UTIL_H_
#define TALMERK_TESTS_STORE_STORE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/hashing.h"
#include "store/pair_image.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"

namespace store_test {

using ZelbBlock = struct ZELB;

// A USER_RECORD with every byte 0 but the name and the flags.
inline USER_RECORD UserRecord(const std::string& name, uint8_t deleted = 0, uint8_t banned = 0) {
  USER_RECORD rec;
  std::memset(&rec, 0, sizeof(rec));
  SetTextField(rec.USER_NAME, sizeof(rec.USER_NAME), name.c_str());
  rec.USER_DELETED = deleted;
  rec.USER_BANNED = banned;
  return rec;
}

inline IDX_RECORD Slot(uint8_t del, uint8_t re_used, uint16_t code, uint16_t ptr) {
  IDX_RECORD s;
  s.HASH_DEL_FLG = del;
  s.HASH_RE_USED = re_used;
  s.HASH_CODE = code;
  s.HASH_PTR = ptr;
  return s;
}

inline std::string SlotBytes(const IDX_RECORD& s) {
  uint8_t b[IDX_RECORD_SIZE];
  PackIdxRecord(s, b);
  return std::string(reinterpret_cast<char*>(b), IDX_RECORD_SIZE);
}

// The pair's image from the bytes of its files, as check and repair see it.
inline PairImage ImageOf(const std::string& dat, const std::string& index) {
  PairImage image;
  image.ctl.assign(dat.begin(), dat.end() - static_cast<long>(dat.size() % USER_RECORD_SIZE));
  image.records = image.ctl.size() >= USER_RECORD_SIZE ? image.ctl.size() / USER_RECORD_SIZE - 1 : 0;
  image.slot = IndexSlots(std::vector<uint8_t>(index.begin(), index.end()), &image.header);
  return image;
}

// Slot `slot` of an index's bytes; an empty slot past its end.
inline IDX_RECORD SlotAt(const std::string& index, uint32_t slot) {
  const std::vector<IDX_RECORD> slots = IndexSlots(std::vector<uint8_t>(index.begin(), index.end()), nullptr);
  return slot < slots.size() ? slots[slot] : IDX_RECORD{};
}

// Every slot that names a record lies on its hash's probe path.
inline bool EverySlotOnItsPath(const PairImage& image) {
  for (uint32_t s = 0; s < image.slot.size(); ++s) {
    if (SlotNames(image.slot[s]) && !image.OnProbePath(s)) return false;
  }
  return true;
}

inline IDX_RECORD HeaderOf(const std::string& index) {
  IDX_RECORD s{};
  if (index.size() >= 6) UnpackIdxRecord(reinterpret_cast<const uint8_t*>(index.data()), &s);
  return s;
}

inline std::string RecordBytes(const USER_RECORD& rec) {
  uint8_t b[USER_RECORD_SIZE];
  PackUserRecord(rec, b);
  return std::string(reinterpret_cast<char*>(b), USER_RECORD_SIZE);
}

inline bool SameSlot(const IDX_RECORD& a, const IDX_RECORD& b) {
  return a.HASH_DEL_FLG == b.HASH_DEL_FLG && a.HASH_RE_USED == b.HASH_RE_USED &&
         a.HASH_CODE == b.HASH_CODE && a.HASH_PTR == b.HASH_PTR;
}

// The home slot of a key in an index of m slots, through the store's probe.
inline uint16_t HomeSlot(const std::string& key, uint16_t m) {
  HASH_MAX = m;
  HASH_CRC = ZelbKeyHash(key.c_str());
  START_HASH();
  return HASH_VALUE;
}

// The first name "U0", "U1", ... that satisfies pred.
template <typename Pred>
std::string FindName(Pred pred) {
  for (int i = 0; i < 2000000; ++i) {
    const std::string name = "U" + std::to_string(i);
    if (pred(name)) return name;
  }
  return "";
}

inline uint16_t HashOf(const std::string& name) { return ZelbKeyHash(name.c_str()); }

// Two different short upper-case names with the same hash, found by search.
inline std::pair<std::string, std::string> CollidingNames() {
  std::vector<std::string> seen(65536);
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char a : letters)
    for (char b : letters)
      for (char c : letters) {
        const std::string name = std::string("N") + a + b + c;
        std::string& other = seen[ZelbKeyHash(name.c_str())];
        if (!other.empty()) return {other, name};
        other = name;
      }
  return {};
}

// Over the fault-injecting Env: records the size of each read and write,
// counts creates, and keeps the console text instead of printing it.
class CaptureEnv : public platform::EnvWrapper {
 public:
  explicit CaptureEnv(platform::Env* target) : EnvWrapper(target) {}
  int Read(int h, void* buf, int n) override {
    read_sizes.push_back(n);
    return EnvWrapper::Read(h, buf, n);
  }
  int Write(int h, const void* buf, int n) override {
    write_sizes.push_back(n);
    return EnvWrapper::Write(h, buf, n);
  }
  int Create(const std::string& p) override {
    ++creates;
    return EnvWrapper::Create(p);
  }
  void ConsoleWrite(const std::string& text) override { console += text; }
  std::vector<int> read_sizes;
  std::vector<int> write_sizes;
  int creates = 0;
  std::string console;
};

// The names of the bulk adds.
inline std::string CallerName(int i) { return "CALLER " + std::to_string(i); }

// A scratch directory with a fake clock, and one control block on the pair
// "USER" in it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetCurrent(&capture_);
    block_ = NewBlock();
  }
  void TearDown() override {
    for (ZelbBlock* b : blocks_) {
      if (b->ZELB_STATUS) ZELB(ZELB_CODE_CLOSE, b);
      RELEASE_FCB(b);
    }
    platform::SetCurrent(nullptr);
  }

  ZelbBlock* NewBlock(int16_t locking = 0) {
    ZelbBlock* b = testing_support::NewPairBlock(dir_.path(), locking);
    blocks_.push_back(b);
    return b;
  }

  void Create() { ASSERT_EQ(0, ZELB(ZELB_CODE_CREATE, block_)); }
  void Open() { ASSERT_EQ(0, ZELB(ZELB_CODE_OPEN, block_)); }
  void Close() { ASSERT_EQ(0, ZELB(ZELB_CODE_CLOSE, block_)); }
  // A new empty pair in place of whatever is there, open on block_ (for
  // the next case of a table).
  void CreateAfresh() {
    if (block_->ZELB_STATUS) Close();
    std::remove(File("USER.CTL").c_str());
    std::remove(File("USER.IDX").c_str());
    Create();
  }
  // Adds "CALLER from" up to "CALLER to-1"; a refused add fails the test.
  void AddCallers(int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_EQ(0, Add(CallerName(i))) << i;
  }

  int16_t Add(const USER_RECORD& rec, uint16_t code = ZELB_CODE_ADD, ZelbBlock* b = nullptr) {
    if (b == nullptr) b = block_;
    *b->USER_REC = rec;
    SetTextField(b->STRING_KEY, sizeof(b->STRING_KEY), rec.USER_NAME);
    return ZELB(code, b);
  }
  int16_t Add(const std::string& name, uint8_t deleted = 0, uint8_t banned = 0) {
    return Add(UserRecord(name, deleted, banned));
  }
  int16_t Keyed(uint16_t code, const std::string& name, ZelbBlock* b = nullptr) {
    if (b == nullptr) b = block_;
    EXPECT_EQ(0, ZelbSetKey(b, name.c_str()));
    return ZELB(code, b);
  }
  int16_t Read(const std::string& name) { return Keyed(ZELB_CODE_READ, name); }

  std::string Dat() const { return testing_support::ReadFile(dir_.File("USER.CTL")); }
  std::string Idx() const { return testing_support::ReadFile(dir_.File("USER.IDX")); }
  PairImage Image() const { return ImageOf(Dat(), Idx()); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  bool Exists(const std::string& name) const { return testing_support::FileExists(dir_.File(name)); }
  void Write(const std::string& name, const std::string& bytes) { testing_support::WriteFile(dir_.File(name), bytes); }

  // A pair written from explicit bytes: record 0 and the given records,
  // and an index of a header and the given slots.
  void WritePair(const std::string& dat, const std::string& idx) {
    Write("USER.CTL", dat);
    Write("USER.IDX", idx);
  }

  testing_support::ScopedFaultEnv fault_;
  testing_support::FaultEnv& env_ = fault_.env;
  CaptureEnv capture_{&fault_.env};
  testing_support::ScratchDir dir_;
  ZelbBlock* block_ = nullptr;
  std::vector<ZelbBlock*> blocks_;
};

// An empty index of m slots with the given header count.
inline std::string EmptyIndex(uint32_t m, uint16_t count = 0) {
  std::string idx((m + 1) * IDX_RECORD_SIZE, '\0');
  idx.replace(0, 6, SlotBytes(Slot(0, 0, count, 0)));
  return idx;
}

inline void PutSlot(std::string* idx, uint32_t slot, const IDX_RECORD& s) {
  idx->replace((slot + 1) * IDX_RECORD_SIZE, IDX_RECORD_SIZE, SlotBytes(s));
}

// The index a rebuild or an expansion should write from `old`: the header
// copied, and every live or deleted entry, in old slot order, at the first
// empty slot of its probe in new_m slots.
inline std::string ExpectedIndex(const std::string& old, uint32_t new_m) {
  std::string out = EmptyIndex(new_m);
  out.replace(0, IDX_RECORD_SIZE, old.substr(0, IDX_RECORD_SIZE));
  const uint32_t old_m = static_cast<uint32_t>(old.size() / IDX_RECORD_SIZE - 1);
  for (uint32_t i = 0; i < old_m; ++i) {
    const IDX_RECORD s = SlotAt(old, i);
    if (SlotEmpty(s) || s.HASH_RE_USED != 0) continue;
    HASH_MAX = static_cast<uint16_t>(new_m);
    HASH_CRC = s.HASH_CODE;
    START_HASH();
    while (!SlotEmpty(SlotAt(out, HASH_VALUE))) NEXT_HASH();
    PutSlot(&out, HASH_VALUE, s);
  }
  return out;
}

}  // namespace store_test

#endif  // TALMERK_TESTS_STORE_STORE_TEST_UTIL_H_
