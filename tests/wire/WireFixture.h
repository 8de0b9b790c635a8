// A test fixture for operations on the wire: a scripted loopback server that the host
// configuration points at, a test application with owner "owner-1", and a recording log.
#ifndef LTS_TESTS_WIRE_WIREFIXTURE_H_
#define LTS_TESTS_WIRE_WIREFIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/ScriptedServer.h"
#include "support/TestApplication.h"

namespace kora {
namespace test {

constexpr int64_t kOperationFailed = 3892314114LL;

class WireTest : public ::testing::Test {
 protected:
  // The one request the server received; fails the test when there is not exactly one.
  RecordedRequest onlyRequest() const {
    const std::vector<RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest() : requests.front();
  }

  // Checks that `error` records a caught standard exception, and returns its message.
  static std::wstring standardExceptionMessage(const ErrorCode& error) {
    EXPECT_EQ(error.GetValue(), kOperationFailed);
    auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
    if (!category) {
      ADD_FAILURE() << "no HttpError recorded";
      return std::wstring();
    }
    EXPECT_EQ(category->GetName(), L"HttpError");
    EXPECT_EQ(category->GetCode(), 5555);
    EXPECT_EQ(category->GetSubcode(), 0);
    return category->GetErrorMessage();
  }

  ScriptedServer server;
  ScopedConfigValue service{L"tablestore", server.wideBaseUrl()};
  TestApplication application{L"owner-1"};
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog{log};
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_WIRE_WIREFIXTURE_H_
