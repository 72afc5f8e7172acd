// The floor of the /S batch load: the least work a program can do per
// RATIO.BBS line to put the line's two counts into USER.CTL exactly as
// talmerk /S does, with nothing of talmerk linked in. bench/batch_load.sh
// runs it beside talmerk on the same board and compares times, system calls
// and the resulting USER.CTL byte for byte.
//
//   bench_floor [--keep-open] DIR
//
// DIR holds RATIO.BBS, USER.CTL and USER.IDX under exactly these names (no
// case-insensitive lookup). Per line, by default:
//   open USER.IDX and USER.CTL, fstat the index for its slot count, probe
//   the index slot by slot (one 6-byte pread each), and for a slot of the
//   key's hash lock that record's 176 bytes (F_OFD_SETLK), pread it,
//   compare the name; on a match put in the two counts, pwrite the record,
//   unlock; close both files.
// With --keep-open both files are opened once for the whole batch; the
// index length is still taken every line, as another station may grow it.
//
// The results match talmerk's on the boards batch_load.sh makes. The line
// reading is nearly the same (text mode, 99 characters a piece, a line
// loaded only when its first piece that is not blank reads whole, with
// numbers of digits up to 65535, the rest of a long line ignored), but
// talmerk also drops the NULs that pad a field (before a bar or the line
// end) and never loads a line of over 4096 bytes; the floor keeps such
// NULs and reads such a line by its first piece. After the last line the
// floor flushes USER.CTL once when it wrote a record, as talmerk does. The
// keys are the same (at most 30 characters, no NUL, letters a to z
// compared as capitals), and so are the probe (CRC-16 of the upper-cased
// key, home slot hash mod M, step high byte mod M or 1), the given-away
// slots passed and a deleted record counted as not found. A name not found
// is counted and skipped: the floor writes no TALMERK.LOG, so its cost is
// the user file's alone. At the end it prints one line: lines, found, not
// found.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
  USER_RECORD_SIZE = 176,
  IDX_RECORD_SIZE = 6,
  USER_NAME_OFFSET = 1,
  USER_NAME_SIZE = 31,
  USER_UPLOAD_K_OFFSET = 142,
  USER_DNLOAD_K_OFFSET = 146,
  kNameMax = 30,          // a key longer than USER_NAME can hold is never looked up
  kKeySize = 80,          // STRING_KEY, bounding the stored-name copy
  kLineChars = 99,        // RATIO.BBS is read through a 100-byte line buffer
  kReadBuffer = 4096,
  kLockRetries = 20,      // as the file layer waits for a locked range
  kLockWaitMs = 500,
};

static uint16_t crc_table[256];

static void BuildCrcTable(void) {
  for (int b = 0; b < 256; ++b) {
    uint16_t crc = (uint16_t)(b << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc_table[b] = crc;
  }
}

// CRC-16, polynomial 0x1021, initial 0: the same value as the store's
// bit-serial steps over the key followed by two zero bytes.
static uint16_t KeyHash(const char* key, size_t len) {
  uint16_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    crc = (uint16_t)((crc << 8) ^ crc_table[((crc >> 8) ^ (uint8_t)key[i]) & 0xFF]);
  }
  return crc;
}

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static uint16_t GetU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static void PutU16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v & 0xFF);
  p[1] = (uint8_t)(v >> 8);
}

// --- RATIO.BBS as DOS text mode reads it ------------------------------------

struct TextFile {
  int fd;
  uint8_t buf[kReadBuffer];
  size_t pos, len;
  int ended;
};

static int Fill(struct TextFile* f) {
  if (f->ended) return 0;
  ssize_t n;
  do {
    n = read(f->fd, f->buf, sizeof f->buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    f->ended = 1;
    f->pos = f->len = 0;
    return 0;
  }
  f->pos = 0;
  f->len = (size_t)n;
  return 1;
}

// The next character, -1 at the end: CR LF reads as LF, Ctrl-Z ends the file.
static int GetChar(struct TextFile* f) {
  if (f->pos >= f->len && !Fill(f)) return -1;
  int c = f->buf[f->pos++];
  if (c == 0x1A) {
    f->ended = 1;
    f->pos = f->len = 0;
    return -1;
  }
  if (c == '\r') {
    if (f->pos >= f->len && !Fill(f)) return '\r';
    if (f->buf[f->pos] == '\n') {
      ++f->pos;
      return '\n';
    }
  }
  return c;
}

// Up to kLineChars characters, through the line feed; 0 at the end.
static size_t ReadLine(struct TextFile* f, char* line) {
  size_t n = 0;
  while (n < kLineChars) {
    int c = GetChar(f);
    if (c < 0) break;
    line[n++] = (char)c;
    if (c == '\n') break;
  }
  return n;
}

// --- "name|up|down" --------------------------------------------------------

static int IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static void SkipSpace(const char* s, size_t len, size_t* i) {
  while (*i < len && IsCSpace(s[*i])) ++*i;
}

// Digits only, no sign, a value up to 65535 (leading zeros allowed).
static int Unsigned16(const char* s, size_t len, size_t* i, uint16_t* out) {
  SkipSpace(s, len, i);
  size_t j = *i;
  uint32_t v = 0;
  while (j < len && s[j] >= '0' && s[j] <= '9') {
    v = v * 10 + (uint32_t)(s[j++] - '0');
    if (v > 0xFFFF) return 0;
  }
  if (j == *i) return 0;
  *i = j;
  *out = (uint16_t)v;
  return 1;
}

struct RatioValues {
  char name[kLineChars + 1];
  size_t name_len;
  uint16_t up, dn;
};

enum { kLoads = 0, kBlank = 1, kNotLoaded = 2 };

// A piece loads only when it reads whole; nothing is stored otherwise.
static int ParseRatioLine(const char* s, size_t len, struct RatioValues* v) {
  size_t i = 0;
  uint16_t up, dn;
  while (i < len && s[i] != '|') ++i;
  const size_t name_len = i;
  int loads = name_len > 0 && i < len && s[i] == '|';
  if (loads) {
    ++i;
    loads = Unsigned16(s, len, &i, &up);
  }
  if (loads) {
    SkipSpace(s, len, &i);
    loads = i < len && s[i] == '|';
  }
  if (loads) {
    ++i;
    loads = Unsigned16(s, len, &i, &dn);
  }
  if (!loads) {
    size_t k = 0;
    SkipSpace(s, len, &k);
    return k == len ? kBlank : kNotLoaded;
  }
  memcpy(v->name, s, name_len);
  v->name_len = name_len;
  v->up = up;
  v->dn = dn;
  return kLoads;
}

// --- The user file pair -----------------------------------------------------

static void Die(const char* what, const char* name) {
  fprintf(stderr, "bench_floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static int OpenFile(const char* name) {
  int fd;
  do {
    fd = open(name, O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Die("cannot open", name);
  return fd;
}

static int RangeLock(int fd, short type, off_t start) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = USER_RECORD_SIZE;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// Waits for another station's lock on the record as a transfer would.
static void LockRecord(int fd, off_t start, const char* name) {
  for (int failures = 0;; ++failures) {
    if (RangeLock(fd, F_WRLCK, start) == 0) return;
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || failures >= kLockRetries) {
      Die("cannot lock a record of", name);
    }
    struct timespec wait = {kLockWaitMs / 1000, (kLockWaitMs % 1000) * 1000000L};
    nanosleep(&wait, NULL);
  }
}

static ssize_t PreadFull(int fd, void* buf, size_t count, off_t at) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = pread(fd, (uint8_t*)buf + got, count - got, at + (off_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  return (ssize_t)got;
}

// Whether USER_NAME, up to its NUL and upper-cased, is the key exactly.
static int NameMatches(const uint8_t* rec, const char* key, size_t key_len) {
  char work[kKeySize];
  size_t n = 0;
  while (n < USER_NAME_SIZE && n < kKeySize - 1 && rec[USER_NAME_OFFSET + n] != 0) {
    work[n] = UpperAscii((char)rec[USER_NAME_OFFSET + n]);
    ++n;
  }
  return n == key_len && memcmp(work, key, n) == 0;
}

struct Pair {
  int dat, idx;
  const char* dat_name;
};

// One line's record update; 1 when the name was found (live) and written.
static int UpdateUser(const struct Pair* p, const struct RatioValues* v) {
  if (v->name_len > kNameMax || memchr(v->name, '\0', v->name_len) != NULL) return 0;
  char key[kNameMax];
  for (size_t i = 0; i < v->name_len; ++i) key[i] = UpperAscii(v->name[i]);

  struct stat st;
  if (fstat(p->idx, &st) != 0) Die("cannot stat the index of", p->dat_name);
  if (st.st_size < 2 * IDX_RECORD_SIZE) return 0;
  const int64_t slots = st.st_size / IDX_RECORD_SIZE - 1;
  const uint32_t m = slots > 65535 ? 65535 : (uint32_t)slots;

  const uint16_t hash = KeyHash(key, v->name_len);
  uint32_t slot = hash % m;
  const uint32_t home = slot;
  uint32_t step = (uint32_t)(hash >> 8) % m;
  if (step == 0) step = 1;
  for (;;) {
    uint8_t s[IDX_RECORD_SIZE];
    if (PreadFull(p->idx, s, sizeof s, (off_t)(slot + 1) * IDX_RECORD_SIZE) != IDX_RECORD_SIZE) return 0;
    const uint16_t ptr = GetU16(s + 4);
    if (ptr == 0) return 0;
    const int given_away = s[0] != 0 && s[1] != 0;
    if (GetU16(s + 2) == hash && !given_away) {
      const off_t at = (off_t)ptr * USER_RECORD_SIZE;
      uint8_t rec[USER_RECORD_SIZE];
      LockRecord(p->dat, at, p->dat_name);
      if (PreadFull(p->dat, rec, sizeof rec, at) == USER_RECORD_SIZE && NameMatches(rec, key, v->name_len)) {
        const int live = rec[0] == 0;
        if (live) {
          PutU16(rec + USER_UPLOAD_K_OFFSET, v->up);
          PutU16(rec + USER_DNLOAD_K_OFFSET, v->dn);
          ssize_t put;
          do {
            put = pwrite(p->dat, rec, sizeof rec, at);
          } while (put < 0 && errno == EINTR);
          if (put != USER_RECORD_SIZE) Die("cannot write a record of", p->dat_name);
        }
        RangeLock(p->dat, F_UNLCK, at);
        return live;
      }
      RangeLock(p->dat, F_UNLCK, at);
    }
    slot = (slot + step) % m;
    if (slot == home) return 0;
  }
}

int main(int argc, char** argv) {
  int keep_open = 0;
  const char* dir = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--keep-open") == 0) {
      keep_open = 1;
    } else if (dir == NULL && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir = NULL;
      break;
    }
  }
  if (dir == NULL) {
    fprintf(stderr, "usage: bench_floor [--keep-open] DIR\n");
    return 2;
  }
  char ratio_name[4096], dat_name[4096], idx_name[4096];
  if ((size_t)snprintf(ratio_name, sizeof ratio_name, "%s/RATIO.BBS", dir) >= sizeof ratio_name ||
      (size_t)snprintf(dat_name, sizeof dat_name, "%s/USER.CTL", dir) >= sizeof dat_name ||
      (size_t)snprintf(idx_name, sizeof idx_name, "%s/USER.IDX", dir) >= sizeof idx_name) {
    fprintf(stderr, "bench_floor: directory name too long\n");
    return 2;
  }
  BuildCrcTable();

  static struct TextFile ratio;
  ratio.fd = open(ratio_name, O_RDONLY | O_CLOEXEC);
  if (ratio.fd < 0) Die("cannot open", ratio_name);

  struct Pair pair = {-1, -1, dat_name};
  if (keep_open) {
    pair.idx = OpenFile(idx_name);
    pair.dat = OpenFile(dat_name);
  }
  static struct RatioValues values;
  char line[kLineChars];
  unsigned long lines = 0, found = 0, not_loaded = 0;
  size_t len;
  int decided = 0;  // the line's first piece that is not blank decides it
  int line_ends = 1;
  while ((len = ReadLine(&ratio, line)) > 0) {
    if (line_ends) decided = 0;
    line_ends = line[len - 1] == '\n';
    if (decided) continue;
    const int kind = ParseRatioLine(line, len, &values);
    if (kind == kBlank) continue;
    decided = 1;
    if (kind == kNotLoaded) {
      ++not_loaded;
      continue;
    }
    if (!keep_open) {
      pair.idx = OpenFile(idx_name);
      pair.dat = OpenFile(dat_name);
    }
    found += (unsigned long)UpdateUser(&pair, &values);
    if (!keep_open) {
      close(pair.dat);
      close(pair.idx);
    }
    ++lines;
  }
  // One flush of what the batch wrote, as talmerk makes before its
  // closing message.
  if (found > 0) {
    if (!keep_open) pair.dat = OpenFile(dat_name);
    if (fsync(pair.dat) != 0) Die("cannot flush", dat_name);
    if (!keep_open) close(pair.dat);
  }
  if (keep_open) {
    close(pair.dat);
    close(pair.idx);
  }
  close(ratio.fd);
  printf("%lu lines, %lu not loaded, %lu found, %lu not found\n", lines + not_loaded, not_loaded, found,
         lines - found);
  return 0;
}
