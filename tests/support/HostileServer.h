// A loopback server that hands every connection it accepts to a function of the test, which
// misbehaves as a hostile or broken service would: answering before it has read the
// request, sending a body that never ends, a header too large, or resetting the connection.
//
//   kora::test::HostileServer server([](kora::test::HostileConnection& connection) {
//     if (!connection.readHead()) return;
//     connection.send("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
//   });                                                // the connection closes on return
//   ... point the client at server.wideBaseUrl() ...
//   server.heads();                                    // request heads read so far
//
// Every wait of a connection (reading, writing, pausing) ends when the server stops, so a
// handler that loops until a call fails ends with it. Lifetime: the constructor starts
// listening on 127.0.0.1 (a LoopbackListener) and throws std::system_error when it cannot;
// the destructor stops the server, wakes every handler and joins their threads.
//
// Thread safety: port(), wideBaseUrl() and heads() may be called from any thread; each
// HostileConnection belongs to the thread running its handler.
#ifndef LTS_TESTS_SUPPORT_HOSTILESERVER_H_
#define LTS_TESTS_SUPPORT_HOSTILESERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/LoopbackListener.h"

namespace kora {
namespace test {

class HostileConnection {
 public:
  HostileConnection(int fd, int wakeFd, std::atomic<int>& heads);
  HostileConnection(const HostileConnection&) = delete;
  HostileConnection& operator=(const HostileConnection&) = delete;
  ~HostileConnection();  // closes the connection (a reset when request bytes are unread)

  // Reads the next request's head, up to its empty line, and counts it; false when the
  // client closed the connection or the server stops. `head`, when given, receives it.
  bool readHead(std::string* head = nullptr);
  // Reads and drops `count` bytes (of a body); false when the client closed or the server
  // stops first.
  bool skip(std::size_t count);
  // Writes all of `bytes`; false when the client is gone or the server stops first.
  bool send(std::string_view bytes);
  // Waits `time`, or until the server stops (then false).
  bool pause(std::chrono::milliseconds time);
  // Waits until the server stops, reading nothing.
  void holdUntilStopped();
  // Resets (RST) the connection now.
  void reset();

 private:
  // Waits for `events` on the connection; false when the server stops first.
  bool wait(short events);

  int fd_;
  int wakeFd_;
  std::atomic<int>& heads_;
  std::string pending_;  // bytes read beyond the last head
};

class HostileServer {
 public:
  using Handler = std::function<void(HostileConnection&)>;

  explicit HostileServer(Handler handler);
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;
  ~HostileServer();

  int port() const { return listener_.port(); }
  std::wstring wideBaseUrl() const;
  int heads() const { return heads_.load(); }

 private:
  Handler handler_;
  std::atomic<int> heads_{0};
  LoopbackListener listener_;  // last: its connections use the above
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_HOSTILESERVER_H_
