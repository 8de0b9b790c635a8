// tablestore-local's command line: what it says, and its exit status, when it is asked
// for its version and when it cannot start.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kora/Version.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Outcome RunService(const std::string& arguments) {
  Outcome run;
  const std::string command = std::string(TABLESTORE_LOCAL_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  std::size_t size;
  while ((size = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, size);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A loopback port that this process listens on.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(ServiceCommandLineTest, VersionPrintsTheNameAndVersion) {
  const Outcome run = RunService("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("tablestore-local ") + LUMOTABLESTORE_VERSION_STRING + "\n");
}

TEST(ServiceCommandLineTest, ABusyPortSaysWhyAndFails) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  const Outcome run = RunService("--memory --port " + std::to_string(taken.port()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "tablestore-local: cannot listen on 127.0.0.1 port " +
                            std::to_string(taken.port()) + ": Address already in use\n");
}

}  // namespace
