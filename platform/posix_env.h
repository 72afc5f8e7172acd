// The POSIX Env (internal to platform/): see env.h for the model.

#ifndef TALMERK_PLATFORM_POSIX_ENV_H_
#define TALMERK_PLATFORM_POSIX_ENV_H_

#include "platform/env.h"

namespace platform {

class PathLookup;  // dos_path.h

// Makes a fresh POSIX Env with its own handle table, path cache and clock
// origin. Posix() holds the process's one instance.
Env* NewPosixEnv();
// The same, its paths resolved through `lookup` (which must outlive it)
// instead of the system's lstat and readdir: for tests that play a file
// system this machine does not have.
Env* NewPosixEnv(const PathLookup* lookup);

}  // namespace platform

#endif  // TALMERK_PLATFORM_POSIX_ENV_H_
