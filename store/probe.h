// The states of an index slot and the walk along a key's probe sequence,
// published for every reader of an index: the store's read, add, delete,
// rebuild and expansion, and the tools that check an index held in memory.

#ifndef TALMERK_STORE_PROBE_H_
#define TALMERK_STORE_PROBE_H_

#include <cstdint>

#include "store/hashing.h"
#include "store/records.h"

// Slot states. A deleted slot still names its record (undelete finds it);
// a given-away slot's record was taken over by a later add.
inline bool SlotEmpty(const IDX_RECORD& s) { return s.HASH_PTR == 0; }
inline bool SlotGivenAway(const IDX_RECORD& s) { return s.HASH_DEL_FLG != 0 && s.HASH_RE_USED != 0; }
inline bool SlotDeleted(const IDX_RECORD& s) { return s.HASH_DEL_FLG != 0 && s.HASH_RE_USED == 0; }

enum ProbeEnd {
  PROBE_DONE,    // the visitor ended the probe
  PROBE_EMPTY,   // an empty slot: the key is not in the index
  PROBE_HOME,    // back at the home slot, every slot probed
  PROBE_FAILED,  // a slot could not be read, or the visitor failed
};
enum ProbeStep {
  PROBE_GO_ON,       // on to the next slot of the sequence
  PROBE_STOP,        // the visitor found what it wanted
  PROBE_STOP_EMPTY,  // the visitor met an empty slot
  PROBE_ERROR,       // the visitor failed
};

// Walks the probe sequence of `hash` over `slots` slots (at least 1) from
// its home slot, handing each slot number (0 to slots - 1) to visit(),
// which says how to go on. Leaves HASH_CRC, HASH_MAX and the probe state
// as the walk left them, SEARCH 0.
template <typename Visit>
ProbeEnd WalkProbe(uint16_t hash, uint16_t slots, Visit visit) {
  HASH_CRC = hash;
  HASH_MAX = slots;
  START_HASH();
  for (;;) {
    switch (visit(HASH_VALUE)) {
      case PROBE_GO_ON: break;
      case PROBE_STOP: SEARCH = 0; return PROBE_DONE;
      case PROBE_STOP_EMPTY: SEARCH = 0; return PROBE_EMPTY;
      case PROBE_ERROR: SEARCH = 0; return PROBE_FAILED;
    }
    SEARCH = NEXT_HASH();
    if (SEARCH == 0) return PROBE_HOME;
  }
}

#endif  // TALMERK_STORE_PROBE_H_
