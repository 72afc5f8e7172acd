// The POSIX Env (internal to platform/): see env.h for the model.

#ifndef TALMERK_PLATFORM_POSIX_ENV_H_
#define TALMERK_PLATFORM_POSIX_ENV_H_

#include "platform/env.h"

namespace platform {

// Makes a fresh POSIX Env with its own handle table, path cache and clock
// origin. Posix() holds the process's one instance.
Env* NewPosixEnv();

}  // namespace platform

#endif  // TALMERK_PLATFORM_POSIX_ENV_H_
