// talmerk-admin: the command word picks the command from the table.

#include <cstdio>

#include "platform/env.h"
#include "tools/admin/admin.h"

int main(int argc, char** argv) {
  platform::Startup();
  const int status = RunAdmin(Args(argv + 1, argv + argc));
  std::fflush(stdout);
  return status;
}
