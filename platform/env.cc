/*
 * Helpers built on the Env interface, so they work alike with whichever Env is passed in. Failures
 * come back as plain values, an absent kind, false or a DOS code, which callers test directly. One
 * process-wide pointer holds the current Env and is filled on first use.
 */
#include "platform/env.h"

namespace platform {

namespace {
Env* g_current = nullptr;
}  // namespace

// 18.2 ticks a second, multiplied before dividing to keep the fraction: 1000 ms gives 18, 10000 ms
// gives 182.
int32_t Ticks(Env* env) { return static_cast<int32_t>(env->MonotonicMs() * 182 / 10000); }

// Several codes share a text, so a message cannot be turned back into its code.
const char* DosErrorText(int dos_error) {
  switch (dos_error) {
    case DOS_OK: return "Success";
    case DOS_INVALID_FUNCTION: return "Function not implemented";
    case DOS_FILE_NOT_FOUND:
    case DOS_PATH_NOT_FOUND: return "No such file or directory";
    case DOS_TOO_MANY_OPEN_FILES: return "Too many open files";
    case DOS_ACCESS_DENIED: return "Permission denied";
    case DOS_INVALID_HANDLE: return "Bad file descriptor";
    case DOS_WRITE_PROTECT: return "Read-only file system";
    case DOS_NOT_READY: return "Resource temporarily unavailable";
    case DOS_SEEK_ERROR: return "Illegal seek";
    case DOS_GENERAL_FAILURE: return "Input/output error";
    case DOS_SHARING_VIOLATION: return "Device or resource busy";
    case DOS_LOCK_VIOLATION: return "Resource temporarily unavailable";
    case DOS_SHARING_BUFFER_EXCEEDED: return "No locks available";
    case DOS_DISK_FULL: return "No space left on device";
    case DOS_FILE_EXISTS: return "File exists";
    case DOS_INVALID_ARGUMENT: return "Invalid argument";
    case DOS_NOT_REGULAR_FILE: return "Not a regular file";
    default: return "Unknown error";
  }
}

// A failed lookup for whatever reason reads as FILE_ABSENT, so absent does not prove the name is
// free.
FileKind KindAt(Env* env, const std::string& dos_path, int wanted) {
  FileFacts facts;
  return env->FactsOf(dos_path, &facts, wanted) == 0 ? facts.kind : FILE_ABSENT;
}

bool NamesOpenFile(Env* env, int handle, const std::string& dos_path) {
  FileFacts open, named;
  return env->HandleFacts(handle, &open, FACTS_IDENTITY) == 0 && env->FactsOf(dos_path, &named, FACTS_PLAIN) == 0 &&
         open.SameFileAs(named);
}

// DOS_OK means the region could be locked and has been released again; it is not held on return.
int TryLockFromAnotherProcess(Env* env, const std::string& dos_path, uint32_t offset, uint32_t len) {
  // A failed call there is told by its code; one that names none still failed.
  auto failed = [env]() { return env->LastError() != DOS_OK ? env->LastError() : DOS_GENERAL_FAILURE; };
  const int code = env->InAnotherProcess([&]() {
    const int h = env->Open(dos_path, OPEN_READWRITE | OPEN_DENY_NONE | OPEN_EXACT_NAME);
    if (h <= 0) return failed();
    // Taken before the close, so r keeps the lock call's own error.
    const int r = env->LockRegion(h, offset, len) == 0 ? DOS_OK : failed();
    // Let go before the close: over a file system that forwards locks, a
    // close need not drop them.
    if (r == DOS_OK) env->UnlockRegion(h, offset, len);
    env->Close(h);
    return r;
  });
  return code < 0 ? DOS_GENERAL_FAILURE : code;
}

void ConsoleClear(Env* env) {
  // Erases the screen, then homes the cursor; redirected output gets no escape bytes.
  if (env->ConsoleIsTerminal()) env->ConsoleWrite("\033[2J\033[H");
}

Env* Current() { return g_current != nullptr ? g_current : (g_current = Posix()); }

// The Env stays the caller's; after nullptr the next Current() falls back to Posix().
void SetCurrent(Env* env) { g_current = env; }

}  // namespace platform
