// The plain loopback HTTP client of the reliability tests.
#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kora {
namespace test {

// Opens a blocking TCP connection to a loopback port and exchanges raw bytes with the server,
// without checking that they form valid HTTP. Requests go out through sendAll, whole or one byte
// at a time, and readAnswer collects bytes until an answer is complete. What arrived beyond that
// answer waits in pending_, which readAnswer, readable and closedByPeer consult before the socket.
RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when the constructor throws.
    close();
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  timeval patience{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

RawConnection::~RawConnection() { close(); }

void RawConnection::shutdownSending() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call, such as the destructor's, do nothing.
  fd_ = -1;
}

bool RawConnection::sendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RawConnection::sendByteByByte(const std::string& bytes) {
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (char byte : bytes) {
    if (!sendAll(std::string(1, byte))) return false;
  }
  return true;
}

RawAnswer RawConnection::readAnswer(bool bodyless) {
  std::string text;
  text.swap(pending_);  // what came with the answer before
  size_t headEnd = std::string::npos;
  // Here npos means not known yet. It stays so when no Content-Length is found, and the body then
  // runs until recv reports the end or a time-out.
  size_t wanted = std::string::npos;
  char buffer[65536];
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = text.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        headEnd += 4;
        const std::string head = text.substr(0, headEnd);
        for (size_t line = head.find("\r\n"); line != std::string::npos && line + 2 < head.size();
             line = head.find("\r\n", line + 2)) {
          if (strncasecmp(head.c_str() + line + 2, "Content-Length:", 15) == 0) {
            // 17 is the 2 bytes of the line end plus the 15 of "Content-Length:"; strtoull skips
            // the blanks before the digits.
            wanted = std::strtoull(head.c_str() + line + 17, nullptr, 10);
          }
        }
      }
    }
    // An interim answer (1xx) has no body either.
    if (headEnd != std::string::npos && (bodyless || text.compare(8, 2, " 1") == 0)) {
      // In "HTTP/1.1 100" the space is at offset 8 and the 1 at 9. With nothing wanted, bytes
      // after the head go to pending_ for the next call.
      wanted = 0;
      break;
    }
    if (headEnd != std::string::npos && wanted != std::string::npos &&
        text.size() >= headEnd + wanted)
      break;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  RawAnswer answer;
  if (text.rfind("HTTP/1.", 0) == 0 && text.size() > 12)
    answer.status = std::atoi(text.c_str() + 9);
  if (headEnd != std::string::npos) {
    answer.head = text.substr(0, headEnd);
    // With headEnd 40, wanted 5 and 60 bytes of text, the body gets 5 bytes and pending_ the last
    // 15.
    answer.body = text.substr(headEnd, wanted);
    // The start of the next answer, when the two came together.
    if (wanted != std::string::npos && text.size() > headEnd + wanted)
      pending_ = text.substr(headEnd + wanted);
  }
  return answer;
}

bool RawConnection::readable(std::chrono::milliseconds patience) {
  if (!pending_.empty()) return true;
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, static_cast<int>(patience.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool RawConnection::closedByPeer(std::chrono::milliseconds patience) {
  if (!pending_.empty()) return false;
  if (!readable(patience)) return false;
  char byte;
  for (;;) {
    const ssize_t n = recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive error such as a reset counts as closed, a time-out does not. A byte that did
    // arrive has been taken off the stream.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

std::string rawRequest(const std::string& method, const std::string& target,
                       const std::string& body, long long declaredLength) {
  // A body of "{}" with declaredLength 100 announces 98 bytes more than are sent; 0 is announced
  // as it stands.
  const long long length =
      declaredLength < 0 ? static_cast<long long>(body.size()) : declaredLength;
  return method + " " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

}  // namespace test
}  // namespace kora
