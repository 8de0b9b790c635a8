// The tests' application object.
#include "support/TestApplication.h"

#include <utility>

namespace kora {
namespace test {

// Registers itself as the process-wide application and keeps owner id and call count under one
// mutex, so GetOwnerInfo() on any thread copies a whole id even while setOwnerId() replaces it.
TestApplication::TestApplication(std::wstring ownerId) : ownerId_(std::move(ownerId)) {
  IApplication::Set(this);
}

TestApplication::~TestApplication() { IApplication::Set(nullptr); }

void TestApplication::setOwnerId(std::wstring ownerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  ownerId_ = std::move(ownerId);
}

int TestApplication::ownerInfoCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool TestApplication::GetOwnerInfo(std::wstring& ownerId, std::wstring& ownerName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts each call, including those that hand out an empty id.
  ++calls_;
  ownerId = ownerId_;
  ownerName = L"test owner";
  return true;
}

}  // namespace test
}  // namespace kora
