// The in-memory Env: the DOS layer over a fake disk, nothing of its own
// but the set-up a test needs.

#include "platform/mem_env.h"

#include "platform/ascii.h"
#include "platform/dos_env.h"
#include "platform/dos_path.h"

namespace platform {

// The DOS layer over the disk, its variables and clock the disk's own.
MemEnvParts::MemEnvParts()
    : disk_(new FakeDisk()), lookup_(new HostPathLookup(disk_.get())), dos_(NewDosEnv(disk_.get(), lookup_.get())) {}

MemEnvParts::~MemEnvParts() = default;

MemEnv::~MemEnv() = default;

std::unique_ptr<Env> MemEnv::AnotherStation(HostCalls* host) const {
  return std::unique_ptr<Env>(host != nullptr ? NewDosEnv(host) : NewDosEnv(disk_.get(), lookup_.get()));
}

void MemEnv::SetDrive(char letter, const std::string& host_dir) {
  // Upper case, as a path's drive is taken.
  if (AsciiIsLetter(letter)) SetEnvVar(DriveVariable(AsciiUpper(letter)), host_dir);
}

}  // namespace platform
