// The asynchronous channel (kora/ServiceChannel.h) against loopback servers: what each kind
// of failure ends as, synchronously and asynchronously; the pool's bound and its order;
// pending calls refused past their limit; cancellation before and after sending; a channel
// closed mid-call; retry waits; and the threads a channel adds.
#include "kora/ServiceChannel.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostileServer.h"
#include "support/RefusingPort.h"
#include "support/ScriptedServer.h"
#include "support/TestProxy.h"

namespace kora {
namespace test {
namespace {

using KoraWebService::ChannelOptions;
using KoraWebService::ChannelRequest;
using KoraWebService::ChannelResult;
using KoraWebService::ServiceChannel;

// How long a test waits for a call that must end before it gives up (a failure, not a
// measure).
constexpr std::chrono::seconds kPatience(20);

// Copies character by character with no decoding, so it holds for ASCII text alone. The wide
// loopback base URLs passed to it here meet that.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Leaves the other options at their defaults. Tests change what they need on the returned copy
// before open().
ChannelOptions optionsFor(const std::string& baseUrl) {
  ChannelOptions options;
  options.baseUrl = baseUrl;
  return options;
}

// The request comes back as a shared pointer to const, so one object can go to exchangeAsync by
// pointer and to exchange by reference without either changing it. An empty body leaves out
// Content-Type: request("GET", "/1") has no headers, while request("POST", "/4", "{}") has that
// one.
std::shared_ptr<const ChannelRequest> request(const std::string& method, const std::string& target,
                                              std::string body = std::string()) {
  auto made = std::make_shared<ChannelRequest>();
  made->method = method;
  made->target = target;
  made->body = std::move(body);
  if (!made->body.empty()) made->headers = {{"Content-Type", "application/json"}};
  return made;
}

// An asynchronous call whose result the test waits for.
class Pending {
 public:
  // Starts the call at once. The callback shares ownership of the promise and the counter and
  // holds no pointer to this object, so a Pending may be destroyed before its call ends. The
  // shared pointer also keeps the callback copyable, which a promise by itself is not.
  Pending(ServiceChannel& channel, std::shared_ptr<const ChannelRequest> made,
          pplx::cancellation_token token = pplx::cancellation_token::none()) {
    auto promise = std::make_shared<std::promise<ChannelResult>>();
    result_ = promise->get_future();
    channel.exchangeAsync(std::move(made), token, [promise, calls = calls_](ChannelResult result) {
      // Counted before the promise is set, so a test that has its result from get() finds this
      // callback in callbacks(). A second callback would be counted too, and its set_value would
      // then throw, as a promise takes one value.
      calls->fetch_add(1);
      promise->set_value(std::move(result));
    });
  }

  // The result; a failed expectation (and an empty result) when it does not come.
  ChannelResult get() {
    // The bounded wait turns a call that hangs into a failed expectation instead of a test run
    // that stands still. Taking the result empties the future, so get() may be called once, and
    // ended() must not be called after it.
    if (result_.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end";
      return ChannelResult();
    }
    return result_.get();
  }
  // A wait of zero polls without blocking, so a test can state that a call is still waiting or in
  // flight at this moment.
  bool ended() { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  int callbacks() const { return calls_->load(); }

 private:
  std::future<ChannelResult> result_;
  // Shared with the callback, which may outlive this object. The initializer runs before the
  // constructor's body, so the callback copies a pointer that is already set.
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

// Linux lists one directory per thread of the process under /proc/self/task. Names beginning with
// a dot ("." and "..") are skipped. The result is 0 if the directory cannot be opened.
int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

TEST(ServiceChannelTest, AnswersComeWholeWithTheTargetJoinedToTheBasePath) {
  ScriptedServer server;
  auto answer = ScriptedAnswer::json(R"({"code":10000,"data":[1,2]})", 201);
  answer.headers = {{"X-Extra", "yes"}};
  // An interim 100 response goes ahead of the real one. The channel has to read past it, which the
  // expected status of 201 shows.
  answer.interims = {100};
  server.enqueue(answer);
  server.enqueue(ScriptedAnswer::json(R"({"code":10000})"));
  auto channel = ServiceChannel::open(optionsFor(server.baseUrl() + "/api"));

  ChannelResult result = Pending(*channel, request("POST", "/items/a%20b?x=1", "{}")).get();
  ASSERT_TRUE(result.answer) << result.failure;
  EXPECT_EQ(result.answer->status, 201u);
  EXPECT_EQ(result.answer->body, R"({"code":10000,"data":[1,2]})");
  EXPECT_NE(std::find(result.answer->headers.begin(), result.answer->headers.end(),
                      std::make_pair(std::string("X-Extra"), std::string("yes"))),
            result.answer->headers.end());
  EXPECT_EQ(result.requestsSent, 1);

  // The synchronous form, on the same service.
  ChannelResult again = channel->exchange(*request("GET", "/items"));
  ASSERT_TRUE(again.answer) << again.failure;
  EXPECT_EQ(again.answer->status, 200u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The base path "/api" and the target "/items/a%20b?x=1" are joined as text: the escape is
  // neither decoded nor escaped again, and the query stays.
  EXPECT_EQ(requests[0].target, "/api/items/a%20b?x=1");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].target, "/api/items");
}

// Each kind of failure, through the asynchronous and the synchronous form alike: no answer,
// whether the service can have received the request whole, and what the message names.
TEST(ServiceChannelTest, EachFailureSaysWhetherTheRequestWasSentWhole) {
  // Chooses the URL the channel is given: a port that refuses connections, the scripted server, or
  // an https URL whose port answers in plain HTTP.
  enum class Peer { kRefusing, kScripted, kTls };
  const struct {
    const char* name;
    Peer peer;
    // Set for the scripted peer's cases alone. Fault::None there means a complete answer that is
    // too large, whereas nullopt queues no answer at all.
    std::optional<Fault> fault;
    std::string body;  // sent with POST
    int maxAnswerMib;
    // Tells a caller whether the service may have acted on the request. It is false when the
    // connection, the handshake or the write failed, and true once the whole request went out,
    // even if no usable answer came back.
    bool sentWhole;
    bool timedOut;
    const char* says;
  } cases[] = {
      {"connection refused", Peer::kRefusing, std::nullopt, "{}", 256, false, false,
       "cannot connect to 127.0.0.1:"},
      {"reset before the body was read", Peer::kScripted, Fault::ResetBeforeBody,
       std::string(24 * 1024 * 1024, 'x'), 256, false, false, "could not be written"},
      {"closed without an answer", Peer::kScripted, Fault::CloseWithoutAnswer, "{}", 256, true,
       false, "outcome is unknown"},
      {"reset in the middle of the answer", Peer::kScripted, Fault::ResetMidAnswer, "{}", 256, true,
       false, "127.0.0.1:"},
      {"answer cut short", Peer::kScripted, Fault::CutShort, "{}", 256, true, false,
       "could not be read"},
      {"no answer within the time-out", Peer::kScripted, Fault::NeverAnswer, "{}", 256, true, true,
       "within the time-out of 300 ms (timed out)"},
      {"answer over the limit", Peer::kScripted, Fault::None, "{}", 1, true, false,
       "larger than 1 MiB, the limit of \"tablestore.max_answer_mib\""},
      {"TLS with a service that speaks plain HTTP", Peer::kTls, std::nullopt, "{}", 256, false,
       false, "SSL handshake with 127.0.0.1:"},
  };
  for (bool async : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (async ? " (async)" : " (sync)"));
      // New servers for each case and form, so that no queued fault, kept connection or recorded
      // request carries over into the next.
      ScriptedServer server;
      RefusingPort refusing;
      // Answers plain HTTP to the TLS handshake.
      HostileServer plain([](HostileConnection& connection) {
        connection.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      });
      if (c.fault) {
        auto answer = ScriptedAnswer::withFault(*c.fault);
        // 2 << 20 is 2,097,152 bytes, or 2 MiB, twice the 1 MiB that this case allows, so the
        // answer fails on its size though the server sends it without a fault.
        if (*c.fault == Fault::None) answer = ScriptedAnswer::json(std::string(2 << 20, ' '));
        server.enqueue(answer);
      }
      std::string url = c.peer == Peer::kRefusing ? narrow(refusing.baseUrl()) : server.baseUrl();
      if (c.peer == Peer::kTls) url = "https://127.0.0.1:" + std::to_string(plain.port());
      ChannelOptions options = optionsFor(url);
      // Applies to all the cases, but timedOut is expected for the silent server alone. The other
      // failures must be reported for their own cause.
      options.transport.timeout = std::chrono::milliseconds(300);
      options.transport.maxAnswerMib = c.maxAnswerMib;
      auto channel = ServiceChannel::open(options);
      const auto made = request("POST", "/thirdtable/namespace/n", c.body);
      const ChannelResult result = async ? Pending(*channel, made).get() : channel->exchange(*made);
      EXPECT_FALSE(result.answer);
      EXPECT_EQ(result.requestSentWhole, c.sentWhole) << result.failure;
      EXPECT_EQ(result.timedOut, c.timedOut) << result.failure;
      EXPECT_FALSE(result.cancelled || result.closed);
      // rfind with position 0 can match at the start alone, so this checks the prefix of the
      // message, not merely that the text occurs in it.
      EXPECT_EQ(result.failure.rfind("the table service request failed: ", 0), 0u)
          << result.failure;
      EXPECT_NE(result.failure.find(c.says), std::string::npos) << result.failure;
    }
  }
}

// A kept connection that the service closed while it was idle is not written to, and a
// read whose kept connection closed before its answer goes again, once, on a new one.
TEST(ServiceChannelTest, KeptConnectionsAreReusedAndCheckedFirst) {
  ScriptedServer server;
  auto channel = ServiceChannel::open(optionsFor(server.baseUrl()));
  ASSERT_TRUE(Pending(*channel, request("GET", "/1")).get().answer);
  ASSERT_TRUE(Pending(*channel, request("GET", "/2")).get().answer);
  // A wait of zero looks at the state now: after two calls the server has seen no connection
  // close, so the channel keeps its connection open between calls.
  EXPECT_FALSE(server.waitForClosedConnections(1, std::chrono::milliseconds(0)));

  server.enqueue(ScriptedAnswer::withFault(Fault::CloseAfterAnswer));
  ASSERT_TRUE(Pending(*channel, request("GET", "/3")).get().answer);
  // The close must have happened before the write begins. Otherwise the POST could go out on a
  // connection that still looks open, and the check made before writing would not be what is
  // tested.
  ASSERT_TRUE(server.waitForClosedConnections(1, kPatience));
  const ChannelResult write = Pending(*channel, request("POST", "/4", "{}")).get();
  ASSERT_TRUE(write.answer) << write.failure;
  // One send, not two: the closed connection was noticed before anything was written, so the write
  // needed no second attempt.
  EXPECT_EQ(write.requestsSent, 1);
  EXPECT_EQ(server.requests().size(), 4u);
}

// A service that closes each connection soon after its answer while saying keep-alive fails
// no write that it never read: the write meets a connection that the service then resets
// before any byte of an answer, and goes again once on a new one. The service carries each
// request out once.
TEST(ServiceChannelTest, AWriteOnAKeptConnectionResetBeforeAnyAnswerGoesAgain) {
  constexpr int kWrites = 50;
  ScriptedServer server;
  server.setDefaultAnswer(ScriptedAnswer::withFault(Fault::CloseWhenMoreArrives));
  ChannelOptions options = optionsFor(server.baseUrl());
  // With one connection, each write after the first has to take the connection that the previous
  // answer came on, so the number of resends is exact.
  options.maxConnections = 1;
  auto channel = ServiceChannel::open(options);
  int resent = 0;
  for (int i = 0; i < kWrites; ++i) {
    const ChannelResult result =
        Pending(*channel, request("POST", "/batch?call=" + std::to_string(i), "{}")).get();
    ASSERT_TRUE(result.answer) << result.failure;
    // requestsSent counts attempts: 1 on a new connection, 2 when the kept connection was reset
    // and the write went again.
    if (result.requestsSent == 2) ++resent;
  }
  std::vector<std::string> targets;
  for (const auto& received : server.requests()) targets.push_back(received.target);
  std::sort(targets.begin(), targets.end());
  // unique() finds adjacent duplicates, hence the sort first. It returns end() when no target
  // occurs twice, that is, when no resent write was received twice. The size check then shows that
  // none was lost.
  EXPECT_EQ(std::unique(targets.begin(), targets.end()), targets.end());
  EXPECT_EQ(targets.size(), static_cast<std::size_t>(kWrites));
  // The first write opens a new connection and cannot meet a reset. The other 49 of the 50 each
  // start on a kept one.
  EXPECT_EQ(resent, kWrites - 1);  // every reused connection met the service's close
}

TEST(ServiceChannelTest, AnAnswerSentBeforeTheWholeRequestWasReadIsTheAnswer) {
  HostileServer server([](HostileConnection& connection) {
    // Reads the head and leaves the 24 MiB body unread, so the answer is sent while the client may
    // still be writing.
    if (!connection.readHead()) return;
    connection.send(
        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 5\r\nConnection: close\r\n\r\nlarge");
    // Holds the socket open for a while after the answer. Closing a TCP socket that has unread
    // bytes resets the connection, and a reset can discard an answer that the client has not read
    // yet.
    connection.pause(std::chrono::milliseconds(200));
  });
  auto channel = ServiceChannel::open(optionsFor(narrow(server.wideBaseUrl())));
  const ChannelResult result =
      Pending(*channel, request("POST", "/big", std::string(24 * 1024 * 1024, 'x'))).get();
  ASSERT_TRUE(result.answer) << result.failure;
  EXPECT_EQ(result.answer->status, 413u);
  EXPECT_EQ(result.answer->body, "large");
}

// A server that answers each request after a pause, counting the connections open at once.
class CountingServer {
 public:
  // The handler runs once per connection and serves requests on it until the client closes it or a
  // send fails. So open_ counts connections, idle kept ones included, and not requests.
  explicit CountingServer(std::chrono::milliseconds pause)
      : server_([this, pause](HostileConnection& connection) {
          // The increment gives this handler its own new count in one atomic step. Reading open_
          // again under the lock could miss a peak if another connection ended in between.
          const int open = ++open_;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            most_ = std::max(most_, open);
          }
          std::string head;
          while (connection.readHead(&head)) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              // Cuts the target out of the request line and assumes a three-letter method. For
              // "GET /7 HTTP/1.1" the target starts at 4 and the next space is at 6, so substr(4,
              // 2) gives "/7".
              targets_.push_back(head.substr(4, head.find(' ', 4) - 4));
            }
            // The pause keeps the connection busy, so that calls made together overlap and the
            // highest count shows how many the channel runs at once.
            connection.pause(pause);
            if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) break;
          }
          --open_;
        }) {}

  std::string baseUrl() const { return narrow(server_.wideBaseUrl()); }
  int most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }
  int open() const { return open_.load(); }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  std::atomic<int> open_{0};
  std::mutex mutex_;
  int most_ = 0;
  std::vector<std::string> targets_;
  HostileServer server_;  // last: its handlers use the members above
};

TEST(ServiceChannelTest, CallsInFlightAreBoundedByMaxConnections) {
  CountingServer server(std::chrono::milliseconds(20));
  ChannelOptions options = optionsFor(server.baseUrl());
  // More connections than ioThreads: a thread must serve several calls at once, since four
  // connections are expected to be open with two threads.
  options.maxConnections = 4;
  options.ioThreads = 2;
  auto channel = ServiceChannel::open(options);
  std::vector<std::unique_ptr<Pending>> calls;
  for (int i = 0; i < 64; ++i) {
    calls.push_back(std::make_unique<Pending>(*channel, request("GET", "/" + std::to_string(i))));
  }
  for (auto& call : calls) {
    const ChannelResult result = call->get();
    ASSERT_TRUE(result.answer) << result.failure;
    EXPECT_EQ(call->callbacks(), 1);
  }
  // Equality checks both sides: the channel does not go past the bound, and with 64 calls waiting
  // it does use all four connections.
  EXPECT_EQ(server.most(), 4);
  EXPECT_EQ(server.targets().size(), 64u);
}

TEST(ServiceChannelTest, CallsWaitingForAConnectionGoInTheOrderTheyWereMade) {
  CountingServer server(std::chrono::milliseconds(1));
  ChannelOptions options = optionsFor(server.baseUrl());
  // One connection carries one call at a time, so the order in which the server reads the targets
  // is the order in which the channel took the calls from its queue.
  options.maxConnections = 1;
  auto channel = ServiceChannel::open(options);
  std::vector<std::unique_ptr<Pending>> calls;
  std::vector<std::string> expected;
  for (int i = 0; i < 32; ++i) {
    expected.push_back("/" + std::to_string(i));
    calls.push_back(std::make_unique<Pending>(*channel, request("GET", expected.back())));
  }
  for (auto& call : calls) ASSERT_TRUE(call->get().answer);
  EXPECT_EQ(server.targets(), expected);
}

TEST(ServiceChannelTest, CallsPastMaxPendingCallsEndAtOnceNotSent) {
  ScriptedServer server;
  // 100 seconds is far beyond kPatience (20 seconds), so the server does not end the held call
  // while the test runs. What ends it is close().
  server.setHoldTime(std::chrono::milliseconds(100000));
  server.enqueue(ScriptedAnswer::withFault(Fault::NeverAnswer));
  ChannelOptions options = optionsFor(server.baseUrl());
  options.maxConnections = 1;
  options.maxPendingCalls = 2;
  auto channel = ServiceChannel::open(options);
  Pending held(*channel, request("GET", "/held"));
  // The held call must occupy the one connection before more are made. The next two then fill the
  // two pending places, and the third finds none free.
  ASSERT_TRUE(server.waitForRequests(1, kPatience));
  Pending first(*channel, request("GET", "/1"));
  Pending second(*channel, request("GET", "/2"));
  const ChannelResult refused = Pending(*channel, request("GET", "/3")).get();
  EXPECT_FALSE(refused.answer);
  EXPECT_FALSE(refused.requestSentWhole);
  EXPECT_EQ(refused.requestsSent, 0);
  EXPECT_NE(refused.failure.find("maxPendingCalls (2)"), std::string::npos) << refused.failure;
  // Refusing a call past the limit leaves those already waiting in place.
  EXPECT_FALSE(first.ended());
  channel->close();
  EXPECT_TRUE(first.get().closed);
  EXPECT_TRUE(second.get().closed);
  // close() ends the call in flight as well as the two in the queue, all marked closed.
  EXPECT_TRUE(held.get().closed);
}

TEST(ServiceChannelTest, CancellingEndsACallBeforeOrAfterItWasSent) {
  ScriptedServer server;
  server.setHoldTime(std::chrono::milliseconds(100000));
  server.setDefaultAnswer(ScriptedAnswer::withFault(Fault::NeverAnswer));
  ChannelOptions options = optionsFor(server.baseUrl());
  options.maxConnections = 1;
  auto channel = ServiceChannel::open(options);

  pplx::cancellation_token_source sent;
  pplx::cancellation_token_source waiting;
  Pending inFlight(*channel, request("POST", "/sent", "{}"), sent.get_token());
  // Makes sure that "/sent" has reached the server and holds the one connection, so "/waiting"
  // stays in the queue and is cancelled there.
  ASSERT_TRUE(server.waitForRequests(1, kPatience));
  Pending queued(*channel, request("POST", "/waiting", "{}"), waiting.get_token());

  waiting.cancel();
  const ChannelResult notSent = queued.get();
  EXPECT_TRUE(notSent.cancelled);
  EXPECT_FALSE(notSent.requestSentWhole);
  EXPECT_EQ(notSent.requestsSent, 0);
  EXPECT_NE(notSent.failure.find("cancelled"), std::string::npos) << notSent.failure;
  // Cancelling one call's token leaves the other call on the same channel running.
  EXPECT_FALSE(inFlight.ended());

  sent.cancel();
  const ChannelResult unknown = inFlight.get();
  EXPECT_TRUE(unknown.cancelled);
  // The server had already received the request, so cancelling cannot take it back. The flag tells
  // the caller that the service may have carried it out.
  EXPECT_TRUE(unknown.requestSentWhole);
  EXPECT_EQ(unknown.requestsSent, 1);

  // A token cancelled already: the call ends without being sent.
  pplx::cancellation_token_source before;
  before.cancel();
  const ChannelResult never = Pending(*channel, request("GET", "/never"), before.get_token()).get();
  EXPECT_TRUE(never.cancelled);
  EXPECT_FALSE(never.requestSentWhole);
  // The one request is "/sent". Neither the call cancelled in the queue nor the one with a token
  // cancelled beforehand reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ServiceChannelTest, ClosingEndsEveryCallPromptlyAndLaterCallsAtOnce) {
  ScriptedServer server;
  server.setHoldTime(std::chrono::milliseconds(100000));
  server.setDefaultAnswer(ScriptedAnswer::withFault(Fault::NeverAnswer));
  ChannelOptions options = optionsFor(server.baseUrl());
  options.maxConnections = 2;
  std::shared_ptr<ServiceChannel> channel = ServiceChannel::open(options);
  std::vector<std::unique_ptr<Pending>> calls;
  for (int i = 0; i < 5; ++i) {
    calls.push_back(std::make_unique<Pending>(*channel, request("POST", "/c", "{}")));
  }
  // Two of the five calls are now at the server, one per connection, and three are waiting, so
  // close() meets calls in both states.
  ASSERT_TRUE(server.waitForRequests(2, kPatience));
  auto fired = std::make_shared<std::promise<bool>>();
  // An hour's wait cannot elapse during the test. Its callback must therefore come from close(),
  // with true for cancelled.
  channel->after(std::chrono::hours(1), pplx::cancellation_token::none(),
                 [fired](bool cancelled) { fired->set_value(cancelled); });
  std::weak_ptr<ServiceChannel> gone = channel;
  ServiceChannel& kept = *channel;
  kept.close();
  kept.close();  // idempotent
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(calls[i]->ended());  // close() has run every callback before it returned
    const ChannelResult result = calls[i]->get();
    EXPECT_TRUE(result.closed);
    EXPECT_NE(result.failure.find("the client was closed"), std::string::npos);
    // Calls are sent in the order they were made, so calls 0 and 1 had the two connections and
    // went out whole, while 2, 3 and 4 were still waiting.
    EXPECT_EQ(result.requestSentWhole, i < 2) << result.failure;
  }
  EXPECT_TRUE(fired->get_future().get());
  const ChannelResult later = Pending(kept, request("GET", "/later")).get();
  EXPECT_TRUE(later.closed);
  // A closed channel still takes calls in both forms and ends them with closed set, so a caller
  // handles this like any other failed result.
  EXPECT_TRUE(kept.exchange(*request("GET", "/later")).closed);

  // The last copy going from a callback, on the channel's own thread, mid-call.
  channel = ServiceChannel::open(options);
  // A copy on the heap, so that the timer's callback can drop its reference at a moment of its
  // own, independent of this test's scope.
  std::shared_ptr<ServiceChannel>* holder = new std::shared_ptr<ServiceChannel>(channel);
  Pending held(*channel, request("POST", "/held", "{}"));
  channel->exchangeAsync(request("GET", "/quick-cancelled"), pplx::cancellation_token::none(),
                         [](ChannelResult) {});
  channel->after(std::chrono::milliseconds(1), pplx::cancellation_token::none(),
                 [holder](bool) { delete holder; });
  channel.reset();
  // Still valid with the channel gone: a Pending keeps its future and counter and no reference to
  // the channel. Destroying the channel must end the call just as close() does.
  EXPECT_TRUE(held.get().closed);
}

TEST(ServiceChannelTest, RetryWaitsFireAfterTheirDelayOrWhenCancelled) {
  ScriptedServer server;
  auto channel = ServiceChannel::open(optionsFor(server.baseUrl()));
  std::promise<bool> elapsed;
  channel->after(std::chrono::milliseconds(5), pplx::cancellation_token::none(),
                 [&](bool cancelled) { elapsed.set_value(cancelled); });
  // False means that the delay ran out, true that the wait was cut short. Blocking here also keeps
  // the promise, captured by reference, alive until the callback has set it.
  EXPECT_FALSE(elapsed.get_future().get());

  pplx::cancellation_token_source source;
  std::promise<bool> cancelled;
  channel->after(std::chrono::hours(1), source.get_token(),
                 [&](bool wasCancelled) { cancelled.set_value(wasCancelled); });
  source.cancel();
  // The future may be taken after the callback has run, because the promise keeps the value it was
  // given.
  auto future = cancelled.get_future();
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

// The channel's own threads: ioThreads, and the resolver's for a name. The server's
// threads (one per connection) are taken off the count.
TEST(ServiceChannelTest, AChannelAddsAtMostIoThreadsPlusOneThreads) {
  CountingServer server(std::chrono::milliseconds(0));
  // Taken after the server is made and before the channel, so threads the server already has are
  // part of the baseline and the channel's are not.
  const int before = threadCount();
  const std::string url = server.baseUrl();
  ChannelOptions options = optionsFor("http://localhost" + url.substr(url.rfind(':')));
  options.ioThreads = 2;
  options.maxConnections = 8;
  auto channel = ServiceChannel::open(options);
  int most = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<Pending>> calls;
    for (int i = 0; i < 500; ++i) {
      calls.push_back(std::make_unique<Pending>(*channel, request("GET", "/t")));
    }
    for (auto& call : calls) ASSERT_TRUE(call->get().answer);
    // Sampled while kept connections may still be open, so their server threads are subtracted.
    // With 5 threads before, 8 connections open and 16 threads now, the channel accounts for 16 -
    // 8 - 5 = 3.
    most = std::max(most, threadCount() - server.open() - before);
  }
  EXPECT_LE(most, options.ioThreads + 1);
  // The lower bound guards the measurement itself: a count that took off too many threads would
  // pass the upper bound without showing anything.
  EXPECT_GE(most, options.ioThreads);
  EXPECT_LE(server.most(), options.maxConnections);
}

// Through a proxy, as the synchronous transport: plain requests in absolute form with the
// proxy's credentials, https ones in a CONNECT tunnel (here to a plain service, where the
// handshake then fails), and a refused tunnel fails before the request is sent.
TEST(ServiceChannelTest, ProxiesAreUsedAsByTheTransport) {
  ScriptedServer server;
  TestProxy proxy;
  ChannelOptions options = optionsFor(server.baseUrl() + "/base");
  options.transport.proxy = proxy.url("user:secret");
  auto plain = ServiceChannel::open(options);
  for (bool async : {true, false}) {
    const auto made = request("GET", "/a%2Fb?o=1");
    const ChannelResult result = async ? Pending(*plain, made).get() : plain->exchange(*made);
    ASSERT_TRUE(result.answer) << result.failure;
    const RecordedRequest seen = proxy.requests().back();
    // A plain request through a proxy names the full URL, so that the proxy knows where to send
    // it. The base path is joined as usual and "%2F" stays escaped.
    EXPECT_EQ(seen.target, server.baseUrl() + "/base/a%2Fb?o=1");
    EXPECT_EQ(seen.header("Proxy-Authorization").value_or(""), "Basic dXNlcjpzZWNyZXQ=");
    // The credentials are meant for the proxy and must not reach the service behind it.
    EXPECT_FALSE(server.requests().back().header("Proxy-Authorization"));
  }

  // Answers plain HTTP to the TLS handshake, once it has begun: a server that spoke first
  // could have its bytes arrive with the proxy's answer to CONNECT, which is then the
  // proxy's own bytes in the tunnel.
  HostileServer speaksPlain([](HostileConnection& connection) {
    if (!connection.skip(1)) return;
    connection.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
  // The same options are used again, so the proxy and its credentials still apply. The https
  // scheme is what makes the channel ask for a tunnel.
  options.baseUrl = "https://127.0.0.1:" + std::to_string(speaksPlain.port());
  auto secure = ServiceChannel::open(options);
  // With 200 the tunnel opens and the failure comes from the TLS handshake inside it. With 407 the
  // proxy turns the CONNECT down and no handshake begins.
  for (int status : {200, 407}) {
    proxy.refuseTunnels(status);
    for (bool async : {true, false}) {
      SCOPED_TRACE(std::to_string(status) + (async ? " (async)" : " (sync)"));
      const auto made = request("GET", "/s");
      const ChannelResult result = async ? Pending(*secure, made).get() : secure->exchange(*made);
      EXPECT_FALSE(result.answer);
      EXPECT_FALSE(result.requestSentWhole);
      EXPECT_NE(result.failure.find(status == 200 ? "SSL handshake with 127.0.0.1:" +
                                                        std::to_string(speaksPlain.port()) +
                                                        " through the proxy"
                                                  : "refused the tunnel"),
                std::string::npos)
          << result.failure;
      // Failure texts may end up in logs, so the password from the proxy's URL must not appear in
      // them.
      EXPECT_EQ(result.failure.find("secret"), std::string::npos);
      // The last thing the proxy saw is the CONNECT: the GET itself did not go to it in the clear
      // after the failure.
      EXPECT_EQ(proxy.requests().back().method, "CONNECT");
    }
  }
}

TEST(ServiceChannelTest, RequestsThatCannotBeWrittenAsTheyAreAreRefused) {
  ScriptedServer server;
  auto channel = ServiceChannel::open(optionsFor(server.baseUrl()));
  auto split = std::make_shared<ChannelRequest>();
  split->method = "GET";
  split->target = "/a";
  // Written out as it stands, the line break in this value would end the header and add a Host
  // line of the caller's choosing to the request.
  split->headers = {{"X-Evil", "1\r\nHost: elsewhere"}};
  const ChannelResult result = Pending(*channel, split).get();
  EXPECT_FALSE(result.answer);
  EXPECT_FALSE(result.requestSentWhole);
  // The request is refused before any of it is sent, so the server has recorded nothing.
  EXPECT_EQ(server.requests().size(), 0u);
  // Options that cannot work are reported by an exception from open(), unlike a call's failures,
  // which come back in its ChannelResult.
  EXPECT_THROW(ServiceChannel::open(optionsFor("ftp://x")), std::invalid_argument);
  ChannelOptions bad = optionsFor(server.baseUrl());
  // With no I/O threads nothing would run the asynchronous calls, so open() refuses the value
  // instead of returning a channel whose calls hang.
  bad.ioThreads = 0;
  EXPECT_THROW(ServiceChannel::open(bad), std::invalid_argument);
}

}  // namespace
}  // namespace test
}  // namespace kora
