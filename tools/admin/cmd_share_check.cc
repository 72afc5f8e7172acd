// share-check: whether the file system under DIR gives a board of several
// nodes what it relies on. Every property is tried on scratch files of the
// command's own (TALMERK.SHARE-CHECK.<pid> and that name with ".NEW" and
// ".LINK"); the board's files are never opened. The locks are tried from a
// second process, as another node of this machine would take them. One
// line per property, with what it means for the board; exit 1 when
// something the board needs is missing.
//
// talmerk tells nothing when it cannot make its work file in the current
// directory: it then appends to the log without a lock. So the check tries
// that too, in the directory it is run from (run it as a node's user from
// the node's directory).
//
// Whether locks reach between machines cannot be seen from one machine:
// `--hold SECONDS` takes the lock and keeps it, and a share-check run on
// another machine meanwhile finds the holder's scratch file and tries it.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"
#include "tools/admin/admin.h"

namespace {

constexpr char kScratchStem[] = "TALMERK.SHARE-CHECK.";
// The range every share-check locks, its own and a holder's alike.
constexpr uint32_t kLockOffset = 0;
constexpr uint32_t kLockLength = 16;
constexpr char kBody[] = "talmerk-admin share-check scratch file\n";
constexpr char kHoldMark[] = "holding until ";
// The work file's stand-in: talmerk's own name is left to the runs that
// may start here meanwhile.
constexpr char kWorkSuffix[] = ".WORK";
// The range of talmerk's trial lock of its work file.
constexpr uint32_t kWorkLockLength = 0x7FFFFFFF;

// The lines printed and what of the board's needs is missing.
class Findings {
 public:
  // The line is printed either way, but a failed name is also kept, and one kept name is enough
  // for the command to return EXIT_REFUSED. A property left untried because an earlier one failed
  // is passed as not ok and so counts as missing.
  void Needed(const std::string& name, bool ok, const std::string& text) {
    std::printf("%s: %s\n", name.c_str(), text.c_str());
    if (!ok) missing_.push_back(name);
  }
  // For results that the board can do without: they never change the exit code.
  void Reported(const std::string& name, const std::string& text) {
    std::printf("%s: %s\n", name.c_str(), text.c_str());
  }
  const std::vector<std::string>& missing() const { return missing_; }

 private:
  std::vector<std::string> missing_;
};

class ShareCheck {
 public:
  ShareCheck(platform::Env* env, const std::string& dir)
      : env_(env),
        dir_(dir),
        name_(kScratchStem + std::to_string(env->ProcessId())),
        path_(DirFile(dir, name_)) {}
  ~ShareCheck() { CleanUp(); }

  // Makes the scratch file with its first bytes (and, when holding, the
  // time the hold ends). False with a complaint when it cannot.
  bool MakeScratch(const std::string& hold_line);
  void CheckLocks(Findings* found);
  bool RefusedElsewhere(std::string* why);
  void CheckCase(Findings* found);
  void CheckFlush(Findings* found);
  void CheckPermissions(Findings* found);
  void CheckAppend(Findings* found);
  void CheckNewLength(Findings* found);
  void CheckRename(Findings* found);
  // Renames a new file holding body over the scratch file and reads it back
  // through a new open; false with *why (when the rename failed) if not.
  bool RenameOver(const std::string& body, std::string* why);
  void CheckLinks(Findings* found);
  // Whether talmerk's work file can be made, and locked, in the current
  // directory.
  void CheckWorkFile(Findings* found);
  // The holders' scratch files of other share-check runs in DIR, tried.
  void CheckHolders(Findings* found);
  // What the mount table says of DIR's mount where no trial can tell it.
  void CheckMount(Findings* found);
  // Takes the lock and keeps it for `seconds`; false when it cannot.
  bool Hold(uint32_t seconds);
  const std::string& name() const { return name_; }

 private:
  int OpenRw(const std::string& path, int extra = 0) {
    return env_->Open(path, platform::OPEN_READWRITE | platform::OPEN_DENY_NONE | platform::OPEN_EXACT_NAME | extra);
  }
  std::string Why() { return platform::DosErrorText(env_->LastError()); }
  bool ReadAt(int handle, int64_t at, std::string* bytes, int count);
  bool WriteAt(int handle, int64_t at, const std::string& bytes);
  // Reopens the scratch file's main handle (after a close or a rename).
  bool Reopen();
  void Close(int* handle) {
    if (*handle > 0) env_->Close(*handle);
    *handle = -1;
  }
  void CleanUp();

  platform::Env* env_;
  std::string dir_;
  std::string name_;
  // Built from name_ in the constructor. Members are initialised in the order declared here, so
  // name_ must stay above it.
  std::string path_;
  int main_ = -1;
  int locked_ = -1;  // the handle of main_ while it holds the lock
  // Set only after the exclusive create has worked, so CleanUp does not remove a file of this name
  // that was there before.
  bool made_ = false;
  std::vector<std::string> extra_;  // further names made, to remove
};

// A short read is a success and *bytes is cut to what came: 256 bytes asked of a 39-byte file give
// 39. Callers therefore compare the contents and do not rely on the result alone.
bool ShareCheck::ReadAt(int handle, int64_t at, std::string* bytes, int count) {
  bytes->assign(static_cast<size_t>(count), '\0');
  if (env_->Seek(handle, at, platform::SEEK_FROM_START) < 0) return false;
  const int n = env_->Read(handle, &(*bytes)[0], count);
  if (n < 0) return false;
  bytes->resize(static_cast<size_t>(n));
  return true;
}

// A write that takes only part of the bytes counts as failed.
bool ShareCheck::WriteAt(int handle, int64_t at, const std::string& bytes) {
  if (env_->Seek(handle, at, platform::SEEK_FROM_START) < 0) return false;
  return env_->Write(handle, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool ShareCheck::MakeScratch(const std::string& hold_line) {
  // The exclusive create refuses a name that exists already, such as one left by a stopped run
  // that had the same process number.
  main_ = OpenRw(path_, platform::OPEN_CREATE | platform::OPEN_EXCLUSIVE);
  if (main_ <= 0) {
    Complain("cannot make the scratch file " + ShownPath(path_) + ": " + Why());
    return false;
  }
  // Noted before the write, so that a file whose first write fails is still removed by the
  // destructor.
  made_ = true;
  env_->RemoveOnSignal(path_);
  if (!WriteAt(main_, 0, kBody + hold_line)) {
    Complain("cannot write the scratch file " + ShownPath(path_) + ": " + Why());
    return false;
  }
  return true;
}

bool ShareCheck::Reopen() {
  Close(&main_);
  main_ = OpenRw(path_);
  return main_ > 0;
}

// Whether another process of this machine is refused the lock: true when
// refused for a conflict; false when granted, or with *why when the try
// itself failed.
bool ShareCheck::RefusedElsewhere(std::string* why) {
  const int code = platform::TryLockFromAnotherProcess(env_, path_, kLockOffset, kLockLength);
  if (code == platform::DOS_OK) return false;
  if (code == platform::DOS_LOCK_VIOLATION) return true;
  *why = platform::DosErrorText(code);
  return false;
}

// Tries the lock while it is held, after its unlock and after the close of its handle, each time
// from another process. The later answers mean something only when the first try was refused, so
// otherwise they are reported as missing without a try. The lock is given up on each path, since
// later checks write to the locked range.
void ShareCheck::CheckLocks(Findings* found) {
  if (env_->LockRegion(main_, kLockOffset, kLockLength) != 0) {
    found->Needed("lock", false,
                  "NO, " + Why() +
                      ": talmerk-admin cannot claim the user files for a change, and the nodes' log entries are "
                      "not kept apart");
    found->Needed("unlock", false, "not tried, no lock was taken");
    found->Needed("close", false, "not tried, no lock was taken");
    return;
  }
  std::string why;
  if (!RefusedElsewhere(&why)) {
    found->Needed("lock", false,
                  why.empty() ? "NO, a lock taken through one open is granted to another process too: two nodes "
                                "could change the user files, or append to the log, at once"
                              : "NO, another process cannot try the lock: " + why);
    found->Needed("unlock", false, "not tried, the lock excludes nothing");
    found->Needed("close", false, "not tried, the lock excludes nothing");
    env_->UnlockRegion(main_, kLockOffset, kLockLength);
    return;
  }
  found->Needed("lock", true,
                "yes, a lock taken through one open is refused to another process: locks work between the "
                "processes of this machine; run share-check on each node machine against the same share to learn "
                "whether they work between machines");
  env_->UnlockRegion(main_, kLockOffset, kLockLength);
  // The refused try above left why empty, so a text in it now comes from this try. Only a grant,
  // false with an empty why, shows the range free.
  const bool unlocked = !RefusedElsewhere(&why) && why.empty();
  found->Needed("unlock", unlocked,
                unlocked ? "yes, an unlock releases the lock"
                         : "NO, the lock stays after its unlock: the other nodes would wait for it in vain");
  // The close alone is to release it this time.
  const bool relocked = env_->LockRegion(main_, kLockOffset, kLockLength) == 0;
  Close(&main_);
  // An error left by the try after the unlock would otherwise count against the close.
  why.clear();
  const bool closed = relocked && !RefusedElsewhere(&why) && why.empty();
  found->Needed("close", closed,
                closed ? "yes, a close releases the handle's lock"
                       : "NO, a lock outlives the close of its handle: the other nodes would be refused until the "
                         "share is unmounted");
  // The later checks need main_ open again.
  Reopen();
}

void ShareCheck::CheckCase(Findings* found) {
  // The name is in capitals: its flipped spelling is in small letters.
  std::string flipped = name_;
  for (char& c : flipped) c = platform::AsciiLower(c);
  int other = OpenRw(DirFile(dir_, flipped));
  if (other <= 0) {
    const int e = env_->LastError();
    if (e == platform::DOS_FILE_NOT_FOUND) {
      found->Needed("letter case", true,
                    "a case-flipped name is another name here: talmerk takes each name as the directory spells it");
    } else {
      found->Needed("letter case", false, "NO, a case-flipped name cannot be tried: " + Why());
    }
    return;
  }
  // One file, not only one name, decided by what the file holds: a share
  // that keeps no inode numbers of its own gives each spelling another one
  // although both reach one file. A write through either spelling is read
  // through the other.
  const std::string mark = "case " + flipped;
  const std::string back = "CASE " + name_;
  std::string seen, seen_back;
  const bool same = WriteAt(main_, 0, mark) && ReadAt(other, 0, &seen, static_cast<int>(mark.size())) &&
                    seen == mark && WriteAt(other, 0, back) &&
                    ReadAt(main_, 0, &seen_back, static_cast<int>(back.size())) && seen_back == back;
  Close(&other);
  found->Needed("letter case", same,
                same ? "a case-flipped name reaches the same file: the host's spellings and the programs' meet in "
                       "one file"
                     : "NO, a case-flipped name reaches another file: the host and the programs could each work on a "
                       "copy of their own of one file; mount the drive through the kernel's own driver");
}

void ShareCheck::CheckFlush(Findings* found) {
  const bool ok = env_->Sync(main_) == 0;
  found->Needed("flush", ok,
                ok ? "yes, what the programs report done is on the disk"
                   : "NO, " + Why() + ": nothing the programs write can be made durable");
}

void ShareCheck::CheckPermissions(Findings* found) {
  platform::FileFacts facts;
  const int before = env_->HandleFacts(main_, &facts, platform::FACTS_PLAIN) == 0 ? facts.permissions : -1;
  const int want = before == 0600 ? 0640 : 0600;
  std::string why;
  if (before < 0 || env_->SetPermissions(main_, want) != 0) {
    why = Why();
  } else if (env_->HandleFacts(main_, &facts, platform::FACTS_PLAIN) != 0 || facts.permissions != want) {
    why = "the mode set is not the mode read back";
  }
  found->Reported("permissions", why.empty() ? "yes, a file's mode can be set"
                                             : "no (" + why + "), not needed: a new CALLS.BBS gets its mode in its create");
}

void ShareCheck::CheckAppend(Findings* found) {
  int log = env_->Open(path_, platform::OPEN_WRITE | platform::OPEN_APPEND | platform::OPEN_DENY_NONE |
                                   platform::OPEN_EXACT_NAME);
  // The old length is where the entry has to land. If it is 39, the nine bytes are looked for at
  // 39; had they gone to the start, the read there would find nothing and the comparison would
  // fail.
  const int64_t before = env_->Length(main_);
  const std::string entry = "appended\n";
  // The append open's position is the start; its write must still land at
  // the end.
  if (log <= 0 || env_->Write(log, entry.data(), static_cast<int>(entry.size())) != static_cast<int>(entry.size())) {
    found->Needed("append", false, "NO, " + Why() + ": no log entry can be written");
    Close(&log);
    return;
  }
  Close(&log);
  std::string tail;
  const bool ok = before >= 0 && ReadAt(main_, before, &tail, static_cast<int>(entry.size())) && tail == entry;
  found->Needed("append", ok,
                ok ? "yes, the entries of several nodes land one after the other"
                   : "NO, an append does not land at the end of the file: log entries would overwrite each other");
}

void ShareCheck::CheckNewLength(Findings* found) {
  int other = OpenRw(path_);
  // Asked through the second open before the file grows, so that a length remembered for that open
  // would show as stale afterwards. From 48 bytes, the 64 new ones must make it 112.
  const int64_t before = other > 0 ? env_->Length(other) : -1;
  const std::string grown(64, 'g');
  bool ok = before >= 0 && WriteAt(main_, before, grown);
  std::string seen;
  ok = ok && env_->Length(other) == before + static_cast<int64_t>(grown.size()) &&
       ReadAt(other, before, &seen, static_cast<int>(grown.size())) && seen == grown;
  Close(&other);
  found->Needed("new length", ok,
                ok ? "yes, another open sees at once what was written"
                   : "NO, another open does not see at once what was written: a node could take a user file "
                     "another node just grew for a damaged one; mount without attribute caches");
}

bool ShareCheck::RenameOver(const std::string& body, std::string* why) {
  const std::string fresh = path_ + ".NEW";
  int h = OpenRw(fresh, platform::OPEN_CREATE | platform::OPEN_EXCLUSIVE);
  const bool made = h > 0;
  if (made && extra_.empty()) extra_.push_back(fresh);
  bool ok = made && WriteAt(h, 0, body);
  Close(&h);
  ok = ok && env_->Rename(fresh, path_) == 0;
  if (!ok) *why = Why();
  if (!ok && made) env_->Remove(fresh);  // for the next try
  // What is there now is read through a new open.
  std::string seen;
  ok = ok && Reopen() && ReadAt(main_, 0, &seen, static_cast<int>(body.size()) + 1) && seen == body;
  if (main_ <= 0) Reopen();
  return ok;
}

void ShareCheck::CheckRename(Findings* found) {
  // Over a file nobody holds open: the scratch file's own handle is closed
  // first, as the store closes its index before the swap.
  Close(&main_);
  std::string why;
  bool ok = RenameOver("renamed over\n", &why);
  found->Needed("rename over", ok,
                ok ? "yes, a file replaced by another is replaced in one step"
                   : "NO" + (why.empty() ? std::string() : ", " + why) +
                         ": a rebuild or a growth cannot put its new index in place");
  // Over a file another open holds, as a node holds USER.IDX through its
  // run. Some shares refuse that (an SMB server, as DOS with file sharing).
  why.clear();
  int holder = OpenRw(path_);
  Close(&main_);
  ok = holder > 0 && RenameOver("renamed over while held\n", &why);
  if (holder <= 0) why = Why();
  Close(&holder);
  found->Needed("rename over open", ok,
                ok ? "yes, a file another open holds is replaced too: a rebuild or a growth goes ahead while the "
                     "nodes have USER.IDX open"
                   : "NO" + (why.empty() ? std::string() : ", " + why) +
                         ": a file another open holds is not replaced, so a rebuild or a growth is made only while "
                         "no node has USER.IDX open; each waits about ten seconds for that, then leaves the old "
                         "index as it was");
}

void ShareCheck::CheckLinks(Findings* found) {
  const std::string link = path_ + ".LINK";
  const bool made = env_->LinkOrCopy(path_, link) == 0;
  if (made) extra_.push_back(link);
  const std::string why = made ? "" : Why();
  int other = made ? OpenRw(link) : -1;
  platform::FileFacts main_facts, other_facts;
  const bool ok = other > 0 && env_->HandleFacts(main_, &main_facts, platform::FACTS_IDENTITY) == 0 &&
                  env_->HandleFacts(other, &other_facts, platform::FACTS_IDENTITY) == 0 &&
                  main_facts.SameFileAs(other_facts);
  Close(&other);
  found->Reported("hard links",
                  ok ? "yes, a rebuild keeps the old index as USER.BAK by a link"
                     : "no" + (why.empty() ? std::string() : " (" + why + ")") +
                           ", not needed: the old index is copied to USER.BAK instead");
}

void ShareCheck::CheckWorkFile(Findings* found) {
  const std::string work = name_ + kWorkSuffix;
  const int handle = env_->Open(work, platform::OPEN_READWRITE | platform::OPEN_CREATE | platform::OPEN_EXCLUSIVE |
                                          platform::OPEN_EXACT_NAME);
  std::string why;
  if (handle <= 0) {
    why = Why() + ", it cannot be made";
  } else {
    if (env_->LockRegion(handle, 0, kWorkLockLength) != 0) {
      why = Why() + ", its lock is refused";
    } else {
      env_->UnlockRegion(handle, 0, kWorkLockLength);
    }
    env_->Close(handle);
    env_->Remove(work);
  }
  found->Needed("work file", why.empty(),
                why.empty() ? "yes, talmerk makes and locks its work file in the current directory: its runs from "
                              "here lock the log"
                            : "NO, " + why + " in the current directory: talmerk's runs from here append to the log "
                              "without a lock; start each node in a directory its user may write");
}

void ShareCheck::CheckHolders(Findings* found) {
  for (const std::string& name : ShareCheckScratchFiles(dir_)) {
    std::string upper = name;
    // In capitals the name can be compared with name_ however the directory spells it. The search
    // for a further dot starts at index 20, behind the stem: TALMERK.SHARE-CHECK.4711.NEW has one
    // at 24 and is passed over, while the name without .NEW has none and is tried.
    platform::AsciiUpperInPlace(&upper);
    // Our own file in any spelling, and the .NEW and .LINK files of any
    // run, hold no lock of another run.
    if (upper == name_ || upper.find('.', sizeof kScratchStem - 1) != std::string::npos) continue;
    const std::string path = DirFile(dir_, name);
    const int h = env_->Open(path, platform::OPEN_READ | platform::OPEN_DENY_NONE | platform::OPEN_EXACT_NAME);
    // The other run may have ended and removed its file since the names were listed.
    if (h <= 0) continue;
    std::string body;
    ReadAt(h, 0, &body, 256);
    const size_t at = body.find(kHoldMark);
    int64_t until = 0;
    if (at != std::string::npos) {
      for (size_t i = at + sizeof kHoldMark - 1; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        until = until * 10 + (body[i] - '0');
        // Stops far below the limit of int64_t, so a long row of digits cannot overflow. The value
        // reached still counts as later than now.
        if (until > (int64_t{1} << 40)) break;
      }
    }
    const bool refused = env_->LockRegion(h, kLockOffset, kLockLength) != 0 &&
                         env_->LastError() == platform::DOS_LOCK_VIOLATION;
    // A granted lock is given back at once, or a further run trying this file would take this one
    // for its holder.
    if (!refused) env_->UnlockRegion(h, kLockOffset, kLockLength);
    env_->Close(h);
    const std::string label = "held lock " + TextSafe(name);
    // A refusal counts whatever end time the file gives. The time matters only without one: with
    // an end of 5000, a try at 4990 finds a lock that should be held, so locks do not reach; from
    // 5000 on the file is a leftover.
    if (refused) {
      found->Needed(label, true,
                    "yes, the lock another share-check holds is refused here: locks reach from where it runs to "
                    "this machine");
    } else if (until > env_->WallTime()) {
      found->Needed(label, false,
                    "NO, the lock another share-check holds is not seen here: locks do not reach from where it "
                    "runs to this machine, so the nodes there and here do not keep out of each other's way");
    } else {
      found->Reported(label, "no share-check holds it any longer: left behind by one that was stopped; remove it");
    }
  }
}

// Whether the comma-separated mount options name `option` exactly.
bool HasOption(const std::string& options, const std::string& option) {
  return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// What an SMB mount's options lack for the log of nodes on two machines,
// as "without nolease, with nobrl" (empty when nothing). With leases the
// client grants locks from its own cache and two stations hold the log's
// lock at once; with attributes cached it answers the length asked under
// the lock from its cache; without byte-range locks nothing is excluded.
std::string SmbLogMisses(const std::string& options) {
  std::string misses;
  const auto add = [&misses](const std::string& what) { misses += (misses.empty() ? "" : ", ") + what; };
  if (!HasOption(options, "nolease")) add("without nolease");
  if (!HasOption(options, "actimeo=0")) add("without actimeo=0");
  if (HasOption(options, "nobrl")) add("with nobrl");
  return misses;
}

void ShareCheck::CheckMount(Findings* found) {
  platform::FileFacts facts;
  if (env_->FactsOf(dir_, &facts, platform::FACTS_MOUNT) != 0) return;
  // On the kernel's SMB client, log entries of two machines' nodes were
  // lost and written over each other unless it sends every lock to the
  // server and caches no attributes, although each trial above passes on
  // one machine: only the mount's options tell.
  if (facts.mount_type != "cifs" && facts.mount_type != "smb3") return;
  const std::string what = "an SMB mount (" + facts.mount_type + " at " + TextSafe(facts.mount_point) + ")";
  const std::string misses = SmbLogMisses(facts.mount_options);
  if (misses.empty()) {
    found->Needed("mount", true,
                  "yes, " + what + " with nolease and actimeo=0: every lock goes to the server and the log's "
                  "length is asked of it, so nodes on two machines keep their log entries whole");
    return;
  }
  found->Needed("mount", false,
                "NO, " + what + " " + misses + ": nodes on two machines lose log entries and write them over "
                "each other there; mount it with nolease,actimeo=0 (and without nobrl)");
}

bool ShareCheck::Hold(uint32_t seconds) {
  if (env_->LockRegion(main_, kLockOffset, kLockLength) != 0) {
    Complain("cannot lock " + ShownPath(path_) + ": " + Why());
    return false;
  }
  locked_ = main_;
  std::printf("holding a lock on %s for %s: run talmerk-admin share-check on the other node machines now\n",
              ShownPath(path_).c_str(), Counted(seconds, "second", "seconds").c_str());
  std::fflush(stdout);
  for (uint32_t s = 0; s < seconds; ++s) env_->SleepMs(1000);
  env_->UnlockRegion(main_, kLockOffset, kLockLength);
  locked_ = -1;
  std::printf("lock released\n");
  return true;
}

void ShareCheck::CleanUp() {
  if (locked_ > 0 && locked_ == main_) env_->UnlockRegion(main_, kLockOffset, kLockLength);
  locked_ = -1;
  Close(&main_);
  for (const std::string& p : extra_) {
    if (platform::KindAt(env_, p, platform::FACTS_ENTRY) != platform::FILE_ABSENT) env_->Remove(p);
  }
  extra_.clear();
  if (made_) {
    env_->Remove(path_);
    env_->RemoveOnSignal("");
    made_ = false;
  }
}

}  // namespace

// Gives the names as the directory spells them, so that they can be opened; capitals serve only
// the comparison. The caller's own file and the .NEW and .LINK files are included, and a directory
// that cannot be listed gives an empty result.
std::vector<std::string> ShareCheckScratchFiles(const std::string& dir) {
  std::vector<std::string> names, found;
  if (platform::Current()->ListNames(dir, &names) != 0) return found;
  const std::string stem = kScratchStem;
  for (const std::string& name : names) {
    std::string upper = name;
    platform::AsciiUpperInPlace(&upper);
    if (upper.size() > stem.size() && upper.compare(0, stem.size(), stem) == 0) found.push_back(name);
  }
  return found;
}

int CmdShareCheck(const CommandLine& cl) {
  const std::string& dir = cl.operands[0];
  const OptionValue* hold = cl.Last("--hold");
  platform::Env* env = platform::Current();
  const platform::FileKind kind = platform::KindAt(env, dir, platform::FACTS_ENTRY);
  if (kind != platform::FILE_DIRECTORY) {
    Complain(ShownPath(dir) + (kind == platform::FILE_ABSENT ? " does not exist" : " is not a directory"));
    return EXIT_REFUSED;
  }
  ShareCheck check(env, dir);
  if (hold != nullptr) {
    const std::string line = kHoldMark + std::to_string(env->WallTime() + hold->number) + "\n";
    return check.MakeScratch(line) && check.Hold(hold->number) ? EXIT_DONE : EXIT_REFUSED;
  }
  if (!check.MakeScratch("")) return EXIT_REFUSED;
  Findings found;
  check.CheckLocks(&found);
  check.CheckCase(&found);
  check.CheckFlush(&found);
  check.CheckAppend(&found);
  check.CheckNewLength(&found);
  check.CheckRename(&found);
  check.CheckLinks(&found);
  check.CheckPermissions(&found);
  check.CheckWorkFile(&found);
  check.CheckHolders(&found);
  check.CheckMount(&found);
  if (found.missing().empty()) {
    std::printf("%s has what a board of several nodes needs\n", ShownPath(dir).c_str());
    return EXIT_DONE;
  }
  std::string list;
  for (const std::string& m : found.missing()) list += (list.empty() ? "" : ", ") + m;
  std::printf("%s lacks what a board of several nodes needs: %s\n", ShownPath(dir).c_str(), list.c_str());
  return EXIT_REFUSED;
}
