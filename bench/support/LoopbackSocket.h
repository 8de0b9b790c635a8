// What the benchmarks' own servers share below HTTP: a socket listening on 127.0.0.1 at an
// ephemeral port, and the end of a server run as a child process. Header-only and free of
// the library, so that the floor server's program can take it in alone.
#ifndef LTS_BENCH_SUPPORT_LOOPBACKSOCKET_H_
#define LTS_BENCH_SUPPORT_LOOPBACKSOCKET_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lts_bench {

// A socket listening on 127.0.0.1 at a port the system chooses, which goes to *port;
// -1 (errno set) when it cannot be opened.
inline int listenOnLoopback(int backlog, int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Ends a server child that serves while the pipe whose writing end is `lifeline` stays
// open: closes it, kills the child (it holds nothing that needs an orderly end, and would
// wait for its kept connections) and waits for it.
inline void endChildServer(int pid, int lifeline) {
  close(lifeline);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_LOOPBACKSOCKET_H_
