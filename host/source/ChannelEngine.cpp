// The channel's asynchronous engine (ChannelEngine.h) on Boost.Beast over Boost.Asio, with
// OpenSSL for https. Each call is a chain of asynchronous steps on its executor; the pool,
// the waiting calls, the deadlines and the retry waits are the engine's, under one mutex.
// Asio's code keeps the library's hidden visibility instead of exporting itself.
#define BOOST_ASIO_DISABLE_VISIBILITY
#include "ChannelEngine.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ExchangePolicy.h"
#include "ExchangeWire.h"
#include "ServiceSettings.h"
#include "sync/Mutex.h"

namespace kora {
namespace KoraWebService {
namespace internal {

ChannelResult notSent(const std::string& failure) {
  ChannelResult result;
  result.failure = kFailedPrefix + failure;
  return result;
}

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using wire::AnswerParser;
using wire::FieldProblem;

// One connection to the service, used by one call at a time.
class Connection {
 public:
  Connection(net::io_context& context, ssl::context* tls) {
    if (tls != nullptr) {
      secure_.emplace(context, *tls);
    } else {
      plain_.emplace(context);
    }
  }

  tcp::socket& socket() { return secure_ ? secure_->next_layer() : *plain_; }
  ssl::stream<tcp::socket>* secure() { return secure_ ? &*secure_ : nullptr; }

  // Runs `step(stream)` on the message stream, plain or TLS.
  template <typename Step>
  void visit(Step&& step) {
    if (secure_) {
      step(*secure_);
    } else {
      step(*plain_);
    }
  }

  // Whether a kept connection can carry another request: the service has not closed it and
  // has sent nothing since the last answer.
  bool stillOpen() {
    if (buffer.size() != 0) return false;
    if (secure_ && SSL_pending(secure_->native_handle()) > 0) return false;
    return wire::openAndQuiet(socket().native_handle());
  }

  // A plain connection's request is written by a synchronous non-blocking write first (the
  // rest, if the socket would block, by an asynchronous one).
  void readyForDirectUse() {
    if (secure_) return;
    beast::error_code ignored;
    plain_->non_blocking(true, ignored);
    direct_ = !ignored;
  }
  bool direct() const { return direct_; }

  // Ends every operation on the connection (they complete with operation_aborted).
  void shut() {
    beast::error_code ignored;
    socket().close(ignored);
  }

  beast::flat_buffer buffer;    // bytes read and not yet parsed
  Clock::time_point idleUntil;  // when a kept connection is no longer used

 private:
  std::optional<tcp::socket> plain_;
  std::optional<ssl::stream<tcp::socket>> secure_;
  bool direct_ = false;
};

// Why a call ended before its answer, besides the wire's own failures.
enum class Ending { kTimedOut, kCancelled, kClosed };

// Whether the service can have received the whole request when a step failed.
enum class Sent { NotWhole, Whole };

class Call;

// Where a call stands in the pool (the engine's mutex guards it).
enum class Phase { kWaiting, kRunning, kDone };

// A retry wait of ServiceChannel::after.
struct Wait {
  // `guard`: the engine's mutex, which guards the wait's place in the engine and its
  // cancellation's registration.
  Wait(net::io_context& context, sync::Mutex& guard) : timer(context), guard(guard) {}
  net::steady_timer timer;
  std::function<void(bool)> fire;
  std::atomic<bool> fired{false};
  sync::Mutex& guard;

  // Tells the analysis that `mutex`, which the caller holds, is this wait's guard.
  void guardedBy(const sync::Mutex& mutex) const LTS_REQUIRES(mutex) LTS_ASSERT_CAPABILITY(guard) {
    static_cast<void>(mutex);
  }

  std::list<std::shared_ptr<Wait>>::iterator listed LTS_GUARDED_BY(guard);
  pplx::cancellation_token token LTS_GUARDED_BY(guard) = pplx::cancellation_token::none();
  pplx::cancellation_token_registration registration LTS_GUARDED_BY(guard);
  bool registered LTS_GUARDED_BY(guard) = false;

  // Runs `fire` unless it ran already; true when it ran now.
  bool fireOnce(bool cancelled) {
    if (fired.exchange(true)) return false;
    auto fn = std::move(fire);
    try {
      fn(cancelled);
    } catch (...) {
      // A callback must not throw; the engine's threads go on.
    }
    return true;
  }
};

class Engine final : public ChannelEngine, public std::enable_shared_from_this<Engine> {
 public:
  Engine(const ExchangeSettings& settings, const ChannelLimits& limits);
  ~Engine() override;

  void run();

  void submit(std::shared_ptr<const ChannelRequest> request, std::string target,
              pplx::cancellation_token token, std::function<void(ChannelResult)> done) override;
  void after(std::chrono::milliseconds delay, pplx::cancellation_token token,
             std::function<void(bool cancelled)> fire) override;
  void close() override;

  // For the calls.
  const wire::Peer& peer() const { return peer_; }
  net::io_context& context() { return context_; }
  ssl::context* tls() { return tlsContext_.get(); }
  bool hostIsAddress() const { return hostIsAddress_; }
  const std::optional<tcp::resolver::results_type>& address() const { return address_; }
  const std::string& peerHost() const { return peerHost_; }
  const std::string& peerPort() const { return peerPort_; }
  std::chrono::milliseconds timeout() const { return peer_.timeout; }

  // A call has begun its exchange: its deadline is watched from now. Returns the kept
  // connection that the pool gave the call, if any.
  std::unique_ptr<Connection> watch(const std::shared_ptr<Call>& call);
  // A call has ended: its place (and `kept`, a connection that can carry another request)
  // goes to the first waiting call, else back to the pool.
  void release(Call& call, std::unique_ptr<Connection> kept);
  void forgetWait(Wait& wait);

 private:
  void armDeadlines() LTS_REQUIRES(mutex_);
  void onDeadline(const beast::error_code& error);

  // The calls' pool state is guarded by this mutex (Call::pooledBy).
  friend class Call;

  const wire::Peer peer_;
  const ChannelLimits limits_;
  std::string peerHost_;
  std::string peerPort_;
  bool hostIsAddress_ = false;
  std::optional<tcp::resolver::results_type> address_;
  std::unique_ptr<ssl::context> tlsContext_;

  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::vector<std::thread> threads_;

  sync::Mutex mutex_;
  bool closed_ LTS_GUARDED_BY(mutex_) = false;
  int connections_ LTS_GUARDED_BY(mutex_) = 0;  // idle and in use
  // The most recently used last.
  std::vector<std::unique_ptr<Connection>> idle_ LTS_GUARDED_BY(mutex_);
  // Every call not ended, waiting or not.
  std::list<std::shared_ptr<Call>> calls_ LTS_GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<Call>> waiting_ LTS_GUARDED_BY(mutex_);  // ended ones skipped
  std::size_t waitingCount_ LTS_GUARDED_BY(mutex_) = 0;               // those of waiting_ not ended
  // In the order the exchanges began.
  std::deque<std::shared_ptr<Call>> deadlines_ LTS_GUARDED_BY(mutex_);
  net::steady_timer deadlineTimer_ LTS_GUARDED_BY(mutex_);
  bool deadlineArmed_ LTS_GUARDED_BY(mutex_) = false;
  std::list<std::shared_ptr<Wait>> waits_ LTS_GUARDED_BY(mutex_);
};

class Call : public std::enable_shared_from_this<Call> {
 public:
  Call(std::shared_ptr<Engine> engine, net::any_io_executor executor,
       std::shared_ptr<const ChannelRequest> request, std::string target,
       std::function<void(ChannelResult)> done);

  const net::any_io_executor& executor() const { return executor_; }

  // The first step, on the call's executor, once the pool has given it a place (and
  // perhaps a kept connection, in `granted`).
  void begin();
  // Ends the call for `ending`, on the call's executor.
  void abort(Ending ending);
  // Ends the call with `result`, on the call's executor (a call refused at once).
  void endWith(ChannelResult result) { finish(std::move(result), false); }

  // Tells the analysis that `engine`, whose mutex the caller holds, is this call's: its
  // mutex guards the call's place in the pool below.
  void pooledBy(const Engine& engine) const LTS_REQUIRES(engine.mutex_)
      LTS_ASSERT_CAPABILITY(engine_->mutex_) {
    static_cast<void>(engine);
  }

  // The call's place in the pool, the engine's.
  Phase phase LTS_GUARDED_BY(engine_->mutex_) = Phase::kWaiting;
  // A kept connection the pool gave it.
  std::unique_ptr<Connection> granted LTS_GUARDED_BY(engine_->mutex_);
  // In the engine's calls.
  std::list<std::shared_ptr<Call>>::iterator listed LTS_GUARDED_BY(engine_->mutex_);
  Clock::time_point deadline LTS_GUARDED_BY(engine_->mutex_);
  // Set once the call has ended (read by the deadline's timer from any thread).
  std::atomic<bool> ended{false};
  pplx::cancellation_token token LTS_GUARDED_BY(engine_->mutex_) = pplx::cancellation_token::none();
  pplx::cancellation_token_registration registration LTS_GUARDED_BY(engine_->mutex_);
  bool registered LTS_GUARDED_BY(engine_->mutex_) = false;

 private:
  template <typename Handler>
  auto bound(Handler&& handler) {
    return net::bind_executor(executor_, std::forward<Handler>(handler));
  }

  void connect();
  void onResolved(const beast::error_code& error, const tcp::resolver::results_type& endpoints);
  void connectTo(const tcp::resolver::results_type& endpoints);
  void onConnected(const beast::error_code& error);
  void askTunnel();
  void onTunnel(const beast::error_code& error);
  void handshake();
  void send();
  void onWritten(const beast::error_code& error);
  void onHead(const beast::error_code& error);
  void decide();
  // After a lost answer, once whether the connection was reset is known.
  void decideLost(bool resetAfterEnd);
  void sendAgain();
  void readBody();
  void complete();
  // Reads into the connection until `parser` has its head (`untilHead`) or is done, then
  // runs `then(error)`.
  // On the connection's socket itself when `raw` (a proxy's answer), else on its stream.
  template <typename Parser, typename Then>
  void readInto(Parser& parser, bool untilHead, bool raw, Then then);
  // Writes the request on a direct connection at once, and the rest of it (if the socket
  // would block) asynchronously.
  void writeDirect();
  void fail(std::error_code code, const std::string& what, Sent sent);
  void failOnWire(const beast::error_code& error, const std::string& what, Sent sent) {
    fail(wire::standardError(error), what, sent);
  }
  void finish(ChannelResult result, bool reusable);
  const wire::Peer& peer() const;

  const std::shared_ptr<Engine> engine_;
  const net::any_io_executor executor_;
  const std::shared_ptr<const ChannelRequest> request_;
  const wire::RequestHead requestHead_;
  const bool head_;
  const bool closes_;
  std::function<void(ChannelResult)> done_;

  // The steps' own state, on the call's executor alone.
  bool finished_ = false;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<tcp::resolver> resolver_;
  std::optional<http::request<http::empty_body>> tunnelRequest_;
  std::optional<http::response_parser<http::empty_body>> tunnelParser_;
  std::optional<AnswerParser> parser_;
  // What is still to be written of the request: its head, then its body.
  std::array<net::const_buffer, 2> unwritten_;
  std::optional<net::steady_timer> resetTimer_;
  SendReport report_;
  bool writing_ = false;
  bool readingHead_ = false;
  bool answeredWhileWriting_ = false;
  bool answerRead_ = false;  // the whole answer came before the write completed
  bool sentWhole_ = false;   // some send of the request was written whole
  beast::error_code writeError_;
  beast::error_code headError_;
  FieldProblem field_ = FieldProblem::kNone;
  int requestsSent_ = 0;
};

Engine::Engine(const ExchangeSettings& settings, const ChannelLimits& limits)
    : peer_{settings.tls,        settings.host,  std::to_string(settings.port),
            settings.hostHeader, settings.proxy, settings.maxAnswerBytes,
            settings.timeout},
      limits_(limits),
      context_(limits.ioThreads),
      work_(context_.get_executor()),
      deadlineTimer_(context_) {
  peerHost_ = settings.proxy ? settings.proxy->host : settings.host;
  peerPort_ = settings.proxy ? std::to_string(settings.proxy->port) : peer_.port;
  beast::error_code error;
  net::ip::make_address(settings.host, error);
  hostIsAddress_ = !error;
  const net::ip::address address = net::ip::make_address(peerHost_, error);
  if (!error) {
    address_ = tcp::resolver::results_type::create(
        tcp::endpoint(address, settings.proxy ? settings.proxy->port : settings.port), peerHost_,
        peerPort_);
  }
  if (settings.tls) tlsContext_ = wire::tlsContext(settings.caFile);
}

Engine::~Engine() {
  // close() ran (the channel's destructor runs it); the threads have ended or are detached.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
}

void Engine::run() {
  threads_.reserve(static_cast<std::size_t>(limits_.ioThreads));
  for (int i = 0; i < limits_.ioThreads; ++i) {
    // Each thread keeps the engine alive until its run() has returned, so that the engine
    // is never destroyed under a running thread.
    threads_.emplace_back([self = shared_from_this()] {
      for (;;) {
        try {
          self->context_.run();
          return;
        } catch (...) {
          // Nothing of ours throws out of a step; go on serving the other calls.
        }
      }
    });
  }
}

void Engine::submit(std::shared_ptr<const ChannelRequest> request, std::string target,
                    pplx::cancellation_token token, std::function<void(ChannelResult)> done) {
  net::any_io_executor executor = limits_.ioThreads == 1
                                      ? net::any_io_executor(context_.get_executor())
                                      : net::any_io_executor(net::make_strand(context_));
  auto call = std::make_shared<Call>(shared_from_this(), std::move(executor), std::move(request),
                                     std::move(target), std::move(done));
  bool closed = false;
  {
    sync::MutexLock lock(mutex_);
    call->pooledBy(*this);
    closed = closed_;
    if (closed) {
      call->phase = Phase::kDone;
    } else if (token.is_canceled()) {
      // Cancelled already: never sent (the callback registered below could come too late).
      call->phase = Phase::kDone;
      net::post(call->executor(), [call] {
        ChannelResult result = notSent("the call was cancelled; the request was not sent");
        result.cancelled = true;
        call->endWith(std::move(result));
      });
      return;
    } else if (!idle_.empty() || connections_ < limits_.maxConnections) {
      if (!idle_.empty()) {
        call->granted = std::move(idle_.back());
        idle_.pop_back();
      } else {
        ++connections_;
      }
      call->phase = Phase::kRunning;
    } else if (waitingCount_ >= limits_.maxPendingCalls) {
      call->phase = Phase::kDone;
      // Posted under the lock, so that close() cannot stop the threads before it is run.
      net::post(call->executor(), [call, pending = limits_.maxPendingCalls] {
        call->endWith(notSent("more than maxPendingCalls (" + std::to_string(pending) +
                              ") calls are waiting for a connection; the request was not sent"));
      });
      return;
    } else {
      waiting_.push_back(call);
      ++waitingCount_;
    }
    if (!closed) {
      call->listed = calls_.insert(calls_.end(), call);
      if (call->phase == Phase::kRunning) net::post(call->executor(), [call] { call->begin(); });
    }
  }
  if (closed) {
    // No thread is left to run it on: it runs here, at once.
    ChannelResult result = notSent("the client was closed; the request was not sent");
    result.closed = true;
    call->endWith(std::move(result));
    return;
  }
  if (token.is_cancelable()) {
    std::weak_ptr<Call> weak = call;
    auto registration = token.register_callback([weak] {
      if (auto cancelled = weak.lock()) {
        net::post(cancelled->executor(), [cancelled] { cancelled->abort(Ending::kCancelled); });
      }
    });
    bool ended = false;
    {
      sync::MutexLock lock(mutex_);
      call->pooledBy(*this);
      ended = call->phase == Phase::kDone;
      if (!ended) {
        call->token = token;
        call->registration = registration;
        call->registered = true;
      }
    }
    if (ended) token.deregister_callback(registration);
  }
}

std::unique_ptr<Connection> Engine::watch(const std::shared_ptr<Call>& call) {
  sync::MutexLock lock(mutex_);
  call->pooledBy(*this);
  // Handed over by the pool before the call's first step was posted.
  std::unique_ptr<Connection> granted = std::move(call->granted);
  // close() ends the call; a deadline kept now would never be taken.
  if (closed_) return granted;
  call->deadline =
      Clock::now() + std::min<std::chrono::milliseconds>(peer_.timeout, wire::kLongestWait);
  deadlines_.push_back(call);
  if (!deadlineArmed_) armDeadlines();
  return granted;
}

void Engine::armDeadlines() {
  while (!deadlines_.empty() && deadlines_.front()->ended) deadlines_.pop_front();
  if (deadlines_.empty() || closed_) {
    deadlineArmed_ = false;
    return;
  }
  deadlineArmed_ = true;
  const Call& first = *deadlines_.front();
  first.pooledBy(*this);
  deadlineTimer_.expires_at(first.deadline);
  deadlineTimer_.async_wait(
      [self = shared_from_this()](const beast::error_code& error) { self->onDeadline(error); });
}

void Engine::onDeadline(const beast::error_code& error) {
  std::vector<std::shared_ptr<Call>> due;
  {
    sync::MutexLock lock(mutex_);
    if (error == net::error::operation_aborted && closed_) {
      deadlineArmed_ = false;
      return;
    }
    const Clock::time_point now = Clock::now();
    while (!deadlines_.empty()) {
      std::shared_ptr<Call>& first = deadlines_.front();
      first->pooledBy(*this);
      if (!first->ended && first->deadline > now) break;
      if (!first->ended) due.push_back(std::move(first));
      deadlines_.pop_front();
    }
    armDeadlines();
  }
  for (auto& call : due) {
    net::post(call->executor(), [call] { call->abort(Ending::kTimedOut); });
  }
}

void Engine::release(Call& call, std::unique_ptr<Connection> kept) {
  std::optional<pplx::cancellation_token_registration> registration;
  pplx::cancellation_token token = pplx::cancellation_token::none();
  std::vector<std::unique_ptr<Connection>> unused;
  {
    sync::MutexLock lock(mutex_);
    call.pooledBy(*this);
    const Phase was = call.phase;
    call.phase = Phase::kDone;
    call.ended = true;
    if (call.registered) {
      registration = call.registration;
      token = call.token;
      call.registered = false;
    }
    if (was == Phase::kWaiting) {
      --waitingCount_;
    } else if (was == Phase::kRunning) {
      if (call.granted) kept = std::move(call.granted);  // ended before it began
      // The place goes to the first call still waiting, with the connection if there is one.
      std::shared_ptr<Call> next;
      while (!waiting_.empty() && !next) {
        const std::shared_ptr<Call>& front = waiting_.front();
        front->pooledBy(*this);
        if (front->phase == Phase::kWaiting) next = front;
        waiting_.pop_front();
      }
      if (next && !closed_) {
        next->pooledBy(*this);
        --waitingCount_;
        next->phase = Phase::kRunning;
        next->granted = std::move(kept);
        net::post(next->executor(), [next] { next->begin(); });
      } else if (kept && !closed_) {
        idle_.push_back(std::move(kept));
      } else {
        --connections_;
        if (kept) unused.push_back(std::move(kept));
      }
    }
    if (was != Phase::kDone) calls_.erase(call.listed);
    while (!deadlines_.empty() && deadlines_.front()->ended) deadlines_.pop_front();
  }
  if (registration) token.deregister_callback(*registration);
}

void Engine::after(std::chrono::milliseconds delay, pplx::cancellation_token token,
                   std::function<void(bool cancelled)> fire) {
  auto wait = std::make_shared<Wait>(context_, mutex_);
  wait->fire = std::move(fire);
  bool closed = false;
  {
    sync::MutexLock lock(mutex_);
    wait->guardedBy(mutex_);
    closed = closed_;
    if (!closed) {
      wait->listed = waits_.insert(waits_.end(), wait);
      wait->timer.expires_after(delay);
      wait->timer.async_wait([self = shared_from_this(), wait](const beast::error_code& error) {
        if (wait->fireOnce(error == net::error::operation_aborted)) self->forgetWait(*wait);
      });
    }
  }
  if (closed) {
    wait->fireOnce(true);
    return;
  }
  if (token.is_cancelable()) {
    std::weak_ptr<Wait> weak = wait;
    auto registration = token.register_callback([weak, self = shared_from_this()] {
      if (auto cancelled = weak.lock()) {
        net::post(self->context_, [self, cancelled] {
          if (cancelled->fireOnce(true)) {
            self->forgetWait(*cancelled);
            cancelled->timer.cancel();
          }
        });
      }
    });
    bool fired = false;
    {
      sync::MutexLock lock(mutex_);
      wait->guardedBy(mutex_);
      fired = wait->fired;
      if (!fired) {
        wait->token = token;
        wait->registration = registration;
        wait->registered = true;
      }
    }
    if (fired) token.deregister_callback(registration);
  }
}

void Engine::forgetWait(Wait& wait) {
  std::optional<pplx::cancellation_token_registration> registration;
  pplx::cancellation_token token = pplx::cancellation_token::none();
  {
    sync::MutexLock lock(mutex_);
    wait.guardedBy(mutex_);
    if (wait.registered) {
      registration = wait.registration;
      token = wait.token;
      wait.registered = false;
    }
    if (wait.listed != waits_.end()) {
      waits_.erase(wait.listed);
      wait.listed = waits_.end();
    }
  }
  if (registration) token.deregister_callback(*registration);
}

void Engine::close() {
  std::deque<std::shared_ptr<Call>> waiting;
  std::deque<std::shared_ptr<Call>> deadlines;
  std::vector<std::shared_ptr<Call>> calls;
  std::vector<std::shared_ptr<Wait>> waits;
  std::vector<std::unique_ptr<Connection>> idle;
  {
    sync::MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    calls.assign(calls_.begin(), calls_.end());
    waits.assign(waits_.begin(), waits_.end());
    idle.swap(idle_);
    connections_ -= static_cast<int>(idle.size());
    deadlineTimer_.cancel();
    // Nothing is taken from these lists once the channel is closed; a call they kept would
    // keep the engine, which keeps them, alive for ever.
    waiting.swap(waiting_);
    waitingCount_ = 0;
    deadlines.swap(deadlines_);
    // Every call and wait ends on its own executor; none is started any more.
    for (auto& call : calls) {
      net::post(call->executor(), [call] { call->abort(Ending::kClosed); });
    }
    for (auto& wait : waits) {
      net::post(context_, [self = shared_from_this(), wait] {
        if (wait->fireOnce(true)) self->forgetWait(*wait);
        wait->timer.cancel();
      });
    }
  }
  for (auto& connection : idle) connection->shut();
  work_.reset();
  if (context_.get_executor().running_in_this_thread()) {
    // On one of our own threads (a callback let the last copy of the channel go): the
    // threads end the calls and stop by themselves, each keeping the engine alive.
    for (std::thread& thread : threads_) thread.detach();
    return;
  }
  for (std::thread& thread : threads_) thread.join();
  // Anything posted after the threads stopped.
  context_.restart();
  context_.run();
}

// ---- Call

Call::Call(std::shared_ptr<Engine> engine, net::any_io_executor executor,
           std::shared_ptr<const ChannelRequest> request, std::string target,
           std::function<void(ChannelResult)> done)
    : engine_(std::move(engine)),
      executor_(std::move(executor)),
      request_(std::move(request)),
      requestHead_(wire::requestHead(engine_->peer(), request_->method, target, request_->headers,
                                     request_->body.size())),
      head_(request_->method == "HEAD"),
      closes_(requestHead_.closes),
      done_(std::move(done)) {
  report_.sends = 0;
  report_.safeToRepeat = request_->safeToRepeat || request_->method == "GET" ||
                         request_->method == "HEAD" || request_->method == "OPTIONS";
}

const wire::Peer& Call::peer() const { return engine_->peer(); }

void Call::begin() {
  if (finished_) return;
  std::unique_ptr<Connection> kept = engine_->watch(shared_from_this());
  if (kept && kept->idleUntil > Clock::now() && kept->stillOpen()) {
    connection_ = std::move(kept);
    report_.reusedConnection = true;
    send();
    return;
  }
  if (kept) kept->shut();
  connect();
}

void Call::connect() {
  report_.reusedConnection = false;
  if (engine_->address()) {
    connectTo(*engine_->address());
    return;
  }
  resolver_ = std::make_unique<tcp::resolver>(executor_);
  resolver_->async_resolve(
      engine_->peerHost(), engine_->peerPort(),
      bound([self = shared_from_this()](const beast::error_code& error,
                                        const tcp::resolver::results_type& endpoints) {
        self->onResolved(error, endpoints);
      }));
}

void Call::onResolved(const beast::error_code& error,
                      const tcp::resolver::results_type& endpoints) {
  if (finished_) return;
  if (error) {
    failOnWire(error, wire::resolveProblem(peer(), engine_->peerHost(), error), Sent::NotWhole);
    return;
  }
  connectTo(endpoints);
}

void Call::connectTo(const tcp::resolver::results_type& endpoints) {
  connection_ = std::make_unique<Connection>(engine_->context(), engine_->tls());
  net::async_connect(
      connection_->socket(), endpoints,
      bound([self = shared_from_this()](const beast::error_code& error, const tcp::endpoint&) {
        self->onConnected(error);
      }));
}

void Call::onConnected(const beast::error_code& error) {
  if (finished_) return;
  if (error) {
    failOnWire(error, wire::connectProblem(peer(), error), Sent::NotWhole);
    return;
  }
  beast::error_code ignored;
  connection_->socket().set_option(tcp::no_delay(true), ignored);
  connection_->readyForDirectUse();
  if (connection_->secure() == nullptr) {
    send();
  } else if (peer().proxy) {
    askTunnel();
  } else {
    handshake();
  }
}

// Asks the proxy for a tunnel to the service ("CONNECT host:port"); TLS runs in it.
void Call::askTunnel() {
  tunnelRequest_.emplace(wire::tunnelRequest(peer()));
  http::async_write(
      connection_->socket(), *tunnelRequest_,
      bound([self = shared_from_this()](const beast::error_code& error, std::size_t) {
        if (self->finished_) return;
        if (error) {
          self->failOnWire(error, wire::tunnelNotAsked(self->peer(), error), Sent::NotWhole);
          return;
        }
        // A 2xx answer to CONNECT has no body, whatever its headers say.
        self->tunnelParser_.emplace();
        self->tunnelParser_->header_limit(static_cast<std::uint32_t>(wire::kFieldLimit));
        self->tunnelParser_->skip(true);
        self->readInto(*self->tunnelParser_, true, true,
                       [self](const beast::error_code& failure) { self->onTunnel(failure); });
      }));
}

void Call::onTunnel(const beast::error_code& error) {
  if (error) {
    failOnWire(error, wire::tunnelUnanswered(peer(), error), Sent::NotWhole);
    return;
  }
  const std::string refused =
      wire::tunnelRefusal(peer(), tunnelParser_->get().result_int(), tunnelParser_->get().reason());
  if (!refused.empty()) {
    fail(std::make_error_code(std::errc::connection_refused), refused, Sent::NotWhole);
    return;
  }
  if (connection_->buffer.size() != 0) {
    fail(std::make_error_code(std::errc::protocol_error), wire::tunnelIntruded(peer()),
         Sent::NotWhole);
    return;
  }
  handshake();
}

void Call::handshake() {
  ssl::stream<tcp::socket>& secure = *connection_->secure();
  const std::string unnamed =
      wire::checkNameOf(secure.native_handle(), peer(), engine_->hostIsAddress());
  if (!unnamed.empty()) {
    fail(std::make_error_code(std::errc::invalid_argument), unnamed, Sent::NotWhole);
    return;
  }
  secure.async_handshake(
      ssl::stream_base::client, bound([self = shared_from_this()](const beast::error_code& error) {
        if (self->finished_) return;
        if (error) {
          self->failOnWire(error,
                           wire::handshakeProblem(
                               self->peer(), error,
                               SSL_get_verify_result(self->connection_->secure()->native_handle())),
                           Sent::NotWhole);
          return;
        }
        self->send();
      }));
}

template <typename Parser, typename Then>
void Call::readInto(Parser& parser, bool untilHead, bool raw, Then then) {
  beast::flat_buffer& buffer = connection_->buffer;
  // What is read already first.
  beast::error_code error;
  try {
    while (buffer.size() != 0 && !(untilHead ? parser.is_header_done() : parser.is_done())) {
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (error == http::error::need_more) {
        error = {};
        break;
      }
      if (error) break;
      if (used == 0) break;
    }
  } catch (const std::length_error& tooLarge) {
    field_ = wire::fieldProblem(tooLarge);
    error = http::error::header_limit;
  }
  if (error || (untilHead ? parser.is_header_done() : parser.is_done())) {
    then(error);
    return;
  }
  const auto step = [self = shared_from_this(), &parser, untilHead, raw, then](
                        const beast::error_code& failure, std::size_t got) mutable {
    if (self->finished_) return;
    beast::flat_buffer& into = self->connection_->buffer;
    into.commit(got);
    if (got != 0) self->report_.answerBegun = true;
    if (failure == net::error::eof || failure == ssl::error::stream_truncated) {
      beast::error_code ended;
      if (parser.got_some()) {
        parser.put_eof(ended);
      } else {
        ended = http::error::end_of_stream;
      }
      if (ended || !(untilHead ? parser.is_header_done() : parser.is_done())) {
        then(ended ? ended : failure);
      } else {
        then(beast::error_code());
      }
      return;
    }
    if (failure) {
      then(failure);
      return;
    }
    self->readInto(parser, untilHead, raw, std::move(then));
  };
  if (raw) {
    connection_->socket().async_read_some(buffer.prepare(wire::kReadSize), bound(std::move(step)));
    return;
  }
  connection_->visit([&](auto& stream) {
    stream.async_read_some(buffer.prepare(wire::kReadSize), bound(std::move(step)));
  });
}

void Call::send() {
  ++report_.sends;
  ++requestsSent_;
  report_.writeFailed = report_.earlyAnswer = report_.answerLost = false;
  report_.answerBegun = report_.connectionReset = false;
  writing_ = readingHead_ = true;
  answeredWhileWriting_ = answerRead_ = false;
  writeError_ = headError_ = {};
  field_ = FieldProblem::kNone;
  wire::startAnswer(parser_, peer().maxAnswerBytes, head_);
  if (connection_->direct()) {
    // The answer's head is read while the request is written, as below.
    readInto(*parser_, true, false,
             [self = shared_from_this()](const beast::error_code& error) { self->onHead(error); });
    writeDirect();
    return;
  }
  unwritten_ = {net::buffer(requestHead_.text), net::buffer(request_->body)};
  connection_->visit([&](auto& stream) {
    net::async_write(stream, unwritten_,
                     bound([self = shared_from_this()](const beast::error_code& error,
                                                       std::size_t) { self->onWritten(error); }));
  });
  // The answer's head is read while the request is written: an answer that comes before the
  // service read all of it is heard.
  readInto(*parser_, true, false,
           [self = shared_from_this()](const beast::error_code& error) { self->onHead(error); });
}

void Call::writeDirect() {
  tcp::socket& socket = connection_->socket();
  unwritten_ = {net::buffer(requestHead_.text), net::buffer(request_->body)};
  beast::error_code error;
  // Head and body leave in one gathered write when the socket takes them whole.
  std::size_t left = requestHead_.text.size() + request_->body.size();
  while (!error && left != 0) {
    const std::size_t written = socket.write_some(unwritten_, error);
    left -= written;
    const std::size_t ofHead = std::min(written, unwritten_[0].size());
    unwritten_[0] += ofHead;
    unwritten_[1] += written - ofHead;
  }
  if (error == net::error::would_block) {
    net::async_write(socket, unwritten_,
                     bound([self = shared_from_this()](const beast::error_code& failure,
                                                       std::size_t) { self->onWritten(failure); }));
    return;
  }
  if (error) {
    // As an asynchronous write would: its end is a step of its own.
    net::post(executor_, [self = shared_from_this(), error] { self->onWritten(error); });
    return;
  }
  // Written whole; the answer's head is still to come (its read cannot have completed).
  writing_ = false;
  sentWhole_ = true;
}

void Call::onWritten(const beast::error_code& error) {
  if (finished_) return;
  writing_ = false;
  if (error) {
    writeError_ = error;
    report_.writeFailed = true;
  } else {
    sentWhole_ = true;
  }
  if (answerRead_) {
    complete();  // the answer came whole while this write was still to complete
    return;
  }
  if (answeredWhileWriting_) return;  // the body is being read already
  if (!readingHead_) decide();
}

void Call::onHead(const beast::error_code& error) {
  if (!error && wire::isInterim(parser_->get().result_int())) {
    wire::startAnswer(parser_, peer().maxAnswerBytes, head_);
    readInto(*parser_, true, false,
             [self = shared_from_this()](const beast::error_code& next) { self->onHead(next); });
    return;
  }
  readingHead_ = false;
  headError_ = error;
  if (writing_) {
    if (!error) {
      // The answer's head came before the write was seen to complete: the service may have
      // answered before it read the whole request (that is the answer, and the connection is
      // not used again), or the write's completion is simply still to run.
      answeredWhileWriting_ = true;
      readBody();
    }
    return;  // else what the write meets decides
  }
  decide();
}

void Call::decide() {
  const wire::Peer& to = peer();
  if (writeError_) {
    report_.writeFailed = true;
    report_.earlyAnswer = !headError_;
    switch (nextStep(report_)) {
      case NextStep::kSendAgain:
        sendAgain();
        return;
      case NextStep::kFail:
        failOnWire(writeError_, wire::writeProblem(to, writeError_.message(), report_.sends > 1),
                   Sent::NotWhole);
        return;
      case NextStep::kReadAnswer:
        readBody();
        return;
    }
  }
  if (headError_ && wire::isConnectionLoss(headError_)) {
    report_.answerLost = true;
    report_.connectionReset = wire::isReset(headError_);
    if (report_.connectionReset || report_.answerBegun) {
      decideLost(false);
      return;
    }
    // A clean end with no byte of an answer: whether a reset follows it, a timer's wait.
    const int fd = connection_->socket().native_handle();
    resetTimer_.emplace(executor_);
    resetTimer_->expires_after(wire::resetWait(fd));
    resetTimer_->async_wait([self = shared_from_this(), fd](const beast::error_code&) {
      if (self->finished_) return;
      self->report_.connectionReset = wire::wasReset(fd);
      self->decideLost(self->report_.connectionReset);
    });
    return;
  }
  if (headError_) {
    failOnWire(headError_,
               wire::headProblem(to, headError_, field_) + "; the request was sent whole",
               Sent::Whole);
    return;
  }
  readBody();
}

void Call::decideLost(bool resetAfterEnd) {
  if (nextStep(report_) == NextStep::kSendAgain) {
    sendAgain();
    return;
  }
  failOnWire(headError_, wire::answerLostProblem(peer(), headError_, resetAfterEnd), Sent::Whole);
}

void Call::sendAgain() {
  // On a new connection: the kept one it met may have been stale, and another kept one may
  // be too.
  connection_->shut();
  connection_.reset();  // nothing of it is pending: its write and read have both ended
  connect();
}

void Call::readBody() {
  parser_->eager(true);
  readInto(*parser_, false, false, [self = shared_from_this()](const beast::error_code& error) {
    const wire::Peer& to = self->peer();
    const Sent sent = self->sentWhole_ ? Sent::Whole : Sent::NotWhole;
    if (error == http::error::body_limit) {
      self->fail(std::make_error_code(std::errc::file_too_large),
                 wire::headProblem(to, error, FieldProblem::kNone), sent);
      return;
    }
    if (error) {
      self->failOnWire(error, wire::bodyProblem(to, error), sent);
      return;
    }
    self->complete();
  });
}

void Call::complete() {
  if (writing_) {
    // The whole answer is here and the write has not completed: it ends now, whole (its
    // completion is on its way) or not (the service stopped reading: an early answer).
    answerRead_ = true;
    beast::error_code ignored;
    connection_->socket().cancel(ignored);
    return;
  }
  http::response<wire::BoundedBody> received = parser_->release();
  ChannelResult result;
  ChannelAnswer& answer = result.answer.emplace();
  answer.status = received.result_int();
  answer.reason = std::string(received.reason());
  answer.headers.reserve(8);
  for (const auto& header : received) {
    answer.headers.emplace_back(std::string(header.name_string()), std::string(header.value()));
  }
  answer.body = std::move(received.body().text);
  // After an early answer the request was never written whole: the connection is closed.
  bool reusable = !report_.writeFailed && !writing_ && received.keep_alive() && !closes_ &&
                  answer.status != 101 && connection_->buffer.size() == 0;
  if (reusable) {
    const std::chrono::milliseconds idleTime = wire::idleTimeAfter(received.base());
    reusable = idleTime > std::chrono::milliseconds::zero();
    connection_->idleUntil = Clock::now() + idleTime;
  }
  finish(std::move(result), reusable);
}

void Call::abort(Ending ending) {
  if (finished_) return;
  const wire::Peer& to = peer();
  // A write still under way may have been taken whole by the system already: only a call
  // that never wrote, or whose writes all failed, is surely not sent.
  const Sent sent = sentWhole_ || writing_ ? Sent::Whole : Sent::NotWhole;
  const std::string outcome = sent == Sent::Whole
                                  ? "; the request was sent whole and its outcome is unknown"
                                  : "; the request was not sent whole";
  ChannelResult result;
  switch (ending) {
    case Ending::kTimedOut:
      result.failure = kFailedPrefix + wire::timedOutProblem(to);
      result.timedOut = true;
      break;
    case Ending::kCancelled:
      result.failure = kFailedPrefix + std::string("the call was cancelled") + outcome;
      result.cancelled = true;
      break;
    case Ending::kClosed:
      result.failure = kFailedPrefix + std::string("the client was closed") + outcome;
      result.closed = true;
      break;
  }
  result.requestSentWhole = sent == Sent::Whole;
  finish(std::move(result), false);
}

void Call::fail(std::error_code code, const std::string& what, Sent sent) {
  ChannelResult result;
  result.failure = kFailedPrefix + what;
  result.requestSentWhole = sent == Sent::Whole || sentWhole_;
  result.timedOut = code == std::errc::timed_out;
  finish(std::move(result), false);
}

void Call::finish(ChannelResult result, bool reusable) {
  if (finished_) return;
  finished_ = true;
  result.requestsSent = requestsSent_;
  std::unique_ptr<Connection> kept;
  if (connection_) {
    if (reusable) {
      kept = std::move(connection_);
    } else {
      connection_->shut();  // its operations end; the call keeps it until they have
    }
  }
  if (resolver_) resolver_->cancel();
  if (resetTimer_) resetTimer_->cancel();
  engine_->release(*this, std::move(kept));
  auto done = std::move(done_);
  try {
    if (done) done(std::move(result));
  } catch (...) {
    // A callback must not throw; the engine's threads go on.
  }
}

}  // namespace

std::shared_ptr<ChannelEngine> ChannelEngine::start(const ExchangeSettings& settings,
                                                    const ChannelLimits& limits) {
  auto engine = std::make_shared<Engine>(settings, limits);
  engine->run();
  return engine;
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
