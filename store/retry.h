// How the store tries again what another station's hold refused: a
// transfer, a record lock, the claim on the pair, the rename over the
// index and the reads of the pair's image wait kTransferRetries times,
// kTransferWaitMs apart; a create waits as CREATEFILE does. The waits go
// through the Env's clock, so they are the fake clock's in a test.

#ifndef TALMERK_STORE_RETRY_H_
#define TALMERK_STORE_RETRY_H_

#include "store/zelb3.h"

// One call's retries: the count runs over the whole call, so a success
// between two failures does not start it again.
class Retry {
 public:
  Retry() = default;
  Retry(int retries, int wait_ms) : left_(retries), wait_ms_(wait_ms) {}

  // After a failed try: waits and says true when the failure may clear by
  // waiting and a retry is left; false (without waiting) to give up.
  bool AgainIf(bool may_clear);
  // The same for a failure that only another station's lock can clear.
  bool Again(int dos_error);

 private:
  int left_ = kTransferRetries;
  int wait_ms_ = kTransferWaitMs;
};

#endif  // TALMERK_STORE_RETRY_H_
