// Directory paths as the host gives them, in the program's DOS form.

#ifndef TALMERK_RUN_PATH_NAME_H_
#define TALMERK_RUN_PATH_NAME_H_

#include <string>

// Normalises a directory path in place: upper case, one final backslash,
// a first character that is neither a backslash, a slash nor a letter
// dropped.
void PROCESS_PATHNAME(std::string* p);
// Removes size characters from destin, from position start (counted from 1).
void DELETE(std::string* destin, int start, int size);

#endif  // TALMERK_RUN_PATH_NAME_H_
