#include "platform/mount_table.h"

#include <sstream>
#include <vector>

namespace platform {
namespace {

const char kProcMountTable[] = "/proc/self/mountinfo";

std::string& TablePath() {
  static std::string path = kProcMountTable;
  return path;
}

// mountinfo writes a space, a tab, a newline and a backslash in a path as
// three octal digits after a backslash.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// True when point is real_path or one of the directories above it.
bool Holds(const std::string& point, const std::string& real_path) {
  if (point == "/") return true;
  if (real_path.compare(0, point.size(), point) != 0) return false;
  return real_path.size() == point.size() || real_path[point.size()] == '/';
}

// One line: "id parent major:minor root point options [optional...] - type
// source super-options".
bool ParseLine(const std::string& line, MountFacts* facts) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (fields.size() < 6 || dash + 2 >= fields.size()) return false;
  facts->point = Unescaped(fields[4]);
  facts->type = fields[dash + 1];
  facts->options = fields[5];
  if (dash + 3 < fields.size()) facts->options += "," + fields[dash + 3];
  return true;
}

}  // namespace

bool MountHolding(const std::string& table, const std::string& real_path, MountFacts* facts) {
  std::istringstream in(table);
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    MountFacts here;
    if (!ParseLine(line, &here) || !Holds(here.point, real_path)) continue;
    // A later mount at the same point hides the earlier one.
    if (!found || here.point.size() >= facts->point.size()) {
      *facts = here;
      found = true;
    }
  }
  return found;
}

const std::string& MountTablePath() { return TablePath(); }

void SetMountTablePath(const std::string& path) { TablePath() = path.empty() ? kProcMountTable : path; }

}  // namespace platform
