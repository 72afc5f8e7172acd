// The floor of talmerk-admin import: the least work a program can do to
// add a file of new users to the user file pair exactly as the import does,
// with nothing of talmerk linked in. bench/import.sh runs it beside the
// import on the same boards and compares times, system calls and the
// resulting USER.CTL and USER.IDX byte for byte.
//
//   bench_import_floor DIR FILE
//
// DIR holds USER.CTL and USER.IDX under exactly these names (no case-
// insensitive lookup); FILE holds lines of up to 7 tab-separated columns
// (name, level, up-k, down-k, up-files, down-files, credit), as the bench
// writes them: no blank, bad or repeated line, no deleted record in the
// pair (so every add appends, as the import's code 7 does). Under the
// pair's claim (the lock on USER.CTL's first record) it reads both files
// whole, adds every line in memory (the record appended, its slot at the
// first empty one of its probe, the header count, the growth of the index
// at three quarters full, entries carried in old slot order), then writes
// the appended records in one go and flushes them, and either writes the
// changed slots and the header and flushes the index, or, when the index
// grew, writes it whole as USER.NDX, flushes it, keeps the old one as
// USER.BAK (a hard link) and renames the new one over it, and flushes the
// directory. At a full index it stops, having added the lines before. It
// prints one line: the users added.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  USER_RECORD_SIZE = 176,
  IDX_RECORD_SIZE = 6,
  kNameMax = 30,
  kLargestSlots = 32117,
  kChunk = 1 << 20,
};

static const uint16_t kPrime[] = {503, 2017, 4127, 8123, 16127, kLargestSlots};

static uint16_t crc_table[256];

static void BuildCrcTable(void) {
  for (int b = 0; b < 256; ++b) {
    uint16_t crc = (uint16_t)(b << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    crc_table[b] = crc;
  }
}

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static uint16_t KeyHash(const char* key, size_t len) {
  uint16_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    crc = (uint16_t)((crc << 8) ^ crc_table[((crc >> 8) ^ (uint8_t)UpperAscii(key[i])) & 0xFF]);
  }
  return crc;
}

static uint16_t GetU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static void PutU16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v & 0xFF);
  p[1] = (uint8_t)(v >> 8);
}

static void Die(const char* what, const char* name) {
  fprintf(stderr, "bench_import_floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

// A growable byte buffer.
struct Bytes {
  uint8_t* data;
  size_t size, room;
};

static void Resize(struct Bytes* b, size_t size) {
  if (size > b->room) {
    b->room = size * 2;
    b->data = realloc(b->data, b->room);
    if (b->data == NULL) Die("out of memory for", "the pair");
  }
  if (size > b->size) memset(b->data + b->size, 0, size - b->size);
  b->size = size;
}

static void ReadWhole(int fd, const char* name, struct Bytes* b) {
  struct stat st;
  if (fstat(fd, &st) != 0) Die("cannot stat", name);
  Resize(b, (size_t)st.st_size);
  for (size_t done = 0; done < b->size;) {
    size_t want = b->size - done < kChunk ? b->size - done : kChunk;
    ssize_t got = pread(fd, b->data + done, want, (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Die("cannot read", name);
    done += (size_t)got;
  }
}

static void WriteAt(int fd, const char* name, const uint8_t* data, size_t size, off_t at) {
  for (size_t done = 0; done < size;) {
    size_t want = size - done < kChunk ? size - done : kChunk;
    ssize_t put = pwrite(fd, data + done, want, at + (off_t)done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Die("cannot write", name);
    done += (size_t)put;
  }
}

// The first empty slot of the probe of `hash` over m slots; -1 when none.
static long EmptySlot(const uint8_t* idx, uint16_t m, uint16_t hash) {
  uint16_t step = (uint16_t)((hash >> 8) % m);
  if (step == 0) step = 1;
  const uint16_t home = (uint16_t)(hash % m);
  uint16_t slot = home;
  do {
    if (GetU16(idx + ((size_t)slot + 1) * IDX_RECORD_SIZE + 4) == 0) return slot;
    slot = (uint16_t)(((uint32_t)slot + step) % m);
  } while (slot != home);
  return -1;
}

// The index of m slots grown to the next size: header copied, live and
// deleted slots placed afresh in old slot order.
static void Grow(struct Bytes* idx, uint16_t m, uint16_t new_m) {
  struct Bytes grown = {0};
  Resize(&grown, ((size_t)new_m + 1) * IDX_RECORD_SIZE);
  memcpy(grown.data, idx->data, IDX_RECORD_SIZE);
  for (uint32_t i = 1; i <= m; ++i) {
    const uint8_t* s = idx->data + (size_t)i * IDX_RECORD_SIZE;
    if (GetU16(s + 4) == 0 || s[1] != 0) continue;
    const long at = EmptySlot(grown.data, new_m, GetU16(s + 2));
    memcpy(grown.data + ((size_t)at + 1) * IDX_RECORD_SIZE, s, IDX_RECORD_SIZE);
  }
  free(idx->data);
  *idx = grown;
}

// One line into a record: name, level, then five numbers.
static int ParseLine(char* line, uint8_t* rec, char* key, size_t* key_len) {
  memset(rec, 0, USER_RECORD_SIZE);
  char* col[7] = {0};
  int n = 0;
  for (char* p = line; n < 7;) {
    col[n++] = p;
    char* tab = strchr(p, '\t');
    if (tab == NULL) break;
    *tab = '\0';
    p = tab + 1;
  }
  const size_t len = strlen(col[0]);
  if (len == 0 || len > kNameMax) return 0;
  memcpy(rec + 1, col[0], len);
  for (size_t i = 0; i < len; ++i) key[i] = UpperAscii(col[0][i]);
  *key_len = len;
  if (n > 1 && col[1][0] != '\0') rec[134] = (uint8_t)col[1][0];
  static const int kOffset[] = {142, 146, 144, 148, 62};
  for (int c = 2; c < n; ++c) PutU16(rec + kOffset[c - 2], (uint16_t)strtoul(col[c], NULL, 10));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_import_floor DIR FILE\n");
    return 2;
  }
  char dat_name[4096], idx_name[4096], ndx_name[4096], bak_name[4096];
  snprintf(dat_name, sizeof dat_name, "%s/USER.CTL", argv[1]);
  snprintf(idx_name, sizeof idx_name, "%s/USER.IDX", argv[1]);
  snprintf(ndx_name, sizeof ndx_name, "%s/USER.NDX", argv[1]);
  snprintf(bak_name, sizeof bak_name, "%s/USER.BAK", argv[1]);
  BuildCrcTable();
  FILE* in = fopen(argv[2], "r");
  if (in == NULL) Die("cannot open", argv[2]);

  const int dat = open(dat_name, O_RDWR | O_CLOEXEC);
  if (dat < 0) Die("cannot open", dat_name);
  struct flock claim = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = USER_RECORD_SIZE};
  if (fcntl(dat, F_OFD_SETLK, &claim) != 0) Die("cannot claim", dat_name);
  int idx_fd = open(idx_name, O_RDWR | O_CLOEXEC);
  if (idx_fd < 0) Die("cannot open", idx_name);
  struct Bytes ctl = {0}, idx = {0};
  ReadWhole(dat, dat_name, &ctl);
  ReadWhole(idx_fd, idx_name, &idx);
  const size_t ctl_read = ctl.size;
  const uint16_t m_read = (uint16_t)(idx.size / IDX_RECORD_SIZE - 1);
  uint16_t m = m_read;
  size_t lo = idx.size, hi = 0;  // the slots written in place

  char line[1024], key[kNameMax];
  uint8_t rec[USER_RECORD_SIZE];
  size_t key_len = 0;
  unsigned long added = 0;
  while (fgets(line, sizeof line, in) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (!ParseLine(line, rec, key, &key_len)) continue;
    const uint16_t hash = KeyHash(key, key_len);
    const long slot = EmptySlot(idx.data, m, hash);
    const size_t record = (ctl.size + USER_RECORD_SIZE - 1) / USER_RECORD_SIZE;
    if (slot < 0 || record > 65535) break;  // full: the lines before are added
    PutU16(rec + 154, hash);
    Resize(&ctl, (record + 1) * USER_RECORD_SIZE);
    memcpy(ctl.data + record * USER_RECORD_SIZE, rec, USER_RECORD_SIZE);
    uint8_t* s = idx.data + ((size_t)slot + 1) * IDX_RECORD_SIZE;
    s[0] = rec[0];
    s[1] = 0;
    PutU16(s + 2, hash);
    PutU16(s + 4, (uint16_t)record);
    const uint16_t count = (uint16_t)(GetU16(idx.data + 2) + 1);
    PutU16(idx.data + 2, count);
    if ((size_t)(s - idx.data) < lo) lo = (size_t)(s - idx.data);
    if ((size_t)(s - idx.data) + IDX_RECORD_SIZE > hi) hi = (size_t)(s - idx.data) + IDX_RECORD_SIZE;
    ++added;
    if (count > ((uint32_t)m * 3 >> 2) && m < kLargestSlots) {
      uint16_t new_m = kLargestSlots;
      for (size_t i = 0; i < sizeof kPrime / sizeof kPrime[0]; ++i) {
        if (kPrime[i] > m) {
          new_m = kPrime[i];
          break;
        }
      }
      Grow(&idx, m, new_m);
      m = new_m;
    }
  }
  fclose(in);

  if (added > 0) {
    WriteAt(dat, dat_name, ctl.data + ctl_read, ctl.size - ctl_read, (off_t)ctl_read);
    if (fsync(dat) != 0) Die("cannot flush", dat_name);
    if (m != m_read) {
      const int ndx = open(ndx_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
      if (ndx < 0) Die("cannot create", ndx_name);
      WriteAt(ndx, ndx_name, idx.data, idx.size, 0);
      if (fsync(ndx) != 0) Die("cannot flush", ndx_name);
      close(ndx);
      close(idx_fd);
      idx_fd = -1;
      unlink(bak_name);
      if (link(idx_name, bak_name) != 0) Die("cannot keep", bak_name);
      if (rename(ndx_name, idx_name) != 0) Die("cannot rename", ndx_name);
      const int d = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d < 0 || fsync(d) != 0) Die("cannot flush", argv[1]);
      close(d);
    } else {
      WriteAt(idx_fd, idx_name, idx.data + lo, hi - lo, (off_t)lo);
      WriteAt(idx_fd, idx_name, idx.data, IDX_RECORD_SIZE, 0);
      if (fsync(idx_fd) != 0) Die("cannot flush", idx_name);
    }
  }
  if (idx_fd >= 0) close(idx_fd);
  claim.l_type = F_UNLCK;
  fcntl(dat, F_OFD_SETLK, &claim);
  close(dat);
  printf("added %lu users\n", added);
  return 0;
}
