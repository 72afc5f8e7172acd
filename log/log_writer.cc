// The program log and the numbered error lines.
//
// Several nodes may append to one TALMERK.LOG at the same moment. Each entry
// is appended through an open in append mode under a lock over the whole
// file, so the end-of-file position is taken by the write itself while the
// lock is held and entries never overwrite or split each other. A network
// client places an append at the length it last saw of the file, which
// another station's entry may have made stale since (an SMB client does,
// and writes the entry over that one): once the lock is granted the writer
// asks for the log's length, which makes the client fetch it from the
// server, and the append then lands at the server's end. A node without
// file sharing appends without the lock, and its entries are kept apart
// from those of the others only by the append itself, so the entry is
// not written at a place of its own.
//
// The log holds whole entries only. An append that comes short (a disk
// nearly full) is written on until the entry is whole or a write fails;
// one that fails part way is cut back to the length the log had before it,
// which is safe only while the whole-file lock keeps every other entry
// out. The run goes on after a lost entry, but the writer says so to its
// caller, so that nothing told afterwards claims the entry.

#include "log/log_writer.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/board_file.h"
#include "platform/env.h"
#include "platform/text_stream.h"
#include "state/log_state.h"
#include "state/run_state.h"

const char* const ERROR_MSGS[7] = {
    "Can not find => ",
    "Can not open => ",
    "The supplied message base is PUBLIC Only => ",
    "ZQMDIR.BBS does not contain => ",
    "USER.CTL does not contain => ",
    "Unable to LOCK and Update => ",
    "Unable to UNLOCK => ",
};

namespace {

constexpr int kLockAttemptsAfterFirst = 20;  // 21 attempts in all
constexpr int kTicksBetweenAttempts = 9;     // about half a second
constexpr int32_t kWholeFile = 2147483647;   // covers the file at any size
constexpr int kLongestSleepMs = 55;          // about one tick

// One routine for both directions: only the call and the message differ.
int RetryRegion(bool lock, int handle, int32_t offset, int32_t len, const std::string& name) {
  platform::Env* env = platform::Current();
  int loop = 0;
  for (;;) {
    if (LOG.DOSSHARE == 0) return 0;
    const uint32_t off = static_cast<uint32_t>(offset);
    const uint32_t n = static_cast<uint32_t>(len);
    const int il = lock ? env->LockRegion(handle, off, n) : env->UnlockRegion(handle, off, n);
    if (il == 0) return 0;
    ++loop;
    // Only another node's lock clears by waiting: a lock the file system
    // refuses itself (no locks there) would be refused every time.
    const bool hopeless = lock && env->LastError() != platform::DOS_LOCK_VIOLATION;
    if (hopeless || loop > kLockAttemptsAfterFirst) {
      PRINT_ERRORS(lock ? 5 : 6, name);
      return -1;
    }
    WAIT_TICKS(kTicksBetweenAttempts);
  }
}

// Told on the local console for the operator; `written` is what reached
// the log before the write that failed, `cut` whether it was cut off again.
void TellEntryLost(platform::Env* env, int dos_error, int written, bool cut) {
  char why[128];
  if (written <= 0) {
    std::snprintf(why, sizeof why, "%s", platform::DosErrorText(dos_error));
  } else {
    std::snprintf(why, sizeof why, "only %d of %d bytes written%s", written, LOG.BUFSIZE, cut ? ", cut off again" : "");
  }
  env->ConsoleWrite("TALMERK: entry not appended whole to " + RUN.ZQLOG + ": " + why + "\n");
}

// One write of the entry's rest. Where locks are mandatory (an SMB share)
// a write is refused while another node holds the log's lock, which only
// a node without file sharing meets: it waits for that lock as a lock is
// waited for, and then takes the refusal for what it is.
int WriteWaitingForLocks(platform::Env* env, const char* bytes, int count) {
  for (int loop = 0;; ++loop) {
    const int n = env->Write(LOG.FOLOGH, bytes, count);
    if (n >= 0 || env->LastError() != platform::DOS_LOCK_VIOLATION || loop >= kLockAttemptsAfterFirst) return n;
    WAIT_TICKS(kTicksBetweenAttempts);
  }
}

// Appends LOG.LOGLINE whole, or leaves the log as long as it was (where the
// lock is held). True when the entry is in the log whole. The bytes that
// went out are counted here rather than by the durable writes' WriteWhole:
// with them the length before is known without asking for it at every
// entry that goes through.
bool AppendWhole(platform::Env* env) {
  const char* entry = LOG.LOGLINE.data();
  int written = 0;
  int error = platform::DOS_OK;
  while (written < LOG.BUFSIZE) {
    const int n = WriteWaitingForLocks(env, entry + written, LOG.BUFSIZE - written);
    if (n <= 0) {
      // A write that takes nothing is how DOS reports a full disk.
      error = n == 0 ? platform::DOS_DISK_FULL : env->LastError();
      break;
    }
    written += n;
  }
  if (error == platform::DOS_OK) return true;
  // Without the lock another node's entry may already stand after the torn
  // one; cutting back would take that entry with it.
  bool cut = false;
  if (written > 0 && LOG.DOSSHARE != 0) {
    const int64_t now = env->Length(LOG.FOLOGH);
    cut = now >= written && env->Truncate(LOG.FOLOGH, now - written) == 0;
  }
  TellEntryLost(env, error, written, cut);
  return false;
}

}  // namespace

int PRINT_ERRORS(int error_num, const std::string& msg_suffix) {
  const char* msg = (error_num >= 0 && error_num < 7) ? ERROR_MSGS[error_num] : "";
  std::printf("  %s %s %s %c\n", "TALMERK: ", msg, msg_suffix.c_str(), platform::ASCII_BEL);
  return 0;
}

void WAIT_TICKS(int ticks) {
  platform::Env* env = platform::Current();
  const int32_t it = platform::Ticks(env);
  int32_t jt = it;
  while (jt - it < ticks) {
    // Sleep about what is left, in short steps, then look at the clock again.
    const int64_t left = static_cast<int64_t>(ticks) - (jt - it);
    int64_t ms = (left * 10000 + 181) / 182;
    if (ms > kLongestSleepMs) ms = kLongestSleepMs;
    if (ms < 1) ms = 1;
    env->SleepMs(static_cast<int>(ms));
    jt = platform::Ticks(env);
  }
}

int LOCKFILE(int handle, int32_t offset, int32_t len, const std::string& name) {
  return RetryRegion(true, handle, offset, len, name);
}

int UNLOCKFILE(int handle, int32_t offset, int32_t len, const std::string& name) {
  return RetryRegion(false, handle, offset, len, name);
}

int WRITE_LOG_LINE() {
  platform::Env* env = platform::Current();
  // Only a regular file is a log: a FIFO would hold the run, a device
  // swallow the entries.
  LOG.FOLOGH = platform::OpenOrMakeRegularFile(
      env, RUN.ZQLOG, platform::OPEN_WRITE | platform::OPEN_CREATE | platform::OPEN_APPEND | platform::OPEN_DENY_NONE,
      nullptr);
  if (LOG.FOLOGH <= 0) {
    PRINT_ERRORS(1, RUN.ZQLOG);
    std::exit(1);
  }
  if (LOCKFILE(LOG.FOLOGH, 0, kWholeFile, RUN.ZQLOG) == -1) {
    env->Close(LOG.FOLOGH);
    std::exit(1);
  }
  LOG.BUFSIZE = static_cast<int>(LOG.LOGLINE.size());
  // Only the asking counts (see the top); where it fails the append still
  // lands at the end as this machine knows it.
  if (LOG.DOSSHARE != 0 && LOG.BUFSIZE > 0) (void)env->Length(LOG.FOLOGH);
  const bool whole = LOG.BUFSIZE == 0 || AppendWhole(env);
  if (!whole) ++LOG.ENTRIES_LOST;
  if (UNLOCKFILE(LOG.FOLOGH, 0, kWholeFile, RUN.ZQLOG) == -1) std::exit(1);
  env->Close(LOG.FOLOGH);
  return whole ? 0 : -1;
}
