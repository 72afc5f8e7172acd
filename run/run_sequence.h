// The run sequence: one pass from start to exit.

#ifndef TALMERK_RUN_RUN_SEQUENCE_H_
#define TALMERK_RUN_RUN_SEQUENCE_H_

#include <string>

// The program's entry. Ends the process.
[[noreturn]] void MAIN(int argc, char** argv);
// Normalises a directory path in place.
void PROCESS_PATHNAME(std::string* p);
// Removes size characters from destin, from position start (counted from 1).
void DELETE(std::string* destin, int start, int size);

#endif  // TALMERK_RUN_RUN_SEQUENCE_H_
