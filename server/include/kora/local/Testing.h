// The local table service in an application's GoogleTest program: one service for the
// whole program, emptied before each test.
//
//   #include <kora/local/Testing.h>
//
//   // Once in the program, at namespace scope: starts the service before the first test
//   // and points the library at it.
//   static ::testing::Environment* const kTableService =
//       ::testing::AddGlobalTestEnvironment(new kora::local::testing::LocalServiceEnvironment);
//
//   class InventoryTest : public kora::local::testing::LocalServiceTest {};
//
//   TEST_F(InventoryTest, ...) {
//     // an empty service; service() stages faults: service().injectFault(...)
//     const kora::HttpClient::TableStore::Client client(kora::local::testing::clientOptions());
//     ASSERT_TRUE(client.createNamespace(L"shop"));
//   }
//
// The environment sets the library's configuration value "tablestore" to the service's
// URL, and "tablestore.owner" to "test" when no owner is configured (in the process, the
// environment or KORA_CONFIG's file); it restores both when the program's tests end.
// clientOptions() gives the options of a Client for the same service and owner.
// Link LumoTableStore::Local, LumoTableStore::LumoTableStore and GTest::gtest (or
// gtest_main).
#ifndef KORA_LOCAL_TESTING_H_
#define KORA_LOCAL_TESTING_H_

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "kora/Client.h"
#include "kora/ConfigManager.h"
#include "kora/local/LocalTableService.h"

namespace kora {
namespace local {
namespace testing {

class LocalServiceEnvironment : public ::testing::Environment {
 public:
  // `options` as for LocalTableService; the default serves an ephemeral loopback port
  // from an in-memory database.
  explicit LocalServiceEnvironment(ServiceOptions options = ServiceOptions{})
      : service_(std::move(options)), previous_(Current()) {
    Current() = this;
  }
  ~LocalServiceEnvironment() override {
    if (Current() == this) Current() = previous_;
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.start(&error)) << "the local table service did not start: " << error;
    LumoConfigManager* config = LumoConfigManager::Get();
    url_ = L"http://127.0.0.1:" + std::to_wstring(service_.port());
    config->SetConfigValue(L"tablestore", url_);
    setOwner_ = config->GetConfigValue(L"tablestore.owner").empty();
    if (setOwner_) config->SetConfigValue(L"tablestore.owner", L"test");
  }

  void TearDown() override {
    LumoConfigManager* config = LumoConfigManager::Get();
    config->ClearConfigValue(L"tablestore");
    if (setOwner_) config->ClearConfigValue(L"tablestore.owner");
    service_.stop();
  }

  LocalTableService& service() { return service_; }
  // The service's base URL, "http://127.0.0.1:PORT", once it runs.
  const std::wstring& url() const { return url_; }

  // The options of a Client for the service, with the owner the free functions use (the
  // configured one, else "test"); every other option is the default.
  HttpClient::TableStore::ClientOptions clientOptions() const {
    HttpClient::TableStore::ClientOptions options;
    options.baseUrl = url_;
    options.owner = LumoConfigManager::Get()->GetConfigValue(L"tablestore.owner");
    return options;
  }

  // The environment made last (of those alive), or nullptr.
  static LocalServiceEnvironment*& Current() {
    static LocalServiceEnvironment* current = nullptr;
    return current;
  }

 private:
  LocalTableService service_;
  LocalServiceEnvironment* previous_;
  std::wstring url_;
  bool setOwner_ = false;
};

// A fixture whose every test starts on an empty service with no fault staged.
class LocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalServiceEnvironment* environment = LocalServiceEnvironment::Current();
    ASSERT_NE(environment, nullptr)
        << "no LocalServiceEnvironment: register one with ::testing::AddGlobalTestEnvironment";
    ASSERT_NE(environment->service().port(), 0) << "the local table service does not run";
    std::string error;
    ASSERT_TRUE(environment->service().reset(&error))
        << "the local table service was not emptied: " << error;
  }

  LocalTableService& service() { return LocalServiceEnvironment::Current()->service(); }
};

// The options of a Client for the service of the environment made last (see
// LocalServiceEnvironment::clientOptions()). Throws std::logic_error when there is none.
inline HttpClient::TableStore::ClientOptions clientOptions() {
  LocalServiceEnvironment* environment = LocalServiceEnvironment::Current();
  if (environment == nullptr || environment->url().empty()) {
    throw std::logic_error(
        "no LocalServiceEnvironment runs: register one with ::testing::AddGlobalTestEnvironment");
  }
  return environment->clientOptions();
}

}  // namespace testing
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_TESTING_H_
