// The user lookup and update.
//
// Each call opens the user file pair, reads one record by name, applies the
// run's mode and writes the record back in place when the mode changed it.
// The record is rewritten at the place the keyed read fetched it from
// (DATFPOS, HASH_PTR * 176), so a run can never put a record over another
// one.
//
// Nothing is told done before it is on the disk: a single-caller run
// flushes the record it rewrote before it ends, and tells the caller of a
// new level only after that (the log entry is written first, so a log that
// cannot be opened or locked leaves the record as it was and the caller
// with that failure's message alone). An entry the log had no room for
// does not hold the change back: the record is stored all the same, the
// status stays the force rules', and the caller is told that the entry is
// missing. The batch load flushes once, after its last line.
//
// Two of our runs on one record (a batch line and a logoff, a credit and
// talmerk-admin's delete) must not lose each other's change. So a run that
// may change the record has the keyed read lock each candidate's 176 bytes
// before it reads them, waiting for another holder as the file layer
// waits; the live record of the name is thus read under its lock, and the
// mode is applied to that copy and written back before letting go. The
// host itself writes records without locks; nothing here can change that.
// The screen alone (/D) takes no lock.

#include "policy/user_update.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/stats_screen.h"
#include "log/log_writer.h"
#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/string_printf.h"
#include "policy/force_rules.h"
#include "state/host_state.h"
#include "state/log_state.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "store/records.h"
#include "store/zelb3.h"

namespace {

bool SingleCallerRun() { return OPTIONS.PARM_D != 0 || OPTIONS.PARM_F != 0 || OPTIONS.PARM_C != 0; }
bool BatchLoadRun() { return OPTIONS.PARM_S != 0 && !SingleCallerRun(); }

std::string UserCtlPath() { return RUN.LANPATH + "\\USER.CTL"; }

[[noreturn]] void NO_CONTROL_BLOCK() {
  std::printf("  TALMERK: Not enough memory to open %s %c\n", UserCtlPath().c_str(), platform::ASCII_BEL);
  std::exit(1);
}

// Points a new block at the user files; false when the directory's path
// cannot be given to it (too long for it).
bool PointAtUserFiles(struct ZELB* ufcb) {
  ufcb->DAT_RECSIZE = USER_RECORD_SIZE;
  ufcb->DAT_KEYPOS = USER_KEY_OFFSET;
  ufcb->DAT_KEYTYPE = 0;
  if (RUN.LANPATH.find('\0') != std::string::npos) return false;
  if (ZelbSetPath(ufcb, RUN.LANPATH.c_str()) != 0) return false;
  return ZelbSetFname(ufcb, "USER") == 0;
}

// The block of this call, pointed at the user files, or nullptr when the
// path cannot be given to it: the batch's own between BeginBatchLines and
// EndBatchLines once its first line made it, else a new one.
struct ZELB* UserFilesBlock() {
  if (POLICY.BATCH_FCB != nullptr) return POLICY.BATCH_FCB;
  struct ZELB* ufcb = ALLOCATE_FCB();
  if (ufcb == nullptr) NO_CONTROL_BLOCK();
  if (!PointAtUserFiles(ufcb)) {
    RELEASE_FCB(ufcb);
    return nullptr;
  }
  if (POLICY.KEEP_BATCH_FCB) POLICY.BATCH_FCB = ufcb;
  return ufcb;
}

// Reads the record of POLICY.CNAME; true only for a live record. A read
// that leads to a write-back holds the record's lock from before its bytes
// are read to after they are written, so two of our runs changing one
// record never lose each other's change.
bool ReadUser(struct ZELB* ufcb, bool for_update) {
  // A name that cannot be a USER_NAME is never looked up.
  if (!NameCanBeKey(POLICY.CNAME)) return false;
  if (ZelbSetKey(ufcb, POLICY.CNAME.c_str()) != 0) return false;
  return (for_update ? ZelbReadForUpdate(ufcb) : ZELB(ZELB_CODE_READ, ufcb)) == 0;
}

// The looked-up name as the log and the screen may show it.
std::string ShownName() { return platform::AsciiControlsAsQuestionMarks(POLICY.CNAME); }

// True when the entry is in the log.
bool LogLevelChange(const USER_RECORD* up) {
  LOG.LOGLINE = platform::StringPrintf("\n%s   %-26s %s>%c %s  DnK=%-5u  UpK=%-5u  Ratio=%.1f", RUN.MMDDYY.c_str(),
                       ShownName().c_str(), HOST.LEVEL.c_str(), static_cast<char>(up->USER_PRIVEL),
                       POLICY.UPORDN.c_str(), unsigned{up->USER_DNLOAD_K}, unsigned{up->USER_UPLOAD_K},
                       POLICY.RATIO_DBL);
  return WRITE_LOG_LINE() == 0;
}

// A lost entry is counted by the writer; the batch load tells the count.
void LogNotFound() {
  LOG.LOGLINE = platform::StringPrintf("\n%s   %-26s Not Found in USER.CTL", RUN.MMDDYY.c_str(), ShownName().c_str());
  (void)WRITE_LOG_LINE();
}

// The batch's block is closed here and let go by EndBatchLines.
void CloseUserFiles(struct ZELB* ufcb) {
  ZELB(ZELB_CODE_CLOSE, ufcb);
  if (ufcb != POLICY.BATCH_FCB) RELEASE_FCB(ufcb);
}

// The record could not be changed: nothing of it was written. A file
// failure, status 1. A record still held is let go before the close.
[[noreturn]] void UpdateFailed(struct ZELB* ufcb, bool holding_record) {
  std::printf("  TALMERK: Unable to update %s for %s %c\n", UserCtlPath().c_str(), ShownName().c_str(), platform::ASCII_BEL);
  if (holding_record) UnlockRecord(ufcb, ufcb->DATFPOS);
  CloseUserFiles(ufcb);
  std::exit(1);
}

// The screen's record could not be read: another station's lock outlasted
// the store's retries, or the read failed. A caller who is in the file is
// never shown as one who is not: a file failure, status 1.
[[noreturn]] void ReadFailed(struct ZELB* ufcb, bool locked) {
  std::printf("  TALMERK: Unable to read %s for %s%s %c\n", UserCtlPath().c_str(), ShownName().c_str(),
              locked ? ": locked by another station" : "", platform::ASCII_BEL);
  CloseUserFiles(ufcb);
  std::exit(1);
}

// Writes the record read back over itself, at the place the keyed read
// left in DATFPOS. A seek or write that still fails after the file layer's
// retries is a file failure: status 1.
void WriteBack(struct ZELB* ufcb) {
  if (ZelbWriteBack(ufcb) != 0) UpdateFailed(ufcb, true);
}

// A single-caller run ends as soon as its record is written, so the record
// is flushed before that; the batch load flushes once after its last line
// instead of once a line (FlushBatchWrites). A flush that fails is a write
// that failed.
void MakeDurable(struct ZELB* ufcb) {
  if (BatchLoadRun()) {
    POLICY.RECORD_WRITTEN = true;
    return;
  }
  if (platform::Current()->Sync(ufcb->DAT_HANDLE) != 0) UpdateFailed(ufcb, true);
}

// The pair opened, but the read found it cannot be what it claims: said in
// the path as the run built it, once per file in a batch load, which goes
// on with its next line.
void TellDamage() {
  const char told = ZelbFailureFile() == 'C' ? 'C' : 'I';
  if (POLICY.DAMAGE_TOLD.find(told) != std::string::npos) return;
  POLICY.DAMAGE_TOLD += told;
  const char* file = told == 'C' ? "USER.CTL" : "USER.IDX";
  std::printf("  TALMERK: %s\\%s is damaged: run talmerk-admin check %c\n", RUN.LANPATH.c_str(), file, platform::ASCII_BEL);
}

// The mode's work on a record that was found.
void UpdateFoundUser(struct ZELB* ufcb) {
  USER_RECORD* up = ufcb->USER_REC;
  const uint16_t rp = ufcb->IDX_REC->HASH_PTR;
  DISPLAY_RECORD(up, rp);
  bool logged = true;
  if (OPTIONS.PARM_F != 0) {
    DO_FORCE_PROCESSING(up, rp);
    if (POLICY.CALLER_NOT_IN_FORCE_LEVELS != 0) {
      if (OPTIONS.PARM_C == 0) return;
      OPTIONS.EDIT_ALLOWED = 1;
    } else {
      OPTIONS.EDIT_ALLOWED = 1;
      logged = LogLevelChange(up);
    }
  }
  if (OPTIONS.EDIT_ALLOWED == 0) return;
  WriteBack(ufcb);
  MakeDurable(ufcb);
  // Logged (or its entry lost) and stored: only now is the caller told of
  // his new level.
  PrintLevelChange(logged);
}

}  // namespace

void FIND_USER() {
  struct ZELB* ufcb = UserFilesBlock();
  // A block that cannot be pointed at the directory counts as a pair that
  // will not open.
  if (ufcb == nullptr || ZELB(ZELB_CODE_OPEN, ufcb) != 0) {
    if (ufcb != nullptr && ufcb != POLICY.BATCH_FCB) RELEASE_FCB(ufcb);
    RUN.LANPATH += "\\USER.CTL";
    PRINT_ERRORS(1, RUN.LANPATH);
    std::exit(1);
  }
  if (OPTIONS.PARM_S != 0) POLICY.CNAME = RUN.RAT_NAME;
  if (SingleCallerRun()) POLICY.CNAME = HOST.TOTNAME;
  const bool for_update = OPTIONS.PARM_D == 0;  // the screen alone takes no lock
  const bool found = ReadUser(ufcb, for_update);
  // A read that another station's lock or the disk stopped is no absence:
  // a caller must not escape his downgrade, nor a batch line its counts,
  // without a word.
  const ZelbFailure failure = ZelbLastFailure();
  if (failure == ZELB_FAIL_LOCKED || failure == ZELB_FAIL_READ) {
    if (for_update) UpdateFailed(ufcb, false);
    ReadFailed(ufcb, failure == ZELB_FAIL_LOCKED);
  }
  if (failure == ZELB_FAIL_DAMAGED) {
    // Damage is no absence, and nothing is written into such a pair.
    TellDamage();
    CloseUserFiles(ufcb);
    if (SingleCallerRun()) std::exit(1);
    return;
  }
  if (found) UpdateFoundUser(ufcb);
  // The record's lock is let go before the close, not by it: a file system
  // that forwards locks to a server need not drop a lock at the close.
  if (found && for_update) UnlockRecord(ufcb, ufcb->DATFPOS);
  if (!found && BatchLoadRun()) LogNotFound();
  CloseUserFiles(ufcb);
  if (SingleCallerRun()) std::exit(RUN.ERRORL);
}

void BeginBatchLines() { POLICY.KEEP_BATCH_FCB = true; }

void EndBatchLines() {
  RELEASE_FCB(POLICY.BATCH_FCB);
  POLICY.BATCH_FCB = nullptr;
  POLICY.KEEP_BATCH_FCB = false;
}

void FlushBatchWrites() {
  if (!POLICY.RECORD_WRITTEN) return;
  platform::Env* env = platform::Current();
  const std::string ctl = UserCtlPath();
  const int handle = env->Open(ctl, platform::OPEN_READWRITE | platform::OPEN_DENY_NONE);
  const bool flushed = handle > 0 && env->Sync(handle) == 0;
  if (handle > 0) env->Close(handle);
  if (!flushed) {
    // The lines' records may be lost, not one caller's: no name to give.
    std::printf("  TALMERK: Unable to update %s %c\n", ctl.c_str(), platform::ASCII_BEL);
    std::exit(1);
  }
  POLICY.RECORD_WRITTEN = false;
}

void DISPLAY_RECORD(USER_RECORD* up, uint16_t rp) {
  POLICY.D_UP = static_cast<double>(up->USER_UPLOAD_K);
  POLICY.D_DOWN = static_cast<double>(up->USER_DNLOAD_K);
  if (POLICY.D_UP == 0 && POLICY.D_DOWN == 0) {
    // Keeps what it held: 10.0 in a single-caller run.
  } else if (POLICY.D_UP == 0) {
    POLICY.RATIO_DBL = POLICY.D_DOWN;
  } else {
    POLICY.RATIO_DBL = POLICY.D_DOWN / POLICY.D_UP;
  }
  if (OPTIONS.PARM_D != 0) {
    DISPLAY_STATS(up, rp);
    return;
  }
  if (OPTIONS.PARM_C != 0) up->USER_CREDIT = static_cast<uint16_t>(OPTIONS.CREDITS);
  // Only the batch load has read a RATIO.BBS line whose values could be put
  // in; /S beside /F or /C leaves the counts alone.
  if (BatchLoadRun()) {
    up->USER_UPLOAD_K = RUN.RAT_UP;
    up->USER_DNLOAD_K = RUN.RAT_DN;
  }
}
