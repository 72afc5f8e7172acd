// The start-up test for working byte-range locks.

#ifndef TALMERK_LOG_SHARE_TEST_H_
#define TALMERK_LOG_SHARE_TEST_H_

// The scratch file of the test, in the current directory.
extern const char* const SHARE_TEST;

// Sets LOG.DOSSHARE to 1 when a trial lock on the scratch file works, else
// 0. Prints nothing; leaves no scratch file behind.
void IS_SHARE_LOADED();

#endif  // TALMERK_LOG_SHARE_TEST_H_
