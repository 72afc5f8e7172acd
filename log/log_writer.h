// The program log TALMERK.LOG, its locked appends and the numbered error
// lines.

#ifndef TALMERK_LOG_LOG_WRITER_H_
#define TALMERK_LOG_LOG_WRITER_H_

#include <cstdint>
#include <string>

// Appends LOG.LOGLINE to RUN.ZQLOG under a whole-file lock (when DOSSHARE),
// at the length the log has once the lock is granted.
// When the log cannot be opened, locked or unlocked it prints its message
// and ends the process with status 1. A short write is followed by the
// rest; when a write fails (a full disk) the part written is cut off again
// (only under the lock), the loss is told on the local console with the
// log's path and counted in LOG.ENTRIES_LOST, and -1 is returned: the run
// goes on, and its caller no longer claims the entry. 0 when the entry is
// in the log whole.
[[nodiscard]] int WRITE_LOG_LINE();
// Try-once range lock, retried: at most 21 attempts with 20 waits of 9
// ticks. 0 when locked (or at once when DOSSHARE is 0), -1 after message 5.
int LOCKFILE(int handle, int32_t offset, int32_t len, const std::string& name);
// The same for unlocking, with message 6.
int UNLOCKFILE(int handle, int32_t offset, int32_t len, const std::string& name);
// Waits until at least `ticks` timer ticks have passed, sleeping.
void WAIT_TICKS(int ticks);
// Prints "  TALMERK:  <message> <suffix> <bell>\n" on standard output.
int PRINT_ERRORS(int error_num, const std::string& msg_suffix);

extern const char* const ERROR_MSGS[7];

#endif  // TALMERK_LOG_LOG_WRITER_H_
