// delete, undelete and rebuild: the store's codes 10, 11 and 5.

#include <cstdio>

#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// Runs code 10 or 11 for NAME; the store's result, or -1 for a name that
// cannot be a USER_NAME.
int16_t RUN_KEYED_CODE(struct ZELB* block, uint16_t code, const std::string& name) {
  if (name.size() >= USER_NAME_SIZE || ZELB_SET_KEY(block, name.c_str()) != 0) return -1;
  return ZELB(code, block);
}

int DELETE_OR_UNDELETE(const Args& args, uint16_t code) {
  if (args.size() != 2) return USAGE();
  const std::string& name = args[1];
  struct ZELB* block = OPEN_USER_PAIR(args[0]);
  if (block == nullptr) return EXIT_REFUSED;
  const int16_t rc = RUN_KEYED_CODE(block, code, name);
  CLOSE_USER_PAIR(block);
  if (rc == 1) {
    COMPLAIN(TEXT_SAFE(name) + " is banned; a banned user's record is not deleted");
    return EXIT_REFUSED;
  }
  if (rc != 0) {
    COMPLAIN(TEXT_SAFE(name) + " not found");
    return EXIT_REFUSED;
  }
  std::printf("%s %s\n", code == ZELB_CODE_DELETE ? "deleted" : "undeleted", TEXT_SAFE(name).c_str());
  return EXIT_DONE;
}

}  // namespace

int CMD_DELETE(const Args& args) { return DELETE_OR_UNDELETE(args, ZELB_CODE_DELETE); }

int CMD_UNDELETE(const Args& args) { return DELETE_OR_UNDELETE(args, ZELB_CODE_UNDELETE); }

int CMD_REBUILD(const Args& args) {
  if (args.size() != 1) return USAGE();
  struct ZELB* block = OPEN_USER_PAIR(args[0]);
  if (block == nullptr) return EXIT_REFUSED;
  ZELB(ZELB_CODE_REORG, block);
  CLOSE_USER_PAIR(block);
  std::printf("rebuilt USER.IDX in %s; the old index is USER.BAK\n", TEXT_SAFE(args[0]).c_str());
  return EXIT_DONE;
}
