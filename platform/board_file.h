// The files a run makes on a board shared by several Unix users of one
// group. The set-up gives the board's directory the group and the
// set-group-ID bit, so a file made there is the group's; but its
// permission bits come from the maker's umask, and a first TALMERK.LOG or
// CALLS.BBS made under umask 022 (a cron job's, a host's) would shut every
// other node's user out of it. Such a file is made group read-write there.

#ifndef TALMERK_PLATFORM_BOARD_FILE_H_
#define TALMERK_PLATFORM_BOARD_FILE_H_

#include <string>

#include "platform/env.h"
#include "platform/text_stream.h"

namespace platform {

// The permission bits of a shared board's file.
constexpr int BOARD_FILE_PERMISSIONS = 0660;

// The permission bits a new file at dos_path gets whatever the umask:
// BOARD_FILE_PERMISSIONS when its directory is group-writable and
// set-group-ID, else -1 (as the umask makes them). A directory that cannot
// be looked at counts as no board's.
int NewFilePermissions(Env* env, const std::string& dos_path);

// OpenRegularFile of dos_path with mode, which holds OPEN_CREATE; where
// there was no file, the one the open makes gets NewFilePermissions (a
// file made meanwhile by another node is opened as it is).
int OpenOrMakeRegularFile(Env* env, const std::string& dos_path, int mode, TextOpenResult* why);

}  // namespace platform

#endif  // TALMERK_PLATFORM_BOARD_FILE_H_
