// The raw kept-alive HTTP exchange of the transport's floor.
#include "support/RawHttpFloor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace lts_bench {

namespace {

// Trades one prepared HTTP request for one answer over a plain TCP socket and keeps the socket for
// the next exchange. exchange opens a connection when there is none, sends the request, reads up
// to the blank line after the headers and then as many body bytes as Content-Length declares.
// Bytes gather in buffer_ across these reads. A failure on an open connection goes through close,
// which resets both descriptor and buffer, so the next call starts afresh.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the process.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Appends what the socket has to `buffer`; false at the end of the stream or an error.
bool receiveMore(int fd, std::string& buffer) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

bool namedAs(std::string_view line, std::string_view name, std::string_view& value) {
  // The length is checked first, which keeps the index and the comparison inside the line. The
  // colon right after the name rules out longer names that merely begin with it.
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return false;
  }
  value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return true;
}

}  // namespace

RawHttpConnection::RawHttpConnection(std::string host, int port)
    : host_(std::move(host)), port_(port) {}

RawHttpConnection::~RawHttpConnection() { close(); }

bool RawHttpConnection::open() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  int on = 1;
  if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    close();
    return false;
  }
  return true;
}

void RawHttpConnection::close() {
  // The leading :: picks the system call; a bare close would be this method itself.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Bytes left from the old connection would otherwise be read as the start of the next answer.
  buffer_.clear();
}

bool RawHttpConnection::exchange(const std::string& request, RawAnswer& answer) {
  // Send and receive only: a connection that the server closed fails this exchange, and the
  // next one opens a fresh connection.
  if (fd_ < 0 && !open()) return false;
  if (!sendAll(fd_, request)) {
    close();
    return false;
  }
  size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!receiveMore(fd_, buffer_)) {
      close();
      return false;
    }
  }
  // This view points into buffer_, and appending may move those bytes, so the headers are parsed
  // and copied out before more is read.
  const std::string_view head(buffer_.data(), headEnd);
  // "HTTP/1.1 " takes 9 characters and the status the next 3, hence at least 12.
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 12) {
    close();
    return false;
  }
  answer.status = std::atoi(std::string(head.substr(9, 3)).c_str());
  answer.contentType.clear();
  size_t length = 0;
  bool hasLength = false;
  bool closes = false;
  for (size_t start = head.find("\r\n"); start != std::string_view::npos;) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view value;
    if (namedAs(line, "Content-Length", value)) {
      length = std::strtoul(std::string(value).c_str(), nullptr, 10);
      hasLength = true;
    } else if (namedAs(line, "Content-Type", value)) {
      answer.contentType.assign(value);
    } else if (namedAs(line, "Connection", value)) {
      closes = strncasecmp(value.data(), "close", value.size()) == 0;
    }
    // The last header has no line break after it within head, so end is npos and the loop stops.
    start = end;
  }
  if (!hasLength) {
    close();
    return false;
  }
  // Skips the 4 characters of the blank line. With headEnd 80 and a length of 15, the body starts
  // at 84 and the answer is complete at 99 bytes, which are then erased.
  const size_t bodyStart = headEnd + 4;
  while (buffer_.size() < bodyStart + length) {
    if (!receiveMore(fd_, buffer_)) {
      close();
      return false;
    }
  }
  answer.body.assign(buffer_, bodyStart, length);
  buffer_.erase(0, bodyStart + length);
  if (closes) close();
  return true;
}

}  // namespace lts_bench
