// delete, undelete and rebuild: the store's codes 10, 11 and 5.

#include <cstdio>

#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// Runs code 10 or 11 for NAME; the store's result, or -1 for a name that
// cannot be a USER_NAME.
int16_t RunKeyedCode(struct ZELB* block, uint16_t code, const std::string& name) {
  if (name.size() >= USER_NAME_SIZE || ZelbSetKey(block, name.c_str()) != 0) return -1;
  return ZELB(code, block);
}

int DeleteOrUndelete(const CommandLine& line, uint16_t code) {
  const std::string& name = line.operands[1];
  struct ZELB* block = OpenUserPair(line.operands[0]);
  if (block == nullptr) return EXIT_REFUSED;
  // The store deletes a deleted record again and says 0: look first. A
  // read returns the record's deleted flag.
  const bool already = code == ZELB_CODE_DELETE && RunKeyedCode(block, ZELB_CODE_READ, name) == 1;
  const int16_t rc = already ? 0 : RunKeyedCode(block, code, name);
  const std::string trouble = rc < 0 ? StoreTrouble() : "";
  CloseUserPair(block);
  if (already) {
    Complain(TextSafe(name) + " is already deleted; nothing changed");
    return EXIT_REFUSED;
  }
  if (rc == 1) {
    Complain(TextSafe(name) + " is banned; a banned user's record is not deleted");
    return EXIT_REFUSED;
  }
  if (!trouble.empty()) {
    Complain(trouble);
    return EXIT_REFUSED;
  }
  if (rc != 0) {
    Complain(TextSafe(name) + " not found");
    return EXIT_REFUSED;
  }
  std::printf("%s %s\n", code == ZELB_CODE_DELETE ? "deleted" : "undeleted", TextSafe(name).c_str());
  return EXIT_DONE;
}

}  // namespace

int CmdDelete(const CommandLine& line) { return DeleteOrUndelete(line, ZELB_CODE_DELETE); }

int CmdUndelete(const CommandLine& line) { return DeleteOrUndelete(line, ZELB_CODE_UNDELETE); }

int CmdRebuild(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  // Code 5 returns 0 whatever came of it; the store keeps the swap's
  // outcome, and why a claim or a transfer gave up, beside it.
  ZelbNoteSwap(SWAP_NOT_TRIED, 0, nullptr);
  ZELB(ZELB_CODE_REORG, block);
  const SwapOutcome swap = ZelbLastSwap();
  const std::string trouble = StoreTrouble();
  CloseUserPair(block);
  if (swap.result != SWAP_MADE) {
    // A claim or transfer that gave up is told as the store tells it
    // everywhere; else the swap's own reason.
    std::string why = !trouble.empty() || swap.result != SWAP_NOT_MADE ? trouble : std::string(swap.why);
    if (why.empty()) why = "the store did not try the swap";
    Complain("USER.IDX in " + TextSafe(dir) + " not rebuilt: " + why + "; the old index is still the index");
    return EXIT_REFUSED;
  }
  std::printf("rebuilt USER.IDX in %s; the old index is USER.BAK\n", TextSafe(dir).c_str());
  return EXIT_DONE;
}
