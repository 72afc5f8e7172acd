// The store's single entry point, and the control block a client works
// through.

#include <cstring>
#include <new>

#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

// The block's type by another name: the entry point ZELB hides it.
using ZelbBlock = struct ZELB;

// The last block released, kept for the next allocation: the batch load
// allocates and releases a block for every line.
ZelbBlock* g_spare = nullptr;

void FreeBlock(struct ZELB* block) {
  delete block->IDX_REC;
  delete block->USER_MSG_REC;
  delete block->USER_REC;
  delete block;
}

}  // namespace

struct ZELB* ALLOCATE_FCB() {
  if (g_spare != nullptr) {
    // As good as new: every field 0, every buffer cleared.
    struct ZELB* block = g_spare;
    g_spare = nullptr;
    USER_RECORD* user = block->USER_REC;
    USER_MSG_RECORD* msg = block->USER_MSG_REC;
    IDX_RECORD* idx = block->IDX_REC;
    *block = ZelbBlock();
    *user = USER_RECORD{};
    *msg = USER_MSG_RECORD{};
    *idx = IDX_RECORD{};
    block->USER_REC = user;
    block->USER_MSG_REC = msg;
    block->IDX_REC = idx;
    return block;
  }
  struct ZELB* block = new (std::nothrow) ZelbBlock();
  if (block == nullptr) return nullptr;
  block->USER_REC = new (std::nothrow) USER_RECORD{};
  block->USER_MSG_REC = new (std::nothrow) USER_MSG_RECORD{};
  block->IDX_REC = new (std::nothrow) IDX_RECORD{};
  if (block->USER_REC == nullptr || block->USER_MSG_REC == nullptr || block->IDX_REC == nullptr) {
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

void RELEASE_FCB(struct ZELB* block) {
  if (block == nullptr) return;
  // A block only half made (a buffer missing) is never kept.
  if (g_spare == nullptr && block->USER_REC != nullptr && block->USER_MSG_REC != nullptr &&
      block->IDX_REC != nullptr) {
    g_spare = block;
    return;
  }
  FreeBlock(block);
}

int ZelbSetKey(struct ZELB* block, const char* key) {
  return SetTextField(block->STRING_KEY, sizeof(block->STRING_KEY), key);
}

int ZelbSetPath(struct ZELB* block, const char* path) {
  // No path longer than the whole of a base name can ever be opened.
  if (std::memchr(path, '\0', static_cast<size_t>(ZELB_BASE_MAX) + 1) == nullptr) return -1;
  return SetTextField(block->ZELB_PATH, sizeof(block->ZELB_PATH), path);
}

int ZelbSetFname(struct ZELB* block, const char* fname) {
  return SetTextField(block->ZELB_FNAME, sizeof(block->ZELB_FNAME), fname);
}

int16_t ZelbReadForUpdate(struct ZELB* block) {
  ZelbClearFailure();
  return ReadHoldingRecord(block);
}

int16_t ZelbFlush(struct ZELB* block) {
  ZelbClearFailure();
  if (block->ZELB_STATUS == 0) return -1;
  return FlushPair(block);
}

int16_t ZELB(uint16_t code, struct ZELB* block) {
  ZelbClearFailure();
  // A batch holds the pair's claim and an image of it: only its adds, and
  // the close that drops it, may run on the block meanwhile.
  if (BatchOpenOn(block) && code != ZELB_CODE_ADD && code != ZELB_CODE_ADD_NOSEARCH && code != ZELB_CODE_CLOSE) {
    return -1;
  }
  switch (code) {
    case ZELB_CODE_CREATE: return ZELB_CREATE(block);
    case ZELB_CODE_OPEN: return ZELB_OPEN(block);
    case ZELB_CODE_CLOSE: return ZELB_CLOSE(block);
    case ZELB_CODE_ADD: return ZELB_ADD(block, 0);
    case ZELB_CODE_READ: return ZELB_READ(block, 0);
    case ZELB_CODE_REORG: RE_ORG(block); return 0;
    case ZELB_CODE_ADD_NOSEARCH: return ZELB_ADD(block, 1);
    case ZELB_CODE_READ_BINARY: return ZELB_READ(block, 1);
    case ZELB_CODE_DELETE: return ZELB_DELETE(block);
    case ZELB_CODE_UNDELETE: return ZELB_UNDELETE(block);
    default: return 1;
  }
}
