// The entry point, the control block, and create, open and close.

#include <cstring>
#include <new>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

char DAT_FILE[ZELB_NAME_SIZE] = {};
char IDX_FILE[ZELB_NAME_SIZE] = {};
uint8_t DAT_REC[DAT_REC_SIZE] = {};

namespace {

// The block's type by another name: the entry point ZELB hides it.
using ZelbBlock = struct ZELB;

size_t BoundedLength(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n] != '\0') ++n;
  return n;
}

// A record must fit DAT_REC, the one buffer every record is read into.
bool RecordShapeValid(const struct ZELB* block) {
  return block->DAT_RECSIZE > 0 && block->DAT_RECSIZE <= DAT_REC_SIZE;
}

// Opens the index, then the data file, of the names built. A file that did
// open before the other failed is closed again, so no handle is left behind.
int16_t OpenPair(struct ZELB* block) {
  platform::Env* env = platform::Current();
  const int mode = O_MODE(platform::OPEN_READWRITE);
  const int idx = env->Open(IDX_FILE, mode);
  const int dat = env->Open(DAT_FILE, mode);
  if (idx <= 0 || dat <= 0) {
    if (idx > 0) env->Close(idx);
    if (dat > 0) env->Close(dat);
    return 1;
  }
  block->IDX_HANDLE = static_cast<int16_t>(idx);
  block->DAT_HANDLE = static_cast<int16_t>(dat);
  block->ZELB_STATUS = 1;
  return 0;
}

}  // namespace

int WriteZeroSlots(int16_t handle, int32_t slots) {
  static const uint8_t kZeros[512 * 60] = {};
  int64_t left = static_cast<int64_t>(slots) * IDX_RECORD_SIZE;
  while (left > 0) {
    const int16_t n = static_cast<int16_t>(left < static_cast<int64_t>(sizeof(kZeros)) ? left : sizeof(kZeros));
    if (WRITEFILE(handle, kZeros, n) != n) return -1;
    left -= n;
  }
  return 0;
}


struct ZELB* ALLOCATE_FCB() {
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
  delete block->IDX_REC;
  delete block->USER_MSG_REC;
  delete block->USER_REC;
  delete block;
}

int ZelbSetKey(struct ZELB* block, const char* key) {
  return SetTextField(block->STRING_KEY, sizeof(block->STRING_KEY), key);
}

int ZelbSetPath(struct ZELB* block, const char* path) {
  // No path longer than the whole of a base name can ever be opened.
  size_t len = 0;
  while (path[len] != '\0' && len <= static_cast<size_t>(ZELB_BASE_MAX)) ++len;
  if (len > static_cast<size_t>(ZELB_BASE_MAX)) return -1;
  return SetTextField(block->ZELB_PATH, sizeof(block->ZELB_PATH), path);
}

int ZelbSetFname(struct ZELB* block, const char* fname) {
  return SetTextField(block->ZELB_FNAME, sizeof(block->ZELB_FNAME), fname);
}

int BuildPairName(const struct ZELB* block, const char* ext, char out[ZELB_NAME_SIZE]) {
  const size_t path_len = BoundedLength(block->ZELB_PATH, sizeof(block->ZELB_PATH));
  const size_t fname_len = BoundedLength(block->ZELB_FNAME, sizeof(block->ZELB_FNAME));
  const size_t ext_len = std::strlen(ext);
  if (path_len == sizeof(block->ZELB_PATH) || fname_len > static_cast<size_t>(ZELB_FNAME_MAX)) return -1;
  const bool separator = path_len > 0 && block->ZELB_PATH[path_len - 1] != '\\';
  const size_t base_len = path_len + (separator ? 1 : 0) + fname_len;
  if (base_len > static_cast<size_t>(ZELB_BASE_MAX) || base_len + ext_len >= static_cast<size_t>(ZELB_NAME_SIZE)) {
    return -1;
  }
  char name[ZELB_NAME_SIZE];
  size_t n = 0;
  std::memcpy(name, block->ZELB_PATH, path_len);
  n += path_len;
  if (separator) name[n++] = '\\';
  std::memcpy(name + n, block->ZELB_FNAME, fname_len);
  n += fname_len;
  std::memcpy(name + n, ext, ext_len);
  n += ext_len;
  name[n] = '\0';
  std::memcpy(out, name, n + 1);
  return 0;
}

int BUILD_FILENAMES(struct ZELB* block) {
  char dat[ZELB_NAME_SIZE];
  char idx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".CTL", dat) != 0 || BuildPairName(block, ".IDX", idx) != 0) return -1;
  std::memcpy(DAT_FILE, dat, sizeof(DAT_FILE));
  std::memcpy(IDX_FILE, idx, sizeof(IDX_FILE));
  return 0;
}

int16_t ZELB_CREATE(struct ZELB* block) {
  if (block->ZELB_STATUS != 0) return 2;
  if (!RecordShapeValid(block) || BUILD_FILENAMES(block) != 0) return 2;
  platform::Env* env = platform::Current();
  // Both files are tried before either handle is judged; a file that one
  // attempt did make stays on disk, empty.
  const int dat = env->CreateNew(DAT_FILE);
  const int idx = env->CreateNew(IDX_FILE);
  if (dat <= 0 || idx <= 0) {
    if (dat > 0) env->Close(dat);
    if (idx > 0) env->Close(idx);
    return 2;
  }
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
  UNLOCK_IDX(block);
  UNLOCK_DAT(block);
  platform::Env* env = platform::Current();
  env->Close(block->DAT_HANDLE);
  env->Close(block->IDX_HANDLE);
  block->ZELB_STATUS = 0;
  return 0;
}

int16_t ZELB(uint16_t code, struct ZELB* block) {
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
