// The fixture of the wire tests of the operations.
#include "support/WireTest.h"

#include <memory>
#include <vector>

namespace kora {
namespace test {

namespace {

const char kOperationsFile[] = "source/LumoTableStore/TableStore.cpp";

// The one log entry written after the first `loggedBefore`: that of a caught exception,
// with the message it must carry.
void expectExceptionEntry(const RecordingLog& log, std::size_t loggedBefore,
                          const std::string& operation, const std::wstring& message) {
  const std::vector<LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), loggedBefore + 1);
  const LogEntry& entry = entries.back();
  EXPECT_EQ(entry.kind, LogEntry::Kind::Source);
  EXPECT_EQ(entry.file, kOperationsFile);
  EXPECT_GT(entry.line, 0);
  EXPECT_EQ(entry.function, "kora::HttpClient::TableStore::" + operation);
  EXPECT_EQ(entry.tag, L"[LUMOSDK]");
  EXPECT_EQ(entry.message, message);
}

}  // namespace

RecordedRequest WireTest::onlyRequest() const {
  const std::vector<RecordedRequest> requests = server_.requests();
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? RecordedRequest() : requests.back();
}

void WireTest::expectQuiet(const ErrorCode& error) const {
  EXPECT_EQ(error.GetValue(), 0);
  EXPECT_EQ(error.GetCategory(), nullptr);
  EXPECT_TRUE(log_.entries().empty())
      << "first entry: " << ::testing::PrintToString(log_.entries()[0].message);
}

std::wstring WireTest::standardExceptionMessage(const ErrorCode& error) {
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

void WireTest::expectStandardFailure(const ErrorCode& error, const std::string& operation,
                                     const std::wstring& fragment, std::size_t loggedBefore) const {
  EXPECT_EQ(error.GetValue(), kOperationFailed);
  const auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->GetName(), L"HttpError");
  EXPECT_EQ(category->GetCode(), 5555);
  EXPECT_EQ(category->GetSubcode(), 0);
  const std::wstring message = category->GetErrorMessage();
  EXPECT_NE(message.find(fragment), std::wstring::npos)
      << ::testing::PrintToString(message) << " does not name "
      << ::testing::PrintToString(fragment);
  expectExceptionEntry(
      log_, loggedBefore, operation,
      L"[END_API_IMPLEMENTATION][A generic exception caught] message[" + message + L"]");
}

void WireTest::expectUnknownFailure(const ErrorCode& error, const std::string& operation,
                                    std::size_t loggedBefore) const {
  EXPECT_EQ(error.GetValue(), kOperationFailed);
  const auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->GetName(), L"HttpError");
  EXPECT_EQ(category->GetCode(), 5556);
  EXPECT_EQ(category->GetSubcode(), 0);
  EXPECT_EQ(category->GetErrorMessage(), L"unknown exception");
  expectExceptionEntry(log_, loggedBefore, operation,
                       L"[END_API_IMPLEMENTATION]unknown exception occurred");
}

}  // namespace test
}  // namespace kora
