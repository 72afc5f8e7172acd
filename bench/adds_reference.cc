// The reference for bench/import.sh: reads the seven-column lines of an
// import file and files each through the store's own add (code 3), one
// call per line with region locks on, exactly as one `talmerk-admin add`
// per line would. Stops at the first refused add, as the import does.
//
//   bench_adds_reference DIR FILE      (DIR must hold a new pair)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "store/records.h"
#include "store/zelb3.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_adds_reference DIR FILE\n");
    return 2;
  }
  struct ZELB* block = ALLOCATE_FCB();
  block->RECORD_LOCKING = 1;
  block->DAT_RECSIZE = USER_RECORD_SIZE;
  block->DAT_KEYPOS = USER_KEY_OFFSET;
  if (ZelbSetPath(block, argv[1]) != 0 || ZelbSetFname(block, "USER") != 0 || ZELB(ZELB_CODE_OPEN, block) != 0) {
    std::fprintf(stderr, "cannot open the pair in %s\n", argv[1]);
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string line;
  long added = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::vector<std::string> cols;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    cols.resize(7);
    USER_RECORD rec = {};
    SetTextField(rec.USER_NAME, sizeof rec.USER_NAME, cols[0].c_str());
    rec.USER_PRIVEL = static_cast<int8_t>(cols[1].empty() ? 0 : cols[1][0]);
    uint16_t* fields[] = {&rec.USER_UPLOAD_K, &rec.USER_DNLOAD_K, &rec.USER_UPLOAD_FILES, &rec.USER_DNLOAD_FILES,
                          &rec.USER_CREDIT};
    for (int c = 0; c < 5; ++c) *fields[c] = static_cast<uint16_t>(std::strtoul(cols[2 + c].c_str(), nullptr, 10));
    ZelbSetKey(block, cols[0].c_str());
    *block->USER_REC = rec;
    if (ZELB(ZELB_CODE_ADD, block) != 0) break;
    ++added;
  }
  ZELB(ZELB_CODE_CLOSE, block);
  RELEASE_FCB(block);
  std::printf("%ld\n", added);
  return 0;
}
