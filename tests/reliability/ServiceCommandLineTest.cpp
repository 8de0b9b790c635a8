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

TEST(ServiceCommandLineTest, ABadCommandLineIsAUsageErrorThatSaysWhy) {
  struct Case {
    std::string arguments;
    std::string output;  // part of what it says
  };
  const Case cases[] = {
      {"--memory --port 99999", "--port: 99999 is not a port: a port is 0 to 65535"},
      {"--memory --port -1", "--port: -1 is not a port"},
      {"--memory --port x", "--port: x is not a port"},
      {"--memory --threads 5000", "--threads"},
      {"--bogus", "--bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = RunService(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Run with --help"), std::string::npos) << run.output;
  }
}

TEST(ServiceCommandLineTest, AFileThatIsNotADatabaseIsNamed) {
  char path[] = "/tmp/tablestore-local-not-a-database-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text(4096, 'x');
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  const Outcome run = RunService(std::string("--port 0 --db ") + path);
  std::remove(path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.rfind("tablestore-local: database \"" + std::string(path) + "\": ", 0), 0u)
      << run.output;
  EXPECT_NE(run.output.find("file is not a database"), std::string::npos) << run.output;
}

}  // namespace
