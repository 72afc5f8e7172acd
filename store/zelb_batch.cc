// The two ways the keyed operations reach a pair (store/pair_access.h):
// the block's files, and the image of a batch of adds, which the end of the
// batch writes back in large writes.

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

int PairAccess::ReadSlot(uint32_t offset, IDX_RECORD* slot) {
  uint8_t bytes[IDX_RECORD_SIZE];
  if (ReadIdx(offset, bytes, IDX_RECORD_SIZE) != 0) return -1;
  UnpackIdxRecord(bytes, slot);
  return 0;
}

int PairAccess::WriteSlot(uint32_t offset, const IDX_RECORD& slot) {
  uint8_t bytes[IDX_RECORD_SIZE];
  PackIdxRecord(slot, bytes);
  return WriteIdx(offset, bytes, IDX_RECORD_SIZE);
}

namespace {

// The block's files, a positioning and a transfer per call.
class FileAccess : public PairAccess {
 public:
  void Bind(struct ZELB* block) { block_ = block; }
  int64_t DatLength() override { return platform::Current()->Length(block_->DAT_HANDLE); }
  int64_t IdxLength() override { return platform::Current()->Length(block_->IDX_HANDLE); }
  int ReadDat(uint32_t offset, uint8_t* bytes, int count) override {
    if (SEEKFILE(block_->DAT_HANDLE, static_cast<int32_t>(offset), 0) != 0) return NOT_POSITIONED;
    return READFILE(block_->DAT_HANDLE, bytes, static_cast<int16_t>(count));
  }
  int WriteDat(uint32_t offset, const uint8_t* bytes, int count) override {
    return Write(block_->DAT_HANDLE, offset, bytes, count);
  }
  int CutDat(int64_t length) override { return platform::Current()->Truncate(block_->DAT_HANDLE, length); }
  int ReadIdx(uint32_t offset, uint8_t* bytes, int count) override {
    if (SEEKFILE(block_->IDX_HANDLE, static_cast<int32_t>(offset), 0) != 0) return -1;
    return READFILE(block_->IDX_HANDLE, bytes, static_cast<int16_t>(count)) == count ? 0 : -1;
  }
  int WriteIdx(uint32_t offset, const uint8_t* bytes, int count) override {
    return Write(block_->IDX_HANDLE, offset, bytes, count);
  }
  void Grow(struct ZELB* block) override { IDX_EXPAND(block); }

 private:
  static int Write(int16_t handle, uint32_t offset, const uint8_t* bytes, int count) {
    if (SEEKFILE(handle, static_cast<int32_t>(offset), 0) != 0) return -1;
    return WRITEFILE(handle, bytes, static_cast<int16_t>(count)) == count ? 0 : -1;
  }

  struct ZELB* block_ = nullptr;
};

// Byte ranges [first, second) written, merged at the end.
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges MergedRanges(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// Both files of the pair in memory, as the batch's adds leave them, beside
// what was read, and which ranges the adds wrote.
class ImageAccess : public PairAccess {
 public:
  std::vector<uint8_t> ctl, idx;            // now
  std::vector<uint8_t> ctl_read, idx_read;  // as read under the claim
  Ranges ctl_written, idx_written;
  bool grown = false;  // idx is a new index, to be swapped in whole

  void Clear() { *this = ImageAccess(); }
  int64_t DatLength() override { return static_cast<int64_t>(ctl.size()); }
  int64_t IdxLength() override { return static_cast<int64_t>(idx.size()); }
  int ReadDat(uint32_t offset, uint8_t* bytes, int count) override {
    if (offset >= ctl.size()) return 0;
    const int got = static_cast<int>(std::min<size_t>(static_cast<size_t>(count), ctl.size() - offset));
    std::copy_n(ctl.begin() + offset, got, bytes);
    return got;
  }
  int WriteDat(uint32_t offset, const uint8_t* bytes, int count) override {
    return Put(&ctl, &ctl_written, offset, bytes, count);
  }
  int CutDat(int64_t length) override {
    if (length < 0) return -1;
    ctl.resize(static_cast<size_t>(length));
    return 0;
  }
  int ReadIdx(uint32_t offset, uint8_t* bytes, int count) override {
    if (static_cast<size_t>(offset) + static_cast<size_t>(count) > idx.size()) return -1;
    std::copy_n(idx.begin() + offset, count, bytes);
    return 0;
  }
  int WriteIdx(uint32_t offset, const uint8_t* bytes, int count) override {
    return Put(&idx, &idx_written, offset, bytes, count);
  }
  // The growth IDX_EXPAND makes, made of the image; the swap waits for
  // the end of the batch.
  void Grow(struct ZELB* block) override {
    const uint16_t m = IndexSlotCount(static_cast<int64_t>(idx.size()));
    if (m == 0 || m >= LARGEST_INDEX_SLOTS) return;
    if (GrowIndexBytes(block, m, GrownSlotCount(m), &idx)) grown = true;
  }

 private:
  static int Put(std::vector<uint8_t>* file, Ranges* written, uint32_t offset, const uint8_t* bytes, int count) {
    const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(count);
    if (file->size() < end) file->resize(end, 0);  // as a write past the end leaves zeros between
    std::copy_n(bytes, count, file->begin() + offset);
    written->emplace_back(offset, static_cast<uint32_t>(end));
    return 0;
  }
};

struct Batch {
  struct ZELB* block = nullptr;  // the block a batch is open on
  bool claimed = false;          // the pair claimed and the image read
  ImageAccess image;
};
Batch g_batch;
FileAccess g_files;

void ResetBatch() {
  g_batch.block = nullptr;
  g_batch.claimed = false;
  g_batch.image.Clear();
}

// One file of the pair open on the handle read whole into *bytes, nothing
// read of one longer than `bound`; 0, or -1 with the failure noted.
int ReadFileUnderClaim(int16_t handle, int64_t bound, char file, std::vector<uint8_t>* bytes) {
  platform::Env* env = platform::Current();
  const int64_t length = env->Length(handle);
  if (length < 0) {
    ZelbNoteFailure(ZELB_FAIL_READ, env->LastError(), file);
    return -1;
  }
  // More than a slot or a record number can reach is damage an add would
  // only hide.
  if (length > bound) {
    ZelbNoteFailure(ZELB_FAIL_DAMAGED, 0, file);
    return -1;
  }
  bytes->assign(static_cast<size_t>(length), 0);
  return ReadSpan(handle, 0, bytes->data(), static_cast<uint32_t>(length));
}

// The in-place ranges of a file of `read_length` bytes that were written,
// cut to that length (what lies past it is written as the appended part).
Ranges InPlaceRanges(const Ranges& written, size_t read_length) {
  Ranges in_place;
  for (const auto& r : MergedRanges(written)) {
    if (r.first >= read_length) continue;
    in_place.emplace_back(r.first, static_cast<uint32_t>(std::min<size_t>(r.second, read_length)));
  }
  return in_place;
}

int WriteRangesOf(int16_t handle, const Ranges& ranges, const std::vector<uint8_t>& bytes) {
  for (const auto& r : ranges) {
    if (WriteSpan(handle, r.first, bytes.data() + r.first, r.second - r.first) != 0) return -1;
  }
  return 0;
}

int16_t FlushBatchIndex(int16_t handle, char file) {
  platform::Env* env = platform::Current();
  if (env->Sync(handle) == 0) return 0;
  ZelbNoteFailure(ZELB_FAIL_WRITE, env->LastError(), file);
  return -1;
}

// The slots the adds changed in an index written in place: the header
// apart, since it goes last, and the rest as one span (the slots between
// the changed ones are written as they were read, and only a change under
// the claim, ours now, writes a slot).
struct SlotWrites {
  Ranges slots, header;
};
SlotWrites SlotsToWrite(const ImageAccess& image) {
  SlotWrites w;
  uint32_t first = UINT32_MAX, end = 0;
  for (const auto& r : MergedRanges(image.idx_written)) {
    if (r.first < IDX_RECORD_SIZE) w.header = {{0, IDX_RECORD_SIZE}};
    const uint32_t from = std::max<uint32_t>(r.first, IDX_RECORD_SIZE);
    if (from < r.second) {
      first = std::min(first, from);
      end = std::max(end, r.second);
    }
  }
  if (first < end) w.slots = {{first, end}};
  return w;
}

// Puts back what the end of a batch wrote, newest first: the slots written
// in place, then the records taken over, and cuts the appended ones off.
// Best effort: what fails here is left for `repair`.
void TakeBackBatch(struct ZELB* block, const ImageAccess& image, const SlotWrites* slots) {
  if (slots != nullptr && block->IDX_HANDLE > 0) {
    WriteRangesOf(block->IDX_HANDLE, slots->slots, image.idx_read);
    WriteRangesOf(block->IDX_HANDLE, slots->header, image.idx_read);
    platform::Current()->Sync(block->IDX_HANDLE);
  }
  WriteRangesOf(block->DAT_HANDLE, InPlaceRanges(image.ctl_written, image.ctl_read.size()), image.ctl_read);
  platform::Current()->Truncate(block->DAT_HANDLE, static_cast<int64_t>(image.ctl_read.size()));
  platform::Current()->Sync(block->DAT_HANDLE);
}

// The records first, on the disk before any slot names them.
int16_t WriteBatchRecords(struct ZELB* block, const ImageAccess& image) {
  const size_t read_length = image.ctl_read.size();
  if (WriteRangesOf(block->DAT_HANDLE, InPlaceRanges(image.ctl_written, read_length), image.ctl) != 0) return -1;
  if (image.ctl.size() > read_length &&
      WriteSpan(block->DAT_HANDLE, static_cast<uint32_t>(read_length), image.ctl.data() + read_length,
                static_cast<uint32_t>(image.ctl.size() - read_length)) != 0) {
    return -1;
  }
  return 0;
}

// Writes the batch's changes (see ZelbEndBatch); 0, or -1 with everything
// taken back.
int16_t WriteBatch(struct ZELB* block) {
  const ImageAccess& image = g_batch.image;
  if (image.ctl_written.empty() && image.idx_written.empty()) return 0;
  if (WriteBatchRecords(block, image) != 0) {
    TakeBackBatch(block, image, nullptr);
    return -1;
  }
  if (image.grown) {
    // Written whole as the temporary index and renamed in, after the data
    // file's flush, as a growth does.
    const uint16_t old_m = IndexSlotCount(static_cast<int64_t>(image.idx_read.size()));
    const uint16_t new_m = IndexSlotCount(static_cast<int64_t>(image.idx.size()));
    SwapInIndexBytes(block, old_m, new_m, image.idx);
    if (ZelbLastSwap().result == SWAP_MADE) return 0;
    ZelbNoteFailure(ZELB_FAIL_WRITE, ZelbLastSwap().dos_error, 'I');
    // A share that took the old index away at the refused rename leaves the
    // new one as USER.NDX, naming the records just flushed: taking them back
    // would leave no index at all once the holder lets go, so they stay, and
    // the caller says to put USER.NDX in place.
    if (ZelbLastSwap().result == SWAP_INDEX_TAKEN) return -1;
    TakeBackBatch(block, image, nullptr);
    return -1;
  }
  const SlotWrites slots = SlotsToWrite(image);
  if (FlushDataFile(block) != 0 || WriteRangesOf(block->IDX_HANDLE, slots.slots, image.idx) != 0 ||
      WriteRangesOf(block->IDX_HANDLE, slots.header, image.idx) != 0 || FlushBatchIndex(block->IDX_HANDLE, 'I') != 0) {
    TakeBackBatch(block, image, &slots);
    return -1;
  }
  return 0;
}

}  // namespace

PairAccess& AccessOf(struct ZELB* block) {
  if (g_batch.claimed && g_batch.block == block) return g_batch.image;
  g_files.Bind(block);
  return g_files;
}

int64_t ZelbDataLength(struct ZELB* block) { return AccessOf(block).DatLength(); }

bool BatchOpenOn(const struct ZELB* block) { return g_batch.block == block && block != nullptr; }

int16_t ClaimBatch(struct ZELB* block) {
  if (g_batch.claimed) return 0;
  if (BeginChange(block) != 0) return -1;
  ImageAccess& image = g_batch.image;
  if (ReadFileUnderClaim(block->DAT_HANDLE, LARGEST_USER_CTL_BYTES, 'C', &image.ctl_read) != 0 ||
      ReadFileUnderClaim(block->IDX_HANDLE, LARGEST_USER_IDX_BYTES, 'I', &image.idx_read) != 0) {
    EndChange(block);
    image.Clear();
    return -1;
  }
  image.ctl = image.ctl_read;
  image.idx = image.idx_read;
  g_batch.claimed = true;
  return 0;
}

void DropBatch(struct ZELB* block) {
  if (!BatchOpenOn(block)) return;
  if (g_batch.claimed) EndChange(block);
  ResetBatch();
}

void ZelbBeginBatch(struct ZELB* block) {
  ResetBatch();
  if (block != nullptr && block->ZELB_STATUS != 0) g_batch.block = block;
}

int16_t ZelbEndBatch(struct ZELB* block) {
  ZelbClearFailure();
  ZelbNoteSwap(SWAP_NOT_TRIED, 0, nullptr);
  if (!BatchOpenOn(block)) return 0;
  const int16_t result = g_batch.claimed ? WriteBatch(block) : 0;
  DropBatch(block);
  return result;
}
