// The tests' loopback listener (LoopbackListener.h): listening, the accept thread, a thread
// per connection, and stopping them all.
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

namespace kora {
namespace test {
namespace {

constexpr std::size_t kMaxConnections = 64;
constexpr int kSendTimeoutSeconds = 10;

[[noreturn]] void throwErrno(const std::string& what, std::initializer_list<int> toClose) {
  const int error = errno;
  for (int fd : toClose) {
    if (fd >= 0) close(fd);
  }
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

LoopbackListener::LoopbackListener(const char* name, Serve serve)
    : name_(name), serve_(std::move(serve)) {
  const std::string prefix = std::string(name_) + ": ";
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throwErrno(prefix + "socket", {});
  int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throwErrno(prefix + "bind/listen on 127.0.0.1", {listenFd_});
  }
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) throwErrno(prefix + "pipe", {listenFd_});
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  try {
    acceptThread_ = std::thread(&LoopbackListener::acceptLoop, this);
  } catch (...) {
    close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
    throw;
  }
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::stop() {
  if (stopped_) return;
  stopped_ = true;
  const char byte = 's';
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  acceptThread_.join();
  for (auto& connection : connections_) connection->thread.join();
  connections_.clear();
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
  listenFd_ = wakeRead_ = wakeWrite_ = -1;
}

void LoopbackListener::acceptLoop() {
  int nextId = 0;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror((std::string(name_) + ": poll").c_str());
      return;
    }
    if (fds[1].revents != 0) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      std::perror((std::string(name_) + ": accept").c_str());  // out of descriptors or memory
      return;
    }
    reapFinished();
    if (connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    timeval sendTimeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    auto connection = std::make_unique<Connection>();
    connection->peer = Peer{fd, ++nextId, ntohs(peer.sin_port)};
    Connection* served = connection.get();
    try {
      connection->thread = std::thread([this, served] {
        serve_(served->peer);
        served->finished = true;
      });
    } catch (const std::system_error&) {
      close(fd);
      continue;
    }
    connections_.push_back(std::move(connection));
  }
}

void LoopbackListener::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace test
}  // namespace kora
