// Runs the tablestore-local executable as a child process of a test, so that a test can
// talk to it over loopback, watch its memory, read what it writes to standard error, and
// kill it outright.
//
//   kora::test::ServiceProcess service({"--port", "0", "--db", path});
//   service.baseUrl();            // L"http://127.0.0.1:PORT"
//   service.killOutright();       // SIGKILL, then reaped
//
// The constructor waits, at most 30 seconds, for the service's "listening on ... port N"
// line and throws std::runtime_error when the service exits or stays silent instead.
// The destructor stops a running service with SIGTERM (SIGKILL after 10 seconds).
//
// Thread safety: one thread owns the object; stderrText() and residentKiB() may be
// called from any thread.
#ifndef LTS_TESTS_RELIABILITY_SERVICEPROCESS_H_
#define LTS_TESTS_RELIABILITY_SERVICEPROCESS_H_

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kora {
namespace test {

class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& arguments);
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::wstring baseUrl() const;

  // Everything the service has written to standard error so far.
  std::string stderrText() const;
  // The service's resident memory now (VmRSS), and its peak (VmHWM), in KiB; 0 once it
  // has exited.
  long residentKiB() const;
  long peakResidentKiB() const;

  // Sends SIGKILL and reaps the process; nothing of its shutdown code runs.
  void killOutright();
  // Stops the service with SIGTERM as an operator would and returns its exit status (0
  // for a clean stop; a sanitizer's leak report, for one, makes it non-zero).
  int stop();

  // The first report of a sanitizer (AddressSanitizer, LeakSanitizer, ThreadSanitizer,
  // UndefinedBehaviorSanitizer) on standard error, up to its SUMMARY line; or the empty
  // text.
  std::string sanitizerReport() const;

 private:
  void readStderr(int fd);
  long statusKiB(const char* field) const;
  // Signals the process, reaps it and returns its wait status.
  int reap(int signal);

  pid_t pid_ = -1;
  int port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stderr_;
  bool stderrClosed_ = false;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_RELIABILITY_SERVICEPROCESS_H_
