#include "platform/board_file.h"

namespace platform {

namespace {

// The directory part of a DOS path, separator kept; "." for a bare name.
std::string DirectoryOf(const std::string& dos_path) {
  const size_t cut = dos_path.find_last_of("\\/:");
  if (cut == std::string::npos) return ".";
  return dos_path.substr(0, cut + 1);
}

}  // namespace

int NewFilePermissions(Env* env, const std::string& dos_path) {
  FileFacts dir;
  if (env->FactsOf(DirectoryOf(dos_path), &dir, FACTS_PLAIN) != 0 || dir.kind != FILE_DIRECTORY) return -1;
  const bool shared = (dir.permissions & 02000) != 0 && (dir.permissions & 020) != 0;
  return shared ? BOARD_FILE_PERMISSIONS : -1;
}

int OpenOrMakeRegularFile(Env* env, const std::string& dos_path, int mode, TextOpenResult* why) {
  TextOpenResult dummy;
  if (why == nullptr) why = &dummy;
  // The file is nearly always there: then this is the one open it costs.
  const int existing = mode & ~OPEN_CREATE;
  const int handle = OpenRegularFile(env, dos_path, existing, why);
  if (handle > 0 || *why != TEXT_ABSENT || env->LastError() != DOS_FILE_NOT_FOUND) return handle;
  const int permissions = NewFilePermissions(env, dos_path);
  if (permissions < 0) return OpenRegularFile(env, dos_path, mode, why);
  const int made = OpenRegularFile(env, dos_path, mode | OPEN_EXCLUSIVE | OpenWithPermissions(permissions), why);
  if (made <= 0) {
    // Another node made it between the two opens (or a link stands there
    // that leads nowhere yet): opened as before, as it is.
    return env->LastError() == DOS_FILE_EXISTS ? OpenRegularFile(env, dos_path, mode, why) : made;
  }
  // The create gave only what the umask let through.
  FileFacts facts;
  if (env->HandleFacts(made, &facts, FACTS_PLAIN) != 0 || facts.permissions != permissions) env->SetPermissions(made, permissions);
  return made;
}

}  // namespace platform
