// An application object for tests: gives an owner id the test chooses, and counts how
// often it was asked. It installs itself as the process-wide application for its lifetime
// (IApplication::Set(this), and Set(nullptr) when destroyed).
//
//   kora::test::TestApplication app(L"owner-1");
//   app.setOwnerId(L"");          // the next call sees an empty owner id
//
// GetOwnerInfo always fills both strings (the owner name is "test owner") and returns
// true, even for an empty owner id, so that tests can send one.
//
// Thread safety: every member may be called from any thread.
#ifndef LTS_TESTS_SUPPORT_TESTAPPLICATION_H_
#define LTS_TESTS_SUPPORT_TESTAPPLICATION_H_

#include <mutex>
#include <string>

#include "kora/Application.h"

namespace kora {
namespace test {

class TestApplication : public IApplication {
 public:
  explicit TestApplication(std::wstring ownerId);
  TestApplication(const TestApplication&) = delete;
  TestApplication& operator=(const TestApplication&) = delete;
  ~TestApplication() override;

  void setOwnerId(std::wstring ownerId);
  // How many times GetOwnerInfo has been called.
  int ownerInfoCalls() const;

  bool GetOwnerInfo(std::wstring& ownerId, std::wstring& ownerName) override;

 private:
  mutable std::mutex mutex_;
  std::wstring ownerId_;
  int calls_ = 0;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_TESTAPPLICATION_H_
