// The instant loopback service of the transport baselines, in this process or a child.
#include "support/LoopbackServer.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <httplib.h>

#include "support/BenchRows.h"
#include "support/FixedAnswers.h"
#include "support/LoopbackSocket.h"

namespace lts_bench {

namespace {

// Serves fixed JSON bodies over loopback HTTP, either from a thread of this process or from a
// forked child. Both servers register one handler through routeAll, which picks the body by the
// request path. Bodies are held by shared pointers, so the scan answer can be replaced while a
// request still uses the old one. The parent learns a child's port through one pipe, and a second
// one keeps the child serving until it closes.
constexpr const char* kJson = "application/json";
constexpr size_t kServerThreads = 64;

// Routes every method and path to `answer(path)`.
template <typename Answer>
void routeAll(httplib::Server& server, Answer answer) {
  auto handler = [answer](const httplib::Request& request, httplib::Response& response) {
    response.set_content(*answer(request.path), kJson);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.set_keep_alive_max_count(1u << 30);
  server.set_keep_alive_timeout(60);
  server.set_tcp_nodelay(true);
  // One thread serves one kept connection for as long as it stays open.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
}

// The static bodies are built once, on the first call, and then shared by the handler threads. The
// scan answer comes from the caller because each server holds its own.
std::shared_ptr<const std::string> fixedAnswer(
    const std::string& path, const std::shared_ptr<const std::string>& scanAnswer) {
  static const auto exist = std::make_shared<const std::string>(kExistAnswerText);
  static const auto rowKeys = std::make_shared<const std::string>(rowKeyAnswerText());
  static const auto plain = std::make_shared<const std::string>(kPlainAnswerText);
  switch (fixedAnswerFor(path)) {
    case FixedAnswer::kExist:
      return exist;
    case FixedAnswer::kRowKeys:
      return rowKeys;
    case FixedAnswer::kScan:
      return scanAnswer;
    case FixedAnswer::kPlain:
      break;
  }
  return plain;
}

std::string baseUrlOf(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

LoopbackServer::LoopbackServer()
    : server_(new httplib::Server),
      scanAnswer_(std::make_shared<const std::string>(kNoRowsAnswerText)) {
  routeAll(*server_, [this](const std::string& path) { return fixedAnswer(path, scanAnswer()); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts, so there is nothing to join.
  if (port_ <= 0) throw std::runtime_error("the loopback server cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  // stop() makes listen_after_bind return; without it the join would wait forever.
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::baseUrl() const { return baseUrlOf(port_); }

void LoopbackServer::setScanAnswer(std::string body) {
  // The string is built before locking, so requests wait only for the pointer's exchange.
  auto answer = std::make_shared<const std::string>(std::move(body));
  std::lock_guard<std::mutex> lock(mutex_);
  scanAnswer_ = std::move(answer);
}

std::shared_ptr<const std::string> LoopbackServer::scanAnswer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scanAnswer_;
}

ChildLoopbackServer::ChildLoopbackServer(std::vector<std::pair<std::string, std::string>> answers) {
  int portPipe[2];
  int lifeline[2];
  if (pipe(portPipe) != 0 || pipe(lifeline) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(portPipe[0]);
    // The child must drop its own copy of the writing end, or the pipe would never count as closed
    // and the watcher would wait forever.
    close(lifeline[1]);
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> bodies;
    for (auto& answer : answers) {
      bodies.emplace_back(answer.first,
                          std::make_shared<const std::string>(std::move(answer.second)));
    }
    const auto noRows = std::make_shared<const std::string>(kNoRowsAnswerText);
    httplib::Server server;
    routeAll(server, [bodies, noRows](const std::string& path) {
      // The first pair that matches wins, so the order of the answers matters when one ending
      // contains another.
      for (const auto& body : bodies) {
        if (pathEndsWith(path, body.first)) return body.second;
      }
      return fixedAnswer(path, noRows);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // The port is written even when binding failed, so the parent sees the bad value. _exit skips
    // the exit handlers and stdio buffers inherited from the parent.
    if (write(portPipe[1], &port, sizeof port) != sizeof port || port <= 0) _exit(1);
    close(portPipe[1]);
    std::thread watcher([&server, fd = lifeline[0]] {
      pollfd waitFor{fd, POLLIN, 0};
      // A closed writing end wakes poll without being asked for; a negative result, as after a
      // signal, only repeats the wait.
      while (poll(&waitFor, 1, -1) < 0) {
      }
      server.stop();
    });
    server.listen_after_bind();
    watcher.join();
    _exit(0);
  }
  // With this copy closed, a child that dies before writing gives the read below an end of file
  // instead of blocking it.
  close(portPipe[1]);
  close(lifeline[0]);
  lifeline_ = lifeline[1];
  const bool got = read(portPipe[0], &port_, sizeof port_) == sizeof port_;
  close(portPipe[0]);
  if (!got || port_ <= 0) {
    // The destructor does not run when a constructor throws, so the child is ended here.
    endChildServer(pid_, lifeline_);
    throw std::runtime_error("the child loopback server did not start");
  }
}

ChildLoopbackServer::~ChildLoopbackServer() { endChildServer(pid_, lifeline_); }

std::string ChildLoopbackServer::baseUrl() const { return baseUrlOf(port_); }

}  // namespace lts_bench
