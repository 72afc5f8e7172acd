// Bash completion of talmerk-admin, made from its table of commands, so
// that a new command or option completes without an edit of a script.

#ifndef TALMERK_TOOLS_ADMIN_COMPLETION_H_
#define TALMERK_TOOLS_ADMIN_COMPLETION_H_

#include <string>

// The whole completion script: the function _talmerk_admin, bound to
// talmerk-admin. It offers the commands, each command's options (--help
// among them), the words of an option of choices, directories for a DIR
// and files for a FILE.
std::string BashCompletion();

#endif  // TALMERK_TOOLS_ADMIN_COMPLETION_H_
