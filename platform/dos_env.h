// The DOS layer (internal to platform/): the Env over a table of host
// calls. env.h tells the model; this layer keeps it, once, over whatever
// host the table stands for: the machine (posix_env.cc) or a fake disk
// (fake_disk.h).

#ifndef TALMERK_PLATFORM_DOS_ENV_H_
#define TALMERK_PLATFORM_DOS_ENV_H_

#include <string>

#include "platform/env.h"

namespace platform {

class HostCalls;   // host_calls.h
class PathLookup;  // dos_path.h

// A fresh Env over the host's calls (which must outlive it), with its own
// handle table, path cache and clock origin. Its paths are looked up
// through `lookup` when given (which must outlive it too), else through
// the host's own stats and listings.
Env* NewDosEnv(HostCalls* host, const PathLookup* lookup = nullptr);

// The host path dos_path resolves to in the DOS layer under env (through
// any EnvWrapper over it), for tests that look at the resolver's choice;
// "" where there is none. The program itself never needs it: every call
// takes the DOS path.
std::string HostPathOf(Env* env, const std::string& dos_path);

}  // namespace platform

#endif  // TALMERK_PLATFORM_DOS_ENV_H_
