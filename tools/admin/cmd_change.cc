// delete, undelete and rebuild: the store's codes 10, 11 and 5.

#include <cstdio>

#include "store/hashing.h"
#include "store/probe.h"
#include "store/records.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// Runs code 10 or 11 for NAME; the store's result, or -1 for a name that
// cannot be a USER_NAME.
int16_t RunKeyedCode(struct ZELB* block, uint16_t code, const std::string& name) {
  if (!NameCanBeKey(name) || ZelbSetKey(block, name.c_str()) != 0) return -1;
  return ZELB(code, block);
}

// Why an undelete of NAME found nothing to undelete: an add has taken over
// the place of a deleted record filed under NAME's hash (its slot is given
// away, its record now another user's). "" when the pair shows no such
// place or cannot be read.
std::string PlaceTakenOver(const std::string& dir, const std::string& name) {
  if (!NameCanBeKey(name)) return "";
  const PairBytes pair = ReadPairUnderClaim(dir);
  if (pair.ctl.state != PAIR_FILE_READ || pair.idx.state != PAIR_FILE_READ) return "";
  const uint16_t hash = ZelbKeyHash(name.c_str());
  const std::vector<USER_RECORD> records = UserRecords(pair.ctl.bytes);
  for (const IDX_RECORD& slot : IndexSlots(pair.idx.bytes, nullptr)) {
    if (!SlotGivenAway(slot) || slot.HASH_CODE != hash) continue;
    std::string now;
    const size_t number = slot.HASH_PTR;  // record 1 is records[0]
    if (number >= 1 && number <= records.size()) {
      now = " (record " + std::to_string(number) + " is now " + TextSafe(RecordName(records[number - 1])) + ")";
    }
    return TextSafe(name) + " cannot be undeleted: a later add has taken the deleted record's place over" + now +
           "; nothing changed";
  }
  return "";
}

int DeleteOrUndelete(const CommandLine& line, uint16_t code) {
  const std::string& name = line.operands[1];
  struct ZELB* block = OpenUserPair(line.operands[0]);
  if (block == nullptr) return EXIT_REFUSED;
  // The store deletes a deleted record again, and undeletes a live one,
  // and says 0: look first. A read returns the record's deleted flag.
  const int16_t state = RunKeyedCode(block, ZELB_CODE_READ, name);
  const bool already = state == (code == ZELB_CODE_DELETE ? 1 : 0);
  const int16_t rc = already ? 0 : RunKeyedCode(block, code, name);
  std::string trouble = rc < 0 ? StoreTrouble() : "";
  // Told done only once the flags are on the disk.
  if (rc == 0 && !already && ZelbFlush(block) != 0) trouble = StoreTrouble();
  CloseUserPair(block);
  if (already) {
    Complain(TextSafe(name) + (code == ZELB_CODE_DELETE ? " is already deleted" : " is not deleted") +
             "; nothing changed");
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
    const std::string taken = code == ZELB_CODE_UNDELETE ? PlaceTakenOver(line.operands[0], name) : "";
    Complain(taken.empty() ? TextSafe(name) + " not found" : taken);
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
  if (swap.result == SWAP_INDEX_TAKEN) {
    Complain("USER.IDX in " + ShownPath(dir) + " not rebuilt: " + swap.why + "; " + kIndexTaken);
    return EXIT_REFUSED;
  }
  if (swap.result != SWAP_MADE) {
    // A claim or transfer that gave up is told as the store tells it
    // everywhere; else the swap's own reason.
    std::string why = !trouble.empty() || swap.result != SWAP_NOT_MADE ? trouble : std::string(swap.why);
    if (why.empty()) why = "the store did not try the swap";
    Complain("USER.IDX in " + ShownPath(dir) + " not rebuilt: " + why + "; the old index is still the index");
    return EXIT_REFUSED;
  }
  std::printf("rebuilt USER.IDX in %s; the old index is USER.BAK\n", ShownPath(dir).c_str());
  return EXIT_DONE;
}
