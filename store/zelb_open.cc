// Create, open and close of a pair.

#include <cstring>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

// A record must fit DAT_REC, the one buffer every record is read into.
bool RecordShapeValid(const struct ZELB* block) {
  return block->DAT_RECSIZE > 0 && block->DAT_RECSIZE <= DAT_REC_SIZE;
}

// Whether both files of the pair opened. When either did not, the one that
// did is closed again, so no handle is left behind.
bool BothOpen(int first, int second) {
  if (first > 0 && second > 0) return true;
  platform::Env* env = platform::Current();
  if (first > 0) env->Close(first);
  if (second > 0) env->Close(second);
  return false;
}

// Opens the index, then the data file, of the names built.
int16_t OpenPair(struct ZELB* block) {
  platform::Env* env = platform::Current();
  const int idx = env->Open(IdxFileName(), PairOpenMode(IDX_RECORD_SIZE));
  const int dat = env->Open(DatFileName(), PairOpenMode(block->DAT_RECSIZE));
  if (!BothOpen(idx, dat)) return 1;
  block->IDX_HANDLE = static_cast<int16_t>(idx);
  block->DAT_HANDLE = static_cast<int16_t>(dat);
  block->ZELB_STATUS = 1;
  return 0;
}

}  // namespace

int16_t ZELB_CREATE(struct ZELB* block) {
  if (block->ZELB_STATUS != 0) return 2;
  if (!RecordShapeValid(block) || BUILD_FILENAMES(block) != 0) return 2;
  platform::Env* env = platform::Current();
  // Both files are tried before either handle is judged; a file that one
  // attempt did make stays on disk, empty.
  const int dat = env->CreateNew(DAT_FILE);
  const int idx = env->CreateNew(IDX_FILE);
  if (!BothOpen(dat, idx)) return 2;
  block->DAT_HANDLE = static_cast<int16_t>(dat);
  block->IDX_HANDLE = static_cast<int16_t>(idx);
  // The header and PRIME[0] empty slots, each the cleared IDX_REC; then
  // the zero record 0.
  *block->IDX_REC = IDX_RECORD{};
  int written = WriteZeroSlots(block->IDX_HANDLE, PRIME[0] + 1);
  std::memset(DAT_REC, 0, static_cast<size_t>(block->DAT_RECSIZE));
  if (written == 0 && WRITEFILE(block->DAT_HANDLE, DAT_REC, block->DAT_RECSIZE) != block->DAT_RECSIZE) {
    written = -1;
  }
  CLOSEFILE(block->IDX_HANDLE, IDX_FILE);
  CLOSEFILE(block->DAT_HANDLE, DAT_FILE);
  // A pair that could not be written whole is not a pair.
  if (written != 0) return 2;
  return OpenPair(block);
}

int16_t ZELB_OPEN(struct ZELB* block) {
  if (block->ZELB_STATUS != 0) return 3;
  if (!RecordShapeValid(block) || BUILD_FILENAMES(block) != 0) return 1;
  return OpenPair(block);
}

int16_t ZELB_CLOSE(struct ZELB* block) {
  if (block->ZELB_STATUS == 0) return 4;
  DropBatch(block);
  UNLOCK_IDX(block);
  UNLOCK_DAT(block);
  platform::Env* env = platform::Current();
  env->Close(block->DAT_HANDLE);
  if (block->IDX_HANDLE > 0) env->Close(block->IDX_HANDLE);  // a swap may have left none open
  block->ZELB_STATUS = 0;
  return 0;
}
