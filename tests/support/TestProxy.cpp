// The loopback test proxy (TestProxy.h), on the shared loopback listener: CONNECT tunnels
// relayed byte for byte, absolute-form requests forwarded in origin form.
#include "support/TestProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "support/HttpRequestReader.h"

namespace kora {
namespace test {
namespace {

// Applied to the bytes gathered while looking for the end of the head, and again to the declared
// body length.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

bool sendAll(int fd, std::string_view bytes) {
  // Each round drops what send() took: if 10000 of 16384 bytes went out, the next round offers the
  // other 6384.
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Callers end the connection after sending this, which is why it says "Connection: close". Each
// line in extraHeaders must bring its own "\r\n".
std::string plainAnswer(int status, const char* reason, const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

const char* reasonOf(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 407:
      return "Proxy Authentication Required";
    case 502:
      return "Bad Gateway";
    default:
      return "Refused";
  }
}

// A connection to a loopback service at "host:port" ("[::1]:port" for IPv6); -1 for any
// other host, or when it cannot be made.
int connectToLoopback(std::string_view authority) {
  // The last colon is the one before the port, so "[::1]:8080" splits into "[::1]" and 8080
  // although the address has colons of its own.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return -1;
  const std::string host(authority.substr(0, colon));
  // atoi() gives 0 for text that is no number, and the range check below turns that away.
  const int port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
  if (port <= 0 || port > 65535) return -1;
  if (host == "[::1]") {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }
  if (host != "127.0.0.1" && host != "localhost") return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Waits for `fd` to be readable; false when the wake descriptor is readable first.
bool waitReadable(int fd, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake descriptor wins when both are ready, so a busy connection cannot put off stop(). A
    // hang-up or error on fd counts as readable, and the caller's next call on it finds out.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

// One answer of the service, head and Content-Length body, as it came; `closes` when the
// service said "Connection: close" or declared no length. False when the service closed
// or the proxy stops first.
bool readAnswer(int fd, int wakeFd, std::string& pending, std::string& answer, bool& closes) {
  std::size_t headEnd;
  // Looks in pending before receiving, as bytes read beyond the previous answer may already hold
  // this head.
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxAnswerBytes || !waitReadable(fd, wakeFd)) return false;
    char chunk[16384];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
  }
  const std::string head = pending.substr(0, headEnd + 4);
  std::size_t length = 0;
  bool declared = false;
  closes = false;
  // Starts after the status line. The last field ends at headEnd, so the step past its line break
  // goes beyond headEnd and stops the loop; a head without fields never enters it.
  for (std::size_t line = head.find("\r\n") + 2; line < headEnd;) {
    const std::size_t next = head.find("\r\n", line);
    const std::string field = head.substr(line, next - line);
    if (strncasecmp(field.c_str(), "content-length:", 15) == 0) {
      length = std::strtoul(field.c_str() + 15, nullptr, 10);
      declared = true;
    } else if (strncasecmp(field.c_str(), "connection:", 11) == 0 &&
               field.find("close") != std::string::npos) {
      closes = true;
    }
    line = next + 2;
  }
  if (!declared) closes = true;
  // Refused before any body is read, which also keeps the sum in the loop below from overflowing.
  if (length > kMaxAnswerBytes) return false;
  while (pending.size() < head.size() + length) {
    if (!waitReadable(fd, wakeFd)) return false;
    char chunk[16384];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
  }
  // Bytes past this answer stay for the next call: with a head of 71, a length of 14 and 90 bytes
  // pending, 85 are taken and 5 remain.
  answer = pending.substr(0, head.size() + length);
  pending.erase(0, answer.size());
  return true;
}

// Copies bytes both ways between `a` and `b` until either closes or the proxy stops.
void relay(int a, int b, int wakeFd) {
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    // Index 1 - i is the other side: bytes from a go to b and bytes from b to a. A close or error
    // on either side ends the whole tunnel.
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[16384];
      const ssize_t got = recv(fds[i].fd, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      if (!sendAll(fds[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(got)))) return;
    }
  }
}

// These two headers are meant for the proxy, so the service does not get them; the copy in
// requests() still has them for a test to check.
bool isHopHeader(const std::string& name) {
  return strcasecmp(name.c_str(), "Proxy-Authorization") == 0 ||
         strcasecmp(name.c_str(), "Proxy-Connection") == 0;
}

}  // namespace

TestProxy::TestProxy()
    : listener_("test proxy", [this](const LoopbackListener::Peer& peer) { serve(peer); }) {}

TestProxy::~TestProxy() { stop(); }

std::string TestProxy::url(const std::string& userInfo) const {
  return "http://" + (userInfo.empty() ? "" : userInfo + "@") +
         "127.0.0.1:" + std::to_string(port());
}

// serve() reads the status afresh for each request, so a change affects later CONNECTs but not
// tunnels already open; 200 lets them through.
void TestProxy::refuseTunnels(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  tunnelStatus_ = status;
}

std::vector<RecordedRequest> TestProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TestProxy::stop() { listener_.stop(); }

void TestProxy::serve(const LoopbackListener::Peer& connection) {
  const int fd = connection.fd;
  HttpRequestReader reader(fd, listener_.wakeFd());
  int origin = -1;
  std::string originAuthority;
  std::string pending;  // the service's bytes not yet passed on
  for (;;) {
    RecordedRequest request;
    int badStatus = 0;
    const HttpRequestReader::Outcome outcome = reader.read(request, badStatus);
    if (outcome == HttpRequestReader::Outcome::Bad) sendAll(fd, plainAnswer(badStatus, "Bad"));
    if (outcome != HttpRequestReader::Outcome::Request) break;
    int tunnelStatus;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      tunnelStatus = tunnelStatus_;
    }
    if (request.method == "CONNECT") {
      if (tunnelStatus != 200) {
        sendAll(fd, plainAnswer(tunnelStatus, reasonOf(tunnelStatus),
                                tunnelStatus == 407
                                    ? "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                                    : ""));
        break;
      }
      const int tunnel = connectToLoopback(request.target);
      if (tunnel < 0) {
        sendAll(fd, plainAnswer(502, reasonOf(502)));
        break;
      }
      if (sendAll(fd, "HTTP/1.1 200 Connection Established\r\n\r\n"))
        relay(fd, tunnel, listener_.wakeFd());
      close(tunnel);
      break;
    }
    // "http://host:port/path?query": the service's authority, then the origin-form target.
    const std::string& target = request.target;
    if (target.rfind("http://", 0) != 0) {
      sendAll(fd, plainAnswer(400, "Bad Request"));
      break;
    }
    const std::size_t pathStart = target.find_first_of("/?", 7);
    const std::string authority =
        target.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7);
    std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
    if (path.front() == '?') path.insert(0, "/");
    if (origin < 0 || authority != originAuthority) {
      if (origin >= 0) close(origin);
      origin = connectToLoopback(authority);
      originAuthority = authority;
      pending.clear();
    }
    if (origin < 0) {
      sendAll(fd, plainAnswer(502, reasonOf(502)));
      break;
    }
    std::string forwarded = request.method + " " + path + " " + request.version + "\r\n";
    for (const auto& header : request.headers) {
      if (!isHopHeader(header.first)) forwarded += header.first + ": " + header.second + "\r\n";
    }
    forwarded += "\r\n" + request.body;
    std::string answer;
    bool closes = false;
    if (!sendAll(origin, forwarded) ||
        !readAnswer(origin, listener_.wakeFd(), pending, answer, closes)) {
      break;
    }
    if (!sendAll(fd, answer) || closes) break;
  }
  if (origin >= 0) close(origin);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace test
}  // namespace kora
