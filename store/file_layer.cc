// The file access layer: transfers retried while another station's lock is
// in the way, region locks recorded in the block, a creation that waits for
// a busy file, and the store's console messages. Everything reaches the
// operating system through platform::Current().

#include <cstring>
#include <string>

#include "platform/env.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

const char ZELB_TAG[] = "ZELB";

namespace {

constexpr int kChunk = 512;
constexpr int kTransferRetries = 20;
constexpr int kTransferWaitMs = 500;
constexpr int kCreateRetries = 30;
constexpr int kCreateWaitMs = 1000;
constexpr int kMessageWaitMs = 2000;

// Substitutes the %s placeholders of a format in turn, "%%" as "%"; any
// other byte is copied. The store's formats are its own constants, but a
// file name is never taken as a format.
std::string FormatTexts(const std::string& format, const char* first, const char* second) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        const char* text = used == 0 ? first : (used == 1 ? second : "");
        out += text ? text : "";
        ++used;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

int16_t READFILE(int16_t handle, void* buf, int16_t count) {
  platform::Env* env = platform::Current();
  uint8_t* dest = static_cast<uint8_t*>(buf);
  uint8_t chunk_buf[kChunk];
  int total = 0;
  int failures = 0;
  int chunk = kChunk;
  while (total < count) {
    if (count - total < chunk) chunk = count - total;
    const int got = env->Read(handle, chunk_buf, chunk);
    if (got > 0) {
      std::memcpy(dest + total, chunk_buf, static_cast<size_t>(got));
      total += got;
    } else if (got == 0) {
      return static_cast<int16_t>(total);
    } else {
      if (++failures > kTransferRetries) return static_cast<int16_t>(got);
      env->SleepMs(kTransferWaitMs);
    }
  }
  return static_cast<int16_t>(total);
}

int16_t WRITEFILE(int16_t handle, const void* buf, int16_t count) {
  platform::Env* env = platform::Current();
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  uint8_t chunk_buf[kChunk];
  int total = 0;
  int failures = 0;
  while (total < count) {
    const int chunk = count - total < kChunk ? count - total : kChunk;
    std::memcpy(chunk_buf, src + total, static_cast<size_t>(chunk));
    const int put = env->Write(handle, chunk_buf, chunk);
    if (put > 0) {
      total += put;
    } else if (put == 0) {
      return static_cast<int16_t>(total);
    } else {
      if (++failures > kTransferRetries) return static_cast<int16_t>(put);
      env->SleepMs(kTransferWaitMs);
    }
  }
  return static_cast<int16_t>(total);
}

int16_t SEEKFILE(int16_t handle, int32_t offset, int16_t origin) {
  return platform::Current()->Seek(handle, offset, origin) >= 0 ? 0 : -1;
}

void LOCK_DAT(struct ZELB* block, uint32_t offset, uint32_t length) {
  if (block->RECORD_LOCKING == 0) return;
  block->DAT_LOCK_ACTIVE = 1;
  block->DAT_LOCK_OFFSET = offset;
  block->DAT_LOCK_LGTH = length;
  // A refused lock is not an error: the transfers' retries keep stations
  // out of each other's way.
  platform::Current()->LockRegion(block->DAT_HANDLE, offset, length);
}

int16_t ClaimPair(struct ZELB* block) {
  if (block->RECORD_LOCKING == 0) return 0;
  platform::Env* env = platform::Current();
  const uint32_t length = static_cast<uint32_t>(block->DAT_RECSIZE);
  // A change to the pair waits for another block's claim as a transfer
  // waits for a locked range: 20 retries, 500 ms apart.
  for (int failures = 0;; ++failures) {
    if (env->LockRegion(block->DAT_HANDLE, 0, length) == 0) break;
    if (failures >= kTransferRetries) return -1;
    env->SleepMs(kTransferWaitMs);
  }
  block->DAT_LOCK_ACTIVE = 1;
  block->DAT_LOCK_OFFSET = 0;
  block->DAT_LOCK_LGTH = length;
  return 0;
}

int16_t RefreshIdxHandle(struct ZELB* block) {
  if (block->RECORD_LOCKING == 0) return 0;
  char idx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) != 0) return -1;
  platform::Env* env = platform::Current();
  if (env->SameFile(block->IDX_HANDLE, idx)) return 0;
  // Another process swapped in a new index since this block opened it; the
  // handle still reads the old one, now only the backup.
  const int handle = env->Open(idx, O_MODE(platform::OPEN_READWRITE));
  if (handle <= 0) return -1;
  env->Close(block->IDX_HANDLE);
  block->IDX_LOCK_ACTIVE = 0;
  block->IDX_HANDLE = static_cast<int16_t>(handle);
  return 0;
}

int16_t BeginChange(struct ZELB* block) {
  if (ClaimPair(block) != 0) return -1;
  if (RefreshIdxHandle(block) != 0) {
    UNLOCK_DAT(block);
    return -1;
  }
  LOCK_IDX(block, 0, IDX_RECORD_SIZE);
  return 0;
}

void EndChange(struct ZELB* block) {
  UNLOCK_IDX(block);
  UNLOCK_DAT(block);
}

void UNLOCK_DAT(struct ZELB* block) {
  if (block->DAT_LOCK_ACTIVE != 0) {
    platform::Current()->UnlockRegion(block->DAT_HANDLE, block->DAT_LOCK_OFFSET, block->DAT_LOCK_LGTH);
  }
  block->DAT_LOCK_ACTIVE = 0;
}

void LOCK_IDX(struct ZELB* block, uint32_t offset, uint32_t length) {
  if (block->RECORD_LOCKING == 0) return;
  block->IDX_LOCK_ACTIVE = 1;
  block->IDX_LOCK_OFFSET = offset;
  block->IDX_LOCK_LGTH = length;
  platform::Current()->LockRegion(block->IDX_HANDLE, offset, length);
}

void UNLOCK_IDX(struct ZELB* block) {
  if (block->IDX_LOCK_ACTIVE != 0) {
    platform::Current()->UnlockRegion(block->IDX_HANDLE, block->IDX_LOCK_OFFSET, block->IDX_LOCK_LGTH);
  }
  block->IDX_LOCK_ACTIVE = 0;
}

int16_t CREATEFILE(const char* name) {
  platform::Env* env = platform::Current();
  int failures = -1;
  for (;;) {
    const int handle = env->Create(name);
    if (handle > 0) return static_cast<int16_t>(handle);
    ++failures;
    const int error = env->LastError();
    const bool hopeless = error == platform::DOS_PATH_NOT_FOUND ||
                          error == platform::DOS_FILE_NOT_FOUND ||
                          error == platform::DOS_TOO_MANY_OPEN_FILES;
    if (failures > kCreateRetries || hopeless) {
      PRT_ERROR(ZELB_TAG, "Unable to create: %s", name);
      return -1;
    }
    env->SleepMs(kCreateWaitMs);
  }
}

int16_t CLOSEFILE(int16_t handle, const char* name) {
  const int result = platform::Current()->Close(handle);
  if (result < 0) PRT_ERROR(ZELB_TAG, "Unable to close: %s", name);
  return static_cast<int16_t>(result);
}

void PRT_ERROR(const char* tag, const char* format, const char* arg) {
  platform::Env* env = platform::Current();
  const char* error_text = env->ErrorText(env->LastError());
  // "\n\n%s%s%s\n\n" of the tag, ": %s\n" and the message format; the
  // tag is the store's own constant.
  const std::string line_format = std::string("\n\n") + tag + ": %s\n" + format + "\n\n";
  env->ConsoleWrite(FormatTexts(line_format, error_text, arg));
  env->SleepMs(kMessageWaitMs);
}

int O_MODE(int mode) {
  return platform::Current()->DosVersion() >= 300 ? (mode | platform::OPEN_DENY_NONE) : mode;
}

// --- Index slots ------------------------------------------------------------

int ReadIdxSlot(int16_t handle, uint32_t offset, IDX_RECORD* slot) {
  uint8_t bytes[IDX_RECORD_SIZE];
  if (SEEKFILE(handle, static_cast<int32_t>(offset), 0) != 0) return -1;
  if (READFILE(handle, bytes, IDX_RECORD_SIZE) != IDX_RECORD_SIZE) return -1;
  UnpackIdxRecord(bytes, slot);
  return 0;
}

int WriteIdxSlot(int16_t handle, uint32_t offset, const IDX_RECORD& slot) {
  uint8_t bytes[IDX_RECORD_SIZE];
  PackIdxRecord(slot, bytes);
  if (SEEKFILE(handle, static_cast<int32_t>(offset), 0) != 0) return -1;
  return WRITEFILE(handle, bytes, IDX_RECORD_SIZE) == IDX_RECORD_SIZE ? 0 : -1;
}

uint16_t IdxSlotCount(int16_t handle) {
  return IndexSlotCount(platform::Current()->Length(handle));
}
