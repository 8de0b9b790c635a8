// The one deadline of the step a connection of the local service is in: a timer that
// each new deadline replaces. The connection's parts share it, each arming it for a step
// of its own with what is to happen when that step takes too long.
//
//   deadline.arm(std::chrono::seconds(5), [this, hold] { onDeadline(); });
//   deadline.disarm();   // the step has ended in time
//
// Not `beast::tcp_stream`'s expiry: that closes the socket when it passes, where the
// service still answers a late head or body (408) on it, and it covers only the stream's
// reads and writes, not the waits on the socket itself (idle, departed client, lingering).
#ifndef KORA_LOCAL_STEPDEADLINE_H_
#define KORA_LOCAL_STEPDEADLINE_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <utility>

namespace kora {
namespace local {
namespace internal {

class StepDeadline {
 public:
  explicit StepDeadline(boost::asio::io_context& io) : timer_(io) {}

  // Calls `onPassed` (on the I/O thread) once `after` has passed, unless the deadline is
  // armed again or disarmed before. `onPassed` must keep the owner of this deadline alive.
  // A wait that an earlier deadline left behind may have completed already when it is
  // replaced: it finds its generation out of date and does nothing.
  template <class OnPassed>
  void arm(std::chrono::milliseconds after, OnPassed onPassed) {
    const unsigned generation = ++generation_;
    timer_.expires_after(after);
    timer_.async_wait([this, generation, onPassed = std::move(onPassed)](
                          const boost::system::error_code& ec) mutable {
      if (ec || generation != generation_) return;
      onPassed();
    });
  }

  // No deadline until the next arm().
  void disarm() {
    ++generation_;
    timer_.cancel();
  }

 private:
  boost::asio::steady_timer timer_;
  unsigned generation_ = 0;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_STEPDEADLINE_H_
