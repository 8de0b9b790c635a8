// A probe of the transport against a hostile loopback service, for the figures of
// docs/reliability.md: the client's peak memory and the time until the call fails when the
// service sends an endless chunked body, a body declared larger than the client takes, or
// answers 413 to a large upload before reading it. Uses the host's public transport only,
// so that the same program measures any build of it.
//
//   bench_hostile_probe chunked|declared|early413 [MiB per second the service sends, 0 for
//   as fast as it can]
//
// Prints one line: the case, the time until the call ended, the process's peak resident
// memory above its start, how many request heads the service read, and how the call ended.
// Run each case in a process of its own (the peak is the process's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "kora/ErrorCode.h"
#include "kora/KoraWebService.h"
#include "support/LoopbackSocket.h"

namespace {

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::atomic<bool> gStop{false};
std::atomic<int> gHeads{0};

bool sendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !gStop) {
    const ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<std::size_t>(sent);
  }
  return !gStop;
}

// Serves one connection after another as `mode` says, until gStop.
void serve(int listenFd, const std::string& mode, double mibPerSecond) {
  while (!gStop) {
    pollfd ready{listenFd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    std::string head;
    char chunk[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      head.append(chunk, static_cast<std::size_t>(got));
    }
    ++gHeads;
    if (mode == "early413") {
      sendAll(fd,
              "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      close(fd);  // the body unread: a reset
      continue;
    }
    const std::string start = mode == "declared"
                                  ? "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece = mode == "declared" ? std::string(65536, 'x')
                                                 : "10000\r\n" + std::string(65536, 'x') + "\r\n";
    const auto began = std::chrono::steady_clock::now();
    double sent = 0;
    if (sendAll(fd, start)) {
      while (sendAll(fd, piece)) {
        sent += 65536.0 / (1024 * 1024);
        if (mibPerSecond > 0) {
          const auto due = began + std::chrono::duration<double>(sent / mibPerSecond);
          std::this_thread::sleep_until(due);
        }
      }
    }
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "chunked";
  const double rate = argc > 2 ? std::atof(argv[2]) : 0;
  if (mode != "chunked" && mode != "declared" && mode != "early413") {
    std::fprintf(stderr, "usage: %s chunked|declared|early413 [MiB/s]\n", argv[0]);
    return 2;
  }
  int port = 0;
  const int listenFd = lts_bench::listenOnLoopback(16, &port);
  if (listenFd < 0) {
    std::perror("listen");
    return 1;
  }
  std::thread server(serve, listenFd, mode, rate);
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port);

  web::json::value body = web::json::value::null();
  if (mode == "early413") body = web::json::value::string(std::string(80 * 1024 * 1024, 'x'));
  auto client = kora::KoraWebService::CreateClient(url);
  auto request = kora::KoraWebService::CreateRequest(mode == "early413" ? L"POST" : L"GET",
                                                     L"/thirdtable/table/n/t/row/batch", body);
  const long before = peakKiB();
  const auto began = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    kora::ErrorCode error;
    web::http::http_response answer = kora::KoraWebService::ExecuteRequest(*client, request, error);
    outcome = "status " + std::to_string(answer.status_code());
    answer.extract_utf8string(true).get();
  } catch (const std::exception& failure) {
    outcome += (outcome.empty() ? "" : ", then ") + std::string(failure.what());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const long peak = peakKiB();
  gStop = true;
  server.join();
  close(listenFd);
  std::printf("%s: %.3f s, peak +%.1f MiB, %d request heads; %s\n", mode.c_str(), seconds,
              (peak - before) / 1024.0, gHeads.load(), outcome.c_str());
  return 0;
}
