// The run sequence: one pass from start to exit.

#ifndef TALMERK_RUN_RUN_SEQUENCE_H_
#define TALMERK_RUN_RUN_SEQUENCE_H_

// The program's entry. Ends the process.
[[noreturn]] void MAIN(int argc, char** argv);

#endif  // TALMERK_RUN_RUN_SEQUENCE_H_
