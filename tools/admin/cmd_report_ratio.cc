// report --ratio-file: a dry run of the /S batch load.

#include "tools/admin/admin.h"

int ReportRatioFile(const std::string&, const std::string&, bool) {
  Complain("--ratio-file: not yet");
  return EXIT_REFUSED;
}
