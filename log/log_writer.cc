// The program log and the numbered error lines.
//
// Several nodes may append to one TALMERK.LOG at the same moment. Each entry
// is appended through an open in append mode under a lock over the whole
// file, so the end-of-file position is taken by the write itself while the
// lock is held and entries never overwrite or split each other.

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

void TellEntryLost(platform::Env* env, int written) {
  char why[96];
  if (written < 0) {
    std::snprintf(why, sizeof why, "%s", env->ErrorText(env->LastError()));
  } else {
    std::snprintf(why, sizeof why, "only %d of %d bytes written", written, LOG.BUFSIZE);
  }
  env->ConsoleWrite("TALMERK: entry not appended whole to " + RUN.ZQLOG + ": " + why + "\n");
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

void WRITE_LOG_LINE() {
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
  // A write that fails or comes short (a full disk) does not stop the run,
  // and the caller's message keeps its meaning; but the operator is told
  // on the local console that the log lacks the entry.
  if (LOG.BUFSIZE > 0) {
    const int written = env->Write(LOG.FOLOGH, LOG.LOGLINE.data(), LOG.BUFSIZE);
    if (written != LOG.BUFSIZE) TellEntryLost(env, written);
  }
  if (UNLOCKFILE(LOG.FOLOGH, 0, kWholeFile, RUN.ZQLOG) == -1) std::exit(1);
  env->Close(LOG.FOLOGH);
}
