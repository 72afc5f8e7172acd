// ZQUSER.BBS: the caller of the current call.

#include <memory>

#include "host/host_files.h"
#include "host/required_file.h"
#include "platform/text_stream.h"
#include "state/host_state.h"
#include "state/run_state.h"

void READ_ZQUSER() {
  HOST.ZQUSER = RUN.ZQPATH + "ZQUSER.BBS";
  // Every mode needs the caller; a run without him must not go on.
  std::unique_ptr<platform::TextReader> fptr = OpenRequiredFile(HOST.ZQUSER);
  // Words are kept whole (up to a few kilobytes, which no field comes near):
  // a name too long for the host's fields then matches no record instead of
  // being cut into another name.
  std::string* const words[] = {&HOST.LEVEL, &HOST.FNAME, &HOST.LNAME,
                                &HOST.AUTHORITIES, &HOST.DTE, &HOST.ANSI};
  for (std::string* w : words) w->clear();
  for (std::string* w : words) {
    if (!fptr->ReadWord(w)) break;
  }
  HOST.TOTNAME = HOST.FNAME + " " + HOST.LNAME;
  fptr->Close();
  HOST.GOT_ANSI = HOST.ANSI.compare(0, 4, "ANSI") == 0 ? 1 : 0;
}
