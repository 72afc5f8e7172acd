// The run state of the ratio policy and the user update.

#ifndef TALMERK_STATE_POLICY_STATE_H_
#define TALMERK_STATE_POLICY_STATE_H_

#include <cstdint>
#include <string>

struct ZELB;

struct PolicyState {
  double RATIO_DFLT = 0.0;                  // trigger ratio of the slot the last lookup matched
  double LIMIT_DFLT = 0.0;                  // download limit of that slot, kilobytes
  int16_t CALLER_LEVEL_MATCHES_SLASHR = 0;  // 1 when the last lookup matched a slot
  int16_t CALLER_NOT_IN_FORCE_LEVELS = 0;   // after the force rules: 0 changed the level, 1 nothing
  std::string UPORDN;                       // "DN" after a downgrade, "UP" after an upgrade
  std::string CNAME;                        // the name looked up by the current call
  double D_UP = 0.0;                        // USER_UPLOAD_K of the record found
  double D_DOWN = 0.0;                      // USER_DNLOAD_K of the record found
  double RATIO_DBL = 10.0;                  // never reset during the run
  std::string DAMAGE_TOLD;                  // files of the pair told damaged in this run: 'I', 'C'
  std::string CHANGE_TOLD;                  // the upgrade or downgrade message up to the new level, told once stored
  bool RECORD_WRITTEN = false;              // a batch line wrote a record back, not yet flushed
  bool KEEP_BATCH_FCB = false;              // between BeginBatchLines and EndBatchLines
  struct ZELB* BATCH_FCB = nullptr;         // the block the batch's lines share, once made
};
inline PolicyState POLICY;

#endif  // TALMERK_STATE_POLICY_STATE_H_
