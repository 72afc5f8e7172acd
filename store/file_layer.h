// The store's file access layer: transfers, region locks, creating and
// closing files, the pair's names and the index slots every operation
// reads and writes. For the store's own files, its tests and its fuzz
// target; clients reach the pair through the entry point of zelb3.h.

#ifndef TALMERK_STORE_FILE_LAYER_H_
#define TALMERK_STORE_FILE_LAYER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "store/records.h"
#include "store/zelb3.h"

constexpr int ZELB_NAME_SIZE = 80;     // full file names: 79 characters and a NUL
constexpr int ZELB_BASE_MAX = 75;      // path, separator and base name
constexpr int ZELB_FNAME_MAX = 15;     // base name
constexpr int DAT_REC_SIZE = 256;      // the largest record the store handles

// Transfers in 512-byte chunks, retried 20 times 500 ms apart (on the Env's
// clock) when a read or write fails; a 0-byte transfer ends the call.
int16_t READFILE(int16_t handle, void* buf, int16_t count);
int16_t WRITEFILE(int16_t handle, const void* buf, int16_t count);
// 0 when the position was set, -1 when refused. origin 0 = from the start.
int16_t SEEKFILE(int16_t handle, int32_t offset, int16_t origin);
void LOCK_DAT(struct ZELB* block, uint32_t offset, uint32_t length);
void UNLOCK_DAT(struct ZELB* block);
void LOCK_IDX(struct ZELB* block, uint32_t offset, uint32_t length);
void UNLOCK_IDX(struct ZELB* block);
int16_t CREATEFILE(const char* name);
int16_t CLOSEFILE(int16_t handle, const char* name);
void PRT_ERROR(const char* tag, const char* format, const char* arg);
int O_MODE(int mode);

extern char DAT_FILE[ZELB_NAME_SIZE];
extern char IDX_FILE[ZELB_NAME_SIZE];
extern uint8_t DAT_REC[DAT_REC_SIZE];
extern const char ZELB_TAG[];

// Fills DAT_FILE and IDX_FILE from ZELB_PATH and ZELB_FNAME. -1 (names
// untouched) when the path, separator and base name exceed 75 characters
// or the base name exceeds 15.
int BUILD_FILENAMES(struct ZELB* block);
// DAT_FILE and IDX_FILE as the last BUILD_FILENAMES built them, as the
// strings an open takes.
const std::string& DatFileName();
const std::string& IdxFileName();
// The pair's name with another extension (".NDX", ".BAK") into out; -1
// when the names do not fit, as for BUILD_FILENAMES.
int BuildPairName(const struct ZELB* block, const char* ext, char out[ZELB_NAME_SIZE]);
// Reads or writes one 6-byte slot at a byte offset of the index; 0, or -1
// when the positioning or the transfer did not complete.
int ReadIdxSlot(int16_t handle, uint32_t offset, IDX_RECORD* slot);
int WriteIdxSlot(int16_t handle, uint32_t offset, const IDX_RECORD& slot);
// Writes `slots` zero slots from the handle's position; 0 when all went.
int WriteZeroSlots(int16_t handle, int32_t slots);
// Reads or writes `size` bytes at a byte offset in as few transfers as
// the Env takes, with READFILE's and WRITEFILE's waits for another
// station's lock; 0, or -1 when the transfer did not complete (a file
// shorter than offset + size included).
int ReadSpan(int16_t handle, uint32_t offset, void* buf, uint32_t size);
int WriteSpan(int16_t handle, uint32_t offset, const void* buf, uint32_t size);
// CREATEFILE's retries and message, for a file that must be made new
// (the temporary index), its last part as spelled (a new file of the
// store's own, so no directory listing looks for another spelling): fails
// at once and without a message, with DOS_FILE_EXISTS, when the name is
// taken, so a file or link of another's is never cut or followed and the
// caller decides what to do about it. The DOS error of the last attempt
// goes to *dos_error (nullptr allowed). The new file takes `mode`
// (platform::ApplyMode): the mode and group of the file it is to replace.
int16_t CreateNewFile(const char* name, int* dos_error, const platform::KeptMode& mode);
// The slot count of the open index (IndexSlotCount of its length).
uint16_t IdxSlotCount(int16_t handle);
// The mode every file of the pair is opened with: read/write, shared
// (O_MODE), and guarding its head of head_length bytes, the range a client
// locks to claim the pair (DAT_RECSIZE of the data file, IDX_RECORD_SIZE of
// an index), so another station's claim holds its transfers back there.
int PairOpenMode(int head_length);

// The slots one probe reads. The first few go one 6-byte read each: most
// probes end there. A probe that goes on reads the index past its head in
// pieces of PIECE_SLOTS slots, each piece once, as its slots are first
// asked for, and takes the rest from them; on a share a miss at a full
// index is then a handful of round trips, not one a slot.
//
// Why a piece is as good as the single reads it saves: it is read after
// the probe began, so every slot it gives holds what that slot held at
// some moment of the probe, as a single read's does; within one index a
// slot is only ever filled, flagged or given away in place, never emptied,
// and every writer writes a record before the slot that names it, which
// the probe's visitors read afresh. Under RECORD_LOCKING the probe runs
// under the head locks, and an add or delete under the pair's claim, so
// nobody changes the index while the pieces are held. The pieces live for
// one probe only: the operation's own writes come after it. The head
// (bytes 0 to 5, which another station's claim locks) is never in a piece.
class ProbeSlots {
 public:
  static constexpr int SINGLE_READS = 8;
  static constexpr uint32_t PIECE_SLOTS = 2048;  // 12 KiB

  ProbeSlots(int16_t handle, uint16_t slots) : handle_(handle), slots_(slots) {}
  // Slot `slot` (0 to slots - 1) into *out, as ReadIdxSlot at its offset
  // would give it; 0, or -1 when the read failed.
  int Read(uint16_t slot, IDX_RECORD* out);

 private:
  int16_t handle_;
  uint16_t slots_;
  int single_reads_ = 0;
  // Sized at the first piece; a piece's bytes stay unset until it is read.
  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
};

#endif  // TALMERK_STORE_FILE_LAYER_H_
