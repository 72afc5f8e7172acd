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

int DeleteOrUndelete(const Args& args, uint16_t code) {
  if (args.size() != 2) return Usage();
  const std::string& name = args[1];
  struct ZELB* block = OpenUserPair(args[0]);
  if (block == nullptr) return EXIT_REFUSED;
  const int16_t rc = RunKeyedCode(block, code, name);
  const ZelbFailure failure = rc == 0 ? ZELB_FAIL_NONE : ZelbLastFailure();
  CloseUserPair(block);
  if (failure == ZELB_FAIL_LOCKED) {
    Complain("USER.CTL stayed locked by another station; " + TextSafe(name) + " is unchanged");
    return EXIT_REFUSED;
  }
  if (rc == 1) {
    Complain(TextSafe(name) + " is banned; a banned user's record is not deleted");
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

int CmdDelete(const Args& args) { return DeleteOrUndelete(args, ZELB_CODE_DELETE); }

int CmdUndelete(const Args& args) { return DeleteOrUndelete(args, ZELB_CODE_UNDELETE); }

int CmdRebuild(const Args& args) {
  if (args.size() != 1) return Usage();
  struct ZELB* block = OpenUserPair(args[0]);
  if (block == nullptr) return EXIT_REFUSED;
  ZELB(ZELB_CODE_REORG, block);
  CloseUserPair(block);
  std::printf("rebuilt USER.IDX in %s; the old index is USER.BAK\n", TextSafe(args[0]).c_str());
  return EXIT_DONE;
}
