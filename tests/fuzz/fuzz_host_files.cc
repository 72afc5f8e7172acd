// The host's text files on arbitrary bytes. The input is cut into ZQ.CNF,
// ZQUSER.BBS, CALLS.BBS and RATIO.BBS (two-byte little-endian lengths of
// the first three, then RATIO.BBS to the end), put on an in-memory board
// of its own (fuzz_input.h), and read the way a run reads them: the five ZQ.CNF keys, the
// caller, the call counter with and without "/N", and every RATIO.BBS line
// of the batch load, in the batch load's pieces. Beyond "no crash, no
// sanitizer report" it checks what a reader of these values counts on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/decimal.h"
#include "host/host_files.h"
#include "platform/env.h"
#include "platform/text_stream.h"
#include "run/ratio_line.h"
#include "state/host_state.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/run_state.h"

namespace {

fuzz_input::Board* g_board = nullptr;

void ReadConfiguration() {
  for (const char* key : {"HF", "OF", "WF", "LR", "LO"}) {
    const std::string value = SCAN_CNF_FOR(key);
    // The value is what follows key and separator on one line.
    if (value.find('\n') != std::string::npos) std::abort();
    if (value.size() > 96) std::abort();
    if (!value.empty() && HOST.LINE.compare(0, 2, key) != 0) std::abort();
  }
}

void ReadCaller() {
  READ_ZQUSER();
  if (HOST.TOTNAME != HOST.FNAME + " " + HOST.LNAME) std::abort();
  if (HOST.GOT_ANSI != (HOST.ANSI.compare(0, 4, "ANSI") == 0 ? 1 : 0)) std::abort();
}

void ReadCounter() {
  OPTIONS.PARM_N = 1;
  READ_CALLS();
  const int32_t seen = HOST.CALL_NO;
  OPTIONS.PARM_N = 0;
  READ_CALLS();
  // The advanced count is one more than the count read, and the file now
  // holds exactly its decimal digits.
  if (static_cast<uint32_t>(HOST.CALL_NO) != static_cast<uint32_t>(seen) + 1u) std::abort();
  if (g_board->Get("CALLS.BBS") != std::to_string(HOST.CALL_NO)) std::abort();
}

void ReadRatioLines() {
  std::unique_ptr<platform::TextReader> ratfile =
      platform::TextReader::Open(platform::Current(), RUN.ZQPATH + "RATIO.BBS");
  if (!ratfile) std::abort();
  RUN.RAT_NAME.clear();
  RUN.RAT_UP = RUN.RAT_DN = 0;
  int pieces = 0;
  uint32_t last_line = 0;
  ForEachRatioPiece(ratfile.get(), [&pieces, &last_line](std::string_view piece, bool too_long, uint32_t line_no) {
    if (piece.empty() || piece.size() > kRatioPieceChars || ++pieces > 100000) std::abort();
    // Line numbers count up one line at a time; pieces of a line share one.
    if (line_no != last_line && line_no != last_line + 1) std::abort();
    last_line = line_no;
    if (too_long) {
      // Only a line of kilobytes is too long, and it comes as a whole piece.
      if (piece.size() != kRatioPieceChars) std::abort();
      return;
    }
    std::string_view name = "OLD";
    uint16_t up = 7, dn = 9;
    const RatioLine kind = ParseRatioLine(piece, &name, &up, &dn);
    if (kind != RATIO_LOADS) {
      // Nothing of a line that does not load may reach the next user.
      if (name != "OLD" || up != 7 || dn != 9) std::abort();
      return;
    }
    if (name.empty() || name.find('|') != std::string_view::npos || piece.substr(0, name.size()) != name ||
        piece[name.size()] != '|') {
      std::abort();
    }
    // Both numbers are written in the piece as digits, after the name.
    if (piece.find(std::to_string(dn), name.size()) == std::string_view::npos) std::abort();
  });
  ratfile->Close();

  // The batch load's view: one entry at most per line, in order, none blank.
  ratfile = platform::TextReader::Open(platform::Current(), RUN.ZQPATH + "RATIO.BBS");
  if (!ratfile) std::abort();
  uint32_t previous = 0;
  ForEachRatioLine(ratfile.get(), [&previous, last_line](const RatioEntry& line) {
    if (line.line_no <= previous || line.line_no > last_line || line.kind == RATIO_BLANK) std::abort();
    previous = line.line_no;
    if (line.kind == RATIO_LOADS && line.text.substr(0, line.name.size()) != line.name) std::abort();
    // Every line that is not loaded is told why; none that is.
    if ((line.kind == RATIO_NOT_LOADED) != (line.why != nullptr)) std::abort();
  });
  ratfile->Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  fuzz_input::Board board;
  g_board = &board;
  const uint8_t* part;
  size_t part_size;
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  board.Put("ZQ.CNF", part, part_size);
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  board.Put("ZQUSER.BBS", part, part_size);
  fuzz_input::TakePart(&data, &size, &part, &part_size);
  board.Put("CALLS.BBS", part, part_size);
  board.Put("RATIO.BBS", data, size);
  board.Install();

  testing_support::ResetRunState();
  RUN.ZQPATH = fuzz_input::kBoard;
  ReadConfiguration();
  ReadCaller();
  ReadCounter();
  ReadRatioLines();
  std::fflush(stdout);
  g_board = nullptr;
  return 0;
}
