// The "/S" batch load of RATIO.BBS into the user file.

#ifndef TALMERK_RUN_BATCH_LOAD_H_
#define TALMERK_RUN_BATCH_LOAD_H_

// Runs the user update once per line of RATIO.BBS that loads, between a
// start and an end entry in the program log; the lines that do not load
// are counted and told once before the end entry. USER.CTL is flushed once
// before the closing message. Ends the process with status 0 (1 when the
// log cannot be opened or locked, an entry could not be written, or the
// flush fails).
[[noreturn]] void BatchLoad();

#endif  // TALMERK_RUN_BATCH_LOAD_H_
