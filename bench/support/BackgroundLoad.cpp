// Spinning child processes, free to run on any CPU of the machine.
#include "support/BackgroundLoad.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace lts_bench {

BackgroundLoad::BackgroundLoad(int processes, unsigned seconds) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (int i = 0; i < processes; ++i) {
    const int pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // Not held to the benchmark's CPUs: the load is the machine's.
      cpu_set_t all;
      CPU_ZERO(&all);
      // Stops at CPU_SETSIZE because CPU_SET must not index past the fixed-size mask. Should
      // sysconf return -1, the mask stays empty, the kernel refuses it, and the child keeps the
      // affinity it inherited.
      for (long cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
      sched_setaffinity(0, sizeof all, &all);
      // An ignored or handled SIGALRM is inherited across fork and would keep alarm() from ending
      // the child, so the default action is restored first.
      signal(SIGALRM, SIG_DFL);
      alarm(seconds);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    children_.push_back(pid);
  }
}

BackgroundLoad::~BackgroundLoad() {
  // Signals all the children before waiting for one, so that none spins on during the reaping.
  for (const int pid : children_) kill(pid, SIGKILL);
  for (const int pid : children_) waitpid(pid, nullptr, 0);
}

int BackgroundLoad::fromEnvironment() {
  const char* count = std::getenv("LTS_BENCH_LOAD");
  return count == nullptr ? 0 : std::atoi(count);
}

double loadAverage() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

}  // namespace lts_bench
