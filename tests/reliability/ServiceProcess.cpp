// The tablestore-local child process: started with fork and exec, its standard error read
// by a thread, its port taken from the line it prints once it listens.
#include "ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kora {
namespace test {
namespace {

constexpr std::chrono::seconds kStartPatience(30);
constexpr std::chrono::seconds kStopPatience(10);

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  std::vector<std::string> argv = {TABLESTORE_LOCAL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // In the child only async-signal-safe calls until exec. The service dies with the
    // test, however the test ends, rather than outlive it holding its output pipe.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    execv(TABLESTORE_LOCAL_PATH, pointers.data());
    _exit(127);
  }
  const int forkError = errno;
  close(pipeFds[1]);
  if (pid_ < 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + std::string(TABLESTORE_LOCAL_PATH) + ": " +
                             std::strerror(forkError));
  }
  reader_ = std::thread(&ServiceProcess::readStderr, this, pipeFds[0]);

  // "tablestore-local: listening on 127.0.0.1 port 40123, database ..."
  std::unique_lock<std::mutex> lock(mutex_);
  const auto portAt = [&]() -> size_t {
    const size_t line = stderr_.find("listening on ");
    const size_t port = line == std::string::npos ? line : stderr_.find(" port ", line);
    return port == std::string::npos ||
                   stderr_.find_first_not_of("0123456789", port + 6) == std::string::npos
               ? std::string::npos
               : port + 6;
  };
  const bool started = changed_.wait_for(lock, kStartPatience, [&] {
    return portAt() != std::string::npos || stderrClosed_;
  }) && portAt() != std::string::npos;
  if (!started) {
    const std::string said = stderr_;
    lock.unlock();
    reap(SIGKILL);
    throw std::runtime_error("tablestore-local did not start; it said: " + said);
  }
  port_ = std::atoi(stderr_.c_str() + portAt());
}

ServiceProcess::~ServiceProcess() { reap(SIGTERM); }

std::wstring ServiceProcess::baseUrl() const {
  return L"http://127.0.0.1:" + std::to_wstring(port_);
}

std::string ServiceProcess::stderrText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

long ServiceProcess::residentKiB() const { return statusKiB("VmRSS:"); }
long ServiceProcess::peakResidentKiB() const { return statusKiB("VmHWM:"); }

void ServiceProcess::killOutright() { reap(SIGKILL); }

int ServiceProcess::stop() {
  const int status = reap(SIGTERM);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ServiceProcess::sanitizerReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "WARNING: ThreadSanitizer", "runtime error:"}) {
    const size_t at = stderr_.find(mark);
    if (at == std::string::npos) continue;
    const size_t start = stderr_.rfind('\n', at);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    const size_t summary = stderr_.find("SUMMARY:", at);
    return stderr_.substr(begin, (summary == std::string::npos ? stderr_.find('\n', at)
                                                               : stderr_.find('\n', summary)) -
                                     begin);
  }
  return std::string();
}

void ServiceProcess::readStderr(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (got <= 0) {
      stderrClosed_ = true;
      changed_.notify_all();
      break;
    }
    stderr_.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
  close(fd);
}

long ServiceProcess::statusKiB(const char* field) const {
  if (pid_ <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

int ServiceProcess::reap(int signal) {
  int status = 0;
  if (pid_ > 0) {
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + kStopPatience;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return status;
}

}  // namespace test
}  // namespace kora
