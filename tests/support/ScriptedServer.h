// A loopback HTTP/1.1 server whose answers a test scripts, and which records every
// request it receives exactly as it arrived.
//
//   kora::test::ScriptedServer server;                   // listening on 127.0.0.1:<ephemeral>
//   server.enqueue(kora::test::ScriptedAnswer::json(R"({"code":10000,"data":true})"));
//   server.enqueue(kora::test::ScriptedAnswer::withFault(kora::test::Fault::ResetMidAnswer));
//   auto moved = kora::test::ScriptedAnswer::json("", 302);
//   moved.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
//   moved.interims = {100, 103};                          // interim answers before it
//   ... point the client at server.baseUrl() and make calls ...
//   server.requests()[0].target;                          // "/thirdtable/namespace/a%2Fb?owner=o"
//
// Each request takes the next answer from the queue, or the default answer once the queue
// is empty (200, "application/json", {"code":10000} unless changed); a request met by
// Fault::ResetBeforeBody takes it as soon as its head has arrived. Connections are kept
// alive between requests as HTTP/1.1 allows, each served by its own thread; a request
// that is malformed, too large (64 KiB of head, 64 MiB of body) or chunked is answered
// 4xx/5xx and its connection closed, without being recorded or taking an answer.
//
// Lifetime: the constructor starts listening and throws std::system_error when it cannot.
// stop() (also run by the destructor) wakes every held connection, joins every thread and
// closes every descriptor; requests() stays readable afterwards.
//
// Thread safety: every member except stop() and the destructor may be called from any
// thread at any time; stop() and the destructor belong to the owning thread.
#ifndef LTS_TESTS_SUPPORT_SCRIPTEDSERVER_H_
#define LTS_TESTS_SUPPORT_SCRIPTEDSERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/LoopbackListener.h"
#include "support/RecordedRequest.h"

namespace kora {
namespace test {

// How the server misbehaves instead of (or after) answering normally.
enum class Fault {
  None,                // answer normally and keep the connection
  CloseWithoutAnswer,  // close the connection without writing anything
  CutShort,            // headers promise more body than is sent, then close
  ResetMidAnswer,      // send the first half of the answer, then reset (RST) the connection
  NeverAnswer,       // say nothing until the client sends more or closes, stop(), or the hold time
  CloseAfterAnswer,  // answer normally as if keeping the connection alive, then close it
  // Answer normally as if keeping the connection alive, then close it a few milliseconds
  // later without reading what the client sent meanwhile (which the close then resets), as
  // balancers and small servers do.
  CloseSoonAfterAnswer,
  // Answer normally as if keeping the connection alive, then close it as soon as the client
  // sends more, without reading it (the close then resets the connection): the shape above
  // without its race, for tests that need every reused connection to meet the reset.
  CloseWhenMoreArrives,
  // Reset (RST) the connection once the request's head has arrived, before its body is read:
  // the request is never received whole, so it is neither recorded nor answered, and a client
  // still writing its body fails to write it.
  ResetBeforeBody,
};

struct ScriptedAnswer {
  int status = 200;
  std::string contentType = "application/json";  // empty: no Content-Type header
  std::string body = R"({"code":10000})";
  std::vector<std::pair<std::string, std::string>> headers;  // more header lines, in order
  // Interim answers (100, 103, ...) written before this one, each a head without a body.
  std::vector<int> interims;
  Fault fault = Fault::None;

  static ScriptedAnswer json(std::string body, int status = 200);
  static ScriptedAnswer withFault(Fault fault);
};

class ScriptedServer {
 public:
  ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  int port() const { return listener_.port(); }
  std::string baseUrl() const;       // "http://127.0.0.1:PORT"
  std::wstring wideBaseUrl() const;  // the same, as the configuration takes it

  // Appends an answer for a future request.
  void enqueue(ScriptedAnswer answer);
  // Replaces the answer used when the queue is empty.
  void setDefaultAnswer(ScriptedAnswer answer);
  // How long Fault::NeverAnswer holds a connection at most (10 seconds unless changed).
  void setHoldTime(std::chrono::milliseconds holdTime);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have arrived; false if `timeout` passes first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the server has closed at least `count` connections (for any reason: a
  // fault, Connection: close, or the client closing first); false if `timeout` passes.
  bool waitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout) const;

  void stop();

 private:
  void serve(const LoopbackListener::Peer& peer);
  // Records `request` and takes the answer it gets.
  ScriptedAnswer take(RecordedRequest request);
  // Whether the next answer is Fault::ResetBeforeBody; takes it from the queue if so.
  bool takeResetBeforeBody();
  // Writes `answer` on `fd`; returns whether the connection stays open.
  bool answer(int fd, const ScriptedAnswer& answer, bool keepAlive);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // a request arrived or a connection closed
  std::deque<ScriptedAnswer> queue_;
  ScriptedAnswer defaultAnswer_;
  std::chrono::milliseconds holdTime_{10000};
  std::vector<RecordedRequest> requests_;
  std::size_t closedConnections_ = 0;

  LoopbackListener listener_;  // last: its connections use all of the above
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_SCRIPTEDSERVER_H_
