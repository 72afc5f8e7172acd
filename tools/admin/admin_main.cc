// talmerk-admin: the command word picks the command from the table.

#include "platform/env.h"
#include "tools/admin/admin.h"

int main(int argc, char** argv) {
  platform::Startup();
  // RunAdmin flushes standard output itself and tells when that fails.
  return RunAdmin(Args(argv + 1, argv + argc));
}
