// ZQ.CNF: the host's settings, found by their two-letter key.

#include <memory>
#include <string>

#include "host/host_files.h"
#include "host/required_file.h"
#include "platform/text_stream.h"
#include "state/host_state.h"
#include "state/run_state.h"

namespace {
constexpr size_t kLineChars = 99;   // a 100-byte line buffer
constexpr size_t kValueStart = 3;   // key, separator, value
}  // namespace

std::string SCAN_CNF_FOR(const char* key) {
  const std::string path = RUN.ZQPATH + "ZQ.CNF";
  // Read once a run: every lookup is otherwise a few round trips to the
  // board's share, and the values it finds would differ only if the file
  // changed during the run.
  if (!HOST.ZQCNF_READ || path != HOST.ZQCNF) {
    HOST.ZQCNF = path;
    ReadRequiredFile(HOST.ZQCNF, &HOST.ZQCNF_BYTES);
    HOST.ZQCNF_READ = true;
  }
  std::unique_ptr<platform::TextReader> fptr = platform::TextReader::OverBytes(HOST.ZQCNF_BYTES);
  const std::string want(key);
  while (fptr->ReadLine(&HOST.LINE, kLineChars)) {
    // Only the first two characters count: "HFX 3" is an HF line too.
    if (HOST.LINE.size() < 2 || HOST.LINE.compare(0, 2, want, 0, 2) != 0) continue;
    if (!HOST.LINE.empty() && HOST.LINE.back() == '\n') HOST.LINE.pop_back();
    fptr->Close();
    return HOST.LINE.size() > kValueStart ? HOST.LINE.substr(kValueStart) : std::string();
  }
  fptr->Close();
  return std::string();
}
