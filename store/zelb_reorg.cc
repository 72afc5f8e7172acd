// Index rebuild and expansion: a whole new index is written into a
// temporary ".NDX" file and then put in the place of the old one.
//
// The pair is never left without a complete index: the old index stays in
// use, untouched, until the new one is made, filled and flushed to disk,
// and the swap is one atomic rename of the ".NDX" over the ".IDX" (the old
// index is kept as ".BAK" first, through a hard link or a copy), after
// which the directory is flushed too. A power cut at any moment leaves
// either index whole under the ".IDX" name. No command processor runs: a
// command line built from file names could be made to do anything.
//
// An index that is a symbolic link (a pair shared with another board) is
// swapped where the link leads, with the temporary and backup files beside
// the file it names, so the link and everyone sharing it see the new index.
//
// Where another open holding the index refuses a rename over it (an SMB
// server, as DOS with file sharing, where the host's own swap by REN
// simply failed and the old index stayed), the rename is tried again as a
// transfer waits for a lock; past that the old index stays the index, and
// a growth of that same index is not tried again in this process. A failed
// rename that took the old index away (a client that removes the target
// first) is mended at once: the new index goes in, else the backup.
//
// Every way a swap ends is kept for the client (ZelbNoteSwap): the add
// reports only its record, and the rebuild returns 0 whatever happened.

#include <string>

#include "platform/durable_file.h"
#include "platform/env.h"
#include "store/pair_image.h"
#include "store/retry.h"
#include "store/zelb3.h"
#include "store/zelb_ops.h"

namespace {

// The files of one swap, as the Env takes them, and their last components
// for the messages.
struct SwapNames {
  std::string idx, ndx, bak;
  std::string idx_shown, ndx_shown, bak_shown;
};

std::string LastComponent(const std::string& name) {
  const size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The pair's names; for an index that is a symbolic link, the file it
// finally names with ".NDX" and ".BAK" beside it. -1 when the names do not
// fit.
int SwapNamesOf(const struct ZELB* block, SwapNames* names) {
  char idx[ZELB_NAME_SIZE];
  char ndx[ZELB_NAME_SIZE];
  char bak[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) != 0 || BuildPairName(block, ".NDX", ndx) != 0 ||
      BuildPairName(block, ".BAK", bak) != 0) {
    return -1;
  }
  // The index was just opened by this name, so asking where it leads costs
  // one look at it; only a link is looked at further.
  const std::string target = platform::Current()->FinalTarget(idx);
  if (target.empty()) return -1;  // a link that leads nowhere, or one refused
  if (target != idx) {
    const IndexPlace place = PlaceOfIndex(idx, "");
    if (place.idx.empty()) return -1;  // a link that leads nowhere
    names->idx = place.idx;
    names->ndx = place.ndx;
    names->bak = place.bak;
  } else {
    names->idx = idx;
    names->ndx = ndx;
    names->bak = bak;
  }
  names->idx_shown = LastComponent(names->idx);
  names->ndx_shown = LastComponent(names->ndx);
  names->bak_shown = LastComponent(names->bak);
  return 0;
}

// Records a swap that was not made; the old index is still the index.
void NotMade(int dos_error, const std::string& why) { ZelbNoteSwap(SWAP_NOT_MADE, dos_error, why.c_str()); }

std::string Because(const std::string& what, int dos_error) {
  return what + ": " + platform::DosErrorText(dos_error);
}

// What an entry of that kind, named `shown`, is in the way of a new file,
// in words; "" when nothing or only a file or link of our own kind (which
// may be removed).
std::string InTheWay(platform::FileKind kind, const std::string& shown) {
  switch (kind) {
    case platform::FILE_ABSENT:
    case platform::FILE_REGULAR:
    case platform::FILE_SYMLINK:
      return "";
    case platform::FILE_DIRECTORY:
      return shown + " is in the way (a directory)";
    default:
      return shown + " is in the way (not a regular file)";
  }
}

// Removes a file or link of that name, never following a link, where the
// entry is of that kind (as just looked at); 0, or -1 with the swap noted
// as not made.
int RemoveStale(const std::string& name, const std::string& shown, platform::FileKind kind) {
  platform::Env* env = platform::Current();
  if (kind == platform::FILE_ABSENT) return 0;
  if (kind != platform::FILE_REGULAR && kind != platform::FILE_SYMLINK) {
    NotMade(platform::DOS_ACCESS_DENIED, InTheWay(kind, shown));
    return -1;
  }
  if (env->Remove(name) != 0) {
    NotMade(env->LastError(), Because("cannot remove the old " + shown, env->LastError()));
    return -1;
  }
  return 0;
}

// The index of `slots` slots built in memory, as its bytes.
class IndexImage {
 public:
  explicit IndexImage(uint16_t slots)
      : slots_(slots), bytes_((static_cast<size_t>(slots) + 1) * IDX_RECORD_SIZE, 0) {}
  const std::string& bytes() const { return bytes_; }
  void SetHeader(const IDX_RECORD& header) { Put(0, header); }
  // Places one carried entry at the first empty slot of its probe; false
  // when every slot is taken.
  bool Place(const IDX_RECORD& entry) {
    bool placed = false;
    WalkProbe(entry.HASH_CODE, slots_, [&](uint16_t slot_number) {
      const size_t offset = (static_cast<size_t>(slot_number) + 1) * IDX_RECORD_SIZE;
      IDX_RECORD slot;
      UnpackIdxRecord(reinterpret_cast<const uint8_t*>(&bytes_[offset]), &slot);
      if (!SlotEmpty(slot)) return PROBE_GO_ON;
      Put(offset, entry);
      placed = true;
      return PROBE_STOP;
    });
    return placed;
  }

 private:
  void Put(size_t offset, const IDX_RECORD& rec) { PackIdxRecord(rec, reinterpret_cast<uint8_t*>(&bytes_[offset])); }

  uint16_t slots_;
  std::string bytes_;
};

// The new index of new_m slots that carries the header and the live and
// deleted slots of the index of old_m slots whose bytes are `old`, each
// slot unpacked through IDX_REC as the store reads it; false when the
// entries do not fit.
bool BuildFromBytes(struct ZELB* block, const uint8_t* old, uint16_t old_m, uint16_t new_m, IndexImage* image) {
  UnpackIdxRecord(old, block->IDX_REC);
  image->SetHeader(*block->IDX_REC);
  for (uint32_t i = 1; i <= old_m; ++i) {
    UnpackIdxRecord(old + i * IDX_RECORD_SIZE, block->IDX_REC);
    const IDX_RECORD entry = *block->IDX_REC;
    if (SlotEmpty(entry) || entry.HASH_RE_USED != 0) continue;
    if (!image->Place(entry)) return false;
  }
  HASH_MAX = new_m;
  return true;
}

// The same from the open index of old_m slots, read whole in large reads;
// false when it cannot be read or the entries do not fit.
bool BuildImage(struct ZELB* block, uint16_t old_m, uint16_t new_m, IndexImage* image) {
  const uint32_t old_bytes = (static_cast<uint32_t>(old_m) + 1) * IDX_RECORD_SIZE;
  std::string old(old_bytes, '\0');
  if (ReadSpan(block->IDX_HANDLE, 0, &old[0], old_bytes) != 0) return false;
  return BuildFromBytes(block, reinterpret_cast<const uint8_t*>(old.data()), old_m, new_m, image);
}

// Builds the index of new_m slots in memory, writes it whole as the
// temporary index and flushes it to disk; 0, or -1 with the swap noted as not made and no temporary file
// of ours left.
int BuildNewIndex(struct ZELB* block, uint16_t old_m, uint16_t new_m, const std::string* given,
                  const SwapNames& names) {
  // The new index takes the mode and group of the one it replaces: made
  // under one node's umask 022 it would shut every other node out.
  const platform::KeptMode mode = platform::ModeOf(platform::Current(), block->IDX_HANDLE, false);
  platform::Env* env = platform::Current();
  // The whole new index is made in memory first, so that it goes to the
  // file in a few large writes instead of one transfer per probe step.
  IndexImage image(new_m);
  if (given == nullptr && !BuildImage(block, old_m, new_m, &image)) {
    NotMade(env->LastError(), Because("cannot fill " + names.ndx_shown, env->LastError()));
    return -1;
  }
  const std::string& bytes = given != nullptr ? *given : image.bytes();
  int error = 0;
  int16_t created = CreateNewFile(names.ndx.c_str(), &error, mode);
  if (created <= 0 && error == platform::DOS_FILE_EXISTS) {
    // A temporary index left by an interrupted run is removed (a link is
    // removed, not followed) and the new one made new. Only then is the
    // name looked at: most swaps find nothing there.
    if (RemoveStale(names.ndx, names.ndx_shown, platform::KindAt(env, names.ndx, platform::FACTS_ENTRY)) != 0) return -1;
    created = CreateNewFile(names.ndx.c_str(), &error, mode);
  }
  if (created <= 0) {
    NotMade(error, Because("cannot create " + names.ndx_shown, error));
    return -1;
  }
  // The first step that fails is the one told, with its DOS error.
  std::string why;
  const auto failed = [&](const std::string& what) {
    if (!why.empty()) return;
    error = env->LastError();
    why = Because(what, error);
  };
  if (WriteSpan(created, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) {
    failed("cannot write " + names.ndx_shown);
  } else if (env->Sync(created) != 0) {
    // Renamed over the old index before its bytes are on the disk, a
    // power cut could leave an index of zeros.
    failed("cannot flush " + names.ndx_shown + " to disk");
  }
  if (CLOSEFILE(created, names.ndx.c_str()) < 0) failed("cannot close " + names.ndx_shown);
  if (!why.empty()) {
    env->Remove(names.ndx);
    NotMade(error, why);
    return -1;
  }
  return 0;
}

// Whether a rename over the index that failed so may go once others let
// go of it. Where another open holding a file refuses a rename over it (an
// SMB server, as DOS with file sharing), the refusal comes as no permission
// or as a busy file. No permission cannot be the directory's: the
// temporary index was just made in it.
bool RenameMayClear(int dos_error) {
  return dos_error == platform::DOS_ACCESS_DENIED || dos_error == platform::DOS_SHARING_VIOLATION ||
         dos_error == platform::DOS_LOCK_VIOLATION;
}

// The index of this name and slot count could not be swapped because
// another open held it: a growth of the same index later in this process
// (every add of an import past three quarters would try) is not tried
// again, so that each add does not wait for it once more.
struct HeldIndex {
  std::string idx;
  uint16_t slots = 0;
  int dos_error = 0;
  std::string why;
};
HeldIndex g_held;

// Renames the temporary index over the index, trying again (as a transfer
// waits for a lock) while another open holds the index; DOS_OK, or the
// DOS error of the last try.
int RenameOverIndex(const SwapNames& names) {
  platform::Env* env = platform::Current();
  Retry retry;
  for (;;) {
    if (env->Rename(names.ndx, names.idx) == 0) {
      env->SyncDirectory(names.idx);
      return platform::DOS_OK;
    }
    const int error = env->LastError();
    if (!retry.AgainIf(RenameMayClear(error))) return error;
  }
}

// What the index name names after a rename over the index was refused.
enum IndexLeft { OLD_INDEX_LEFT, NEW_INDEX_IN, NO_INDEX_LEFT };

// After a rename over the index that was refused: the index name must
// still name an index. A client that removes the target to rename over it
// may have taken the old index away: the new one then goes in its place
// (the swap is made after all), else the backup taken of the old one.
// Where the name stays taken by a removed file another open still holds,
// neither can go in. Such a file is still listed, but no longer opens: an
// index is there only when it opens.
IndexLeft KeepAnIndex(const SwapNames& names) {
  platform::Env* env = platform::Current();
  const int old = env->Open(names.idx, platform::OPEN_READ | platform::OPEN_DENY_NONE);
  if (old > 0) {
    env->Close(old);
    return OLD_INDEX_LEFT;
  }
  if (env->Rename(names.ndx, names.idx) == 0) {
    env->SyncDirectory(names.idx);
    return NEW_INDEX_IN;
  }
  if (env->LinkOrCopy(names.bak, names.idx) != 0) return NO_INDEX_LEFT;
  env->SyncDirectory(names.idx);
  return OLD_INDEX_LEFT;
}

// Puts the filled temporary index in place of the index, keeping the old
// one as the backup, whose entry was found of kind bak_kind before the new
// index was made, old_m its slot count; 0, or -1 with the old index still
// the index.
int SwapIn(const SwapNames& names, platform::FileKind bak_kind, uint16_t old_m) {
  platform::Env* env = platform::Current();
  // What came there since is no worse: a name taken meanwhile fails the
  // link below, and a directory refuses the remove.
  if (RemoveStale(names.bak, names.bak_shown, bak_kind) != 0) {
    env->Remove(names.ndx);
    return -1;
  }
  if (env->LinkOrCopy(names.idx, names.bak) != 0) {
    const int error = env->LastError();
    env->Remove(names.ndx);
    NotMade(error, Because("cannot keep the old index as " + names.bak_shown, error));
    return -1;
  }
  const int error = RenameOverIndex(names);
  const IndexLeft left = error == platform::DOS_OK ? NEW_INDEX_IN : KeepAnIndex(names);
  if (left != NEW_INDEX_IN) {
    std::string why = Because("cannot rename " + names.ndx_shown + " to " + names.idx_shown, error);
    if (RenameMayClear(error)) {
      why += " (another station holds it open)";
      g_held = HeldIndex{names.idx, old_m, error, why};
    }
    if (left == NO_INDEX_LEFT) {
      // The new index is then the only whole one left under a name.
      ZelbNoteSwap(SWAP_INDEX_TAKEN, error, why.c_str());
      return -1;
    }
    env->Remove(names.ndx);
    NotMade(error, why);
    return -1;
  }
  g_held = HeldIndex();
  ZelbNoteSwap(SWAP_MADE, 0, nullptr);
  return 0;
}

// Closes the index handle and opens the index again by its name. A lock
// recorded on the old handle is let go first: a close that forwards locks
// to a server need not drop it.
void ReopenIndex(struct ZELB* block, const char* idx) {
  platform::Env* env = platform::Current();
  UNLOCK_IDX(block);
  env->Close(block->IDX_HANDLE);
  block->IDX_HANDLE = static_cast<int16_t>(env->Open(idx, PairOpenMode(IDX_RECORD_SIZE)));
}

// Builds and swaps in an index of new_m slots from the open index of old_m,
// or the one whose bytes are given (built by a batch of adds).
void RewriteIndex(struct ZELB* block, uint16_t old_m, uint16_t new_m, const std::string* given) {
  char idx[ZELB_NAME_SIZE];
  SwapNames names;
  if (BuildPairName(block, ".IDX", idx) != 0 || SwapNamesOf(block, &names) != 0) {
    NotMade(0, "the pair's file names are too long");
    return;
  }
  // Fail before building the new index when the backup cannot be made.
  const platform::FileKind bak_kind = platform::KindAt(platform::Current(), names.bak, platform::FACTS_ENTRY);
  const std::string blocked = InTheWay(bak_kind, names.bak_shown);
  if (!blocked.empty()) {
    NotMade(platform::DOS_ACCESS_DENIED, blocked);
    return;
  }
  // The records the new index names go to the disk before it does: a
  // flushed index renamed into place must never name records still only in
  // the cache.
  if (FlushDataFile(block) != 0) {
    const int error = platform::Current()->LastError();
    NotMade(error, Because("cannot flush " + LastComponent(DAT_FILE) + " to disk", error));
    return;
  }
  // A growth of an index that another open held at the last try waits for
  // it no more; a rebuild, asked for by the operator, tries again.
  if (new_m != old_m && g_held.slots == old_m && g_held.idx == names.idx) {
    NotMade(g_held.dos_error, g_held.why);
    return;
  }
  if (BuildNewIndex(block, old_m, new_m, given, names) != 0) return;
  // The block's own handle goes first: a file system that refuses a rename
  // over an open file refuses it for our own open too.
  UNLOCK_IDX(block);
  platform::Current()->Close(block->IDX_HANDLE);
  SwapIn(names, bak_kind, old_m);
  // Where the index cannot be opened again the handle is left not open
  // (-1), never a closed one: the next operation opens it or says why.
  block->IDX_HANDLE = static_cast<int16_t>(platform::Current()->Open(idx, PairOpenMode(IDX_RECORD_SIZE)));
}

}  // namespace

uint16_t GrownSlotCount(uint16_t m) {
  for (uint16_t size : PRIME) {
    if (size > m) return size;
  }
  return LARGEST_INDEX_SLOTS;
}

bool GrowIndexBytes(struct ZELB* block, uint16_t old_m, uint16_t new_m, std::vector<uint8_t>* idx) {
  IndexImage image(new_m);
  if (!BuildFromBytes(block, idx->data(), old_m, new_m, &image)) return false;
  idx->assign(image.bytes().begin(), image.bytes().end());
  return true;
}

void SwapInIndexBytes(struct ZELB* block, uint16_t old_m, uint16_t new_m, const std::vector<uint8_t>& idx) {
  const std::string bytes(idx.begin(), idx.end());
  RewriteIndex(block, old_m, new_m, &bytes);
}

void RE_ORG(struct ZELB* block) {
  if (block->ZELB_STATUS == 0) {
    NotMade(0, "the pair is not open");
    return;
  }
  if (ClaimPair(block) != 0) {
    NotMade(ZelbLastFailureError(), "another station holds the pair");
    return;
  }
  if (RefreshIdxHandle(block) != 0) {
    NotMade(platform::Current()->LastError(), "cannot open the pair's current index");
    UNLOCK_DAT(block);
    return;
  }
  const uint16_t m = IdxSlotCount(block->IDX_HANDLE);
  HASH_MAX = m;
  if (m > 0) {
    RewriteIndex(block, m, m, nullptr);
  } else {
    NotMade(0, "the index holds no slot");
  }
  UNLOCK_DAT(block);
}

void IDX_EXPAND(struct ZELB* block) {
  if (block->ZELB_STATUS == 0) return;
  // The add that calls this holds the pair's claim and checked its index
  // handle against the name under it (BeginChange), then counted the
  // slots: another lock of the same range, a close and an open would change
  // nothing. Without record locking nothing was checked, so the index is
  // opened again: another station may have swapped it.
  const uint32_t head = static_cast<uint32_t>(block->DAT_RECSIZE);
  const bool claimed = block->RECORD_LOCKING != 0 && block->DAT_LOCK_ACTIVE != 0 && block->DAT_LOCK_OFFSET == 0 &&
                       block->DAT_LOCK_LGTH == head;
  if (!claimed) LOCK_DAT(block, 0, head);
  char idx[ZELB_NAME_SIZE];
  if (BuildPairName(block, ".IDX", idx) == 0) {
    if (!claimed) ReopenIndex(block, idx);
    const uint16_t m = claimed ? HASH_MAX : IdxSlotCount(block->IDX_HANDLE);
    HASH_MAX = m;
    if (m == 0) {
      NotMade(platform::Current()->LastError(), "cannot open the index again");
    } else if (m >= LARGEST_INDEX_SLOTS) {
      // No swap to make: the index only fills now, and the add that finds
      // it full says so itself.
    } else {
      RewriteIndex(block, m, GrownSlotCount(m), nullptr);
    }
  } else {
    NotMade(0, "the pair's file names are too long");
  }
  UNLOCK_DAT(block);
}
