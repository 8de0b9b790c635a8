// The scripted loopback server: answers taken from a queue, and the faults a test can ask
// for, on the shared loopback listener.
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "support/HttpRequestReader.h"

namespace kora {
namespace test {
namespace {

// How much more body a cut-short answer promises than it sends.
constexpr std::size_t kCutShortMissingBytes = 64;
// How long Fault::CloseSoonAfterAnswer keeps the connection open after its answer.
constexpr int kCloseSoonMs = 5;
// How long Fault::CloseWhenMoreArrives waits for more at most.
constexpr int kCloseWhenMoreMs = 10000;

// A code not listed, such as 304, gets "Status", so any number a test scripts still makes a
// complete status line.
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
  // HTTP allows no body with these statuses, so both the length header and answer.body are left
  // out, even when the test set a body.
  const bool bodyless = status < 200 || status == 204 || status == 304;
  text += "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  if (!answer.contentType.empty()) text += "Content-Type: " + answer.contentType + "\r\n";
  for (const auto& header : answer.headers) text += header.first + ": " + header.second + "\r\n";
  // Announces declaredLength rather than the body's real size, which is what lets Fault::CutShort
  // promise bytes that never come.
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

// Closes nothing itself: it sets the option and leaves the close to serve(), which must follow for
// the reset to go out.
void resetOnClose(int fd) {
  linger abort{1, 0};  // closing now sends a reset instead of a normal end
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error; without it SIGPIPE would by default end the test process.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A missing Connection header counts as an empty string, which gives each version its default:
// HTTP/1.0 closes and later versions stay open.
bool wantsKeepAlive(const RecordedRequest& request) {
  std::string connection = request.header("Connection").value_or("");
  if (request.version == "HTTP/1.0") return strcasecmp(connection.c_str(), "keep-alive") == 0;
  return strcasecmp(connection.c_str(), "close") != 0;
}

}  // namespace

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

ScriptedServer::ScriptedServer()
    : listener_("scripted server", [this](const LoopbackListener::Peer& peer) { serve(peer); }) {}

ScriptedServer::~ScriptedServer() { stop(); }

std::string ScriptedServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::wstring ScriptedServer::wideBaseUrl() const {
  // The URL holds only ASCII characters, so widening it one char at a time is exact.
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

// The count is the total since the server started, not since this call, so it returns at once when
// enough requests are already recorded.
bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Counts connections that serve() has closed. One turned away by acceptLoop(), at the limit or for
// want of a thread, is not included.
bool ScriptedServer::waitForClosedConnections(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closedConnections_ >= count; });
}

void ScriptedServer::stop() { listener_.stop(); }

void ScriptedServer::serve(const LoopbackListener::Peer& connection) {
  HttpRequestReader reader(connection.fd, listener_.wakeFd());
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
    request.peerPort = connection.port;
    const bool keepAlive = wantsKeepAlive(request);
    if (!answer(connection.fd, take(std::move(request)), keepAlive)) break;
  }
  close(connection.fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closedConnections_;
  }
  changed_.notify_all();
}

// Recording and taking share one lock, so requests on different connections get queued answers in
// the order they appear in requests_. Waiters are woken before the answer is written, so
// waitForRequests() may return before the client has its answer.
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
    // Another answer at the front stays there for take(). The default answer counts only when the
    // queue is empty, and it is not used up: as a default, this fault resets each request.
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
      pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.wakeFd(), POLLIN, 0}};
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
      pollfd stopping{listener_.wakeFd(), POLLIN, 0};
      while (poll(&stopping, 1, kCloseSoonMs) < 0 && errno == EINTR) {
      }
      return false;
    }
    case Fault::CloseWhenMoreArrives: {
      sendAll(fd, formatAnswer(answer, size, true));
      // Ends when the client sends (left unread) or closes, or when stop() begins.
      pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.wakeFd(), POLLIN, 0}};
      while (poll(fds, 2, kCloseWhenMoreMs) < 0 && errno == EINTR) {
      }
      return false;
    }
  }
  return false;
}

}  // namespace test
}  // namespace kora
