// What the reading and mending commands print on each damaged pair, and on
// the demo board, held byte for byte to transcripts kept beside this file
// (tests/admin/golden/<case>.txt): standard output, standard error, exit
// status, and every file of the directory after repair. The pair's
// commands may be reshaped inside; none of this may change.
//
// TALMERK_WRITE_GOLDEN=1 writes the transcripts instead of comparing, for a
// change that means to alter an output.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/hashing.h"
#include "tests/admin/admin_support.h"
#include "tests/support/admin_command.h"
#include "tests/support/scratch.h"
#include "tests/support/user_pair.h"

namespace admin_test {
namespace {

using testing_support::Put16;
using testing_support::ReadFile;
using testing_support::ReplaceAll;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The damages and the probe arithmetic below assume an index of this many slots. As 503 is prime,
// any step from 1 to 502 visits every slot before it comes round to its start.
constexpr uint16_t kSlots = 503;

// A pair held in memory, so that a case edits plain bytes and the test then decides how they reach
// the disk. With ctl_link set, the bytes in ctl are not written at all.
struct Pair {
  std::string ctl, idx;
  bool idx_missing = false;
  std::vector<std::string> extra;  // files to place beside: name, bytes, ...
  std::string ctl_link;            // USER.CTL as a link to this path
  // 0 leaves the modes as the files were created.
  mode_t mode = 0;                 // the pair's files given this mode
};

// The index opens with a header as long as one slot, 6 bytes, hence the + 1: slot 0 starts at byte
// 6 and slot 502 at byte 3018.
size_t SlotOffset(uint32_t slot) { return (static_cast<size_t>(slot) + 1) * 6; }
uint16_t Hash(const char* name) { return ZelbKeyHash(name); }
uint32_t Home(const char* name) { return Hash(name) % kSlots; }
// How far a probe moves on after a taken slot, from the high byte of the hash. A hash of 0x0342
// gives 3; 0x0042 gives 0, which becomes 1, since a step of 0 would stay on the home slot for
// ever.
uint32_t Step(const char* name) {
  const uint32_t step = (Hash(name) >> 8) % kSlots;
  return step == 0 ? 1 : step;
}
// The slot that names record n.
uint32_t SlotOf(const Pair& p, uint16_t n) {
  // The bound keeps a cut-off last slot from being read.
  for (uint32_t s = 0; SlotOffset(s) + 6 <= p.idx.size(); ++s) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(p.idx.data()) + SlotOffset(s);
    // The record number is stored low byte first in bytes 4 and 5. A slot of six zero bytes is
    // empty, so it must not pass for one that names record 0.
    if ((at[4] | (at[5] << 8)) == n && std::string(reinterpret_cast<const char*>(at), 6) != std::string(6, '\0')) {
      return s;
    }
  }
  // No match looks the same as slot 0, so a damage should ask only for records the index still
  // names, and before it blanks their slot.
  return 0;
}

// The name serves both as the gtest parameter name and as the transcript's file name, so it has to
// be unique and made of letters, digits and underscores.
struct Case {
  const char* name;
  std::function<void(Pair*)> damage;
};

// Records are 176 bytes, counted from 0, so ALPHA is record 1 at byte 176 and DELTA record 4.
// Within a record the name starts at byte 1 and its hash is at byte 154. The index header keeps
// its record count at byte 2.
const Case kCases[] = {
    {"sound", [](Pair*) {}},
    {"data_length", [](Pair* p) { p->ctl += '\0'; }},
    {"index_length", [](Pair* p) { p->idx += '\0'; }},
    {"index_not_whole_slots", [](Pair* p) { p->idx += "\x01\x02\x03"; }},
    {"index_three_short", [](Pair* p) { p->idx.resize(p->idx.size() - 3); }},
    {"index_empty", [](Pair* p) { p->idx.clear(); }},
    {"index_header_only", [](Pair* p) { p->idx.resize(6); }},
    {"index_missing", [](Pair* p) { p->idx_missing = true; }},
    {"pointer_beyond", [](Pair* p) { Put16(&p->idx, SlotOffset(SlotOf(*p, 2)) + 4, 9); }},
    {"slot_past_the_data_file", [](Pair* p) { Put16(&p->idx, SlotOffset(SlotOf(*p, 3)) + 4, 40); }},
    {"name_changed", [](Pair* p) { p->ctl[176 + 1 + 1] = 'M'; }},
    {"record_hash_code", [](Pair* p) { Put16(&p->ctl, 2 * 176 + 154, static_cast<uint16_t>(Hash("BRAVO") + 1)); }},
    {"off_the_probe_path",
     [](Pair* p) {
       // Moves CHARLIE's slot one place on with its bytes unchanged, so only its position is
       // wrong. The modulo takes slot 502 to slot 0.
       const uint32_t from = SlotOf(*p, 3), to = (from + 1) % kSlots;
       p->idx.replace(SlotOffset(to), 6, p->idx.substr(SlotOffset(from), 6));
       p->idx.replace(SlotOffset(from), 6, std::string(6, '\0'));
     }},
    {"two_slots_one_record",
     [](Pair* p) {
       // The second place a probe for ALPHA looks: with home 500 and step 7 it would be 507 % 503
       // = 4. Both slots then name record 1.
       const uint32_t to = (Home("ALPHA") + Step("ALPHA")) % kSlots;
       p->idx.replace(SlotOffset(to), 6, p->idx.substr(SlotOffset(SlotOf(*p, 1)), 6));
     }},
    {"header_count_high", [](Pair* p) { Put16(&p->idx, 2, 7); }},
    {"header_count_low", [](Pair* p) { Put16(&p->idx, 2, 3); }},
    {"deleted_flag_on_live", [](Pair* p) { p->idx[SlotOffset(SlotOf(*p, 2))] = 1; }},
    {"deleted_flag_off_deleted", [](Pair* p) { p->idx[SlotOffset(SlotOf(*p, 4))] = 0; }},
    {"live_flagged_given_away", [](Pair* p) { p->idx[SlotOffset(SlotOf(*p, 3)) + 1] = static_cast<char>(0xC0); }},
    {"record_unreached", [](Pair* p) { p->idx.replace(SlotOffset(SlotOf(*p, 3)), 6, std::string(6, '\0')); }},
    {"name_without_nul", [](Pair* p) { p->ctl.replace(2 * 176 + 1 + 5, 26, std::string(26, 'X')); }},
    {"fifth_name_without_nul",
     [](Pair* p) {
       // Appends a copy of ALPHA's record as record 5, its 31 name bytes all filled so that no NUL
       // ends them. The header count is raised to 5 to agree with the longer data file, but no
       // slot names the new record.
       std::string rec = p->ctl.substr(176, 176);
       rec.replace(1, 31, std::string(31, 'E'));
       p->ctl += rec;
       Put16(&p->idx, 2, 5);
     }},
    {"same_name_twice",
     [](Pair* p) {
       const uint32_t to = (Home("ALPHA") + Step("ALPHA")) % kSlots;
       const uint32_t charlie = SlotOf(*p, 3);
       p->idx.replace(SlotOffset(charlie), 6, std::string(6, '\0'));
       // The new slot takes bytes 2 and 3 from ALPHA's slot but names record 3, so ALPHA's probe
       // path leads to two records.
       p->idx.replace(SlotOffset(to), 6,
                      std::string("\0\0", 2) + p->idx.substr(SlotOffset(SlotOf(*p, 1)) + 2, 2) +
                          std::string("\x03\0", 2));
       // Eight bytes cover "CHARLIE" and its NUL. The hash is set to match as well, so that the
       // repeated name is the damage and not a stale hash.
       p->ctl.replace(3 * 176 + 1, 8, std::string("alpha\0\0\0", 8));
       Put16(&p->ctl, 3 * 176 + 154, Hash("ALPHA"));
     }},
    {"second_live_record_of_a_name",
     [](Pair* p) {
       // Record 5 becomes an exact copy of ALPHA's record that no slot names.
       p->ctl += p->ctl.substr(176, 176);
       Put16(&p->idx, 2, 5);
     }},
    {"partial_last_record", [](Pair* p) { p->ctl += std::string("\0ECHO", 5) + std::string(40, 'x'); }},
    {"ctl_cut_in_record", [](Pair* p) { p->ctl.resize(p->ctl.size() - 100); }},
    {"ctl_short_of_record_0", [](Pair* p) { p->ctl.resize(100); }},
    {"no_empty_slot",
     [](Pair* p) {
       // Fills every empty slot with a non-zero entry that names record 1, so a probe never meets
       // the empty slot that would end it.
       for (uint32_t s = 0; s < kSlots; ++s) {
         if (p->idx.substr(SlotOffset(s), 6) == std::string(6, '\0')) {
           p->idx.replace(SlotOffset(s), 6, std::string("\x01\x01\x00\x00\x01\x00", 6));
         }
       }
     }},
    {"stale_ndx",
     [](Pair* p) {
       Put16(&p->idx, 2, 2);
       p->extra = {"USER.NDX", "left by a crash"};
     }},
    {"old_copies_in_the_way",
     [](Pair* p) {
       Put16(&p->idx, 2, 2);
       p->extra = {"USER.CTL.OLD", "an older copy", "USER.IDX.OLD", "another"};
     }},
    {"ctl_dev_null", [](Pair* p) { p->ctl_link = "/dev/null"; }},
    {"index_rebuilt_mode_0640",
     [](Pair* p) {
       p->idx += "xy";
       p->mode = 0640;
     }},
};

// FNV-1a: the transcript names each file's bytes by length and digest.
std::string Digest(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  // Bytes are taken as unsigned, because a negative char would be sign-extended and change the
  // upper bits of h.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Gathers one text from commands and directory listings in the order they are called. The scratch
// directory's path is written as DIR throughout, since it would otherwise differ between runs.
class Transcript {
 public:
  explicit Transcript(const std::string& dir) : dir_(dir) {}
  void Command(const std::vector<std::string>& words) {
    std::vector<std::string> args;
    std::string line = "$";
    for (const std::string& w : words) {
      // Only a word that is exactly DIR is swapped for the path; a longer one such as DIR/none is
      // passed on as written.
      args.push_back(w == "DIR" ? dir_ : w);
      line += " " + w;
    }
    const RunResult r = Admin(args);
    text_ += line + "\n[exit " + std::to_string(r.status) + "]\n--- stdout\n" + ReplaceAll(r.out, dir_, "DIR") +
             "--- stderr\n" + ReplaceAll(r.err, dir_, "DIR");
  }
  void Files() {
    text_ += "--- files\n";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // directory_iterator gives entries in no set order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = dir_ + "/" + name;
      struct stat st;
      // lstat describes a link itself, so USER.CTL linked to /dev/null is listed as a link and its
      // target is not read.
      lstat(path.c_str(), &st);
      if (S_ISLNK(st.st_mode)) {
        text_ += name + " link\n";
        continue;
      }
      // Length and digest are taken after the path is replaced, so a file that mentions the
      // directory gives the same line in every run.
      const std::string bytes = ReplaceAll(ReadFile(path), dir_, "DIR");
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      text_ += name + " " + mode + " " + std::to_string(bytes.size()) + " " + Digest(bytes) + "\n";
    }
  }
  const std::string& text() const { return text_; }

 private:
  std::string dir_;
  std::string text_;
};

void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = std::string(TALMERK_SOURCE_DIR) + "/tests/admin/golden/" + name + ".txt";
  const char* write = std::getenv("TALMERK_WRITE_GOLDEN");
  // In write mode nothing is compared, so the test passes whatever the output was.
  if (write != nullptr && std::string(write) == "1") {
    WriteFile(path, text);
    return;
  }
  EXPECT_EQ(ReadFile(path), text) << path;
}

// The commands that read the pair, then repair's dry run, repair, and
// check again on what repair left.
void RunCommands(Transcript* t) {
  t->Command({"check", "DIR"});
  t->Command({"show", "DIR", "ALPHA"});
  t->Command({"show", "DIR", "CHARLIE", "--json"});
  t->Command({"list", "DIR"});
  t->Command({"list", "DIR", "--json"});
  t->Command({"export", "DIR"});
  // The listing after the dry run shows whether it touched a file; the one after the real repair
  // shows what changed. The last repair runs on a pair that has already been through one.
  t->Command({"repair", "DIR", "--dry-run"});
  t->Files();
  t->Command({"repair", "DIR"});
  t->Files();
  t->Command({"check", "DIR"});
  t->Command({"repair", "DIR"});
}

class PairGolden : public testing::TestWithParam<Case> {};

TEST_P(PairGolden, OutputsAndFilesAreAsBefore) {
  const Case& c = GetParam();
  // The board is made in one directory and the damaged pair written to another, so the listings
  // hold only files the case put there or the commands made.
  ScratchDir made;
  testing_support::MakeBoard(made.path(), {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}, {"DELTA"});
  Pair p;
  p.ctl = ReadFile(made.File("USER.CTL"));
  p.idx = ReadFile(made.File("USER.IDX"));
  c.damage(&p);

  ScratchDir d;
  if (p.ctl_link.empty()) {
    WriteFile(d.File("USER.CTL"), p.ctl);
  } else {
    ASSERT_EQ(0, symlink(p.ctl_link.c_str(), d.File("USER.CTL").c_str()));
  }
  if (!p.idx_missing) WriteFile(d.File("USER.IDX"), p.idx);
  if (p.mode != 0) {
    chmod(d.File("USER.IDX").c_str(), p.mode);
    // chmod follows links, so a linked USER.CTL is left out to keep the mode off its target.
    if (p.ctl_link.empty()) chmod(d.File("USER.CTL").c_str(), p.mode);
  }
  for (size_t i = 0; i + 1 < p.extra.size(); i += 2) WriteFile(d.File(p.extra[i]), p.extra[i + 1]);
  Transcript t(d.path());
  // Records the damaged files before any command runs.
  t.Files();
  RunCommands(&t);
  ExpectGolden(c.name, t.text());
}

INSTANTIATE_TEST_SUITE_P(Damages, PairGolden, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(PairGoldenDemo, OutputsAndFilesAreAsBefore) {
  ScratchDir d;
  Transcript t(d.path());
  // demo has to come first, as it fills the empty directory that the later commands read.
  t.Command({"demo", "DIR"});
  t.Files();
  RunCommands(&t);
  t.Command({"show", "DIR", "JOHN SMITH"});
  t.Command({"show", "DIR", "DAN STONE", "--json"});
  ExpectGolden("demo", t.text());
}

// The help and the usage errors of the two commands that move.
TEST(PairGoldenUsage, HelpAndUsageErrorsAreAsBefore) {
  // No board is made here, so the commands given DIR start from a directory without a pair.
  ScratchDir d;
  Transcript t(d.path());
  for (const char* command : {"check", "repair"}) {
    t.Command({command, "--help"});
    t.Command({command});
    t.Command({command, "DIR", "extra"});
    t.Command({command, "--bogus", "DIR"});
  }
  t.Command({"repair", "DIR", "--dry-run=yes"});
  t.Command({"check", "DIR"});
  t.Command({"repair", "DIR"});
  t.Command({"check", "DIR/none"});
  t.Command({"repair", "DIR/none"});
  ExpectGolden("pair_usage", t.text());
}

}  // namespace
}  // namespace admin_test
