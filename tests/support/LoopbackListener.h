// What the tests' loopback servers share: a socket listening on 127.0.0.1 at an ephemeral
// port, an accept thread, a thread per connection, and a stop that wakes and joins them all.
//
//   LoopbackListener listener("scripted server", [this](const LoopbackListener::Peer& peer) {
//     ... serve peer.fd, watching listener.wakeFd() ...; close(peer.fd);
//   });
//
// Each accepted connection runs `serve` on a thread of its own, which owns the descriptor
// and closes it. Up to 64 connections are served at once; one more is closed at once. A
// connection's writes give up after 10 seconds without progress, so that a client that reads
// nothing cannot hold a test.
//
// Lifetime: the constructor starts listening (and the accept thread) and throws
// std::system_error when it cannot. stop() (also run by the destructor) makes wakeFd()
// readable, then joins every thread: `serve` must return once it is. An owner declares its
// listener after everything `serve` touches and stops it first in its own destructor.
#ifndef LTS_TESTS_SUPPORT_LOOPBACKLISTENER_H_
#define LTS_TESTS_SUPPORT_LOOPBACKLISTENER_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace kora {
namespace test {

class LoopbackListener {
 public:
  struct Peer {
    int fd = -1;
    int id = 0;    // 1 for the first connection accepted, then 2, ...
    int port = 0;  // the client's port
  };
  using Serve = std::function<void(const Peer&)>;

  // `name` starts the messages of its failures ("scripted server: accept").
  LoopbackListener(const char* name, Serve serve);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int port() const { return port_; }
  // Readable once stop() has begun; never drained.
  int wakeFd() const { return wakeRead_; }

  void stop();

 private:
  struct Connection {
    Peer peer;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void acceptLoop();
  void reapFinished();

  const char* name_;
  Serve serve_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  bool stopped_ = false;
  std::thread acceptThread_;
  std::list<std::unique_ptr<Connection>> connections_;  // the accept thread's, then stop()'s
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_LOOPBACKLISTENER_H_
