// The store's file access layer: transfers, region locks, creating and
// closing files. For the store's own files, its tests and its fuzz target;
// clients reach the pair through the entry point of zelb3.h.

#ifndef TALMERK_STORE_FILE_LAYER_H_
#define TALMERK_STORE_FILE_LAYER_H_

#include <cstdint>

#include "store/zelb3.h"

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
// A lock over one record of the data file (DAT_RECSIZE bytes from offset),
// held from the read of the record to its write-back, so that two of our
// runs changing one record never lose each other's change. It waits for
// another holder as a transfer waits (20 retries, 500 ms apart). 0 when
// held (or when the file takes no locks at all, so there is no holder to
// wait for); -1 when it never came free (ZELB_FAIL_LOCKED is noted).
// UnlockRecord lets it go; so does the close of the pair.
int16_t LockRecord(struct ZELB* block, uint32_t offset);
void UnlockRecord(struct ZELB* block, uint32_t offset);
int16_t CREATEFILE(const char* name);
int16_t CLOSEFILE(int16_t handle, const char* name);
void PRT_ERROR(const char* tag, const char* format, const char* arg);
int O_MODE(int mode);

#endif  // TALMERK_STORE_FILE_LAYER_H_
