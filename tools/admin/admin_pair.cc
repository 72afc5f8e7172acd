// Opening the user pair through the store, and reading its files whole.

#include <algorithm>
#include <cstring>

#include "platform/env.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

std::string DirFile(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct ZELB* NewUserBlock(const std::string& dir) {
  struct ZELB* block = ALLOCATE_FCB();
  if (block == nullptr) {
    Complain("out of memory");
    return nullptr;
  }
  block->RECORD_LOCKING = 1;  // the host and other stations may be at work
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = 1;
  block->DAT_KEYTYPE = 0;
  if (ZelbSetPath(block, dir.c_str()) != 0 || ZelbSetFname(block, "USER") != 0) {
    Complain("directory name too long for the user files: " + TextSafe(dir));
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

struct ZELB* OpenUserPair(const std::string& dir) {
  struct ZELB* block = NewUserBlock(dir);
  if (block == nullptr) return nullptr;
  if (ZELB(ZELB_CODE_OPEN, block) != 0) {
    platform::Env* env = platform::Current();
    Complain("cannot open " + TextSafe(DirFile(dir, "USER.CTL")) + " and USER.IDX: " +
             env->ErrorText(env->LastError()));
    RELEASE_FCB(block);
    return nullptr;
  }
  return block;
}

void CloseUserPair(struct ZELB* block) {
  if (block == nullptr) return;
  ZELB(ZELB_CODE_CLOSE, block);
  RELEASE_FCB(block);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, int pair_head) {
  platform::Env* env = platform::Current();
  int mode = platform::OPEN_READ | platform::OPEN_DENY_NONE;
  if (pair_head > 0) mode |= platform::OpenGuardingHead(pair_head);
  const int handle = env->Open(path, mode);
  if (handle <= 0) return false;
  const int64_t length = env->Length(handle);
  bytes->assign(length > 0 ? static_cast<size_t>(length) : 0, 0);
  size_t done = 0;
  bool ok = length >= 0;
  while (ok && done < bytes->size()) {
    const size_t want = std::min<size_t>(bytes->size() - done, 16384);
    const int16_t got = READFILE(static_cast<int16_t>(handle), bytes->data() + done, static_cast<int16_t>(want));
    if (got < 0) ok = false;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  env->Close(handle);
  return ok;
}

std::vector<USER_RECORD> UserRecords(const std::vector<uint8_t>& ctl) {
  std::vector<USER_RECORD> records;
  const size_t count = ctl.size() / USER_RECORD_SIZE;
  for (size_t n = 1; n < count; ++n) {
    USER_RECORD rec;
    UnpackUserRecord(ctl.data() + n * USER_RECORD_SIZE, &rec);
    std::memset(rec.USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
    records.push_back(rec);
  }
  return records;
}
