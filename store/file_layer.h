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
int16_t CREATEFILE(const char* name);
int16_t CLOSEFILE(int16_t handle, const char* name);
void PRT_ERROR(const char* tag, const char* format, const char* arg);
int O_MODE(int mode);

#endif  // TALMERK_STORE_FILE_LAYER_H_
