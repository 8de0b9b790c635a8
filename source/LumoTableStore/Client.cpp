// Client objects (kora/Client.h): the operations of TableStore.cpp with the settings of one
// client, carried by its service channel: synchronously on the calling thread, or
// asynchronously on the channel's I/O threads with the call's own steps on the client's
// delivery thread (or on the I/O thread, for a small answer whose judging runs none of the
// application's code). Also the call listener's defaults.
#include "kora/Client.h"

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <cpprest/json.h>

#include "Frame.h"
#include "OnePassAnswer.h"
#include "Operations.h"
#include "RetryPolicy.h"
#include "kora/Application.h"
#include "kora/ConfigManager.h"
#include "kora/KoraWebService.h"
#include "kora/ServiceChannel.h"
#include "kora/StringUtils.h"
#include "sync/Mutex.h"
#include "text/AsciiCase.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

// Binds one set of ClientOptions to the table operations: the constructor turns the options into a
// State, and each operation method passes that State on to its namesake in namespace operation,
// which does the work. Options that cannot be used do not make the constructor fail; the exception
// is stored and comes out when an operation asks for the transport. Overloads without an ErrorCode
// go through the ones that take it, and those pass a null pointer in place of the answer. The
// listener's default callbacks do nothing.
CallListener::~CallListener() = default;
void CallListener::onAttempt(const AttemptRecord& /*attempt*/) {}
void CallListener::onCall(const CallRecord& /*call*/) {}

ClientOptions ClientOptions::fromConfiguration() {
  ClientOptions options;
  options.baseUrl = LumoConfigManager::Get()->GetConfigValue(L"tablestore");
  std::wstring ownerName;
  IApplication::Get()->GetOwnerInfo(options.owner, ownerName);
  options.transport = KoraWebService::TransportOptions::fromConfiguration();
  options.retry = internal::configuredRetryPolicy(/*durationsToo=*/true);
  return options;
}

namespace {

using KoraWebService::ChannelAnswer;
using KoraWebService::ChannelRequest;
using KoraWebService::ChannelResult;
using KoraWebService::ServiceChannel;
using operation::Call;
using operation::CallPtr;

const char kCancelled[] = "the table service request failed: the call was cancelled";
const char kClosed[] = "the table service request failed: the client was closed";

// The one thread of a client on which its asynchronous calls' own steps run, in the order
// they were handed in. Started by the first of them.
class Delivery {
 public:
  using Work = std::function<void()>;

  Delivery() : queue_(std::make_shared<Queue>()) {}
  ~Delivery() { stop(); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Runs `work` on the delivery thread; once stopped, on this thread.
  void post(Work work) {
    {
      sync::MutexLock lock(queue_->mutex);
      if (!queue_->stopped) {
        if (!thread_.joinable()) thread_ = std::thread([queue = queue_] { serve(*queue); });
        queue_->work.push_back(std::move(work));
        // A thread that serves is not woken: it takes the work before it waits again.
        if (queue_->idle) queue_->wake.signal();
        return;
      }
    }
    work();
  }

  // Runs what is queued and ends the thread; waits for it unless called on it.
  void stop() {
    std::thread thread;
    {
      sync::MutexLock lock(queue_->mutex);
      if (queue_->stopped) return;
      queue_->stopped = true;
      queue_->wake.signal();
      thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      // The last copy of the client went on its own delivery thread: the thread ends once
      // the queue is empty, and it keeps the queue alive until then.
      thread.detach();
      return;
    }
    thread.join();
  }

 private:
  struct Queue {
    sync::Mutex mutex;
    sync::CondVar wake;
    std::deque<Work> work LTS_GUARDED_BY(mutex);
    bool stopped LTS_GUARDED_BY(mutex) = false;
    bool idle LTS_GUARDED_BY(mutex) = false;  // the thread waits for work
  };

  static void serve(Queue& queue) {
    sync::MutexLock lock(queue.mutex);
    for (;;) {
      if (!queue.stopped && queue.work.empty()) {
        queue.idle = true;
        while (!queue.stopped && queue.work.empty()) queue.wake.wait(queue.mutex);
        queue.idle = false;
      }
      if (queue.work.empty()) return;
      Work work = std::move(queue.work.front());
      queue.work.pop_front();
      queue.mutex.unlock();
      work();
      work = nullptr;
      queue.mutex.lock();
    }
  }

  const std::shared_ptr<Queue> queue_;
  std::thread thread_ LTS_GUARDED_BY(queue_->mutex);
};

// The content types whose bodies the free functions' extraction reads as JSON.
bool isJsonContentType(std::string type) {
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/json" || type == "text/json" || type == "text/x-json" ||
         type == "text/javascript" || type == "text/x-javascript" || type == "application/x-json" ||
         type == "application/javascript" || type == "application/x-javascript";
}

const std::string* headerOf(const KoraWebService::ChannelHeaders& headers, const char* name) {
  for (const auto& header : headers) {
    if (header.first.size() != std::char_traits<char>::length(name)) continue;
    bool same = true;
    for (std::size_t i = 0; i < header.first.size() && same; ++i) {
      same = text::asciiLower(header.first[i]) == text::asciiLower(name[i]);
    }
    if (same) return &header.second;
  }
  return nullptr;
}

// An attempt carried by a channel. Its body is read on the thread that judges it, with the
// checks of the free functions' extraction (a body with no content type or no bytes is
// JSON null, one of another type than JSON's is refused): in one pass straight into the
// operation's value when it can be (OnePassAnswer.h), otherwise into one document (no copy
// of the body's text or of the document).
class ChannelExchanged final : public operation::Exchanged {
 public:
  explicit ChannelExchanged(const ChannelResult& result) : result_(result) {}

  bool answered() const override { return result_.answer.has_value(); }
  std::string failure() const override { return result_.failure; }
  bool requestSentWhole() const override { return result_.requestSentWhole; }
  int status() const override { return static_cast<int>(result_.answer->status); }
  std::optional<std::string> retryAfter() const override {
    const std::string* found = headerOf(result_.answer->headers, "Retry-After");
    if (found == nullptr) return std::nullopt;
    return *found;
  }
  std::size_t bytesReceived() const override {
    return result_.answer ? result_.answer->body.size() : 0;
  }
  web::json::value& document() override {
    if (!document_) {
      const ChannelAnswer& answer = *result_.answer;
      document_ = parsable(answer) ? web::json::value::parse(answer.body) : web::json::value();
    }
    return *document_;
  }
  // The body read in one pass on this thread, with the same checks; a body whose document
  // would be JSON null is left to document().
  bool readOnePass(internal::AnswerData data, internal::RowSink* sink,
                   internal::OnePassAnswer& out) override {
    const ChannelAnswer& answer = *result_.answer;
    return parsable(answer) && internal::readOnePass(answer.body, data, sink, out);
  }

 private:
  // Whether the body is to be parsed: false for JSON null; throws for a body refused.
  static bool parsable(const ChannelAnswer& answer) {
    const std::string* declared = headerOf(answer.headers, "Content-Type");
    std::string type = declared != nullptr ? declared->substr(0, declared->find(';')) : "";
    const auto first = type.find_first_not_of(" \t");
    type = first == std::string::npos ? "" : type.substr(first, type.find_last_not_of(" \t") + 1);
    if (type.empty() || answer.body.empty()) return false;
    if (!isJsonContentType(type)) {
      throw std::runtime_error(
          "Incorrect Content-Type: must be textual to extract_string, JSON to extract_json.");
    }
    operation::requireDecodableSize(reinterpret_cast<const std::uint8_t*>(answer.body.data()),
                                    answer.body.size());
    return true;
  }

  const ChannelResult& result_;
  std::optional<web::json::value> document_;
};

// Whether an asynchronous call's judging runs code of the application besides the listener:
// a row factory and the rows' deserialize (getRow, scanRows), or a visitor (a page of
// scanAllRows, whose visit runs when the page has been judged).
enum class ReadStep { OwnCodeOnly, RunsApplicationCode };

// The largest answer an I/O thread judges itself; a larger one goes to the delivery thread, so
// that decoding it delays no other call's reading.
constexpr std::size_t kJudgedInPlaceBytes = 16 * 1024;

// The requests that the channel sent again on its own for one attempt.
int resendsOf(const ChannelResult& result) {
  return result.requestsSent > 1 ? result.requestsSent - 1 : 0;
}

// The begun call's request, its target and body moved out of the call.
void takeRequest(Call& call, ChannelRequest& request) {
  request.method = call.method();
  request.target = call.takeTarget();
  request.body = call.takeBodyText();
  if (!request.body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.safeToRepeat = call.safeToRepeat();
}

std::shared_ptr<ChannelRequest> requestOf(Call& call) {
  auto request = std::make_shared<ChannelRequest>();
  takeRequest(call, *request);
  return request;
}

}  // namespace

// What the calls of one client read and share: the options, the channel and the delivery
// thread. Kept alive by the calls in flight; closed by the Owner.
class Client::State final : public operation::CallSettings,
                            public std::enable_shared_from_this<Client::State> {
 public:
  explicit State(ClientOptions options) : options_(std::move(options)) {
    try {
      if (options_.baseUrl.empty()) {
        throw std::invalid_argument(
            "the client's options name no table service (ClientOptions::baseUrl is empty)");
      }
      internal::requireUsable(options_.retry);
      KoraWebService::ChannelOptions channel;
      channel.baseUrl = utils::toUtf8(options_.baseUrl);
      channel.transport = options_.transport;
      channel.ioThreads = options_.ioThreads;
      channel.maxConnections = options_.maxConnections;
      channel.maxPendingCalls = options_.maxPendingCalls;
      channel_ = ServiceChannel::open(channel);
    } catch (...) {
      // Every call fails with it, through the frame's exception path.
      unusable_ = std::current_exception();
    }
  }

  const ClientOptions& options() const { return options_; }
  operation::Context context() const { return operation::Context{*this, nullptr}; }

  // CallSettings: a channel carries the calls, so there is no transport client; asking for
  // it is the step at which options the client cannot use fail the call.
  std::shared_ptr<web::http::client::http_client> transport() const override {
    if (unusable_) std::rethrow_exception(unusable_);
    return nullptr;
  }
  std::wstring ownerId() const override { return options_.owner; }
  RetryPolicy retryPolicy() const override { return options_.retry; }
  CallListener* listener() const override { return options_.listener.get(); }

  // Carries a begun call to its end on the calling thread.
  void runHere(Call& call) const {
    ChannelRequest request;
    takeRequest(call, request);
    while (!call.ended()) {
      call.beginAttempt();
      const ChannelResult result = channel_->exchange(request);
      call.addResends(resendsOf(result));
      ChannelExchanged exchanged(result);
      const std::optional<Call::Millis> wait = call.judge(exchanged, !result.closed);
      if (wait) std::this_thread::sleep_for(*wait);
    }
  }

  // Carries a begun call asynchronously; `finished` runs once when it has ended, on the
  // delivery thread (or on this one, when the call ended before anything was sent). A call
  // whose `readStep` runs only our own code, on a client with no listener, is judged and
  // finished on the I/O thread that read its answer when that answer is a small 200 and no
  // other call of the client is being exchanged: no code of the application runs there (a
  // task's continuations go to cpprestsdk's pool; a waiter is woken), and the hop to the
  // delivery thread is saved.
  void runAsync(std::shared_ptr<Call> call, pplx::cancellation_token token, ReadStep readStep,
                std::function<void()> finished) {
    auto run = std::make_shared<AsyncRun>();
    run->state = shared_from_this();
    run->call = std::move(call);
    run->token = std::move(token);
    run->judgedInPlaceWhenSmall = readStep == ReadStep::OwnCodeOnly && options_.listener == nullptr;
    run->finished = std::move(finished);
    if (run->call->ended()) return run->finish();
    run->request = requestOf(*run->call);
    run->send();
  }

  // Ends the calls in flight and those to come; waits for the delivery thread to finish
  // what they handed it.
  void close() {
    closed_ = true;
    if (channel_) channel_->close();
    delivery_.stop();
  }

 private:
  // One asynchronous call: its attempts, its waits and its end.
  struct AsyncRun : std::enable_shared_from_this<AsyncRun> {
    std::shared_ptr<State> state;
    std::shared_ptr<Call> call;
    pplx::cancellation_token token = pplx::cancellation_token::none();
    std::function<void()> finished;
    std::shared_ptr<const ChannelRequest> request;
    bool judgedInPlaceWhenSmall = false;

    // Whether the I/O thread that read `result` judges it itself: only while no other call of
    // the client is being exchanged. With more in flight, handing the judging to the delivery
    // thread keeps the I/O thread reading (two threads share the work).
    bool judgedInPlace(const ChannelResult& result, int othersExchanging) const {
      return judgedInPlaceWhenSmall && othersExchanging == 0 && result.answer &&
             result.answer->status == 200 && result.answer->body.size() <= kJudgedInPlaceBytes;
    }

    void finish() {
      std::function<void()> done = std::move(finished);
      finished = nullptr;
      if (done) done();
    }

    // Ends the call without another attempt when it was cancelled or its client closed.
    bool cut() {
      if (state->closed_) {
        call->endCut(kClosed);
      } else if (token.is_canceled()) {
        call->endCut(kCancelled);
      } else {
        return false;
      }
      finish();
      return true;
    }

    void send() {
      if (cut()) return;
      call->beginAttempt();
      std::shared_ptr<AsyncRun> self = shared_from_this();
      state->exchanging_.fetch_add(1, std::memory_order_relaxed);
      state->channel_->exchangeAsync(request, token, [self](ChannelResult result) {
        const int others = self->state->exchanging_.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (self->judgedInPlace(result, others)) return self->judge(result);
        self->state->delivery_.post(
            [self, result = std::move(result)]() mutable { self->judge(result); });
      });
    }

    void judge(const ChannelResult& result) {
      call->addResends(resendsOf(result));
      ChannelExchanged exchanged(result);
      const std::optional<Call::Millis> wait =
          call->judge(exchanged, !result.closed && !result.cancelled);
      if (!wait) return finish();
      if (cut()) return;
      std::shared_ptr<AsyncRun> self = shared_from_this();
      state->channel_->after(*wait, token, [self](bool cancelled) {
        self->state->delivery_.post([self, cancelled] {
          if (!cancelled) return self->send();
          if (!self->cut()) {
            self->call->endCut(kCancelled);
            self->finish();
          }
        });
      });
    }
  };

  const ClientOptions options_;
  std::shared_ptr<ServiceChannel> channel_;
  std::exception_ptr unusable_;
  std::atomic<bool> closed_{false};
  std::atomic<int> exchanging_{0};  // asynchronous attempts handed to the channel, unanswered
  Delivery delivery_;
};

// What the copies of one client share: its state, closed when the last copy goes.
class Client::Owner {
 public:
  explicit Owner(ClientOptions options) : state(std::make_shared<State>(std::move(options))) {}
  ~Owner() { state->close(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  const std::shared_ptr<State> state;
};

namespace {

// A call carried on the calling thread, its Result as the Client returns it.
template <class R, class T>
Result<R> here(const Client::State& state, const CallPtr<T>& call) {
  if (!call->ended()) state.runHere(*call);
  return operation::resultAs<R>(*call);
}

// A call carried asynchronously, its Result as the Client's task gives it.
template <class R, class T>
pplx::task<Result<R>> later(Client::State& state, const CallPtr<T>& call,
                            const pplx::cancellation_token& token,
                            ReadStep readStep = ReadStep::OwnCodeOnly) {
  pplx::task_completion_event<Result<R>> completed;
  state.runAsync(call, token, readStep,
                 [call, completed] { completed.set(operation::resultAs<R>(*call)); });
  return pplx::create_task(completed);
}

// A whole-partition walk, page after page, each page's visit on the delivery thread.
struct Walk : std::enable_shared_from_this<Walk> {
  std::shared_ptr<Client::State> state;
  std::wstring namespaceName;
  std::wstring tableName;
  operation::ScanPlan plan;
  RowFactory factory;
  RowVisitor visit;
  pplx::cancellation_token token = pplx::cancellation_token::none();
  std::size_t visited = 0;
  operation::WalkCheck check;
  pplx::task_completion_event<Result<std::size_t>> completed;

  void page(int number) {
    const CallPtr<operation::Rows> call =
        operation::scanPage(state->context(), namespaceName, tableName, plan, number, factory);
    std::shared_ptr<Walk> self = shared_from_this();
    state->runAsync(call, token, ReadStep::RunsApplicationCode,
                    [self, call, number] { self->pageEnded(*call, number); });
  }

  void pageEnded(operation::CallOf<operation::Rows>& call, int number) {
    Result<operation::Rows> rows = call.result();
    if (!rows.ok()) {
      completed.set(
          Result<std::size_t>(rows.outcome(), rows.answer(), rows.error(), rows.message()));
      return;
    }
    // Before the page's rows are visited.
    const std::string endless = check.stopAt(number, rows.value(), rows.answer());
    if (!endless.empty()) {
      completed.set(operation::walkFailed(nullptr, rows.answer(), endless));
      return;
    }
    try {
      for (const std::shared_ptr<ITableRow>& row : rows.value()) {
        ++visited;
        if (!visit(row)) {
          completed.set(Result<std::size_t>(visited, rows.answer(), rows.error()));
          return;
        }
      }
    } catch (...) {
      // The visitor's own exception, as it leaves a synchronous walk: the task rethrows it.
      completed.set_exception(std::current_exception());
      return;
    }
    if (operation::lastPage(plan.pageSize, number, rows.value().size())) {
      completed.set(Result<std::size_t>(visited, rows.answer(), rows.error()));
      return;
    }
    page(number + 1);
  }
};

}  // namespace

Client::Client(ClientOptions options) : owner_(std::make_shared<Owner>(std::move(options))) {}

const ClientOptions& Client::options() const { return owner_->state->options(); }

// Each operation twice: carried here, and asynchronously.

Result<void> Client::createNamespace(const std::wstring& ns) const {
  State& state = *owner_->state;
  return here<void>(state, operation::createNamespace(state.context(), ns));
}
pplx::task<Result<void>> Client::createNamespaceAsync(const std::wstring& ns, Token token) const {
  State& state = *owner_->state;
  return later<void>(state, operation::createNamespace(state.context(), ns), token);
}

Result<bool> Client::existNamespace(const std::wstring& ns) const {
  State& state = *owner_->state;
  return here<bool>(state, operation::existNamespace(state.context(), ns));
}
pplx::task<Result<bool>> Client::existNamespaceAsync(const std::wstring& ns, Token token) const {
  State& state = *owner_->state;
  return later<bool>(state, operation::existNamespace(state.context(), ns), token);
}

Result<void> Client::deleteNamespace(const std::wstring& ns) const {
  State& state = *owner_->state;
  return here<void>(state, operation::deleteNamespace(state.context(), ns));
}
pplx::task<Result<void>> Client::deleteNamespaceAsync(const std::wstring& ns, Token token) const {
  State& state = *owner_->state;
  return later<void>(state, operation::deleteNamespace(state.context(), ns), token);
}

Result<std::vector<std::wstring>> Client::listTables(const std::wstring& ns) const {
  State& state = *owner_->state;
  return here<std::vector<std::wstring>>(state, operation::listTables(state.context(), ns));
}
pplx::task<Result<std::vector<std::wstring>>> Client::listTablesAsync(const std::wstring& ns,
                                                                      Token token) const {
  State& state = *owner_->state;
  return later<std::vector<std::wstring>>(state, operation::listTables(state.context(), ns), token);
}

Result<void> Client::createTable(const std::wstring& ns, const std::wstring& table) const {
  State& state = *owner_->state;
  return here<void>(state, operation::createTable(state.context(), ns, table));
}
pplx::task<Result<void>> Client::createTableAsync(const std::wstring& ns, const std::wstring& table,
                                                  Token token) const {
  State& state = *owner_->state;
  return later<void>(state, operation::createTable(state.context(), ns, table), token);
}

Result<bool> Client::existTable(const std::wstring& ns, const std::wstring& table) const {
  State& state = *owner_->state;
  return here<bool>(state, operation::existTable(state.context(), ns, table));
}
pplx::task<Result<bool>> Client::existTableAsync(const std::wstring& ns, const std::wstring& table,
                                                 Token token) const {
  State& state = *owner_->state;
  return later<bool>(state, operation::existTable(state.context(), ns, table), token);
}

Result<void> Client::deleteTable(const std::wstring& ns, const std::wstring& table) const {
  State& state = *owner_->state;
  return here<void>(state, operation::deleteTable(state.context(), ns, table));
}
pplx::task<Result<void>> Client::deleteTableAsync(const std::wstring& ns, const std::wstring& table,
                                                  Token token) const {
  State& state = *owner_->state;
  return later<void>(state, operation::deleteTable(state.context(), ns, table), token);
}

Result<void> Client::addRows(const std::wstring& ns, const std::wstring& table,
                             const std::vector<ITableRow*>& rows, int schemaVersion) const {
  State& state = *owner_->state;
  return here<void>(state, operation::addRows(state.context(), ns, table, rows, schemaVersion));
}
pplx::task<Result<void>> Client::addRowsAsync(const std::wstring& ns, const std::wstring& table,
                                              const std::vector<ITableRow*>& rows,
                                              int schemaVersion, Token token) const {
  State& state = *owner_->state;
  return later<void>(state, operation::addRows(state.context(), ns, table, rows, schemaVersion),
                     token);
}

Result<void> Client::updateRows(const std::wstring& ns, const std::wstring& table,
                                const std::vector<ITableRow*>& rows) const {
  State& state = *owner_->state;
  return here<void>(state, operation::updateRows(state.context(), ns, table, rows));
}
pplx::task<Result<void>> Client::updateRowsAsync(const std::wstring& ns, const std::wstring& table,
                                                 const std::vector<ITableRow*>& rows,
                                                 Token token) const {
  State& state = *owner_->state;
  return later<void>(state, operation::updateRows(state.context(), ns, table, rows), token);
}

Result<void> Client::deleteRows(const std::wstring& ns, const std::wstring& table,
                                const std::wstring& partitionKey,
                                const std::vector<std::wstring>& rowKeys) const {
  State& state = *owner_->state;
  return here<void>(state,
                    operation::deleteRows(state.context(), ns, table, partitionKey, rowKeys));
}
pplx::task<Result<void>> Client::deleteRowsAsync(const std::wstring& ns, const std::wstring& table,
                                                 const std::wstring& partitionKey,
                                                 const std::vector<std::wstring>& rowKeys,
                                                 Token token) const {
  State& state = *owner_->state;
  return later<void>(
      state, operation::deleteRows(state.context(), ns, table, partitionKey, rowKeys), token);
}

Result<std::shared_ptr<ITableRow>> Client::getRow(const std::wstring& ns, const std::wstring& table,
                                                  const std::wstring& partitionKey,
                                                  const std::wstring& rowKey,
                                                  const RowFactory& factory) const {
  State& state = *owner_->state;
  return here<std::shared_ptr<ITableRow>>(
      state, operation::getRow(state.context(), ns, table, partitionKey, rowKey, factory));
}
pplx::task<Result<std::shared_ptr<ITableRow>>> Client::getRowAsync(
    const std::wstring& ns, const std::wstring& table, const std::wstring& partitionKey,
    const std::wstring& rowKey, const RowFactory& factory, Token token) const {
  State& state = *owner_->state;
  return later<std::shared_ptr<ITableRow>>(
      state, operation::getRow(state.context(), ns, table, partitionKey, rowKey, factory), token,
      ReadStep::RunsApplicationCode);
}

Result<Client::Rows> Client::scanRows(const std::wstring& ns, const std::wstring& table,
                                      IRowScanFilter* filter, const RowFactory& factory) const {
  State& state = *owner_->state;
  return here<Rows>(state, operation::scanRows(state.context(), ns, table, filter, factory));
}
pplx::task<Result<Client::Rows>> Client::scanRowsAsync(const std::wstring& ns,
                                                       const std::wstring& table,
                                                       IRowScanFilter* filter,
                                                       const RowFactory& factory,
                                                       Token token) const {
  State& state = *owner_->state;
  return later<Rows>(state, operation::scanRows(state.context(), ns, table, filter, factory), token,
                     ReadStep::RunsApplicationCode);
}

Result<std::size_t> Client::scanAllRows(const std::wstring& ns, const std::wstring& table,
                                        IRowScanFilter* filter, const RowFactory& factory,
                                        const RowVisitor& visit) const {
  const State& state = *owner_->state;
  return operation::scanAllRows(state.context(), ns, table, filter, factory, visit,
                                [&state](Call& call) { state.runHere(call); });
}
pplx::task<Result<std::size_t>> Client::scanAllRowsAsync(
    const std::wstring& ns, const std::wstring& table, IRowScanFilter* filter,
    const RowFactory& factory, const RowVisitor& visit, Token token) const {
  State& state = *owner_->state;
  if (filter == nullptr || !visit) {
    return later<std::size_t>(
        state,
        operation::refusedWalk(state.context(), ns, table,
                               filter == nullptr ? "scanAllRows was given no scan filter"
                                                 : "scanAllRows was given no row visitor"),
        token);
  }
  auto walk = std::make_shared<Walk>();
  walk->state = owner_->state;
  walk->namespaceName = ns;
  walk->tableName = table;
  walk->factory = factory;
  walk->visit = visit;
  walk->token = token;
  pplx::task<Result<std::size_t>> walked = pplx::create_task(walk->completed);
  try {
    walk->plan = operation::planScan(*filter);
  } catch (const std::exception& failure) {
    // The frame records it as it records any failure before sending.
    return later<std::size_t>(
        state, operation::refusedWalk(state.context(), ns, table, failure.what()), token);
  }
  walk->page(walk->plan.firstPage);
  return walked;
}

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora
