// The channel's asynchronous HTTP/1.1 engine (kora/ServiceChannel.h), internal to the host
// library: calls carried out by Boost.Beast and Asio asynchronous operations on the engine's
// own I/O threads, over a pool of kept connections, with the wire rules of the synchronous
// exchange (ExchangeWire.h) and its policy for sending a request again (ExchangePolicy.h).
//
// - At most `maxConnections` connections exist at once, idle or in use; a call that finds
//   none free waits for one, in the order the calls were made; past `maxPendingCalls`
//   waiting, a call ends at once, not sent.
// - A call's time-out is a deadline from the moment it has a connection of the pool (new
//   or kept) to its answer's last byte, every send included. The deadlines of all calls are
//   watched by one timer: the time-out is the same for every call, so they fall due in the
//   order the exchanges began.
// - A kept connection is checked before it is written to (one the service closed while it
//   was idle, or that holds bytes nobody asked for, is dropped), and is kept no longer
//   than the service's Keep-Alive says.
// - The request is written and the answer's head read at the same time, so that an answer
//   sent before the service read the whole request is heard.
//
// Threads: the engine's threads run its io_context; each call's steps run one at a time
// (on a strand of its own when there is more than one thread). A name is looked up on
// Asio's resolver thread (one more thread, started at the first lookup). Every member may
// be called from any thread.
#ifndef KORA_HOST_SOURCE_CHANNELENGINE_H_
#define KORA_HOST_SOURCE_CHANNELENGINE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

#include "HttpExchange.h"
#include "kora/ServiceChannel.h"

namespace kora {
namespace KoraWebService {
namespace internal {

struct ChannelLimits {
  int ioThreads = 1;
  int maxConnections = 16;
  std::size_t maxPendingCalls = 10000;
};

class ChannelEngine {
 public:
  // Starts the engine's threads. Throws std::invalid_argument, naming the file, when
  // `settings.caFile` cannot be read.
  static std::shared_ptr<ChannelEngine> start(const ExchangeSettings& settings,
                                              const ChannelLimits& limits);
  virtual ~ChannelEngine() = default;

  // Carries out `request`, whose target is the request line's (joined to the base path
  // already), and runs `done` once with what became of it (ServiceChannel::exchangeAsync).
  virtual void submit(std::shared_ptr<const ChannelRequest> request, std::string target,
                      pplx::cancellation_token token, std::function<void(ChannelResult)> done) = 0;

  // ServiceChannel::after.
  virtual void after(std::chrono::milliseconds delay, pplx::cancellation_token token,
                     std::function<void(bool cancelled)> fire) = 0;

  // ServiceChannel::close.
  virtual void close() = 0;
};

// The result of a call that ended before anything of it was sent: `failure` in words.
ChannelResult notSent(const std::string& failure);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_CHANNELENGINE_H_
