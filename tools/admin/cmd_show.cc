// show and list: records as text or JSON. USER_PASSWORD is never read out.

#include <cstdio>
#include <cstring>

#include "store/zelb3.h"
#include "tools/admin/admin.h"

namespace {

std::string FlagsText(const USER_RECORD& rec) {
  std::string flags;
  if (rec.USER_BANNED != 0) flags += 'B';
  if (rec.USER_DELETED != 0) flags += 'D';
  return flags.empty() ? "-" : flags;
}

void PrintRecordText(uint32_t number, const USER_RECORD& rec) {
  std::printf("record      %u\n", number);
  std::printf("name        %s\n", TextSafe(RecordName(rec)).c_str());
  std::printf("level       %s\n", TextSafe(RecordLevel(rec)).c_str());
  std::printf("credit      %u\n", rec.USER_CREDIT);
  std::printf("uploaded    %uk in %u files\n", rec.USER_UPLOAD_K, rec.USER_UPLOAD_FILES);
  std::printf("downloaded  %uk in %u files\n", rec.USER_DNLOAD_K, rec.USER_DNLOAD_FILES);
  std::printf("ratio       %.1f\n", RecordRatio(rec));
  std::printf("banned      %s\n", rec.USER_BANNED != 0 ? "yes" : "no");
  std::printf("deleted     %s\n", rec.USER_DELETED != 0 ? "yes" : "no");
  std::printf("caller no   %u\n", rec.USER_CALLER_NO);
}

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

}  // namespace

int CmdShow(const CommandLine& line) {
  const bool json = line.Has("--json");
  const std::string& name = line.operands[1];
  struct ZELB* block = OpenUserPair(line.operands[0]);
  if (block == nullptr) return EXIT_REFUSED;
  // A name that cannot be a USER_NAME cannot be found.
  int16_t rc = -1;
  if (name.size() < USER_NAME_SIZE && ZelbSetKey(block, name.c_str()) == 0) rc = ZELB(ZELB_CODE_READ, block);
  USER_RECORD rec = *block->USER_REC;
  std::memset(rec.USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
  std::memset(block->USER_REC->USER_PASSWORD, 0, sizeof rec.USER_PASSWORD);
  const uint32_t number = block->IDX_REC->HASH_PTR;
  CloseUserPair(block);
  if (rc < 0) {
    Complain(TextSafe(name) + " not found");
    return EXIT_REFUSED;
  }
  if (json) {
    std::printf("%s\n", RecordJson(number, rec).c_str());
  } else {
    PrintRecordText(number, rec);
  }
  return EXIT_DONE;
}

int CmdList(const CommandLine& line) {
  const bool json = line.Has("--json");
  std::vector<uint8_t> ctl;
  if (!ReadPairFile(line.operands[0], "USER.CTL", USER_RECORD_SIZE, &ctl)) return EXIT_REFUSED;
  const std::vector<USER_RECORD> records = UserRecords(ctl);
  if (json) {
    std::printf("[");
    for (size_t i = 0; i < records.size(); ++i) {
      std::printf("%s\n%s", i == 0 ? "" : ",", RecordJson(static_cast<uint32_t>(i + 1), records[i]).c_str());
    }
    std::printf("%s]\n", records.empty() ? "" : "\n");
    return EXIT_DONE;
  }
  std::printf(kListFormat, "No.", "Name", "Lvl", "Credit", "UpK", "UpF", "DownK", "DnF", "Ratio", "Flags", "Caller");
  for (size_t i = 0; i < records.size(); ++i) PrintListRow(static_cast<uint32_t>(i + 1), records[i]);
  return EXIT_DONE;
}
