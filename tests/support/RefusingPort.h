// A loopback port on which nothing listens, for tests of refused connections: the port is
// bound (so that nothing else takes it) but never listens, and is held until the object is
// destroyed. The constructor throws std::runtime_error when no port can be reserved.
#ifndef LTS_TESTS_SUPPORT_REFUSINGPORT_H_
#define LTS_TESTS_SUPPORT_REFUSINGPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kora {
namespace test {

class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("cannot reserve a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() { close(fd_); }

  int port() const { return port_; }
  std::wstring baseUrl() const { return L"http://127.0.0.1:" + std::to_wstring(port_); }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_REFUSINGPORT_H_
