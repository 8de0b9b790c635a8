// Faults against the local service over real HTTP: clients that give up half-way, send
// a byte at a time, send too much, or send JSON that is not what the protocol wants. The
// service answers what can be answered, keeps serving, and stores nothing of a request it
// did not accept.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestRow.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"
#include "support/RawHttp.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/TestApplication.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

constexpr size_t kMaxBody = 64 * 1024;
const std::string kAddTarget = "/thirdtable/table/ns/t/row/batch";

std::string addBody(const std::string& rowKey, const std::string& text = "x") {
  return R"({"owner":"owner-1","rows":[{"etag":"","fields":[{"name":"n","type":1,"value":"7"},)"
         R"({"name":"s","type":0,"value":")" +
         text + R"("}],"partition":"p","rowKey":")" + rowKey + R"("}],"schemaVersion":1})";
}

class ServiceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kora::local::ServiceOptions options;
    options.maxBodyBytes = kMaxBody;
    options.workerThreads = 4;
    service_ = std::make_unique<kora::local::LocalTableService>(options);
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
    config_ = std::make_unique<ScopedConfigValue>(
        L"tablestore", L"http://127.0.0.1:" + std::to_wstring(service_->port()));
    ErrorCode failure;
    ASSERT_TRUE(ts::createNamespace(L"ns", failure));
    ASSERT_TRUE(ts::createTable(L"ns", L"t", failure));
  }

  // The row's n, or -1 when the service does not have it.
  int64_t storedNumber(const std::wstring& rowKey) {
    ErrorCode error;
    auto row = ts::getRow(L"ns", L"t", L"p", rowKey, NumberRow::make, error);
    EXPECT_EQ(error.GetValue(), 0) << utils::toUtf8(error.GetErrorMessage());
    return row ? asNumberRow(row).n : -1;
  }

  // All rows of the partition.
  size_t storedRows() {
    auto filter = IRowScanFilter::create();
    filter->setPartitionKey(L"p");
    filter->setPageNumber(1);
    filter->setPageSize(1000);
    ErrorCode error;
    return ts::scanRows(L"ns", L"t", filter.get(), NumberRow::make, error).size();
  }

  int port() const { return service_->port(); }

  TestApplication application_{L"owner-1"};
  RecordingLog log_;
  ScopedInstall<ILogManager> installedLog_{log_};
  std::unique_ptr<kora::local::LocalTableService> service_;
  std::unique_ptr<ScopedConfigValue> config_;
};

// Clients that close in the middle of their request, more of them than the service has
// threads: none of their rows is stored and the service keeps answering.
TEST_F(ServiceFaultTest, ClientDisconnectingMidRequestLeavesNothingBehind) {
  const std::string whole = rawRequest("POST", kAddTarget, addBody("gone"));
  const size_t bodyStart = whole.find("\r\n\r\n") + 4;
  const size_t cuts[] = {10, bodyStart - 3, bodyStart, bodyStart + (whole.size() - bodyStart) / 2,
                         whole.size() - 1};
  for (int round = 0; round < 4; ++round) {
    for (size_t cut : cuts) {
      RawConnection connection(port());
      ASSERT_TRUE(connection.sendAll(whole.substr(0, cut)));
    }
  }
  EXPECT_EQ(storedNumber(L"gone"), -1);
  EXPECT_EQ(storedRows(), 0u);
  ErrorCode error;
  EXPECT_TRUE(ts::existTable(L"ns", L"t", error));
}

TEST_F(ServiceFaultTest, BodySentAByteAtATimeIsServedWhole) {
  RawConnection connection(port());
  ASSERT_TRUE(
      connection.sendByteByByte(rawRequest("POST", kAddTarget, addBody("slow", "byte by byte"))));
  const RawAnswer answer = connection.readAnswer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("\"code\":10000"), std::string::npos) << answer.body;
  EXPECT_EQ(storedNumber(L"slow"), 7);
}

TEST_F(ServiceFaultTest, OversizeBodyIsRefusedWithoutBeingKept) {
  // Through the library: the answer's status is logged and the call fails.
  NumberRow big(L"p", L"big", 1, std::wstring(kMaxBody, L'b'));
  ErrorCode error;
  EXPECT_FALSE(ts::addRows(L"ns", L"t", {&big}, 1, error));
  EXPECT_EQ(error.GetValue(), 0);
  ASSERT_FALSE(log_.entries().empty());
  EXPECT_EQ(log_.entries().back().message, L"TableStore::addRows - code:413");
  EXPECT_EQ(storedNumber(L"big"), -1);

  // A body announced far beyond the limit is refused from its head, before it is sent.
  RawConnection connection(port());
  ASSERT_TRUE(connection.sendAll(rawRequest("POST", kAddTarget, "", 1LL << 40)));
  const RawAnswer answer = connection.readAnswer();
  EXPECT_EQ(answer.status, 413);
  EXPECT_NE(answer.body.find("\"code\":10413"), std::string::npos) << answer.body;
}

TEST_F(ServiceFaultTest, MalformedJsonIsABadRequestAndChangesNothing) {
  const std::string bodies[] = {
      "",
      "{",
      "null",
      "[]",
      "\"rows\"",
      R"({"owner":"owner-1"})",
      R"({"owner":"owner-1","rows":{},"schemaVersion":1})",
      R"({"owner":7,"rows":[],"schemaVersion":1})",
      R"({"owner":"owner-1","rows":[{"partition":1,"rowKey":"r","etag":"","fields":[]}],"schemaVersion":1})",
      R"({"owner":"owner-1","rows":[{"partition":"p","rowKey":"r","etag":"","fields":[{"name":"n","type":"1","value":"7"}]}],"schemaVersion":1})",
      addBody("trailing") + "garbage",
      addBody("cut").substr(0, 60),
      std::string(30000, '[') + std::string(30000, ']'),
      R"({"owner":"owner-1","rows":)" + std::string(30000, '[') + std::string(30000, ']') + "}",
      "{\"owner\":\"owner-1\",\"rows\":[{\"partition\":\"p\xff\",\"rowKey\":\"r\",\"etag\":\"\",\"fields\":[]}],\"schemaVersion\":1}",
      std::string("{\"owner\":\"owner-1\"\0,\"rows\":[]}", 31),
      R"({"owner":"owner-1","rows":[],"schemaVersion":1e999})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 120));
    RawConnection connection(port());
    ASSERT_TRUE(connection.sendAll(rawRequest("POST", kAddTarget, body)));
    const RawAnswer answer = connection.readAnswer();
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("\"code\":10400"), std::string::npos) << answer.body;
  }
  EXPECT_EQ(storedRows(), 0u);
  ErrorCode error;
  EXPECT_TRUE(ts::existTable(L"ns", L"t", error));
}

}  // namespace
}  // namespace test
}  // namespace kora
