// Turning DOS paths into host paths (internal to platform/).
//
// "\" and "/" separate, empty components are skipped, "X:" stands for
// $TALMERK_DRIVE_X (else "/"), a leading separator roots the path at "/",
// anything else is relative to the current directory. Each component takes
// the spelling of the directory entry that matches it exactly, else the
// first case-insensitive match in byte order, else keeps its own; so does
// each component of the drive's directory, so that on a drive that folds
// case this process and the host reach the same entries.
//
// On a case-insensitive file system every spelling resolves, so a name
// found as typed is not yet the entry's own spelling; through a FUSE driver
// that works by path names (exfat-fuse, fusefat) each spelling is even its
// own inode, with its own cache and locks, so a run that used the typed
// capitals would not see what the host writes through the entry's name.
// So the first time a typed name resolves in a directory, the resolver
// also looks up the name with its letters' case flipped. Where that fails
// (a case-sensitive directory: one failed lookup per directory per process)
// the typed spelling is the entry's. Where it resolves too (a directory
// that folds case, or two entries that differ only in case), that directory
// is listed once and every name in it takes the entry's spelling from the
// listing, the exact one when there is one.
//
// On a share nearly every lookup is a round trip to the server, so each is
// made once. A directory on the way is looked at as spelled (one lstat)
// the first time, which spares its parent's listing when it is there, and
// its spelling is then kept for the life of the process; a listing, once
// read, is kept too. The last name of a path that is to be opened is not
// looked at at all: the open is the look (WANT_TYPED), and only an open
// that fails, or the first in a directory whose case use is not known yet
// (Settle), costs more.
//
// When a kept listing may say a name is missing. Another process may make
// the name at any moment, so a miss in a kept listing is trusted only
// while all of these hold, else the directory is listed again:
//  (a) the directory's identity (device, inode) and change time (ctime,
//      seconds and nanoseconds) are those it had when it was listed. The
//      change time is the one no utimes can set back; a file server keeps
//      it by its own clock.
//  (b) that change time has a part below the second. A file system or
//      share that keeps whole seconds (FAT, exFAT, some shares) would show
//      a change made in the same second as the listing's last one as no
//      change; and without the server's own time we cannot tell how old
//      the listing is by its clock. There a miss is never trusted.
//  (c) the change time was at least two seconds older than our wall clock
//      (the Env's WallTime, in whole seconds, so at least that) when the
//      listing was read: a change within a tick of it could share its time.
//  (d) this process made no change in the directory since the listing.
// A call that may make the name (an open with OPEN_CREATE, Create,
// CreateNew, the target of a rename or link) never trusts a miss: it lists
// again, so it never makes a second spelling beside one just made. What is
// left: a server with fine times whose clock lags ours by more than those
// two seconds could give a change made just after our listing the very
// time of a change just before it (within one tick of its clock), and a
// plain open would take the new name as missing until the directory
// changes again; a create never depends on it. A miss costs a listing
// only where these fail; a run that makes nothing lists each directory
// once. The Env tells the resolver about the names it makes and removes.

#ifndef TALMERK_PLATFORM_DOS_PATH_H_
#define TALMERK_PLATFORM_DOS_PATH_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// A DOS path taken apart: the drive of a leading "X:" (upper case, 0 when
// there is none), whether a path without a drive starts with a separator,
// and its non-empty components in order. Pure, so every Env resolves alike.
struct DosPathParts {
  char drive = 0;
  bool rooted = false;
  std::vector<std::string> components;
};
DosPathParts SplitDosPath(const std::string& dos_path);

// The DOS path cut after its first `count` components, as typed (a drive
// or leading separator kept): what a part of the path is called in a
// message.
std::string DosPrefix(const std::string& dos_path, size_t count);

// The environment variable that names drive X's root: "TALMERK_DRIVE_X".
std::string DriveVariable(char drive);

// The host directory a split path starts from: for a drive, drive_root (the
// variable's value) without trailing slashes, or "/" when it is null or
// empty; "/" for a rooted path; else "" (the current directory). The
// drive's directory as the variable spells it: its parts are matched too.
std::string StartDirectory(const DosPathParts& parts, const char* drive_root);

// The non-empty parts of a host path between its slashes.
std::vector<std::string> SplitHostPath(const std::string& host);

// How the resolver looks at the disk. The host's is its stat and listing
// (HostPathLookup); a test gives its own to play a file system the machine
// does not have.
// What a directory looked like: a listing kept while the directory still
// looks so need not be read again to learn that a name is missing.
struct DirStamp {
  bool known = false;  // false: nothing can be told, read it again
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed_ns = 0;  // its change time (ctime), by the file system's clock
  // The change time has a sub-second part and was at least two seconds
  // older than our clock when the listing was read (see the top): a later
  // change cannot share it. Set by the resolver.
  bool settled = false;
  bool SameAs(const DirStamp& o) const {
    return known && o.known && device == o.device && inode == o.inode && changed_ns == o.changed_ns;
  }
};

class PathLookup {
 public:
  virtual ~PathLookup() = default;
  // True when something stands at the host path as spelled.
  virtual bool Exists(const std::string& host) const = 0;
  // The directory's names ("." and ".." left out), in no set order; false
  // when it cannot be read.
  virtual bool List(const std::string& dir, std::vector<std::string>* names) const = 0;
  // List, with the directory's stamp as it was before the names were read.
  // A lookup that cannot tell leaves the stamp unknown.
  virtual bool ListStamped(const std::string& dir, std::vector<std::string>* names, DirStamp* stamp) const {
    *stamp = DirStamp();
    return List(dir, names);
  }
  // The directory's stamp now; false (and unknown) when it cannot be told.
  virtual bool Stamp(const std::string& dir, DirStamp* stamp) const {
    *stamp = DirStamp();
    (void)dir;
    return false;
  }
  // The current directory's absolute path, which relative paths start from:
  // the machine's unless the lookup plays another host.
  virtual std::string CurrentDirectory() const;
  // The environment variable that maps a drive, and our wall clock in
  // seconds: the current Env's, so that a test can map drives and move the
  // clock without touching the process's, unless the lookup plays another
  // host.
  virtual const char* Variable(const char* name) const;
  virtual int64_t WallClock() const;
};

class HostCalls;  // host_calls.h

// The lookup through a table of host calls: stats and listings, and the
// host's variables and clock, but for the machine's, which are read
// through the current Env as PathLookup's are.
class HostPathLookup : public PathLookup {
 public:
  explicit HostPathLookup(HostCalls* host) : host_(host) {}
  bool Exists(const std::string& path) const override;
  bool List(const std::string& dir, std::vector<std::string>* names) const override;
  bool ListStamped(const std::string& dir, std::vector<std::string>* names, DirStamp* stamp) const override;
  bool Stamp(const std::string& dir, DirStamp* stamp) const override;
  std::string CurrentDirectory() const override;
  const char* Variable(const char* name) const override;
  int64_t WallClock() const override;

 private:
  HostCalls* host_;
};
// The machine's lookup.
const PathLookup* SystemLookup();

struct ResolvedPath {
  std::string host;     // the path to hand to the system
  std::string dir_key;  // absolute directory of the last component ("" when none)
  std::string name;     // the last component as resolved ("" when none)
  // The last component kept the program's spelling unlooked-at (WANT_TYPED
  // in a directory not listed): true only while that is so.
  bool unchecked = false;
};

// Whether the call may make the last name: one that may never takes a
// kept listing's word that the name is missing.
enum Making : int { LOOKS_ONLY = 0, MAKES_NAME = 1 };

// How the last component of a path is taken.
enum Want : int {
  WANT_MATCH = 0,  // matched against its directory (looked at, listed where needed)
  WANT_TYPED = 1,  // as typed unless a listing at hand says otherwise: the open looks
  WANT_EXACT = 2,  // as typed, whatever the directory holds (the program's scratch names)
  WANT_LISTED = 3,  // matched from its directory's listing: an open showed the typed one missing
  // A name to be made new by a call that fails where the name is taken: the
  // spelling the listing at hand shows, as it stands (an exact name made
  // since fails the call); without one, from a fresh listing.
  WANT_NEW = 4,
};

class DosPathResolver {
 public:
  explicit DosPathResolver(const PathLookup* lookup = SystemLookup()) : lookup_(lookup) {}
  // Resolves dos_path, its last component as `want` says. Each directory
  // on the way costs a look the first time; a directory whose listing is
  // needed is read once. With rescan, nothing kept is trusted unless its
  // directory is shown unchanged (used once after an open met a name that
  // has gone). With MAKES_NAME, a last name missing from a kept listing is
  // looked for in a fresh one.
  ResolvedPath Resolve(const std::string& dos_path, Want want = WANT_MATCH, bool rescan = false,
                       Making making = LOOKS_ONLY);
  // After a successful open of p with p.unchecked: false when the name
  // stands as typed, else true with *p changed to the entry's own spelling
  // (a directory that folds case), for the open to be made again there.
  bool Settle(ResolvedPath* p);
  // Where an open of dos_path led before (a relative path in the same
  // current directory, a drive's path with the drive mapped the same), else
  // nullptr; good until the next call that changes what is kept. Remember
  // stores it; Forget drops it.
  const ResolvedPath* Recall(const std::string& dos_path) const;
  void Remember(const std::string& dos_path, const ResolvedPath& p);
  void Forget(const std::string& dos_path);
  // Keep cached listings in step with names this process made or removed.
  void NoteCreated(const ResolvedPath& p);
  void NoteRemoved(const ResolvedPath& p);
  // Number of directory reads so far (for tests and benchmarks).
  long scans() const { return scans_; }

 private:
  struct Listing {
    bool present = false;  // the directory could be read
    // The entries as the directory gave them: a name is found by one pass
    // that compares without regard to case and stops at the exact name; no
    // table is built for a directory of thousands of which one is wanted.
    std::vector<std::string> names;
    DirStamp stamp;  // unknown once this process changed the directory
  };

  Listing& Scan(const std::string& dir_key);
  // Whether a listing with this stamp, read now, may vouch for a miss
  // (conditions (b) and (c) at the top).
  bool Settled(const DirStamp& stamp) const;
  // True when the kept listing of dir_key still shows the directory as it is.
  bool StillCurrent(const std::string& dir_key, const Listing& l) const;
  // The entry of dir_key matching comp, from its kept listing when there
  // is one (read again when comp is missing there and the directory may
  // have changed, or the name is to be made; first with rescan unless it
  // is shown current), else from a fresh one; false when none matches or
  // the directory cannot be read.
  bool Match(const std::string& dir_key, const std::string& comp, bool rescan, Making making,
             std::string* entry);
  static bool Lookup(const Listing& l, const std::string& comp, std::string* entry);
  // The spelling to take for comp, which resolves in dir_key as typed: the
  // typed one unless the directory folds case (learnt once per directory),
  // else the entry's from the listing.
  std::string OwnSpelling(const std::string& dir_key, const std::string& comp);
  // The entry of a directory component: *entry, false when nothing matches.
  bool StepInto(const std::string& dir_key, const std::string& comp, bool rescan, std::string* entry);
  // The last component as `want` says; false when nothing matches.
  bool TakeLast(const std::string& dir_key, const std::string& comp, Want want, bool rescan, Making making,
                std::string* entry, bool* unchecked);

  // A remembered open: where it led, and what the path was relative to
  // (the drive's directory, or the current directory; "" for a rooted path).
  struct Opened {
    std::string base;
    ResolvedPath path;
  };
  // What dos_path is relative to now (Opened::base).
  std::string RecallBase(const std::string& dos_path) const;
  // True when base is what dos_path is relative to now, told without
  // building a string where the path names a drive or the root.
  bool SameBase(const std::string& dos_path, const std::string& base) const;
  // Drops the remembered paths that a name made or removed in dir_key may
  // change (the same name, case aside).
  void ForgetNear(const ResolvedPath& p);

  // What a directory does with a case-flipped spelling of a name that
  // resolves as typed, once it has been asked.
  enum CaseUse : char { CASE_UNKNOWN, CASE_EXACT, CASE_FOLDS };

  const PathLookup* lookup_;
  std::unordered_map<std::string, CaseUse> case_use_;
  std::unordered_map<std::string, Listing> cache_;
  // Directories on the way found by a look as spelled: typed key -> entry.
  std::unordered_map<std::string, std::string> seen_dirs_;
  // Keyed by the DOS path as given, so that a recall hashes the caller's
  // own string and copies nothing.
  std::unordered_map<std::string, Opened> opened_;
  long scans_ = 0;
};

// ASCII lower case of s.
std::string FoldCase(const std::string& s);
// s with the case of each ASCII letter flipped; "" when s has no letter.
std::string FlipCase(const std::string& s);

// A host path of name in dir: name itself when dir is "" (the current
// directory), no doubled slash after "/".
std::string Join(const std::string& dir, const std::string& name);

// True for "." and "..", which name no entry of their own.
bool IsDotComponent(const std::string& comp);

}  // namespace platform

#endif  // TALMERK_PLATFORM_DOS_PATH_H_
