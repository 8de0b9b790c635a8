// The host's ambient pplx scheduler (kora/InlineContinuations.h): work scheduled from a thread
// that holds an InlineContinuations object runs at once on that thread; all other work goes to
// the scheduler that cpprestsdk makes by default, which runs it on the dependency's pool.
#include "kora/InlineContinuations.h"

#include <exception>
#include <memory>

#include <pplx/pplxtasks.h>

namespace kora {

namespace {

// How many InlineContinuations objects live on this thread.
thread_local int tInlineDepth = 0;

class CallerScheduler final : public pplx::scheduler_interface {
 public:
  CallerScheduler() : pool_(std::make_shared<pplx::default_scheduler_t>()) {}

  void schedule(pplx::TaskProc_t procedure, void* parameter) override {
    if (tInlineDepth > 0) {
      procedure(parameter);
    } else {
      pool_->schedule(procedure, parameter);
    }
  }

 private:
  const std::shared_ptr<pplx::scheduler_interface> pool_;
};

// Installed while the host library is loaded, before any code of the application runs; set
// to whether that worked. Never uninstalled: pplx keeps the scheduler until it is unloaded.
bool installScheduler() {
  try {
    pplx::set_ambient_scheduler(std::make_shared<CallerScheduler>());
    return true;
  } catch (const std::exception&) {
    // Something asked pplx for its scheduler before this library was loaded.
    return false;
  }
}

const bool gInstalled = installScheduler();

}  // namespace

InlineContinuations::InlineContinuations() { ++tInlineDepth; }

InlineContinuations::~InlineContinuations() { --tInlineDepth; }

bool InlineContinuations::installed() { return gInstalled; }

}  // namespace kora
