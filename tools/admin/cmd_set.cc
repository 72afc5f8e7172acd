// set: changes fields of one user's record in place.
//
// The record is read and rewritten as talmerk's own updates do it: the
// keyed read locks each candidate record before reading it and the lock of
// the one found stays held to after the write-back, so a talmerk run or a
// repair at work on the record is waited for, and neither loses the
// other's change. The record is flushed before the change is told.

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/env.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// The record with the options of the command put in; a later one of a name
// wins. *shown gets the lines of show that they touch.
USER_RECORD WithOptions(const CommandLine& line, const USER_RECORD& before, unsigned* shown) {
  USER_RECORD after = before;
  *shown = 0;
  for (const OptionValue& o : line.options) {
    const uint16_t n = static_cast<uint16_t>(o.number);
    if (o.name == "--level") {
      after.USER_PRIVEL = static_cast<int8_t>(o.text[0]);
      *shown |= SHOW_LEVEL;
    } else if (o.name == "--credit") {
      after.USER_CREDIT = n;
      *shown |= SHOW_CREDIT;
    } else if (o.name == "--up-k") {
      after.USER_UPLOAD_K = n;
      *shown |= SHOW_UPLOADED | SHOW_RATIO;
    } else if (o.name == "--down-k") {
      after.USER_DNLOAD_K = n;
      *shown |= SHOW_DOWNLOADED | SHOW_RATIO;
    } else if (o.name == "--up-files") {
      after.USER_UPLOAD_FILES = n;
      *shown |= SHOW_UPLOADED;
    } else if (o.name == "--down-files") {
      after.USER_DNLOAD_FILES = n;
      *shown |= SHOW_DOWNLOADED;
    }
  }
  return after;
}

// The record at the place the read found it, under the read's lock.
bool WriteRecord(struct ZELB* block, const USER_RECORD& rec) {
  *block->USER_REC = rec;
  return ZelbWriteBack(block) == 0;
}

// Why the record could not be written or flushed.
std::string WriteTrouble(const std::string& step) {
  platform::Env* env = platform::Current();
  // A transfer that gave up keeps its error beside the store's results.
  const int error = ZelbLastFailureError() != 0 ? ZelbLastFailureError() : env->LastError();
  return step + ": " + platform::DosErrorText(error);
}

}  // namespace

int CmdSet(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  const std::string& name = line.operands[1];
  const bool dry_run = line.Has("--dry-run");
  unsigned shown = 0;
  WithOptions(line, USER_RECORD{}, &shown);
  if (shown == 0) {
    return UsageError("set", "no field to set; give one or more of --level, --credit, --up-k, --down-k, "
                             "--up-files, --down-files");
  }
  const std::string who = TextSafe(name);
  // A name that cannot be a USER_NAME cannot be found.
  if (!NameCanBeKey(name)) {
    Complain(who + " not found; nothing written");
    return EXIT_REFUSED;
  }
  struct ZELB* block = OpenUserPair(dir);
  if (block == nullptr) return EXIT_REFUSED;
  int16_t rc = -1;
  if (ZelbSetKey(block, name.c_str()) == 0) rc = ZelbReadForUpdate(block);
  if (rc != 0) {
    // A read returns the deleted flag of the record it found; a lock that
    // never came free, a failed read or damage is no absence.
    const std::string trouble = StoreTrouble();
    CloseUserPair(block);
    if (!trouble.empty()) {
      Complain(who + ": " + trouble);
    } else if (rc == 1) {
      Complain(who + " is deleted; undelete it first; nothing written");
    } else {
      Complain(who + " not found; nothing written");
    }
    return EXIT_REFUSED;
  }
  USER_RECORD before = *block->USER_REC;
  const uint32_t number = block->IDX_REC->HASH_PTR;
  const USER_RECORD after = WithOptions(line, before, &shown);
  // The password stays in the record written back, never in an output.
  USER_RECORD shown_before = before, shown_after = after;
  std::fill(std::begin(shown_before.USER_PASSWORD), std::end(shown_before.USER_PASSWORD), 0);
  std::fill(std::begin(shown_after.USER_PASSWORD), std::end(shown_after.USER_PASSWORD), 0);
  const std::string text = ShowText(number, shown_before, SHOW_RECORD | SHOW_NAME) + "before:\n" +
                           ShowText(number, shown_before, shown) + "after:\n" + ShowText(number, shown_after, shown);
  uint8_t old_bytes[USER_RECORD_SIZE], new_bytes[USER_RECORD_SIZE];
  PackUserRecord(before, old_bytes);
  PackUserRecord(after, new_bytes);
  const bool same = std::equal(std::begin(old_bytes), std::end(old_bytes), std::begin(new_bytes));
  if (dry_run || same) {
    UnlockRecord(block, block->DATFPOS);
    CloseUserPair(block);
    std::printf("%s%s\n", text.c_str(),
                dry_run ? "--dry-run: nothing written" : "the record holds these values already; nothing written");
    return EXIT_DONE;
  }
  // In place, where the read found it (DATFPOS), as talmerk writes back.
  std::string trouble;
  if (!WriteRecord(block, after)) {
    trouble = WriteTrouble("cannot write record " + std::to_string(number));
  } else if (platform::Current()->Sync(block->DAT_HANDLE) != 0) {
    trouble = WriteTrouble("cannot flush USER.CTL");
  }
  if (!trouble.empty()) {
    // A write cut short may have torn the record: put the old bytes back
    // while the lock is still held.
    const bool restored = WriteRecord(block, before) && platform::Current()->Sync(block->DAT_HANDLE) == 0;
    UnlockRecord(block, block->DATFPOS);
    CloseUserPair(block);
    Complain(who + ": " + trouble +
             (restored ? "; the record is as it was" : "; the record may hold part of the change: look at it with show"));
    return EXIT_REFUSED;
  }
  UnlockRecord(block, block->DATFPOS);
  CloseUserPair(block);
  std::printf("%schanged record %u of USER.CTL in %s\n", text.c_str(), number, ShownPath(dir).c_str());
  return EXIT_DONE;
}
