// How the store's keyed operations reach the bytes of a pair: through the
// block's two handles (every operation, one transfer at a time), or through
// an image of both files held in memory while a batch of adds is open on
// the block (talmerk-admin import). The add, its search for a deleted place,
// the probe and the fetch of a record are written once, over this seam, so
// a batch files every record exactly where adds one by one would.

#ifndef TALMERK_STORE_PAIR_ACCESS_H_
#define TALMERK_STORE_PAIR_ACCESS_H_

#include <cstdint>

#include "store/records.h"

struct ZELB;

class PairAccess {
 public:
  virtual ~PairAccess() = default;
  // The length of the data file, of the index; -1 when it cannot be told.
  virtual int64_t DatLength() = 0;
  virtual int64_t IdxLength() = 0;
  // Up to `count` bytes of the data file at `offset`: the bytes read (fewer
  // at its end), -1 when the read failed, NOT_POSITIONED when the offset
  // could not be reached.
  static constexpr int NOT_POSITIONED = -2;
  virtual int ReadDat(uint32_t offset, uint8_t* bytes, int count) = 0;
  // `count` bytes at `offset`, whole: 0, or -1 when they did not all go.
  virtual int WriteDat(uint32_t offset, const uint8_t* bytes, int count) = 0;
  // Cuts the data file back to `length` (taking back an append).
  virtual int CutDat(int64_t length) = 0;
  // `count` bytes of the index at `offset`, whole: 0, or -1.
  virtual int ReadIdx(uint32_t offset, uint8_t* bytes, int count) = 0;
  virtual int WriteIdx(uint32_t offset, const uint8_t* bytes, int count) = 0;
  // The growth of the index an add calls for at three quarters full, with
  // HASH_MAX the index's slot count (IDX_EXPAND over the files).
  virtual void Grow(struct ZELB* block) = 0;

  // One slot at a byte offset of the index; 0, or -1.
  int ReadSlot(uint32_t offset, IDX_RECORD* slot);
  int WriteSlot(uint32_t offset, const IDX_RECORD& slot);
};

// The access of the block's operation: the batch's image while a batch is
// open on the block, else its files.
PairAccess& AccessOf(struct ZELB* block);

#endif  // TALMERK_STORE_PAIR_ACCESS_H_
