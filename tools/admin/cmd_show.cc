// show and list: records as text or JSON. USER_PASSWORD is never read out.
// list may sort its rows and keep those of one level only.

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ascii.h"
#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

// A record with both marks gives "BD". One with neither gives "-", so the Flags column is never
// blank.
std::string FlagsText(const USER_RECORD& rec) {
  std::string flags;
  if (rec.USER_BANNED != 0) flags += 'B';
  if (rec.USER_DELETED != 0) flags += 'D';
  return flags.empty() ? "-" : flags;
}

}  // namespace

// The bits of lines choose what is returned: SHOW_NAME | SHOW_LEVEL gives two lines, SHOW_ALL the
// whole record, and 0 an empty string.
std::string ShowText(uint32_t number, const USER_RECORD& rec, unsigned lines) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f", RecordRatio(rec));
  // Each text is built whether asked for or not. The order here is the order of output, whatever
  // the values of the bits.
  const std::pair<ShowLine, std::string> kLines[] = {
      {SHOW_RECORD, "record      " + std::to_string(number)},
      {SHOW_NAME, "name        " + TextSafe(RecordName(rec))},
      {SHOW_LEVEL, "level       " + TextSafe(RecordLevel(rec))},
      {SHOW_CREDIT, "credit      " + std::to_string(rec.USER_CREDIT)},
      {SHOW_UPLOADED, "uploaded    " + std::to_string(rec.USER_UPLOAD_K) + "k in " +
                          Counted(rec.USER_UPLOAD_FILES, "file", "files")},
      {SHOW_DOWNLOADED, "downloaded  " + std::to_string(rec.USER_DNLOAD_K) + "k in " +
                            Counted(rec.USER_DNLOAD_FILES, "file", "files")},
      {SHOW_RATIO, std::string("ratio       ") + ratio},
      {SHOW_BANNED, std::string("banned      ") + (rec.USER_BANNED != 0 ? "yes" : "no")},
      {SHOW_DELETED, std::string("deleted     ") + (rec.USER_DELETED != 0 ? "yes" : "no")},
      {SHOW_CALLER_NO, "caller no   " + std::to_string(rec.USER_CALLER_NO)},
  };
  std::string text;
  for (const auto& line : kLines) {
    if ((lines & line.first) != 0) text += line.second + "\n";
  }
  return text;
}

namespace {

// Name and level go through JsonString because they are text from the record; the counts are
// written as bare numbers. The ratio is not cut to one decimal first, as it is in the text forms.
std::string RecordJson(uint32_t number, const USER_RECORD& rec) {
  std::string j = "{\"record\":" + std::to_string(number);
  j += ",\"name\":" + JsonString(RecordName(rec));
  j += ",\"level\":" + JsonString(RecordLevel(rec));
  j += ",\"credit\":" + std::to_string(rec.USER_CREDIT);
  j += ",\"upload_k\":" + std::to_string(rec.USER_UPLOAD_K);
  j += ",\"upload_files\":" + std::to_string(rec.USER_UPLOAD_FILES);
  j += ",\"download_k\":" + std::to_string(rec.USER_DNLOAD_K);
  j += ",\"download_files\":" + std::to_string(rec.USER_DNLOAD_FILES);
  j += ",\"ratio\":" + JsonNumber(RecordRatio(rec));
  j += std::string(",\"banned\":") + (rec.USER_BANNED != 0 ? "true" : "false");
  j += std::string(",\"deleted\":") + (rec.USER_DELETED != 0 ? "true" : "false");
  j += ",\"caller_no\":" + std::to_string(rec.USER_CALLER_NO);
  return j + "}";
}

// Every column is a string, so the heading and the rows share this one format. A column added here
// needs its argument in both PrintListRow and CmdList's heading. The widths are minimums: a longer
// value is printed whole and pushes the rest of its row to the right.
const char kListFormat[] = "%5s %-30s %-4s %6s %5s %5s %6s %5s %8s %-5s %10s\n";

void PrintListRow(uint32_t number, const USER_RECORD& rec) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f", RecordRatio(rec));
  std::printf(kListFormat, std::to_string(number).c_str(), TextSafe(RecordName(rec)).c_str(),
              TextSafe(RecordLevel(rec)).c_str(), std::to_string(rec.USER_CREDIT).c_str(),
              std::to_string(rec.USER_UPLOAD_K).c_str(), std::to_string(rec.USER_UPLOAD_FILES).c_str(),
              std::to_string(rec.USER_DNLOAD_K).c_str(), std::to_string(rec.USER_DNLOAD_FILES).c_str(), ratio,
              FlagsText(rec).c_str(), std::to_string(rec.USER_CALLER_NO).c_str());
}

// rec is borrowed from the vector CmdList holds, which must outlive the rows and not be resized
// while they are in use.
struct ListedRecord {
  uint32_t number;
  const USER_RECORD* rec;
};

// A name as the store compares names: ASCII letters in upper case.
std::string NameKey(const USER_RECORD& rec) {
  std::string key = RecordName(rec);
  platform::AsciiUpperInPlace(&key);
  return key;
}

// Sorts by --sort's ORDER; a stable sort keeps ties in record order.
void SortRows(const std::string& order, std::vector<ListedRecord>* rows) {
  // Each row's key is worked out once, not at every comparison.
  std::vector<std::pair<double, std::string>> keys(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    const USER_RECORD& rec = *(*rows)[i].rec;
    // Negated so that the ascending sort puts the largest first: ratios 2.5, 4.0, 2.5 become -2.5,
    // -4.0, -2.5, and the rows come out as 4.0, then the two 2.5 in record order.
    if (order == "ratio") keys[i].first = -RecordRatio(rec);
    if (order == "down-k") keys[i].first = -static_cast<double>(rec.USER_DNLOAD_K);
    // Levels run from low to high. The cast keeps a byte above 127 from counting as negative and
    // sorting first.
    if (order == "level") keys[i].first = static_cast<uint8_t>(rec.USER_PRIVEL);
    if (order == "name") keys[i].second = NameKey(rec);
  }
  // Positions are sorted instead of rows, because keys stays in the original order and is looked
  // up by a row's old position.
  std::vector<size_t> at(rows->size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = i;
  std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<ListedRecord> sorted;
  for (size_t i : at) sorted.push_back((*rows)[i]);
  rows->swap(sorted);
}

}  // namespace

int CmdShow(const CommandLine& line) {
  const bool json = line.Has("--json");
  const std::string& name = line.operands[1];
  struct ZELB* block = OpenWholePair(line.operands[0]);
  if (block == nullptr) return EXIT_REFUSED;
  // A name that cannot be a USER_NAME cannot be found.
  int16_t rc = -1;
  // When the name cannot be a key or ZelbSetKey fails, no read is made and rc stays -1, which ends
  // like a failed read below.
  if (NameCanBeKey(name) && ZelbSetKey(block, name.c_str()) == 0) rc = ZELB(ZELB_CODE_READ, block);
  // The record is copied out because it is printed after the pair is closed. The password is wiped
  // from the copy and from the block's own buffer.
  USER_RECORD rec = *block->USER_REC;
  std::memset(rec.USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
  std::memset(block->USER_REC->USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
  const uint32_t number = block->IDX_REC->HASH_PTR;
  // Parts a read that failed from a name that is not there: both leave rc negative, but only the
  // first gives a text here.
  const std::string trouble = rc < 0 ? ReadTrouble() : "";
  CloseUserPair(block);
  if (!trouble.empty()) {
    Complain(trouble);
    return EXIT_REFUSED;
  }
  if (rc < 0) {
    Complain(TextSafe(name) + " not found");
    return EXIT_REFUSED;
  }
  if (json) {
    std::printf("%s\n", RecordJson(number, rec).c_str());
  } else {
    std::fputs(ShowText(number, rec, SHOW_ALL).c_str(), stdout);
  }
  return EXIT_DONE;
}

int CmdList(const CommandLine& line) {
  const bool json = line.Has("--json");
  const OptionValue* order = line.Last("--sort");
  const OptionValue* level = line.Last("--level");
  PairBytes pair;
  if (!ReadUserPair(line.operands[0], false, false, &pair)) return EXIT_REFUSED;
  const std::vector<USER_RECORD> records = UserRecords(pair.ctl.bytes);
  std::vector<ListedRecord> rows;
  for (size_t i = 0; i < records.size(); ++i) {
    // The level must match RecordLevel's text exactly. The number is the record's place in the
    // file, counted from 1, so the fifth record stays 5 when those before it are left out.
    if (level != nullptr && RecordLevel(records[i]) != level->text) continue;
    rows.push_back(ListedRecord{static_cast<uint32_t>(i + 1), &records[i]});
  }
  if (order != nullptr) SortRows(order->text, &rows);
  if (json) {
    // Each row brings the line break before it, and all but the first a comma. Two rows give "[",
    // "{...}", ",{...}" and "]" on lines of their own; no rows give "[]".
    std::printf("[");
    for (size_t i = 0; i < rows.size(); ++i) {
      std::printf("%s\n%s", i == 0 ? "" : ",", RecordJson(rows[i].number, *rows[i].rec).c_str());
    }
    std::printf("%s]\n", rows.empty() ? "" : "\n");
    return EXIT_DONE;
  }
  std::printf(kListFormat, "No.", "Name", "Lvl", "Credit", "UpK", "UpF", "DownK", "DnF", "Ratio", "Flags", "Caller");
  for (const ListedRecord& row : rows) PrintListRow(row.number, *row.rec);
  return EXIT_DONE;
}
