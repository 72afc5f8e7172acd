// The file access layer: transfers retried while another station's lock is
// in the way, region locks recorded in the block, a creation that waits for
// a busy file, the store's console messages, the pair's file names and the
// slot reads and writes every operation is built on. It calls nothing above
// it; everything reaches the operating system through platform::Current().

#include "store/file_layer.h"

#include <cstring>
#include <string>

#include "platform/durable_file.h"
#include "platform/env.h"
#include "store/hashing.h"
#include "store/records.h"
#include "store/retry.h"
#include "store/zelb3.h"

const char ZELB_TAG[] = "ZELB";

char DAT_FILE[ZELB_NAME_SIZE] = {};
char IDX_FILE[ZELB_NAME_SIZE] = {};
uint8_t DAT_REC[DAT_REC_SIZE] = {};

namespace {

constexpr int kChunk = 512;
// A span (a whole index) goes in transfers of up to this many bytes: on a
// share every transfer is a round trip.
constexpr uint32_t kSpanBytes = 1 << 20;
// CREATEFILE waits about 31 seconds for a busy file.
constexpr int kCreateRetries = 31;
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

// A transfer that gave up: another station's lock, or the failure itself.
void NoteTransferFailure(int dos_error, ZelbFailure otherwise) {
  ZelbNoteFailure(dos_error == platform::DOS_LOCK_VIOLATION ? ZELB_FAIL_LOCKED : otherwise, dos_error, 0);
}

size_t BoundedLength(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n] != '\0') ++n;
  return n;
}

}  // namespace

int16_t READFILE(int16_t handle, void* buf, int16_t count) {
  platform::Env* env = platform::Current();
  uint8_t* dest = static_cast<uint8_t*>(buf);
  uint8_t chunk_buf[kChunk];
  int total = 0;
  Retry retry;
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
      const int error = env->LastError();
      // A handle that cannot be read at a place (a FIFO) never will be; the
      // caller knows which file it is and tells it.
      if (error == platform::DOS_SEEK_ERROR) return static_cast<int16_t>(got);
      // Only another station's lock clears by waiting; any other failure
      // (no permission, no such call, an I/O error) is told at once.
      if (!retry.Again(error)) {
        NoteTransferFailure(error, ZELB_FAIL_READ);
        return static_cast<int16_t>(got);
      }
    }
  }
  return static_cast<int16_t>(total);
}

int16_t WRITEFILE(int16_t handle, const void* buf, int16_t count) {
  platform::Env* env = platform::Current();
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  uint8_t chunk_buf[kChunk];
  int total = 0;
  Retry retry;
  while (total < count) {
    const int chunk = count - total < kChunk ? count - total : kChunk;
    std::memcpy(chunk_buf, src + total, static_cast<size_t>(chunk));
    const int put = env->Write(handle, chunk_buf, chunk);
    if (put > 0) {
      total += put;
    } else if (put == 0) {
      NoteTransferFailure(env->LastError(), ZELB_FAIL_WRITE);
      return static_cast<int16_t>(total);
    } else {
      const int error = env->LastError();
      // As for a read: a write refused with EPERM, on a read-only file
      // system or by an I/O error is told at once, as what it is.
      if (!retry.Again(error)) {
        NoteTransferFailure(error, ZELB_FAIL_WRITE);
        return static_cast<int16_t>(put);
      }
    }
  }
  return static_cast<int16_t>(total);
}

namespace {

// Transfers a span; `move` reads or writes up to n bytes at the handle's
// position and returns what the Env's call returned.
template <typename Move>
int MoveSpan(int16_t handle, uint32_t offset, uint32_t size, ZelbFailure failure, Move move) {
  platform::Env* env = platform::Current();
  if (env->Seek(handle, offset, platform::SEEK_FROM_START) < 0) return -1;
  uint32_t done = 0;
  Retry retry;
  while (done < size) {
    const uint32_t left = size - done;
    const int n = move(done, left > kSpanBytes ? static_cast<int>(kSpanBytes) : static_cast<int>(left));
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    const int error = n == 0 ? platform::DOS_OK : env->LastError();
    if (n < 0 && retry.Again(error)) continue;
    if (n < 0 || failure == ZELB_FAIL_WRITE) NoteTransferFailure(n < 0 ? error : env->LastError(), failure);
    return -1;
  }
  return 0;
}

}  // namespace

int ReadSpan(int16_t handle, uint32_t offset, void* buf, uint32_t size) {
  uint8_t* dest = static_cast<uint8_t*>(buf);
  return MoveSpan(handle, offset, size, ZELB_FAIL_READ, [&](uint32_t at, int n) {
    return platform::Current()->Read(handle, dest + at, n);
  });
}

int WriteSpan(int16_t handle, uint32_t offset, const void* buf, uint32_t size) {
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  return MoveSpan(handle, offset, size, ZELB_FAIL_WRITE, [&](uint32_t at, int n) {
    return platform::Current()->Write(handle, src + at, n);
  });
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

int16_t LockRecord(struct ZELB* block, uint32_t offset) {
  platform::Env* env = platform::Current();
  const uint32_t length = static_cast<uint32_t>(block->DAT_RECSIZE);
  Retry retry;
  for (;;) {
    if (env->LockRegion(block->DAT_HANDLE, offset, length) == 0) return 0;
    // Only another holder is worth waiting for. A file that takes no locks
    // at all is changed without one, as DOS without file sharing would.
    const int error = env->LastError();
    if (error != platform::DOS_LOCK_VIOLATION) return 0;
    if (!retry.Again(error)) {
      ZelbNoteFailure(ZELB_FAIL_LOCKED, error, 'C');
      return -1;
    }
  }
}

void UnlockRecord(struct ZELB* block, uint32_t offset) {
  platform::Current()->UnlockRegion(block->DAT_HANDLE, offset, static_cast<uint32_t>(block->DAT_RECSIZE));
}

namespace {

// Whether waiting can make a failed create succeed. Only another station's
// hold on the file clears by itself; a missing directory, a directory or
// other file in the way, no permission, a read-only file system, no space,
// no handle left or an I/O error stay as they are, and 31 seconds of
// retries would only stall the operation.
bool CreateMayClear(int dos_error) { return dos_error == platform::DOS_LOCK_VIOLATION; }

// The retry loop of a create: create() gives a handle, -1, or 0 to give
// up at once without the message. The DOS error of the last attempt goes
// to *dos_error.
template <typename Make>
int16_t CreateWithRetries(const char* name, int* dos_error, Make create) {
  platform::Env* env = platform::Current();
  Retry retry(kCreateRetries, kCreateWaitMs);
  for (;;) {
    const int handle = create(env);
    if (handle > 0) return static_cast<int16_t>(handle);
    const int error = env->LastError();
    if (dos_error != nullptr) *dos_error = error;
    if (handle == 0) return -1;  // given up quietly by create() itself
    if (!retry.AgainIf(CreateMayClear(error))) {
      PRT_ERROR(ZELB_TAG, "Unable to create: %s", name);
      return -1;
    }
  }
}

}  // namespace

int16_t CREATEFILE(const char* name) {
  return CreateWithRetries(name, nullptr, [&](platform::Env* env) { return env->Create(name); });
}

int16_t CreateNewFile(const char* name, int* dos_error, const platform::KeptMode& mode) {
  int error = 0;
  const int16_t handle = CreateWithRetries(name, &error, [&](platform::Env* env) {
    const int made = env->Open(name, platform::CreateModeFor(mode, true));
    // A taken name is the caller's to clear: no message, no waiting.
    if (made <= 0 && env->LastError() == platform::DOS_FILE_EXISTS) return 0;
    return made;
  });
  if (dos_error != nullptr) *dos_error = error;
  if (handle > 0) platform::ApplyMode(platform::Current(), handle, mode);
  return handle;
}

int16_t CLOSEFILE(int16_t handle, const char* name) {
  const int result = platform::Current()->Close(handle);
  if (result < 0) PRT_ERROR(ZELB_TAG, "Unable to close: %s", name);
  return static_cast<int16_t>(result);
}

void PRT_ERROR(const char* tag, const char* format, const char* arg) {
  platform::Env* env = platform::Current();
  const char* error_text = platform::DosErrorText(env->LastError());
  // "\n\n%s%s%s\n\n" of the tag, ": %s\n" and the message format; the
  // tag is the store's own constant.
  const std::string line_format = std::string("\n\n") + tag + ": %s\n" + format + "\n\n";
  env->ConsoleWrite(FormatTexts(line_format, error_text, arg));
  env->SleepMs(kMessageWaitMs);
}

int O_MODE(int mode) {
  return platform::Current()->DosVersion() >= 300 ? (mode | platform::OPEN_DENY_NONE) : mode;
}

int PairOpenMode(int head_length) {
  // A FIFO or device in the place of a file is opened (without waiting) and
  // told as damaged by what its reads give, as any other damage is.
  return O_MODE(platform::OPEN_READWRITE) | platform::OpenGuardingHead(head_length);
}

// --- Index slots ------------------------------------------------------------

int ReadIdxSlot(int16_t handle, uint32_t offset, IDX_RECORD* slot) {
  uint8_t bytes[IDX_RECORD_SIZE];
  if (SEEKFILE(handle, static_cast<int32_t>(offset), 0) != 0) return -1;
  if (READFILE(handle, bytes, IDX_RECORD_SIZE) != IDX_RECORD_SIZE) return -1;
  UnpackIdxRecord(bytes, slot);
  return 0;
}

int ProbeSlots::Read(uint16_t slot, IDX_RECORD* out) {
  if (single_reads_ < SINGLE_READS) {
    ++single_reads_;
    return ReadIdxSlot(handle_, (static_cast<uint32_t>(slot) + 1) * IDX_RECORD_SIZE, out);
  }
  if (pieces_.empty()) pieces_.resize((slots_ + PIECE_SLOTS - 1) / PIECE_SLOTS);
  const uint32_t piece = slot / PIECE_SLOTS;
  const uint32_t first = piece * PIECE_SLOTS;
  std::unique_ptr<uint8_t[]>& bytes = pieces_[piece];
  if (bytes == nullptr) {
    const uint32_t size = (slots_ - first < PIECE_SLOTS ? slots_ - first : PIECE_SLOTS) * IDX_RECORD_SIZE;
    bytes.reset(new uint8_t[size]);
    if (ReadSpan(handle_, (first + 1) * IDX_RECORD_SIZE, bytes.get(), size) != 0) {
      bytes.reset();
      return -1;
    }
  }
  UnpackIdxRecord(&bytes[(slot - first) * IDX_RECORD_SIZE], out);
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

// --- The pair's names -------------------------------------------------------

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

namespace {

// The path and base name the names were last built from: a batch load
// opens the same pair once a line, and builds its names once.
struct BuiltFrom {
  bool built = false;
  char path[sizeof(ZELB::ZELB_PATH)] = {};
  char fname[sizeof(ZELB::ZELB_FNAME)] = {};
};
BuiltFrom g_built;
std::string g_dat_name;
std::string g_idx_name;

}  // namespace

int BUILD_FILENAMES(struct ZELB* block) {
  if (g_built.built && std::memcmp(g_built.path, block->ZELB_PATH, sizeof(g_built.path)) == 0 &&
      std::memcmp(g_built.fname, block->ZELB_FNAME, sizeof(g_built.fname)) == 0) {
    return 0;
  }
  char dat[ZELB_NAME_SIZE];
  char idx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".CTL", dat) != 0 || BuildPairName(block, ".IDX", idx) != 0) return -1;
  std::memcpy(DAT_FILE, dat, sizeof(DAT_FILE));
  std::memcpy(IDX_FILE, idx, sizeof(IDX_FILE));
  g_dat_name = DAT_FILE;
  g_idx_name = IDX_FILE;
  g_built.built = true;
  std::memcpy(g_built.path, block->ZELB_PATH, sizeof(g_built.path));
  std::memcpy(g_built.fname, block->ZELB_FNAME, sizeof(g_built.fname));
  return 0;
}

const std::string& DatFileName() { return g_dat_name; }
const std::string& IdxFileName() { return g_idx_name; }

// --- Zero slots of a new index -----------------------------------------------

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
