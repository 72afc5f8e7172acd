// talmerk-admin: the operator's tool for the user file pair USER.CTL and
// USER.IDX, a dry run of the force rules, and a sample board.
//
// Every change goes through the store's own operations with region locks
// on, so the tool can run while the host and other stations use the pair.
// Reading commands (list, check, report) open the files read-only and
// change no byte. Exit status: 0 done, 1 refused / not found / a problem
// found, 2 a usage error.

#ifndef TALMERK_TOOLS_ADMIN_ADMIN_H_
#define TALMERK_TOOLS_ADMIN_ADMIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store/records.h"

struct ZELB;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

// The arguments after the command word: argv[2..].
using Args = std::vector<std::string>;

// --- The commands (each returns the exit status) ------------------------
int CmdCreate(const Args& args);
int CmdAdd(const Args& args);
int CmdImport(const Args& args);
int CmdShow(const Args& args);
int CmdList(const Args& args);
int CmdDelete(const Args& args);
int CmdUndelete(const Args& args);
int CmdRebuild(const Args& args);
int CmdCheck(const Args& args);
int CmdReport(const Args& args);
int CmdDemo(const Args& args);
int CmdRepair(const Args& args);

// Prints the usage on standard error and returns EXIT_USAGE.
int Usage();
// Prints "talmerk-admin: <text>\n" on standard error.
void Complain(const std::string& text);

// --- The pair ------------------------------------------------------------
// The host path of a file in DIR: DIR, a "/" unless DIR is empty or ends
// in a separator, then the name (the store joins its own names alike).
std::string DirFile(const std::string& dir, const std::string& name);
// A fresh block for DIR's USER pair (176-byte records keyed by name,
// RECORD_LOCKING set), not yet open. On failure prints why, nullptr.
struct ZELB* NewUserBlock(const std::string& dir);
// Opens DIR's USER pair through the store with RECORD_LOCKING set. On
// failure prints why and returns nullptr.
struct ZELB* OpenUserPair(const std::string& dir);
// Closes the pair and releases the block (nullptr allowed).
void CloseUserPair(struct ZELB* block);
// Reads a whole file through the store's file layer (so another station's
// lock is waited for as the store waits), opened read-only. False when it
// cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
// The records 1..N of a USER.CTL image (whole records only), unpacked,
// with USER_PASSWORD cleared so it can never reach an output.
std::vector<USER_RECORD> UserRecords(const std::vector<uint8_t>& ctl);

// Adds rec under NAME with code 3 on an open pair. "" when added (the
// record's number is then DATFPOS / 176), else the reason it was refused.
std::string AddUser(struct ZELB* block, const USER_RECORD& rec, const std::string& name);

// --- Values -----------------------------------------------------------
// A decimal number of at most max (digits only); false otherwise.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value);
// USER_NAME up to its NUL, at most its 31 bytes.
std::string RecordName(const USER_RECORD& rec);
// The Down:Up ratio as the user update works it out: down / up, down when
// nothing was uploaded, 10.0 when neither.
double RecordRatio(const USER_RECORD& rec);
// A byte string made safe for a terminal: printable ASCII as it is, "\\"
// for a backslash, \xHH for every other byte.
std::string TextSafe(const std::string& bytes);
// A JSON string literal; control and non-ASCII bytes as \u00HH (each byte
// taken as one Latin-1 character, so no byte is lost).
std::string JsonString(const std::string& bytes);
// A JSON number for a double (shortest of %.6g).
std::string JsonNumber(double value);

#endif  // TALMERK_TOOLS_ADMIN_ADMIN_H_
