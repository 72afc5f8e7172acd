// Turning DOS paths into host paths (internal to platform/).
//
// "\" and "/" separate, empty components are skipped, "X:" stands for
// $TALMERK_DRIVE_X (else "/"), a leading separator roots the path at "/",
// anything else is relative to the current directory. Each component takes
// the spelling of the directory entry that matches it exactly, else the
// first case-insensitive match in byte order, else keeps its own.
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
// Resolving costs one lstat of the path as spelled, and nothing more when
// something stands there (a relative path adds a getcwd); that lstat is
// left out where a listing already read shows a name on the way is not
// there as spelled. Otherwise each
// component is looked up in its directory's listing, which is read once and
// kept for the life of the process; in a directory not read yet, a
// component is first looked at as spelled (one lstat), which spares the
// listing when it is there; the last one is not, when every component
// before it kept its spelling (the first lstat looked there). The Env tells
// the resolver about the names it makes and removes; a component missing
// from a cached listing makes that directory be read again once, because
// another process may have made the file since.

#ifndef TALMERK_PLATFORM_DOS_PATH_H_
#define TALMERK_PLATFORM_DOS_PATH_H_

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
// empty; "/" for a rooted path; else "" (the current directory).
std::string StartDirectory(const DosPathParts& parts, const char* drive_root);

// How the resolver looks at the disk. The system's is lstat and readdir; a
// test gives its own to play a file system the machine does not have.
class PathLookup {
 public:
  virtual ~PathLookup() = default;
  // True when something stands at the host path as spelled.
  virtual bool Exists(const std::string& host) const = 0;
  // The directory's names ("." and ".." left out); false when it cannot be read.
  virtual bool List(const std::string& dir, std::vector<std::string>* names) const = 0;
};
const PathLookup* SystemLookup();

struct ResolvedPath {
  std::string host;     // the path to hand to the system
  std::string dir_key;  // absolute directory of the last component ("" when none)
  std::string name;     // the last component as resolved ("" when none)
};

class DosPathResolver {
 public:
  explicit DosPathResolver(const PathLookup* lookup = SystemLookup()) : lookup_(lookup) {}
  // Resolves dos_path. A path that exists exactly as spelled costs one
  // lstat and no listing; otherwise each directory whose listing is needed
  // is read once. With rescan, every directory on the way is read afresh
  // (used once after an open met a name that has gone). With exact_last,
  // the last component keeps its spelling whatever the directory holds.
  ResolvedPath Resolve(const std::string& dos_path, bool rescan = false, bool exact_last = false);
  // Where an open of dos_path led before (absolute paths only): true with
  // *out filled, else false. Remember stores it; Forget drops it.
  bool Recall(const std::string& dos_path, ResolvedPath* out) const;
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
    // The entries in byte order: an exact name is found by halving, the
    // first that matches without regard to case by one pass that stops
    // there; no table of folded names is built for a directory of
    // thousands of which one is wanted.
    std::vector<std::string> names;
    bool Has(const std::string& name) const;
  };

  Listing& Scan(const std::string& dir_key);
  // The entry of dir_key matching comp; false when none matches. cached is
  // dir_key's listing when one is at hand and may be used, else null (the
  // directory is read).
  bool Match(const std::string& dir_key, Listing* cached, const std::string& comp, std::string* entry,
             bool* dir_present);
  static bool Lookup(const Listing& l, const std::string& comp, std::string* entry);
  // The spelling to take for comp, which resolves in dir_key as typed: the
  // typed one unless the directory folds case (learnt once per directory),
  // else the entry's from the listing.
  std::string OwnSpelling(const std::string& dir_key, const std::string& comp);
  static void AddName(Listing* l, const std::string& name);

  // The key of a remembered path: "" for a relative one (not remembered,
  // as it depends on the current directory).
  static std::string RecallKey(const std::string& dos_path);
  // Drops the remembered paths that a name made or removed in dir_key may
  // change (the same name, case aside).
  void ForgetNear(const ResolvedPath& p);

  // What a directory does with a case-flipped spelling of a name that
  // resolves as typed, once it has been asked.
  enum CaseUse : char { CASE_UNKNOWN, CASE_EXACT, CASE_FOLDS };

  const PathLookup* lookup_;
  std::unordered_map<std::string, CaseUse> case_use_;
  std::unordered_map<std::string, Listing> cache_;
  std::unordered_map<std::string, ResolvedPath> opened_;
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
