// The command line: options, banner and help.

#ifndef TALMERK_RUN_COMMAND_LINE_H_
#define TALMERK_RUN_COMMAND_LINE_H_

#include <cstdint>

// Results of the parser.
constexpr int16_t OPTIONS_HELP_SHOWN = 0;  // the option "?" showed the help
constexpr int16_t OPTIONS_NO_OPTION = 1;   // an argument that is no option
constexpr int16_t OPTIONS_ALL_READ = 2;    // every argument was applied
constexpr int16_t OPTIONS_REFUSED = -1;    // ParseCommandLine only

// Applies the arguments (argv[1..argc-1]) to OPTIONS. Returns 0 after the
// option "?" showed the help, 1 after an argument that is no option
// (message and help shown); every other error ends the process with status
// 0.
int16_t ProcessCommandLine(int argc, char** argv);
// The same parser, for tools that must not end the process: a validation
// failure prints its message and returns -1 instead.
int16_t ParseCommandLine(int argc, char** argv);
int HELP();
int OWNERSHIP();

#endif  // TALMERK_RUN_COMMAND_LINE_H_
