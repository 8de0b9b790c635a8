// The scripted loopback server: an accept thread, one thread per connection, answers taken
// from a queue, and the faults a test can ask for.
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "support/HttpRequestReader.h"

namespace kora {
namespace test {
namespace {

constexpr std::size_t kMaxConnections = 64;
constexpr int kSendTimeoutSeconds = 10;
// How much more body a cut-short answer promises than it sends.
constexpr std::size_t kCutShortMissingBytes = 64;
// How long Fault::CloseSoonAfterAnswer keeps the connection open after its answer.
constexpr int kCloseSoonMs = 5;

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The answer's bytes, after its interim answers; the head announces `declaredLength` bytes of
// body.
std::string formatAnswer(const ScriptedAnswer& answer, std::size_t declaredLength, bool keepAlive) {
  std::string text;
  for (int interim : answer.interims) {
    text += "HTTP/1.1 " + std::to_string(interim) + " " + reasonPhrase(interim) + "\r\n";
    if (interim == 103) text += "Link: </thirdtable>; rel=preload\r\n";
    text += "\r\n";
  }
  const int status = answer.status;
  const bool bodyless = status < 200 || status == 204 || status == 304;
  text += "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  if (!answer.contentType.empty()) text += "Content-Type: " + answer.contentType + "\r\n";
  for (const auto& header : answer.headers) text += header.first + ": " + header.second + "\r\n";
  if (!bodyless) text += "Content-Length: " + std::to_string(declaredLength) + "\r\n";
  if (!keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  if (!bodyless) text += answer.body;
  return text;
}

// A plain answer for a request the server refuses.
std::string formatRefusal(int status, bool keepAlive) {
  ScriptedAnswer refusal;
  refusal.status = status;
  refusal.contentType = "text/plain";
  refusal.body = reasonPhrase(status);
  return formatAnswer(refusal, refusal.body.size(), keepAlive);
}

void resetOnClose(int fd) {
  linger abort{1, 0};  // closing now sends a reset instead of a normal end
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool wantsKeepAlive(const RecordedRequest& request) {
  std::string connection = request.header("Connection").value_or("");
  if (request.version == "HTTP/1.0") return strcasecmp(connection.c_str(), "keep-alive") == 0;
  return strcasecmp(connection.c_str(), "close") != 0;
}

[[noreturn]] void throwErrno(const char* what, std::initializer_list<int> toClose) {
  int error = errno;
  for (int fd : toClose) {
    if (fd >= 0) close(fd);
  }
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

struct ScriptedServer::Connection {
  int fd = -1;
  int id = 0;
  int peerPort = 0;
  std::thread thread;
  std::atomic<bool> finished{false};
};

ScriptedAnswer ScriptedAnswer::json(std::string body, int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

ScriptedAnswer ScriptedAnswer::withFault(Fault fault) {
  ScriptedAnswer answer;
  answer.fault = fault;
  return answer;
}

ScriptedServer::ScriptedServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throwErrno("scripted server: socket", {});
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
    throwErrno("scripted server: bind/listen on 127.0.0.1", {listenFd_});
  }
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) throwErrno("scripted server: pipe", {listenFd_});
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  try {
    acceptThread_ = std::thread(&ScriptedServer::acceptLoop, this);
  } catch (...) {
    close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
    throw;
  }
}

ScriptedServer::~ScriptedServer() { stop(); }

std::string ScriptedServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::wstring ScriptedServer::wideBaseUrl() const {
  std::string narrow = baseUrl();
  return std::wstring(narrow.begin(), narrow.end());
}

void ScriptedServer::enqueue(ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(answer));
}

void ScriptedServer::setDefaultAnswer(ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultAnswer_ = std::move(answer);
}

void ScriptedServer::setHoldTime(std::chrono::milliseconds holdTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdTime_ = holdTime;
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::waitForClosedConnections(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closedConnections_ >= count; });
}

void ScriptedServer::stop() {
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

void ScriptedServer::acceptLoop() {
  int nextId = 0;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("scripted server: poll");
      return;
    }
    if (fds[1].revents != 0) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      std::perror("scripted server: accept");  // out of descriptors or memory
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
    connection->fd = fd;
    connection->id = ++nextId;
    connection->peerPort = ntohs(peer.sin_port);
    try {
      connection->thread = std::thread(&ScriptedServer::serve, this, std::ref(*connection));
    } catch (const std::system_error&) {
      close(fd);
      continue;
    }
    connections_.push_back(std::move(connection));
  }
}

void ScriptedServer::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void ScriptedServer::serve(Connection& connection) {
  HttpRequestReader reader(connection.fd, wakeRead_);
  for (;;) {
    RecordedRequest request;
    int badStatus = 0;
    HttpRequestReader::Outcome outcome =
        reader.read(request, badStatus, [this] { return takeResetBeforeBody(); });
    if (outcome == HttpRequestReader::Outcome::Bad) {
      sendAll(connection.fd, formatRefusal(badStatus, false));
      break;
    }
    if (outcome == HttpRequestReader::Outcome::HeadOnly) {
      resetOnClose(connection.fd);
      break;
    }
    if (outcome != HttpRequestReader::Outcome::Request) break;
    request.connectionId = connection.id;
    request.peerPort = connection.peerPort;
    const bool keepAlive = wantsKeepAlive(request);
    if (!answer(connection.fd, take(std::move(request)), keepAlive)) break;
  }
  close(connection.fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closedConnections_;
  }
  changed_.notify_all();
  connection.finished = true;
}

ScriptedAnswer ScriptedServer::take(RecordedRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
  ScriptedAnswer next = defaultAnswer_;
  if (!queue_.empty()) {
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  changed_.notify_all();
  return next;
}

bool ScriptedServer::takeResetBeforeBody() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) {
    if (queue_.front().fault != Fault::ResetBeforeBody) return false;
    queue_.pop_front();
    return true;
  }
  return defaultAnswer_.fault == Fault::ResetBeforeBody;
}

bool ScriptedServer::answer(int fd, const ScriptedAnswer& answer, bool keepAlive) {
  const std::size_t size = answer.body.size();
  switch (answer.fault) {
    case Fault::None:
      return sendAll(fd, formatAnswer(answer, size, keepAlive)) && keepAlive;
    case Fault::CloseWithoutAnswer:
    case Fault::ResetBeforeBody:  // taken before the body was read; never reaches here
      return false;
    case Fault::CutShort:
      sendAll(fd, formatAnswer(answer, size + kCutShortMissingBytes, true));
      return false;
    case Fault::ResetMidAnswer: {
      std::string text = formatAnswer(answer, size, true);
      sendAll(fd, std::string_view(text).substr(0, text.size() / 2));
      resetOnClose(fd);
      return false;
    }
    case Fault::NeverAnswer: {
      std::chrono::milliseconds hold;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hold = holdTime_;
      }
      // Ends early when the client sends or closes, or when stop() begins.
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      while (poll(fds, 2, static_cast<int>(hold.count())) < 0 && errno == EINTR) {
      }
      return false;
    }
    case Fault::CloseAfterAnswer:
      sendAll(fd, formatAnswer(answer, size, true));
      return false;
    case Fault::CloseSoonAfterAnswer: {
      sendAll(fd, formatAnswer(answer, size, true));
      // Waits on the stop signal alone: what the client sends meanwhile stays unread.
      pollfd stopping{wakeRead_, POLLIN, 0};
      while (poll(&stopping, 1, kCloseSoonMs) < 0 && errno == EINTR) {
      }
      return false;
    }
  }
  return false;
}

}  // namespace test
}  // namespace kora
