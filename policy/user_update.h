// The user lookup and update: the one place that reads and changes the
// host's user file.

#ifndef TALMERK_POLICY_USER_UPDATE_H_
#define TALMERK_POLICY_USER_UPDATE_H_

#include <cstdint>

#include "store/records.h"

// Finds the user's record, applies the run's mode, writes it back when
// changed, logs. Ends the process in a single-caller run; returns in the
// batch load.
void FIND_USER();
// Around the batch load's lines: the control block its first line makes
// is kept, pointed at the user files, for the lines after it (each still
// opens and closes the pair), and let go at the end.
void BeginBatchLines();
void EndBatchLines();
// After the batch load's last line: flushes USER.CTL once when a line wrote
// a record back. A flush that fails ends the process with the failed
// write-back's message and status 1.
void FlushBatchWrites();
// The record step: the ratio, the screen (/D), the /C and /S changes.
void DISPLAY_RECORD(USER_RECORD* up, uint16_t rp);

#endif  // TALMERK_POLICY_USER_UPDATE_H_
