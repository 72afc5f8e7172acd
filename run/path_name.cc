#include "run/path_name.h"

#include "platform/ascii.h"

void DELETE(std::string* destin, int start, int size) {
  const size_t l = destin->size();
  if (l == 0) return;
  if (start < 1) start = 1;
  if (size < 0) size = 0;
  const size_t keep = static_cast<size_t>(start - 1);
  if (keep >= l) return;
  const size_t resume = keep + static_cast<size_t>(size);
  std::string out = destin->substr(0, keep);
  if (resume < l) out += destin->substr(resume);
  *destin = out;
}

void PROCESS_PATHNAME(std::string* p) {
  if (p->empty()) return;
  platform::AsciiUpperInPlace(p);
  if (p->back() == '\n') p->pop_back();
  // A value that was only a line end is no directory; it stays empty
  // rather than become the root.
  if (p->empty()) return;
  if (p->back() != '\\') p->push_back('\\');
  // "/" leads like a backslash: both separate components.
  const char first = (*p)[0];
  if (first != '\\' && first != '/' && !platform::AsciiIsLetter(first)) DELETE(p, 1, 1);
}
