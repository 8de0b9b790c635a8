// A minimal loopback table service for the transport baselines: it answers every request
// at once with a fixed envelope, so that a measured call is the client's own cost plus
// one loopback round trip.
//
//   lts_bench::LoopbackServer server;        // 127.0.0.1, an ephemeral port
//   server.setScanAnswer(text);              // the body of every ".../data" answer
//   client.request(...) against server.baseUrl()
//
// Answers, by the end of the request path (status 200, application/json):
//   ".../exist"     {"code":10000,"data":true}
//   ".../rowkeys"   one row (rowKeyAnswerText())
//   ".../data"      the scan answer set by setScanAnswer, {"code":10000,"data":{"rows":[]}}
//                   until then
//   anything else   {"code":10000}
// Connections are kept alive without a request limit for up to 60 idle seconds, each
// served by its own thread (up to 64 at once); Nagle's algorithm is off.
//
// Lifetime: the constructor starts serving on background threads and throws
// std::runtime_error when it cannot bind; the destructor stops and joins them, which waits
// until every kept connection has been closed by its client or has timed out. A program
// whose clients outlive it (the transport keeps its clients) lets it live to the end.
// Thread safety: setScanAnswer may be called from any thread while serving.
#ifndef LTS_BENCH_SUPPORT_LOOPBACKSERVER_H_
#define LTS_BENCH_SUPPORT_LOOPBACKSERVER_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace lts_bench {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"

  void setScanAnswer(std::string body);

 private:
  std::shared_ptr<const std::string> scanAnswer() const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> scanAnswer_;
};

// The same server in a child process, so that the measuring process allocates nothing on
// the server's behalf (for the peak-memory figures): a request whose path ends with the
// first of a pair gets the second as its body, any other the answers above. Fork it before
// the measuring process starts any thread. The destructor ends the child and waits for it.
class ChildLoopbackServer {
 public:
  explicit ChildLoopbackServer(std::vector<std::pair<std::string, std::string>> answers);
  ~ChildLoopbackServer();
  ChildLoopbackServer(const ChildLoopbackServer&) = delete;
  ChildLoopbackServer& operator=(const ChildLoopbackServer&) = delete;

  std::string baseUrl() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  int lifeline_ = -1;  // the child exits when this pipe closes
};

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_LOOPBACKSERVER_H_
