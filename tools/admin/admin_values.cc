// Numbers, names, the ratio and safe text for the tool's outputs.

#include <algorithm>
#include <cstdio>

#include "policy/user_update.h"
#include "state/policy_state.h"
#include "state/run_state.h"
#include "tools/admin/admin.h"

// Turns the raw fields of a user record into text and numbers for output, and reads typed text
// back. CheckNumber leaves the parsing to ParseNumber and only words its refusal; JsonString runs
// bytes through TextSafe, then JsonText. RecordRatio alone works through shared state, the globals
// OPTIONS and POLICY.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Past max it stays past it: leading zeros may make a text of any length.
    v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 40);
  }
  // The cap of 2^40 lies above every uint32_t max, so a capped number is refused here; *value is
  // then left unwritten.
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string CheckNumber(const std::string& text, uint32_t max, uint32_t* value) {
  if (ParseNumber(text, max, value)) return "";
  // All digits yet refused can only mean too large: 65536 with max 65535.
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) return TextSafe(text) + " is over " + std::to_string(max);
  if (text.empty()) return "a number from 0 to " + std::to_string(max) + " is needed";
  return TextSafe(text) + " is not a number from 0 to " + std::to_string(max);
}

std::string RecordLevel(const USER_RECORD& rec) {
  return rec.USER_PRIVEL == 0 ? std::string() : std::string(1, static_cast<char>(rec.USER_PRIVEL));
}

std::string RecordName(const USER_RECORD& rec) {
  // A name may fill its field with no NUL, so the field's size bounds the scan.
  size_t len = 0;
  while (len < sizeof rec.USER_NAME && rec.USER_NAME[len] != '\0') ++len;
  return std::string(rec.USER_NAME, len);
}

double RecordRatio(const USER_RECORD& rec) {
  // The user update's record step works the ratio out; with no mode flag
  // set it changes nothing else. 10.0 is the ratio a logoff run starts with.
  RunOptions saved = OPTIONS;
  OPTIONS.PARM_C = 0;
  OPTIONS.PARM_D = 0;
  OPTIONS.PARM_S = 0;
  POLICY.RATIO_DBL = 10.0;
  USER_RECORD copy = rec;
  DISPLAY_RECORD(&copy, 0);
  // Only OPTIONS is put back; RATIO_DBL keeps this record's result, so each call sets it to 10.0
  // first.
  OPTIONS = saved;
  return POLICY.RATIO_DBL;
}

bool FromTextSafe(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *bytes += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      *bytes += '\\';
      ++i;
      continue;
    }
    // Both hex digits must be there: "\x4" is refused, with *bytes holding what was decoded so
    // far.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    int value = 0;
    for (int d = 2; d <= 3; ++d) {
      const char c = text[i + d];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (v < 0) return false;
      // "\x41" gives 4 * 16 + 1 = 65.
      value = value * 16 + v;
    }
    *bytes += static_cast<char>(value);
    i += 3;
  }
  return true;
}

std::string JsonString(const std::string& bytes) { return JsonText(TextSafe(bytes)); }

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Keeps six significant digits: 1234567 prints as 1.23457e+06.
std::string JsonNumber(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", value);
  return buf;
}
