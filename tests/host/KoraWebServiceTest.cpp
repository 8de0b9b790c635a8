// Tests of the web transport: the kept clients and the transport's HTTP engine against the
// scripted loopback server, including the faults a table service connection meets in
// practice.
#include "kora/KoraWebService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cpprest/containerstream.h>
#include <gtest/gtest.h>

#include "kora/AnswerJson.h"
#include "kora/ErrorCode.h"
#include "kora/StringUtils.h"
#include "support/RefusingPort.h"
#include "support/ScopedConfigValue.h"
#include "support/ScriptedServer.h"

namespace {

using kora::KoraWebService::CreateClient;
using kora::KoraWebService::CreateRequest;
using kora::KoraWebService::ExecuteRequest;
using kora::KoraWebService::MarkSafeToRepeat;
using kora::KoraWebService::TransportError;
using kora::test::Fault;
using kora::test::RecordedRequest;
using kora::test::RefusingPort;
using kora::test::ScriptedAnswer;
using kora::test::ScriptedServer;

constexpr std::chrono::seconds kPatience(10);

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Reply {
  int status = 0;
  std::string body;
};

// One call the way an operation makes it: a client from CreateClient, one request, the
// answer and its body.
Reply call(const std::wstring& baseUrl, const std::wstring& method, const std::wstring& url,
           const web::json::value& body = web::json::value::null()) {
  auto client = CreateClient(baseUrl);
  auto request = CreateRequest(method, url, body);
  kora::ErrorCode error;
  web::http::http_response response = ExecuteRequest(*client, request, error);
  Reply reply;
  reply.status = response.status_code();
  reply.body = response.extract_utf8string(true).get();
  return reply;
}

// The message of the std::exception that `step` throws, or nothing if it returns.
std::optional<std::string> failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
  return std::nullopt;
}

class TransportTest : public ::testing::Test {
 protected:
  ScriptedServer server_;
};

TEST_F(TransportTest, BodyArrivesAsJsonTextAndNullSendsNone) {
  const web::json::value object = web::json::value::parse(
      R"({"owner":"o 1","rows":[{"fields":[{"name":"名","type":0,"value":"say \"hi\""}]}]})");
  const struct {
    std::wstring method;
    web::json::value body;
  } cases[] = {
      {L"POST", object},
      {L"PUT", object},
      {L"DELETE", object},
      {L"GET", web::json::value::null()},
      {L"POST", web::json::value::null()},
      {L"DELETE", web::json::value::null()},
  };
  for (const auto& c : cases) {
    call(server_.wideBaseUrl(), c.method, L"/thirdtable/namespace/n", c.body);
  }
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& request = requests[i];
    SCOPED_TRACE(request.method + " with body " + cases[i].body.serialize());
    EXPECT_EQ(request.method, kora::utils::toUtf8(cases[i].method));
    if (cases[i].body.is_null()) {
      EXPECT_EQ(request.body, "");
      EXPECT_EQ(request.header("Content-Length").value_or("0"), "0");
    } else {
      EXPECT_EQ(request.body, object.serialize());
      EXPECT_EQ(request.header("Content-Type").value_or("").rfind("application/json", 0), 0u)
          << request.header("Content-Type").value_or("(none)");
    }
  }
}

TEST_F(TransportTest, RequestPathIsAppendedToTheBasePathUnchanged) {
  const struct {
    std::string basePath;
    std::wstring url;
    std::string target;
  } cases[] = {
      {"", L"/thirdtable/namespace/a%2Fb/exist", "/thirdtable/namespace/a%2Fb/exist"},
      {"", L"/thirdtable/namespace/q%3Fx?owner=o%3Fw%26n%3D1",
       "/thirdtable/namespace/q%3Fx?owner=o%3Fw%26n%3D1"},
      {"", L"/thirdtable/namespace/%E4%B8%AD%20x/tables?owner=",
       "/thirdtable/namespace/%E4%B8%AD%20x/tables?owner="},
      {"/api", L"/thirdtable/table/n/t/row", "/api/thirdtable/table/n/t/row"},
      {"/api/v1", L"/t/a%2Fb%3F?owner=o", "/api/v1/t/a%2Fb%3F?owner=o"},
      {"/api/", L"/t", "/api/t"},
      {"/a%20b", L"/t%2F", "/a%20b/t%2F"},
      // A fragment is the client's own: it never goes on the wire.
      {"", L"/t?owner=o#part", "/t?owner=o"},
      {"/api", L"/t#part", "/api/t"},
  };
  for (const auto& c : cases) {
    const std::string base = server_.baseUrl() + c.basePath;
    call(std::wstring(base.begin(), base.end()), L"GET", c.url);
  }
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, cases[i].target) << "base path \"" << cases[i].basePath << "\"";
  }
}

TEST_F(TransportTest, StatusAndBodyOfEveryAnswerComeBack) {
  const ScriptedAnswer answers[] = {
      ScriptedAnswer::json(R"({"code":10000,"data":true})"),
      ScriptedAnswer::json(R"({"code":10000})", 201),
      ScriptedAnswer::json("", 204),
      ScriptedAnswer::json(R"({"code":40400})", 404),
      ScriptedAnswer::json("<html>busy</html>", 503),
  };
  for (const ScriptedAnswer& answer : answers) {
    server_.enqueue(answer);
    const Reply reply = call(server_.wideBaseUrl(), L"GET", L"/t");
    EXPECT_EQ(reply.status, answer.status);
    EXPECT_EQ(reply.body, answer.body);
  }
}

// Each of the dependency's ways of reading a body gets all of it, and the same body cannot
// be read a second time (the text is released once read, as the dependency's own engine
// does): a small answer, an empty one, and one of 1 MB that arrives in many reads.
TEST_F(TransportTest, EveryWayOfReadingTheBodyGetsAllOfItOnce) {
  std::string large = R"({"code":10000,"data":")";
  large.append(std::size_t{1} << 20, 'x');
  large += R"("})";
  const std::string bodies[] = {R"({"code":10000,"data":true})", "", large};
  using Read = std::function<std::string(web::http::http_response&)>;
  const struct {
    const char* name;
    Read read;
  } reads[] = {
      {"extract_utf8string",
       [](web::http::http_response& r) { return r.extract_utf8string(true).get(); }},
      {"extract_json",
       [](web::http::http_response& r) { return r.extract_json(true).get().serialize(); }},
      {"extract_vector",
       [](web::http::http_response& r) {
         const std::vector<unsigned char> bytes = r.extract_vector().get();
         return std::string(bytes.begin(), bytes.end());
       }},
      {"body stream",
       [](web::http::http_response& r) {
         concurrency::streams::container_buffer<std::string> copy;
         r.body().read_to_end(copy).get();
         return copy.collection();
       }},
  };
  for (const std::string& body : bodies) {
    for (const auto& read : reads) {
      const bool json = std::string(read.name) == "extract_json";
      if (json && body.empty()) continue;  // no JSON text to parse
      SCOPED_TRACE(std::string(read.name) + ", a body of " + std::to_string(body.size()));
      server_.enqueue(ScriptedAnswer::json(body));
      auto client = CreateClient(server_.wideBaseUrl());
      kora::ErrorCode error;
      web::http::http_response response =
          ExecuteRequest(*client, CreateRequest(L"GET", L"/t", web::json::value::null()), error);
      EXPECT_EQ(read.read(response), json ? web::json::value::parse(body).serialize() : body);
      EXPECT_EQ(response.extract_utf8string(true).get(), "");
    }
  }
}

// cpprestsdk hands a connection back to its pool just after the answer's body is complete,
// so a call made at once after the previous one now and then finds it still out and opens a
// second connection (about one call in a hundred here, more on a loaded machine). A
// transport that does not keep its connections needs one per call; one that keeps them
// serves most calls on a connection it already has.
TEST_F(TransportTest, SequentialCallsReuseTheirConnection) {
  constexpr int kCalls = 10;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(call(server_.wideBaseUrl(), L"POST", L"/t", web::json::value::object()).status, 200);
  }
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kCalls));
  std::set<int> connections;
  for (const RecordedRequest& request : requests) connections.insert(request.connectionId);
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kCalls / 2));
}

TEST_F(TransportTest, CallsFromSeveralThreadsAllSucceed) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 10;
  std::vector<std::thread> threads;
  std::vector<int> succeeded(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::wstring url = L"/t/" + std::to_wstring(t) + L"/" + std::to_wstring(i);
        if (call(server_.wideBaseUrl(), L"GET", url).status == 200) ++succeeded[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(succeeded[t], kCalls) << "thread " << t;
  EXPECT_EQ(server_.requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(TransportTest, ServerClosingTheIdleKeptConnectionDoesNotFailTheNextCall) {
  server_.enqueue(ScriptedAnswer::withFault(Fault::CloseAfterAnswer));
  EXPECT_EQ(call(server_.wideBaseUrl(), L"GET", L"/first").status, 200);
  ASSERT_TRUE(server_.waitForClosedConnections(1, kPatience));

  Reply second;
  const std::optional<std::string> failure =
      failureOf([&] { second = call(server_.wideBaseUrl(), L"GET", L"/second"); });
  ASSERT_FALSE(failure) << "the call after the server closed the kept connection failed: "
                        << *failure;
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"code":10000})");
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/second");
  EXPECT_NE(requests[1].connectionId, requests[0].connectionId);
}

// A time-out longer than any clock can count ahead is as good as none, not one that has
// passed: with the longest one, from the configuration or the options, calls succeed.
TEST_F(TransportTest, TheLongestTimeOutIsNoTimeOut) {
  {
    kora::test::ScopedConfigValue timeout(L"tablestore.timeout_ms", L"9223372036854775807");
    EXPECT_EQ(call(server_.wideBaseUrl(), L"GET", L"/configured").status, 200);
  }
  for (const std::chrono::milliseconds longest :
       {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::int64_t{1} << 53)}) {
    SCOPED_TRACE(longest.count());
    kora::KoraWebService::TransportOptions options;
    options.timeout = longest;
    auto client = CreateClient(server_.wideBaseUrl(), options);
    kora::ErrorCode error;
    web::http::http_response response = ExecuteRequest(
        *client, CreateRequest(L"GET", L"/options", web::json::value::null()), error);
    EXPECT_EQ(response.status_code(), 200);
  }
  EXPECT_EQ(server_.requests().size(), 3u);
}

// A base URL that names its host is resolved: "localhost" may give ::1 before 127.0.0.1,
// where the server listens, and the name goes out in the Host header.
TEST_F(TransportTest, HostNameIsResolvedAndSentAsTheHost) {
  const std::string port = std::to_string(server_.port());
  const Reply reply = call(L"http://localhost:" + kora::utils::fromUtf8(port), L"GET", L"/t");
  EXPECT_EQ(reply.status, 200);
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Host").value_or(""), "localhost:" + port);
}

// The answer's head comes back as the service sent it: no Content-Type where it sent none
// (so the dependency's extraction treats the body as it always has), and every other header
// with its value.
TEST_F(TransportTest, AnswerHeadersAreTheServicesOwn) {
  const struct {
    const char* contentType;
    bool jsonExtracts;  // extract_json(false) gives a value, else it throws
  } cases[] = {{"", true}, {"text/plain", false}, {"application/json; charset=utf-8", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Content-Type \"") + c.contentType + "\"");
    ScriptedAnswer answer = ScriptedAnswer::json(R"({"code":10000})");
    answer.contentType = c.contentType;
    answer.headers = {{"X-Request-Id", "abc 1"}, {"Cache-Control", "no-store"}};
    server_.enqueue(answer);
    auto client = CreateClient(server_.wideBaseUrl());
    kora::ErrorCode error;
    web::http::http_response response =
        ExecuteRequest(*client, CreateRequest(L"GET", L"/t", web::json::value::null()), error);
    const web::http::http_headers& headers = response.headers();
    EXPECT_EQ(headers.size(), *c.contentType == '\0' ? 3u : 4u);
    EXPECT_EQ(headers.has("Content-Type"), *c.contentType != '\0');
    if (*c.contentType != '\0') {
      EXPECT_EQ(headers.find("Content-Type")->second, c.contentType);
    }
    EXPECT_EQ(headers.find("X-Request-Id")->second, "abc 1");
    EXPECT_EQ(headers.find("Cache-Control")->second, "no-store");
    EXPECT_EQ(headers.find("Content-Length")->second, "14");
    const std::optional<std::string> failure = failureOf([&] {
      const web::json::value body = response.extract_json(false).get();
      EXPECT_TRUE(*c.contentType == '\0' ? body.is_null() : body.has_field("code"));
    });
    EXPECT_EQ(!failure, c.jsonExtracts) << failure.value_or("");
  }
}

// ExtractJson reads an answer as extract_json(false).get() does, on the calling thread: the
// same value, or the same exception with the same message, for every content type and body
// (the dependency's own rule: no Content-Type gives null, a textual one other than JSON is
// refused), and a body that broke off rethrows its TransportError.
TEST_F(TransportTest, ExtractJsonReadsAsTheDependencysExtractionDoes) {
  const struct {
    const char* contentType;
    const char* body;
    std::optional<Fault> fault;
  } cases[] = {
      {"application/json", R"({"code":10000,"data":["a","\u00e9"]})", std::nullopt},
      {"application/json; charset=utf-8", R"({"code":10000})", std::nullopt},
      {"Application/JSON;charset=UTF-8", R"([1,2.5,true,null])", std::nullopt},
      {"application/json; charset=iso-8859-1", "{\"name\":\"caf\xe9\"}", std::nullopt},
      {"application/json; charset=utf-16", R"({"code":1})", std::nullopt},
      {"text/json", R"({"code":10000})", std::nullopt},
      {"application/x-json", R"({"code":10000})", std::nullopt},
      {"text/plain", R"({"code":10000})", std::nullopt},
      {"text/html", "<html>refused</html>", std::nullopt},
      {"image/png", R"({"code":10000})", std::nullopt},
      {"", R"({"code":10000})", std::nullopt},
      {"application/json", "<html>not json</html>", std::nullopt},
      {"application/json", "", std::nullopt},
      {"application/json", R"({"code":10000})", Fault::CutShort},
  };
  const auto outcome = [](const std::function<web::json::value()>& extract) {
    try {
      return "value " + extract().serialize();
    } catch (const TransportError& failure) {
      return "transport error: " + std::string(failure.what());
    } catch (const web::json::json_exception& failure) {
      return "json exception: " + std::string(failure.what());
    } catch (const web::http::http_exception& failure) {
      return "http exception: " + std::string(failure.what());
    } catch (const std::exception& failure) {
      return "exception: " + std::string(failure.what());
    }
  };
  auto client = CreateClient(server_.wideBaseUrl());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Content-Type \"") + c.contentType + "\", body " + c.body);
    ScriptedAnswer answer = ScriptedAnswer::json(c.body);
    answer.contentType = c.contentType;
    if (c.fault) answer.fault = *c.fault;
    server_.enqueue(answer);
    server_.enqueue(answer);
    kora::ErrorCode error;
    const auto request = [] { return CreateRequest(L"GET", L"/t", web::json::value::null()); };
    web::http::http_response theirs = ExecuteRequest(*client, request(), error);
    web::http::http_response ours = ExecuteRequest(*client, request(), error);
    const std::string expected = outcome([&] { return theirs.extract_json(false).get(); });
    EXPECT_EQ(outcome([&] { return kora::KoraWebService::ExtractJson(ours); }), expected);
  }
}

// A redirect is the answer: its status, Location and body come back as sent, and the
// request reaches nothing at the address it names.
TEST_F(TransportTest, RedirectIsHandedBackAndNotFollowed) {
  ScriptedServer elsewhere;
  const std::string location = elsewhere.baseUrl() + "/thirdtable/namespace/n?owner=o";
  const struct {
    std::wstring method;
    web::json::value body;
  } requests[] = {
      {L"GET", web::json::value::null()},
      {L"POST", web::json::value::parse(R"({"owner":"o","rows":[{"rowKey":"r"}]})")},
  };
  std::size_t calls = 0;
  for (int status : {301, 302, 303, 307, 308}) {
    for (const auto& r : requests) {
      SCOPED_TRACE(std::to_string(status) + " for " + kora::utils::toUtf8(r.method));
      ScriptedAnswer moved = ScriptedAnswer::json(R"({"moved":true})", status);
      moved.headers = {{"Location", location}};
      server_.enqueue(moved);
      auto client = CreateClient(server_.wideBaseUrl());
      kora::ErrorCode error;
      web::http::http_response response = ExecuteRequest(
          *client, CreateRequest(r.method, L"/thirdtable/namespace/n?owner=o", r.body), error);
      ++calls;
      EXPECT_EQ(response.status_code(), status);
      ASSERT_TRUE(response.headers().has("Location"));
      EXPECT_EQ(response.headers().find("Location")->second, location);
      EXPECT_EQ(response.extract_utf8string(true).get(), R"({"moved":true})");
    }
  }
  EXPECT_EQ(server_.requests().size(), calls);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Interim answers (100 Continue, 103 Early Hints, two in a row) come before the final
// answer, which is the one handed back; the kept connection then carries the next call.
TEST_F(TransportTest, InterimAnswersAreSkippedForTheFinalAnswer) {
  const std::vector<int> cases[] = {{100}, {103}, {100, 103}, {103, 103}};
  for (const std::vector<int>& interims : cases) {
    ScriptedAnswer final = ScriptedAnswer::json(R"({"code":10000,"data":true})");
    final.interims = interims;
    server_.enqueue(final);
    server_.enqueue(ScriptedAnswer::json(R"({"code":40400})", 404));
    const Reply reply = call(server_.wideBaseUrl(), L"POST", L"/thirdtable/namespace/n",
                             web::json::value::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"code":10000,"data":true})");
    const Reply next = call(server_.wideBaseUrl(), L"GET", L"/thirdtable/namespace/n/exist");
    EXPECT_EQ(next.status, 404);
    EXPECT_EQ(next.body, R"({"code":40400})");
  }
  std::set<int> connections;
  for (const RecordedRequest& request : server_.requests())
    connections.insert(request.connectionId);
  EXPECT_EQ(connections.size(), 1u);
}

// The check before a kept connection is reused cannot see a close that comes after it: here
// the service resets the kept connection as the next request arrives, before it reads the
// body. Writing the body fails, so the service never had the request whole; it is written
// again on a new connection, the call succeeds and the service receives it once.
TEST_F(TransportTest, RequestWhoseWriteFailsOnAKeptConnectionIsWrittenAgain) {
  EXPECT_EQ(call(server_.wideBaseUrl(), L"GET", L"/first").status, 200);
  server_.enqueue(ScriptedAnswer::withFault(Fault::ResetBeforeBody));
  // More than the socket buffers of both sides hold, so that the body is still being written
  // when the reset arrives.
  const web::json::value body = web::json::value::string(std::string(24 * 1024 * 1024, 'x'));
  Reply second;
  const std::optional<std::string> failure = failureOf([&] {
    second = call(server_.wideBaseUrl(), L"POST", L"/thirdtable/table/n/t/row/batch", body);
  });
  ASSERT_FALSE(failure) << *failure;
  EXPECT_EQ(second.status, 200);
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body.size(), body.serialize().size());
  EXPECT_NE(requests[1].connectionId, requests[0].connectionId);
}

// The service reads a whole request and closes the connection without answering. On a kept
// connection that is what a close just as the connection was reused looks like, so a request
// that is safe to repeat (GET by its method, a POST that the caller marked with
// MarkSafeToRepeat, as the library marks its two reads of rows) goes again on a new
// connection. Any other request may have been carried out: it is sent once, and the call
// fails saying that its outcome is unknown. On a new connection nothing goes again. The mark
// never reaches the service.
TEST(TransportLostAnswer, OnlySafeRequestsOnAKeptConnectionAreSentAgain) {
  const web::json::value rows =
      web::json::value::parse(R"({"owner":"o","partition":"p","rowKeys":["r"]})");
  const web::json::value none = web::json::value::null();
  const struct {
    const char* name;
    std::string basePath;
    std::wstring method;
    std::wstring url;
    web::json::value body;
    bool marked;     // the caller marked the request safe to repeat
    bool kept;       // the request goes out on a connection kept from an earlier call
    bool sentAgain;  // else the call fails and the service receives the request once
  } cases[] = {
      {"addRows", "", L"POST", L"/thirdtable/table/n/t/row/batch", rows, false, true, false},
      {"createNamespace", "", L"POST", L"/thirdtable/namespace/n?owner=o", none, false, true,
       false},
      {"createTable", "", L"POST", L"/thirdtable/table/n/t?owner=o", none, false, true, false},
      {"updateRows", "", L"PUT", L"/thirdtable/table/n/t/data/batch?owner=o", rows, false, true,
       false},
      {"deleteRows", "", L"DELETE", L"/thirdtable/table/n/t/row", rows, false, true, false},
      {"deleteNamespace", "", L"DELETE", L"/thirdtable/namespace/n?owner=o", none, false, true,
       false},
      {"getRow not marked (its path says nothing)", "", L"POST", L"/thirdtable/table/n/t/rowkeys",
       rows, false, true, false},
      {"existNamespace", "", L"GET", L"/thirdtable/namespace/n/exist", none, false, true, true},
      {"listTables", "", L"GET", L"/thirdtable/namespace/n/tables?owner=o", none, false, true,
       true},
      {"getRow marked", "", L"POST", L"/thirdtable/table/n/t/rowkeys", rows, true, true, true},
      {"scanRows marked", "", L"POST", L"/thirdtable/table/n/t/data", rows, true, true, true},
      {"getRow marked, under a base path", "/api/v1", L"POST", L"/thirdtable/table/n/t/rowkeys",
       rows, true, true, true},
      {"existNamespace on a new connection", "", L"GET", L"/thirdtable/namespace/n/exist", none,
       false, false, false},
      {"getRow marked, on a new connection", "", L"POST", L"/thirdtable/table/n/t/rowkeys", rows,
       true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    const std::string narrowBase = server.baseUrl() + c.basePath;
    const std::wstring base(narrowBase.begin(), narrowBase.end());
    if (c.kept) {
      ASSERT_EQ(call(base, L"GET", L"/thirdtable/namespace/n/exist").status, 200);
    }
    const std::size_t before = server.requests().size();
    server.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
    server.enqueue(ScriptedAnswer::json(R"({"code":10000,"data":true})"));

    Reply reply;
    const std::optional<std::string> failure = failureOf([&] {
      auto client = CreateClient(base);
      auto request = CreateRequest(c.method, c.url, c.body);
      if (c.marked) MarkSafeToRepeat(*request);
      kora::ErrorCode error;
      web::http::http_response response = ExecuteRequest(*client, request, error);
      reply.status = response.status_code();
      reply.body = response.extract_utf8string(true).get();
    });

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_GT(requests.size(), before);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_FALSE(requests[i].header("X-Kora-Safe-To-Repeat")) << "the mark reached the wire";
    }
    if (c.kept) {
      EXPECT_EQ(requests[before].connectionId, requests[0].connectionId);
    }
    if (c.sentAgain) {
      ASSERT_FALSE(failure) << *failure;
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, R"({"code":10000,"data":true})");
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before + 1].target, requests[before].target);
      EXPECT_EQ(requests[before + 1].body, requests[before].body);
      EXPECT_NE(requests[before + 1].connectionId, requests[before].connectionId);
    } else {
      ASSERT_TRUE(failure) << "no exception";
      EXPECT_NE(failure->find("the request was sent whole and its outcome is unknown"),
                std::string::npos)
          << *failure;
      EXPECT_EQ(requests.size(), before + 1);
    }
  }
}

// A service that closes each connection after its answer while saying keep-alive, as
// balancers and small servers do, fails no write that it never read. Closed a few
// milliseconds after the answer, the check before reuse finds the connection open, the next
// request goes out, and the service closes without reading it, which resets the connection:
// the request goes again on a new connection. Closed at once, the close can land between the
// check and the write: the connection then shows the reset, or, rarely, ends as cleanly as
// after a service that read the request and stopped, and the call fails saying that its
// outcome is unknown. Either way the service carries each request out at most once.
TEST(TransportKeptConnection, AServiceThatClosesAfterEachAnswerFailsNoWriteItNeverRead) {
  constexpr int kWrites = 100;
  const struct {
    const char* name;
    Fault fault;
    int mostFailures;
  } shapes[] = {
      {"closed a few milliseconds after each answer", Fault::CloseSoonAfterAnswer, 0},
      {"closed at once after each answer", Fault::CloseAfterAnswer, kWrites / 20},
  };
  const web::json::value body =
      web::json::value::parse(R"({"owner":"o","rows":[{"rowKey":"r","fields":[]}]})");
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ScriptedServer server;
    server.setDefaultAnswer(ScriptedAnswer::withFault(shape.fault));
    auto client = CreateClient(server.wideBaseUrl());
    int failures = 0;
    std::set<std::string> answered;
    for (int i = 0; i < kWrites; ++i) {
      const std::string target = "/thirdtable/table/n/t/row/batch?call=" + std::to_string(i);
      try {
        kora::ErrorCode error;
        web::http::http_response response = ExecuteRequest(
            *client, CreateRequest(L"POST", kora::utils::fromUtf8(target), body), error);
        EXPECT_EQ(response.status_code(), 200);
        response.extract_utf8string(true).get();
        answered.insert(target);
      } catch (const TransportError& failure) {
        ++failures;
        EXPECT_TRUE(failure.requestSentWhole()) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("its outcome is unknown"), std::string::npos)
            << failure.what();
      }
    }
    std::printf("[ figures  ] %s: %d of %d back-to-back writes failed\n", shape.name, failures,
                kWrites);
    EXPECT_LE(failures, shape.mostFailures);
    std::map<std::string, int> received;
    for (const RecordedRequest& request : server.requests()) ++received[request.target];
    for (const auto& [target, times] : received) {
      EXPECT_EQ(times, 1) << target << " was carried out " << times << " times";
    }
    for (const std::string& target : answered) {
      EXPECT_EQ(received.count(target), 1u) << target << " was answered but never read";
    }
  }
}

// The transport's configured numbers: each is what strtol reads whole within its range;
// anything else is refused, naming the key and the value.
struct ConfiguredNumberCase {
  const wchar_t* value;
  bool accepted;
};

// The message of CreateClient's refusal, or "accepted".
std::string createClientOutcome(const std::wstring& baseUrl) {
  try {
    CreateClient(baseUrl);
    return "accepted";
  } catch (const std::invalid_argument& failure) {
    return failure.what();
  }
}

TEST(TransportClient, BadBaseUrlThrowsAClearMessageWithoutUserInfo) {
  const std::wstring cases[] = {
      L"",
      L"not a url",
      L"http://",
      L"ftp://127.0.0.1/tables",
      L"file:///var/lib/tables",
      L"ftp://user:secret@127.0.0.1/",
      L"http://user:secret@[::1/",
      L"http://user:secret@/tables",
      L"http://user:secret@127.0.0.1:port/",
      L"https://user:secret@bad host/",
      L"http://127.0.0.1:109501/",
      L"http://user:secret@127.0.0.1:65616/",
      L"http://127.0.0.1:0/",
      L"http://127.0.0.1:99999999999/",
  };
  for (const std::wstring& url : cases) {
    const std::string narrow = kora::utils::toUtf8(url);
    SCOPED_TRACE("base URL \"" + narrow + "\"");
    try {
      CreateClient(url);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find("URL"), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

// A port outside 1-65535 is refused, as it is written, before it can wrap to another port
// (109501 would reach 43965, 65616 would reach 80).
TEST(TransportClient, PortOutsideTheRangeIsRefused) {
  for (const char* url :
       {"http://127.0.0.1:109501/", "http://127.0.0.1:65616", "https://[::1]:0/"}) {
    EXPECT_EQ(createClientOutcome(kora::utils::fromUtf8(url)),
              std::string("the table service's base URL \"") + url +
                  "\" names no valid port (a number from 1 to 65535)");
    kora::KoraWebService::TransportOptions options;
    EXPECT_THROW(CreateClient(kora::utils::fromUtf8(url), options), std::invalid_argument) << url;
  }
}

TEST(TransportClient, WellFormedBaseUrlsGiveAClient) {
  for (const std::wstring url :
       {L"http://127.0.0.1:1", L"https://127.0.0.1:1/api", L"http://[::1]:8080/base/",
        L"http://user:secret@127.0.0.1:1/", L"http://127.0.0.1:65535/", L"http://127.0.0.1:/"}) {
    SCOPED_TRACE(kora::utils::toUtf8(url));
    EXPECT_NE(CreateClient(url), nullptr);
  }
}

TEST(TransportClient, TimeOutIsAWholePositiveNumberOfMilliseconds) {
  const ConfiguredNumberCase cases[] = {
      {L"1", true},
      {L"300", true},
      {L"+300", true},
      {L" 300", true},
      {L"0", false},
      {L"-0", false},
      {L"-1", false},
      {L"300 ", false},
      {L"1.5", false},
      {L"abc", false},
      {L"0x10", false},
      {L" ", false},
      {L"9223372036854775807", true},
      {L"9223372036854775808", false},
      {L"99999999999999999999", false},
  };
  for (const ConfiguredNumberCase& c : cases) {
    const std::string value = kora::utils::toUtf8(c.value);
    SCOPED_TRACE("tablestore.timeout_ms \"" + value + "\"");
    kora::test::ScopedConfigValue timeout(L"tablestore.timeout_ms", c.value);
    EXPECT_EQ(createClientOutcome(L"http://127.0.0.1:1/timeout"),
              c.accepted ? "accepted"
                         : "configuration value \"tablestore.timeout_ms\" must be a positive "
                           "number of milliseconds, not \"" +
                               value + "\"");
  }
}

// The pool is sized when the process makes its first client, so each value is tried in a
// process of its own.
TEST(TransportClientDeathTest, TransportThreadsAreAWholeNumberFromZeroTo1024) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ConfiguredNumberCase cases[] = {
      {L"0", true},     {L"-0", true},  {L"+2", true},   {L"-1", false},
      {L"1025", false}, {L"2 ", false}, {L"two", false},
  };
  for (const ConfiguredNumberCase& c : cases) {
    const std::string value = kora::utils::toUtf8(c.value);
    SCOPED_TRACE("tablestore.transport_threads \"" + value + "\"");
    const std::string expected =
        c.accepted ? "accepted"
                   : "configuration value \"tablestore.transport_threads\" must be a number of "
                     "threads from 0 (the dependency's default) to 1024, not \"" +
                         value + "\"";
    const auto attempt = [&] {
      kora::test::ScopedConfigValue threads(L"tablestore.transport_threads", c.value);
      const std::string outcome = createClientOutcome(L"http://127.0.0.1:1/threads");
      std::fprintf(stderr, "%s\n", outcome.c_str());
      std::fflush(stderr);
      std::_Exit(outcome == expected ? 0 : 1);
    };
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
  }
}

TEST(TransportClient, RequestUrlThatIsNoRelativeUriThrows) {
  for (const std::wstring url : {L"/with space", L"/bad%zzescape", L"/t?owner=a b"}) {
    SCOPED_TRACE(kora::utils::toUtf8(url));
    EXPECT_THROW(CreateRequest(L"GET", url, web::json::value::null()), std::invalid_argument);
  }
}

// A failed exchange throws from ExecuteRequest when no complete answer head arrived, and
// from reading the body when the head arrived but the body did not.
TEST(TransportFailure, EveryBrokenExchangeThrowsAClearException) {
  enum class FailsIn { Execute, BodyRead };
  const struct {
    const char* name;
    std::optional<Fault> fault;  // nothing: no server listens on the port
    FailsIn failsIn;
    const char* says;  // what the message must mention, if anything in particular
  } cases[] = {
      {"connection refused", std::nullopt, FailsIn::Execute, "connect"},
      {"closed without an answer", Fault::CloseWithoutAnswer, FailsIn::Execute, ""},
      {"reset in the middle of the answer", Fault::ResetMidAnswer, FailsIn::Execute, ""},
      {"no answer within the time-out", Fault::NeverAnswer, FailsIn::Execute, "timed out"},
      {"answer cut short", Fault::CutShort, FailsIn::BodyRead, ""},
  };
  kora::test::ScopedConfigValue timeout(L"tablestore.timeout_ms", L"300");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    RefusingPort refusing;
    if (c.fault) server.enqueue(ScriptedAnswer::withFault(*c.fault));
    auto client = CreateClient(c.fault ? server.wideBaseUrl() : refusing.baseUrl());
    auto request =
        CreateRequest(L"POST", L"/thirdtable/namespace/n?owner=o", web::json::value::object());
    kora::ErrorCode error;
    std::optional<web::http::http_response> response;
    std::optional<std::string> failure =
        failureOf([&] { response = ExecuteRequest(*client, request, error); });
    if (c.failsIn == FailsIn::BodyRead) {
      ASSERT_FALSE(failure) << *failure;
      EXPECT_EQ(response->status_code(), 200);
      failure = failureOf([&] { response->extract_utf8string(true).get(); });
    }
    ASSERT_TRUE(failure) << "no exception";
    EXPECT_FALSE(failure->empty());
    EXPECT_NE(lowered(*failure).find(c.says), std::string::npos) << *failure;
    EXPECT_EQ(error.GetValue(), 0);
  }
}

// Every failure is a TransportError, caught by its type from outside the library, that says
// whether the service can have received the whole request: not when nothing listens, but
// when the service read it and closed, answered nothing in time, or cut its body short (the
// body's extraction rethrows it with its type).
TEST(TransportFailure, FailureSaysWhetherTheRequestWasSentWhole) {
  const struct {
    const char* name;
    std::optional<Fault> fault;  // nothing: no server listens on the port
    bool inBody;                 // the failure comes from reading the answer's body
    bool sentWhole;
  } cases[] = {
      {"connection refused", std::nullopt, false, false},
      {"read the request and closed", Fault::CloseWithoutAnswer, false, true},
      {"no answer within the time-out", Fault::NeverAnswer, false, true},
      {"answer's body cut short", Fault::CutShort, true, true},
  };
  kora::test::ScopedConfigValue timeout(L"tablestore.timeout_ms", L"300");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    RefusingPort refusing;
    if (c.fault) server.enqueue(ScriptedAnswer::withFault(*c.fault));
    auto client = CreateClient(c.fault ? server.wideBaseUrl() : refusing.baseUrl());
    auto request = CreateRequest(L"POST", L"/thirdtable/table/n/t/row/batch",
                                 web::json::value::parse(R"({"owner":"o","rows":[]})"));
    kora::ErrorCode error;
    try {
      web::http::http_response response = ExecuteRequest(*client, request, error);
      ASSERT_TRUE(c.inBody) << "no exception from ExecuteRequest";
      response.extract_json(true).get();
      ADD_FAILURE() << "no exception from the body's extraction";
    } catch (const TransportError& failure) {
      EXPECT_EQ(failure.requestSentWhole(), c.sentWhole) << failure.what();
      EXPECT_EQ(std::string(failure.what()).rfind("the table service request failed: ", 0), 0u)
          << failure.what();
      EXPECT_TRUE(failure.error_code()) << failure.what();
    }
  }
}

}  // namespace
