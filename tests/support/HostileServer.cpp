// The hostile loopback server: an accept thread, and one thread per connection running the
// test's handler; every wait is a poll that the server's stop cuts short.
#include "support/HostileServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kora {
namespace test {
namespace {

// Runs a TCP listener on the loopback interface and gives each accepted socket a thread of its
// own, where the handler drives a HostileConnection. All threads watch one pipe: the destructor
// writes a single byte that nobody reads, so the read end stays readable and every later poll on
// it returns at once. Request bytes pass from the socket into pending_, from which heads are cut
// and body bytes dropped.
constexpr std::size_t kMaxHead = 1 << 20;

}  // namespace

HostileConnection::HostileConnection(int fd, int wakeFd, std::atomic<int>& heads)
    : fd_(fd), wakeFd_(wakeFd), heads_(heads) {
  // Non-blocking, so that a send into a full socket buffer gives EAGAIN and the waiting is done in
  // poll, which also watches the wake pipe; a blocking send would not notice the stop.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

HostileConnection::~HostileConnection() {
  if (fd_ >= 0) close(fd_);
}

bool HostileConnection::wait(short events) {
  pollfd waits[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    const int ready = poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The stop wins over data that is ready at the same time. An error or hang-up on fd_ counts as
    // ready, and the next recv or send reports it.
    if (ready < 0 || waits[1].revents != 0) return false;
    return true;
  }
}

bool HostileConnection::readHead(std::string* head) {
  for (;;) {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      // For "GET / HTTP/1.1" and its blank line, find gives 14 and 18 bytes leave pending_; what
      // follows stays for skip() or the next head.
      if (head != nullptr) *head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      ++heads_;
      return true;
    }
    if (pending_.size() > kMaxHead || !wait(POLLIN)) return false;
    char chunk[16384];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool HostileConnection::skip(std::size_t count) {
  const std::size_t buffered = std::min(count, pending_.size());
  pending_.erase(0, buffered);
  count -= buffered;
  while (count > 0) {
    if (!wait(POLLIN)) return false;
    char chunk[65536];
    // Asks for no more than is left, so a following request stays in the socket: skip(100) with 30
    // bytes buffered receives at most 70.
    const ssize_t got = recv(fd_, chunk, std::min(count, sizeof chunk), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool HostileConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait(POLLOUT)) return false;
      continue;
    }
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool HostileConnection::pause(std::chrono::milliseconds time) {
  pollfd wake{wakeFd_, POLLIN, 0};
  return poll(&wake, 1, static_cast<int>(time.count())) == 0;
}

void HostileConnection::holdUntilStopped() {
  pollfd wake{wakeFd_, POLLIN, 0};
  while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
  }
}

void HostileConnection::reset() {
  linger abort{1, 0};
  // Lingering for zero seconds makes close drop unsent data and send RST instead of FIN.
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd_);
  fd_ = -1;
}

HostileServer::HostileServer(Handler handler)
    : handler_(std::move(handler)),
      listener_("hostile server", [this](const LoopbackListener::Peer& peer) {
        HostileConnection connection(peer.fd, listener_.wakeFd(), heads_);
        handler_(connection);
      }) {}

HostileServer::~HostileServer() { listener_.stop(); }

std::wstring HostileServer::wideBaseUrl() const {
  return L"http://127.0.0.1:" + std::to_wstring(port());
}

}  // namespace test
}  // namespace kora
