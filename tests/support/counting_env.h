// An Env that counts the calls that reach the file system, by name, and
// forwards them all. On a board's share nearly each of them is a round
// trip to the file server, so their count is what a run costs there.
//
// Header only, like the wrapper it extends.

#ifndef TALMERK_TESTS_SUPPORT_COUNTING_ENV_H_
#define TALMERK_TESTS_SUPPORT_COUNTING_ENV_H_

#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class CountingEnv : public platform::EnvWrapper {
 public:
  explicit CountingEnv(platform::Env* target) : EnvWrapper(target) {}

  // Calls seen, by the Env method's name.
  const std::map<std::string, long>& counts() const { return counts_; }
  // Added up afresh on each call: with Open at 2 and Read at 3 it gives 5, and 0 before the first
  // counted call.
  long total() const {
    long n = 0;
    for (const auto& c : counts_) n += c.second;
    return n;
  }

  int Open(const std::string& p, int mode) override { return Count("Open", EnvWrapper::Open(p, mode)); }
  int Create(const std::string& p) override { return Count("Create", EnvWrapper::Create(p)); }
  int CreateNew(const std::string& p) override { return Count("CreateNew", EnvWrapper::CreateNew(p)); }
  int Read(int h, void* buf, int n) override { return Count("Read", EnvWrapper::Read(h, buf, n)); }
  int Write(int h, const void* buf, int n) override { return Count("Write", EnvWrapper::Write(h, buf, n)); }
  // Seek is left out: the handle's position is the Env's own, no call.
  int64_t Length(int h) override { return Count("Length", EnvWrapper::Length(h)); }
  int Close(int h) override { return Count("Close", EnvWrapper::Close(h)); }
  int Truncate(int h, int64_t length) override { return Count("Truncate", EnvWrapper::Truncate(h, length)); }
  int Sync(int h) override { return Count("Sync", EnvWrapper::Sync(h)); }
  int HandleFacts(int h, platform::FileFacts* facts, int wanted) override {
    return Count("HandleFacts", EnvWrapper::HandleFacts(h, facts, wanted));
  }
  int SetPermissions(int h, int bits) override { return Count("SetPermissions", EnvWrapper::SetPermissions(h, bits)); }
  int LockRegion(int h, uint32_t off, uint32_t len) override {
    return Count("LockRegion", EnvWrapper::LockRegion(h, off, len));
  }
  int UnlockRegion(int h, uint32_t off, uint32_t len) override {
    return Count("UnlockRegion", EnvWrapper::UnlockRegion(h, off, len));
  }
  int InAnotherProcess(const std::function<int()>& body) override {
    return Count("InAnotherProcess", EnvWrapper::InAnotherProcess(body));
  }
  int Remove(const std::string& p) override { return Count("Remove", EnvWrapper::Remove(p)); }
  int Rename(const std::string& a, const std::string& b) override { return Count("Rename", EnvWrapper::Rename(a, b)); }
  int LinkOrCopy(const std::string& a, const std::string& b) override {
    return Count("LinkOrCopy", EnvWrapper::LinkOrCopy(a, b));
  }
  int FactsOf(const std::string& p, platform::FileFacts* facts, int wanted) override {
    return Count("FactsOf", EnvWrapper::FactsOf(p, facts, wanted));
  }
  std::string FinalTarget(const std::string& p) override { return Count("FinalTarget", EnvWrapper::FinalTarget(p)); }
  std::string RefusedLink(const std::string& p) override { return Count("RefusedLink", EnvWrapper::RefusedLink(p)); }
  int SyncDirectory(const std::string& p) override { return Count("SyncDirectory", EnvWrapper::SyncDirectory(p)); }
  int ListNames(const std::string& p, std::vector<std::string>* names) override {
    return Count("ListNames", EnvWrapper::ListNames(p, names));
  }

 private:
  // T follows from the forwarded call's return type, so one helper serves the int, bool, FileKind
  // and string methods alike. The first use of a name creates its entry at zero before adding one;
  // a method that was not called has no entry at all.
  template <typename T>
  T Count(const char* name, T result) {
    ++counts_[name];
    return result;
  }

  // The keys are the literals the overrides pass. ExpectWithinCallBudget compares such names
  // exactly with the CALL word of a budget line, so renaming one here means changing those lines
  // too.
  std::map<std::string, long> counts_;
};

}  // namespace testing_support

#endif  // TALMERK_TESTS_SUPPORT_COUNTING_ENV_H_
