// Starting and ending tablestore-local for a benchmark.
#include "support/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lts_bench {

namespace {

// The program: as the build placed it, or the one LTS_BENCH_SERVICE_PROGRAM names (to compare
// two builds of the service with one benchmark).
std::string program() {
  const char* chosen = std::getenv("LTS_BENCH_SERVICE_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : LTS_BENCH_SERVICE_PROGRAM;
}

// The port in the line "tablestore-local: listening on ADDRESS port PORT, ...", or 0.
int portOf(const std::string& line) {
  const std::string marker = " port ";
  const size_t at = line.find(marker);
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + marker.size());
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& databasePath) {
  const std::string path = program();
  const char* const kProgram = path.c_str();
  if (access(kProgram, X_OK) != 0)
    throw std::runtime_error(path + " is missing (it is built with the service)");
  int startPipe[2];
  if (pipe2(startPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<const char*> arguments{kProgram, "--port", "0", "--quiet"};
  if (databasePath.empty()) {
    arguments.push_back("--memory");
  } else {
    arguments.push_back("--db");
    arguments.push_back(databasePath.c_str());
  }
  arguments.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The service's standard error, where it says its port, is the pipe.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent ||
        dup2(startPipe[1], STDERR_FILENO) < 0)
      _exit(127);
    execv(kProgram, const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  close(startPipe[1]);
  std::string line;
  char byte;
  while (line.size() < 512 && read(startPipe[0], &byte, 1) == 1 && byte != '\n') line += byte;
  close(startPipe[0]);
  port_ = portOf(line);
  if (port_ <= 0 || port_ > 65535) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("tablestore-local did not start: " + line);
  }
}

ServiceProcess::~ServiceProcess() {
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace lts_bench
