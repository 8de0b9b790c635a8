// The fixture of the wire tests of the operations: a scripted loopback server that the
// host configuration points at, a test application with the owner id "owner-1", and a
// recording log installed for the test; plus the checks of what a failed call leaves.
#ifndef LTS_TESTS_SUPPORT_WIRETEST_H_
#define LTS_TESTS_SUPPORT_WIRETEST_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kora/ErrorCode.h"
#include "kora/LogManager.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/ScriptedServer.h"
#include "support/TestApplication.h"

namespace kora {
namespace test {

// The value a caught exception leaves in the caller's ErrorCode (0xE8000002, positive).
constexpr int64_t kOperationFailed = 3892314114LL;

class WireTest : public ::testing::Test {
 protected:
  // The one request the server received; adds a failure (and gives an empty request)
  // when there is not exactly one.
  RecordedRequest onlyRequest() const;
  // Queues a 200 answer with this JSON body.
  void answer(const std::string& body) { server_.enqueue(ScriptedAnswer::json(body)); }

  // Nothing was logged and `error` holds no error (value 0, no category).
  void expectQuiet(const ErrorCode& error) const;
  // Checks that `error` records a caught standard exception, and returns its message.
  static std::wstring standardExceptionMessage(const ErrorCode& error);
  // `error` holds what the frame records for a standard exception caught in `operation`,
  // its message contains `fragment`, and the log holds one entry more than `loggedBefore`:
  // the matching exception entry.
  void expectStandardFailure(const ErrorCode& error, const std::string& operation,
                             const std::wstring& fragment, std::size_t loggedBefore = 0) const;
  // The same for an exception of any other type.
  void expectUnknownFailure(const ErrorCode& error, const std::string& operation,
                            std::size_t loggedBefore = 0) const;

  ScriptedServer server_;
  ScopedConfigValue service_{L"tablestore", server_.wideBaseUrl()};
  TestApplication application_{L"owner-1"};
  RecordingLog log_;
  ScopedInstall<ILogManager> installedLog_{log_};
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_WIRETEST_H_
