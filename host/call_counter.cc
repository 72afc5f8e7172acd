// CALLS.BBS: the running number of calls to the board.

#include <memory>
#include <string>

#include "host/decimal.h"
#include "host/host_files.h"
#include "platform/board_file.h"
#include "platform/durable_file.h"
#include "platform/text_stream.h"
#include "state/host_state.h"
#include "state/run_state.h"

void READ_CALLS() {
  platform::Env* env = platform::Current();
  HOST.CALLS = RUN.ZQPATH + "CALLS.BBS";
  platform::TextOpenResult how = platform::TEXT_OPENED;
  // Every open follows no link another user planted, so the count is
  // never taken from a file he chose.
  std::unique_ptr<platform::TextReader> fptr = platform::TextReader::Open(env, HOST.CALLS, platform::HOST_FILE_MAX, &how);
  HOST.CALL_NO_A = "0";
  if (fptr && !fptr->ReadWord(&HOST.CALL_NO_A)) HOST.CALL_NO_A.clear();
  // The count is kept in 32 bits; unsigned arithmetic so that even a
  // count at its limit wraps instead of overflowing.
  uint32_t count = static_cast<uint32_t>(ReadDecimalBits(HOST.CALL_NO_A));
  if (OPTIONS.PARM_N) {
    HOST.CALL_NO = static_cast<int32_t>(count);
    if (fptr) fptr->Close();
    return;
  }
  ++count;
  HOST.CALL_NO = static_cast<int32_t>(count);
  // Only a counter that was read, or is not there, is written: one that is
  // no regular file, too large or unreadable counts as 0 and is left alone.
  const bool writable = fptr != nullptr || how == platform::TEXT_ABSENT;
  // A first counter on a shared board is the group's to rewrite.
  platform::FileFacts facts;
  const bool seen = fptr != nullptr && fptr->Facts(&facts) == 0;
  const int permissions = fptr ? (seen ? facts.permissions : -1) : platform::NewFilePermissions(env, HOST.CALLS);
  const int group = seen ? facts.group : -1;
  if (fptr) fptr->Close();
  if (!writable) return;
  HOST.CALL_NO_A = std::to_string(HOST.CALL_NO);
  // Another node may read the counter at any moment: it must find the old
  // count or the new one, never an empty file. A counter that cannot be
  // rewritten is no reason to refuse the call, but the operator is told on
  // the local console that the next caller will get the same number.
  int error = platform::DOS_OK;
  if (!platform::ReplaceTextFile(env, HOST.CALLS, HOST.CALL_NO_A, permissions, &error, group)) {
    env->ConsoleWrite("TALMERK: call count not advanced in " + HOST.CALLS + ": " + platform::DosErrorText(error) + "\n");
  }
}
