// Tests of the web transport against a hostile loopback service: bodies that never end or
// are larger than the client takes, answers sent before the request was read, writes that
// fail, and heads too large. Each goes through the real transport (ExecuteRequest) and the
// hostile server of tests/support.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kora/ErrorCode.h"
#include "kora/KoraWebService.h"
#include "support/HostileServer.h"
#include "support/ScopedConfigValue.h"

namespace {

using kora::KoraWebService::CreateClient;
using kora::KoraWebService::CreateRequest;
using kora::KoraWebService::ExecuteRequest;
using kora::KoraWebService::TransportError;
using kora::test::HostileConnection;
using kora::test::HostileServer;

constexpr std::chrono::milliseconds kTick(20);

const std::string kSmallAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n"
    R"({"code":10000})";

// How a call ended: the answer (status and body) or the transport's failure.
struct Outcome {
  int status = 0;
  std::string body;
  std::string headers;  // "Name: value\n" of each answer header
  std::optional<std::string> failure;
  bool failedInBody = false;  // the failure came from reading the body
  bool sentWhole = false;
};

Outcome call(const std::wstring& baseUrl, const std::wstring& method,
             const web::json::value& body = web::json::value::null()) {
  Outcome outcome;
  auto client = CreateClient(baseUrl);
  kora::ErrorCode error;
  try {
    web::http::http_response response =
        ExecuteRequest(*client, CreateRequest(method, L"/thirdtable/table/n/t/row", body), error);
    outcome.status = response.status_code();
    for (const auto& header : response.headers()) {
      outcome.headers += header.first + ": " + header.second + "\n";
    }
    outcome.failedInBody = true;
    outcome.body = response.extract_utf8string(true).get();
    outcome.failedInBody = false;
  } catch (const TransportError& failure) {
    outcome.failure = failure.what();
    outcome.sentWhole = failure.requestSentWhole();
  }
  return outcome;
}

// A chunked body's chunks, each of `size` bytes of 'x', sent until the client goes away.
void sendChunksForever(HostileConnection& connection, std::size_t size,
                       std::chrono::milliseconds between) {
  char sizeLine[32];
  std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
  const std::string chunk = sizeLine + std::string(size, 'x') + "\r\n";
  while (connection.send(chunk) && connection.pause(between)) {
  }
}

// Bytes of 'x' sent until the client goes away.
void sendBytesForever(HostileConnection& connection, std::size_t size,
                      std::chrono::milliseconds between) {
  const std::string bytes(size, 'x');
  while (connection.send(bytes) && connection.pause(between)) {
  }
}

// A body larger than the client takes fails the call as soon as the client knows it: from
// the head when it declares its length (or a chunk declares its size), else once the bytes
// pass the limit. The message names the setting and the limit; a body of the limit exactly
// is taken.
TEST(HostilePeer, BodyOverTheLimitFailsTheCall) {
  constexpr std::size_t kMiB = 1024 * 1024;
  enum class Then { kBytesForever, kChunksForever, kHold };
  const struct {
    const char* name;
    std::string head;  // and the start of the body
    Then then;
    bool fails;
  } cases[] = {
      {"declared larger", "Content-Length: 2097152\r\n\r\n", Then::kBytesForever, true},
      {"chunked, endless", "Transfer-Encoding: chunked\r\n\r\n", Then::kChunksForever, true},
      {"chunked, one chunk declared larger", "Transfer-Encoding: chunked\r\n\r\nfffffffff\r\nxx",
       Then::kHold, true},
      {"up to the close, endless", "Connection: close\r\n\r\n", Then::kBytesForever, true},
      {"declared, the limit exactly", "Content-Length: 1048576\r\n\r\n" + std::string(kMiB, 'x'),
       Then::kHold, false},
  };
  kora::test::ScopedConfigValue limit(L"tablestore.max_answer_mib", L"1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server([&c](HostileConnection& connection) {
      if (!connection.readHead() || !connection.send("HTTP/1.1 200 OK\r\n" + c.head)) return;
      switch (c.then) {
        case Then::kBytesForever:
          sendBytesForever(connection, 65536, std::chrono::milliseconds(0));
          break;
        case Then::kChunksForever:
          sendChunksForever(connection, 65536, std::chrono::milliseconds(0));
          break;
        case Then::kHold:
          connection.holdUntilStopped();
          break;
      }
    });
    const Outcome outcome = call(server.wideBaseUrl(), L"GET");
    if (!c.fails) {
      EXPECT_FALSE(outcome.failure) << *outcome.failure;
      EXPECT_EQ(outcome.body.size(), kMiB);
      continue;
    }
    ASSERT_TRUE(outcome.failure) << "no failure";
    EXPECT_FALSE(outcome.failedInBody) << "the call returned an answer first";
    EXPECT_NE(outcome.failure->find("is larger than 1 MiB, the limit of "
                                    "\"tablestore.max_answer_mib\""),
              std::string::npos)
        << *outcome.failure;
    EXPECT_TRUE(outcome.sentWhole);
  }
}

TEST(HostilePeer, AnswerLimitIsAWholeNumberOfMebibytes) {
  const struct {
    const wchar_t* value;
    bool accepted;
  } cases[] = {{L"1", true},        {L"1048576", true}, {L"0", false},
               {L"1048577", false}, {L"1.5", false},    {L"lots", false}};
  for (const auto& c : cases) {
    kora::test::ScopedConfigValue limit(L"tablestore.max_answer_mib", c.value);
    std::string outcome = "accepted";
    try {
      CreateClient(L"http://127.0.0.1:1/limit");
    } catch (const std::invalid_argument& refusal) {
      outcome = refusal.what();
    }
    const std::string value(c.value, c.value + std::wcslen(c.value));
    EXPECT_EQ(outcome, c.accepted ? "accepted"
                                  : "configuration value \"tablestore.max_answer_mib\" must be a "
                                    "number of MiB from 1 to 1048576, not \"" +
                                        value + "\"");
  }
}

// A body within the limit that never ends, declared or chunked, ends at the deadline: the
// answer's head came, so its body's reading fails, saying that it timed out.
TEST(HostilePeer, EndlessBodyEndsAtTheDeadline) {
  const struct {
    const char* name;
    std::function<void(HostileConnection&)> answer;
  } cases[] = {
      {"chunked",
       [](HostileConnection& c) {
         if (c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) {
           sendChunksForever(c, 1, kTick);
         }
       }},
      {"declared",
       [](HostileConnection& c) {
         if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) {
           sendBytesForever(c, 1, kTick);
         }
       }},
  };
  kora::test::ScopedConfigValue timeout(L"tablestore.timeout_ms", L"300");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server([&c](HostileConnection& connection) {
      if (connection.readHead()) c.answer(connection);
    });
    const Outcome outcome = call(server.wideBaseUrl(), L"GET");
    ASSERT_TRUE(outcome.failure) << "no failure";
    EXPECT_TRUE(outcome.failedInBody);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_NE(outcome.failure->find("timed out"), std::string::npos) << *outcome.failure;
    EXPECT_TRUE(outcome.sentWhole);
  }
}

// A service that answers a large write before reading all of it (413, 503) and then closes
// or stops reading: the client hears that answer - status, headers and body - instead of
// failing or uploading the request again, on a fresh connection as on a kept one.
TEST(HostilePeer, EarlyAnswerToALargeWriteIsTheAnswer) {
  const struct {
    const char* name;
    int status;
    bool closes;  // else it keeps the connection and reads no more
    bool kept;    // the request goes out on a connection kept from an earlier call
  } cases[] = {
      {"413 and close, fresh connection", 413, true, false},
      {"413 and close, kept connection", 413, true, true},
      {"503 and stop reading, fresh connection", 503, false, false},
      {"503 and stop reading, kept connection", 503, false, true},
  };
  const web::json::value large = web::json::value::string(std::string(32 * 1024 * 1024, 'x'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string early = "HTTP/1.1 " + std::to_string(c.status) +
                              " Refused\r\nContent-Type: application/json\r\nRetry-After: "
                              "7\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
                              R"({"code":"refused"})"
                              "\n";
    HostileServer server([&](HostileConnection& connection) {
      std::string head;
      while (connection.readHead(&head)) {
        if (head.rfind("GET", 0) == 0) {
          if (!connection.send(kSmallAnswer)) return;
          continue;
        }
        connection.send(early);
        if (!c.closes) connection.holdUntilStopped();
        return;  // closing with the body unread resets the connection
      }
    });
    if (c.kept) {
      ASSERT_EQ(call(server.wideBaseUrl(), L"GET").status, 200);
    }
    const int before = server.heads();
    const Outcome outcome = call(server.wideBaseUrl(), L"POST", large);
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, R"({"code":"refused"})"
                            "\n");
    EXPECT_NE(outcome.headers.find("Retry-After: 7\n"), std::string::npos) << outcome.headers;
    EXPECT_EQ(server.heads() - before, 1) << "the request was sent again";
  }
}

// A write that fails with no answer waiting: on a fresh connection the call fails at once
// (the service cannot have had the request whole); on a kept connection, which may have
// gone stale, it goes again once on a new connection.
TEST(HostilePeer, FailedWriteGoesAgainOnlyAfterAKeptConnection) {
  const struct {
    const char* name;
    bool kept;
    int sends;
  } cases[] = {{"fresh connection", false, 1}, {"kept connection", true, 2}};
  const web::json::value large = web::json::value::string(std::string(32 * 1024 * 1024, 'x'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server([](HostileConnection& connection) {
      std::string head;
      while (connection.readHead(&head)) {
        if (head.rfind("GET", 0) == 0) {
          if (!connection.send(kSmallAnswer)) return;
          continue;
        }
        connection.reset();
        return;
      }
    });
    if (c.kept) {
      ASSERT_EQ(call(server.wideBaseUrl(), L"GET").status, 200);
    }
    const int before = server.heads();
    const Outcome outcome = call(server.wideBaseUrl(), L"POST", large);
    ASSERT_TRUE(outcome.failure) << "no failure";
    EXPECT_FALSE(outcome.sentWhole) << *outcome.failure;
    EXPECT_NE(outcome.failure->find("the service cannot have received it whole"), std::string::npos)
        << *outcome.failure;
    EXPECT_EQ(server.heads() - before, c.sends);
  }
}

// A head the client does not take fails the call with what was too large, and where from.
TEST(HostilePeer, OversizedHeadSaysWhatWasTooLarge) {
  const std::string big(70 * 1024, 'v');
  std::string many;
  for (int i = 0; i < 20; ++i)
    many += "X-Filler-" + std::to_string(i) + ": " + big.substr(0, 60000) + "\r\n";
  const struct {
    const char* name;
    std::string head;
    const char* says;
  } cases[] = {
      {"a header value over 64 KiB", "X-Large: " + big + "\r\n", "has a header value over 64 KiB"},
      {"a header name over 64 KiB", big + ": 1\r\n", "has a header name over 64 KiB"},
      {"a head over 1 MiB", many, "is over 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server([&c](HostileConnection& connection) {
      if (!connection.readHead()) return;
      connection.send("HTTP/1.1 200 OK\r\n" + c.head + "Content-Length: 2\r\n\r\n{}");
      connection.holdUntilStopped();
    });
    const Outcome outcome = call(server.wideBaseUrl(), L"GET");
    ASSERT_TRUE(outcome.failure) << "no failure";
    EXPECT_NE(outcome.failure->find("the answer's head from 127.0.0.1:" +
                                    std::to_string(server.port()) + " " + c.says),
              std::string::npos)
        << *outcome.failure;
    EXPECT_TRUE(outcome.sentWhole);
  }
}

}  // namespace
