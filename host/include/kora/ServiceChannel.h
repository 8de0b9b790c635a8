/// The host's asynchronous channel to one web service: requests of the caller's own bytes,
/// carried out on the channel's own I/O threads over a bounded pool of kept connections,
/// or synchronously on the calling thread. Added beside the host's cpprestsdk transport
/// (KoraWebService.h), with the same transport options and the same rules on the wire.
///
///   kora::KoraWebService::ChannelOptions options;
///   options.baseUrl = "https://tables.example.com/api";
///   auto channel = kora::KoraWebService::ServiceChannel::open(options);  // may throw
///   auto request = std::make_shared<kora::KoraWebService::ChannelRequest>();
///   request->method = "GET";
///   request->target = "/items/a%20b";
///   channel->exchangeAsync(request, pplx::cancellation_token::none(),
///                          [](kora::KoraWebService::ChannelResult result) {
///                            if (result.answer) { /* result.answer->status ... */ }
///                          });
///
/// Rules on the wire (those of ExecuteRequest): no redirect is followed; interim answers
/// (1xx but 101) are skipped; an answer sent before the whole request was read is the
/// answer; a kept connection is checked before reuse; a request whose write fails on a kept
/// connection is sent again once on a new one; a request written whole whose answer was
/// lost on a kept connection is sent again once, on a new connection, only when it is safe
/// to repeat, or when the connection was reset before any byte of an answer came (the
/// service closed it before it read the request); an answer body over
/// TransportOptions::maxAnswerMib fails the call naming the setting; the time-out
/// (TransportOptions::timeout) is a deadline for the whole exchange, every send included,
/// from the moment the call has a connection of the pool (the time spent waiting for one is
/// not counted: a call waits as long as the calls before it take).
///
/// Threads: the channel starts ChannelOptions::ioThreads threads of its own when opened;
/// they serve every asynchronous call, timer and connection of the channel. Looking up a
/// host name (not an address) runs on one more thread, Asio's, started at the first lookup.
/// Every member may be called from any thread at once.
///
/// Ownership: open() hands out a shared_ptr; the channel's I/O state is kept alive by the
/// calls in flight as long as they need it, so the last copy of the pointer may go at any
/// time (even from a `done` callback, on an I/O thread): that closes the channel (see
/// close()). Once close() has returned on a thread other than the channel's own, no callback
/// of the channel runs any more.
/// \file
#ifndef KORA_SERVICECHANNEL_H_
#define KORA_SERVICECHANNEL_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pplx/pplxtasks.h>

#include "kora/KoraWebService.h"
#include "kora/PlatformExport.h"

namespace kora {
namespace KoraWebService {

/// What a channel is opened with.
struct KORA_PLATFORM_API ChannelOptions {
  /// UTF-8 "http://host[:port][/base path]" or "https://...".
  std::string baseUrl;
  /// Time-out, CA file, answer limit and proxy, as for CreateClient(baseUrl, options) (an
  /// empty proxy is the environment's).
  TransportOptions transport;
  /// The channel's own I/O threads, serving all its calls: 1 to 64.
  int ioThreads = 1;
  /// Connections kept to the service at most (1 to 4096); calls beyond wait for one, in
  /// the order they were made.
  int maxConnections = 16;
  /// Calls waiting for a connection at most (1 to 100,000,000); a call past it ends at once,
  /// not sent, with a failure naming "maxPendingCalls".
  std::size_t maxPendingCalls = 10000;
};

using ChannelHeaders = std::vector<std::pair<std::string, std::string>>;

/// One request, of the caller's own bytes.
struct ChannelRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE", ...
  /// The path and query, percent-encoded, appended unchanged to the base URL's path
  /// ("/items/a%20b?x=1"); must begin with "/".
  std::string target;
  /// Sent as given (e.g. Content-Type). Host, Content-Length and Transfer-Encoding are the
  /// channel's: a Host here replaces the service's, the other two are ignored.
  ChannelHeaders headers;
  std::string body;
  /// A read: may be sent again when its answer was lost on a kept connection. GET, HEAD and
  /// OPTIONS are safe to repeat without it.
  bool safeToRepeat = false;
};

/// The service's final answer.
struct ChannelAnswer {
  unsigned status = 0;
  std::string reason;
  ChannelHeaders headers;  // as they came, in order
  std::string body;        // whole
};

/// What became of one call: an answer, or why there is none.
struct ChannelResult {
  /// Set when a whole answer arrived (any status); then the fields below but requestsSent
  /// keep their defaults.
  std::optional<ChannelAnswer> answer;
  /// When no answer: whether the service can have received the whole request. false: it
  /// carried nothing out (NotSent), said only when that is sure (no byte of the request was
  /// written, or every write of it failed); true: the outcome is unknown (Unknown), also
  /// for a call ended while its write was under way.
  bool requestSentWhole = false;
  /// When no answer: what failed, in words, beginning "the table service request failed: "
  /// (for instance "... cannot connect to 127.0.0.1:1 (Connection refused)", "... timed
  /// out", "... the client was closed", "... cancelled", "... more than maxPendingCalls
  /// (10000) calls are waiting for a connection").
  std::string failure;
  bool timedOut = false;   // the time-out ended the call
  bool cancelled = false;  // the call's cancellation token ended it
  bool closed = false;     // close() (or the last copy of the channel going) ended it
  /// Requests written (whole or in part), the channel's own resends included; 0 when the
  /// call ended before any byte of the request was written.
  int requestsSent = 0;
};

class KORA_PLATFORM_API ServiceChannel {
 public:
  /// Opens a channel and starts its I/O threads; no connection is made yet. Throws
  /// std::invalid_argument naming the problem: a bad URL or scheme, a transport option or
  /// channel option out of range, a CA file that cannot be read, a bad proxy URL.
  static std::shared_ptr<ServiceChannel> open(const ChannelOptions& options);

  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;
  /// Closes (see close()). Must not be run by one of the channel's own I/O threads except
  /// through the last shared_ptr going there, which is handled.
  virtual ~ServiceChannel();

  /// Synchronous: carried out on the calling thread, no hop to an I/O thread, over
  /// connections of its own (not the pool's, and not bound by maxConnections). Never
  /// throws for a failure of the call: the result says it. After close(): ends at once,
  /// closed.
  virtual ChannelResult exchange(const ChannelRequest& request) = 0;

  /// Asynchronous: returns at once (never throws but std::bad_alloc); `done` runs exactly
  /// once, on one of the channel's I/O threads, and must be quick (it must not block: hand
  /// long work to another thread). It may make new calls on the channel and let the last
  /// copy of it go. `request` is kept until `done` has run and must not change meanwhile. A
  /// call refused at once (maxPendingCalls, a malformed request, a token cancelled already)
  /// still runs `done` on an I/O thread, never inside exchangeAsync; after close(), `done`
  /// runs at once on the calling thread (no I/O thread is left), closed. Cancelling `token`
  /// ends the call promptly: before any byte was written, requestSentWhole false; after, true.
  /// A request whose method, target or headers cannot be written as they are (a line break
  /// in a header value, a space in the target) is refused, not sent.
  virtual void exchangeAsync(std::shared_ptr<const ChannelRequest> request,
                             pplx::cancellation_token token,
                             std::function<void(ChannelResult)> done) = 0;

  /// A timer for retry waits: runs `fire(false)` after `delay` on an I/O thread, or
  /// `fire(true)` promptly when `token` is cancelled or the channel closes. Exactly once.
  virtual void after(std::chrono::milliseconds delay, pplx::cancellation_token token,
                     std::function<void(bool cancelled)> fire) = 0;

  /// Ends every call in flight or waiting promptly (closed = true, failure "... the client
  /// was closed", requestSentWhole as far as each had got), fires every timer with true,
  /// and ends every later call at once the same way. Waits until those callbacks have run
  /// and the I/O threads have stopped. Called on one of the channel's own threads (from a
  /// callback), it returns at once instead, and the channel's threads end the calls and then
  /// stop by themselves, keeping what they need alive. Idempotent; run by the destructor.
  virtual void close() = 0;

 protected:
  ServiceChannel() = default;
};

}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_SERVICECHANNEL_H_
