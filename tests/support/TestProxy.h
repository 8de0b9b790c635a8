// A loopback HTTP proxy for tests: it opens CONNECT tunnels and forwards absolute-form
// requests, to loopback services only, and records every request it receives as it arrived
// (the CONNECT line, an absolute-form target, Proxy-Authorization and the other headers).
//
//   kora::test::TestProxy proxy;                        // listening on 127.0.0.1:<ephemeral>
//   options.proxy = proxy.url("user:secret");          // "http://user:secret@127.0.0.1:PORT"
//   proxy.refuseTunnels(407);                           // CONNECT answered 407, then closed
//   proxy.requests()[0].target;                         // "http://127.0.0.1:8080/path?q" or
//                                                       // "127.0.0.1:8443" for a CONNECT
//
// A forwarded request reaches the service in origin form ("/path?q"), without
// Proxy-Authorization and Proxy-Connection, on a connection the proxy keeps for the client's
// connection; the service's answer (a head and a Content-Length body) comes back as it was
// sent. A tunnel relays bytes both ways until either side closes. A target that is not
// 127.0.0.1, localhost or [::1] is answered 502 and nothing is connected to.
//
// Lifetime: the constructor starts listening and throws std::system_error when it cannot.
// stop() (also run by the destructor) closes every connection and joins every thread;
// requests() stays readable afterwards. Thread safety: every member but stop() and the
// destructor may be called from any thread.
#ifndef LTS_TESTS_SUPPORT_TESTPROXY_H_
#define LTS_TESTS_SUPPORT_TESTPROXY_H_

#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackListener.h"
#include "support/RecordedRequest.h"

namespace kora {
namespace test {

class TestProxy {
 public:
  TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;
  ~TestProxy();

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:PORT", with "userInfo@" before the host when it is given.
  std::string url(const std::string& userInfo = "") const;

  // Answers every CONNECT from now on with `status` (and closes the connection) instead of
  // opening the tunnel; 200 opens tunnels again.
  void refuseTunnels(int status);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

  void stop();

 private:
  void serve(const LoopbackListener::Peer& peer);

  mutable std::mutex mutex_;
  int tunnelStatus_ = 200;
  std::vector<RecordedRequest> requests_;

  LoopbackListener listener_;  // last: its connections use all of the above
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_TESTPROXY_H_
