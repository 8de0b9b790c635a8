// Starting, pinning and ending the HTTP floor server's process.
#include "support/FloorServerProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/LoopbackSocket.h"

namespace lts_bench {

namespace {

// The directory of this program's executable, with its final '/'.
std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  if (length <= 0) throw std::runtime_error("cannot find the benchmark's own executable");
  const std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1);
}

// Only the exact text "0" turns pinning off; unset or any other value leaves it on.
bool pinningWanted() {
  const char* choice = std::getenv("LTS_BENCH_PIN");
  return choice == nullptr || std::string(choice) != "0";
}

// The server's threads when the caller leaves them to it.
int defaultThreads() {
  if (const char* text = std::getenv("LTS_BENCH_FLOOR_THREADS")) {
    // atoi gives 0 for text that is no number, which falls through to the CPU count just as a
    // value above 64 does.
    const int wanted = std::atoi(text);
    if (wanted >= 1 && wanted <= 64) return wanted;
  }
  cpu_set_t allowed;
  int cpus = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = CPU_COUNT(&allowed);
  // 16 CPUs give 7 threads, 2 CPUs give the lower bound 2, and 64 CPUs give 31, cut to 16. A
  // failed affinity query leaves cpus at 0 and so also gives 2.
  return std::min(16, std::max(2, (cpus - 2) / 2));
}

}  // namespace

FloorServerProcess::FloorServerProcess(int threads, int seconds) {
  if (threads <= 0) threads = defaultThreads();
  const std::string program = programDirectory() + "bench_floor_server";
  if (access(program.c_str(), X_OK) != 0)
    throw std::runtime_error(program + " is missing (it is built with the benchmarks)");

  // The server takes the last `threads` CPUs this process may use, when they are
  // consecutive and leave the benchmark at least as many plus two.
  std::string cpus;
  cpu_set_t allowed;
  std::vector<int> usable;
  if (pinningWanted() && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
  }
  const size_t serverCpus = static_cast<size_t>(threads);
  // The list is ascending, so this difference holds only without gaps, as the "first-last" range
  // needs. With CPUs 0 to 15 and 7 threads: 16 >= 16 and 15 - 9 == 6, so the server gets 9-15 and
  // the benchmark 0-8.
  if (usable.size() >= 2 * serverCpus + 2 &&
      usable.back() - usable[usable.size() - serverCpus] == threads - 1) {
    const int first = usable[usable.size() - serverCpus];
    cpus = std::to_string(first) + "-" + std::to_string(usable.back());
    cpu_set_t client;
    CPU_ZERO(&client);
    for (size_t i = 0; i + serverCpus < usable.size(); ++i) CPU_SET(usable[i], &client);
    // If the benchmark cannot be pinned, the server is not given a range either.
    if (sched_setaffinity(0, sizeof client, &client) != 0) cpus.clear();
    placement_ = cpus.empty() ? "not pinned (sched_setaffinity failed)"
                              : "server on CPUs " + cpus + ", benchmark on CPUs " +
                                    std::to_string(usable.front()) + "-" +
                                    std::to_string(usable[usable.size() - serverCpus - 1]);
  } else {
    placement_ = pinningWanted() ? "not pinned (too few CPUs)" : "not pinned (LTS_BENCH_PIN=0)";
  }

  int portPipe[2];
  int lifeline[2];
  // Close-on-exec leaves the server only the two ends copied by dup2. If it inherited the
  // lifeline's write end, its standard input would never reach its end.
  if (pipe2(portPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    close(portPipe[0]);
    close(portPipe[1]);
    throw std::runtime_error("pipe failed");
  }
  // These strings must outlive the argument list, which holds pointers into them. All of it is
  // built before the fork, so the child allocates nothing before execv.
  const std::string threadText = std::to_string(threads);
  const std::string secondText = std::to_string(seconds);
  std::vector<const char*> arguments{program.c_str(), "--threads", threadText.c_str(), "--seconds",
                                     secondText.c_str()};
  if (!cpus.empty()) {
    arguments.push_back("--cpus");
    arguments.push_back(cpus.c_str());
  }
  arguments.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child's standard input is the lifeline, its standard output the port's pipe.
    if (dup2(lifeline[0], STDIN_FILENO) < 0 || dup2(portPipe[1], STDOUT_FILENO) < 0) _exit(127);
    execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    // _exit skips the exit handlers and the buffered output copied from the parent.
    _exit(127);
  }
  // With the parent's copy closed, a server that dies before it writes its port ends the read
  // below instead of leaving it blocked.
  close(portPipe[1]);
  close(lifeline[0]);
  lifeline_ = lifeline[1];
  std::string line;
  char byte;
  while (line.size() < 16 && read(portPipe[0], &byte, 1) == 1 && byte != '\n') line += byte;
  close(portPipe[0]);
  // An empty line becomes 0 and is taken as a failed start.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0 || port_ > 65535) {
    // The destructor does not run when the constructor throws, so the child is ended here.
    endChildServer(pid_, lifeline_);
    throw std::runtime_error("the floor server did not start");
  }
}

FloorServerProcess::~FloorServerProcess() { endChildServer(pid_, lifeline_); }

}  // namespace lts_bench
