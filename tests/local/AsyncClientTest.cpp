// A Client's results and asynchronous calls against a local table service in the process:
// the outcome of each kind of failure, synchronously and asynchronously; cancellation
// before and after a request was sent; a client destroyed while its calls are in flight;
// the pending-call bound; a continuation that blocks; whole-partition walks; and calls
// from many threads at once (labelled "concurrency", run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>

#include "kora/LumoTableStore.h"
#include "kora/local/LocalTableService.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;
using O = ts::CallOutcome;

// The number expected in a Result's ErrorCode when a failure is recorded there; 0 is expected
// otherwise. It is too large for a signed 32-bit int, hence int64_t.
constexpr int64_t kOperationFailed = 0xE8000002LL;

// A row with one number besides its keys, so a test can tell which row it got back and not merely
// that it got one.
class Valued final : public TableRow {
 public:
  int64_t value = 0;
  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(
        ITableColumn::create(L"value", TableValueType::Long, ITableColumn::ValueAsString(value)));
  }
  void deserialize(ITableRowSerializeContext* context) override {
    // A row without the column leaves value as it was, which is 0 in a row fresh from makeRow.
    if (auto column = context->getColumn(L"value")) {
      value = ITableColumn::ValueAsLong(column->getValue());
    }
  }
};

// Handed to the reads as the maker of their rows. It is why a test may cast a row it gets back to
// Valued with static_cast.
std::shared_ptr<ITableRow> makeRow() { return std::make_shared<Valued>(); }

// Every row goes into partition "p", the one the walks filter on. The caller owns the row and must
// keep it alive while a synchronous call uses its raw pointer.
std::unique_ptr<Valued> row(const std::wstring& rowKey, int64_t value) {
  auto made = std::make_unique<Valued>();
  made->setPartitionKey(L"p");
  made->setRowKey(rowKey);
  made->value = value;
  return made;
}

// The row key of read number i: "r0042".
std::wstring key(int i) {
  // Padding to four digits makes text order agree with number order: unpadded, "r10" would sort
  // before "r2" and a walk would not see 0, 1, 2 and so on. It holds for i from 0 to 9999; with
  // five digits 4 - digits.size() wraps round and the string cannot be made.
  std::wstring digits = std::to_wstring(i);
  return L"r" + std::wstring(4 - digits.size(), L'0') + digits;
}

// A local service of its own, with a namespace "ns" and a table "t" made.
class AsyncClientTest : public ::testing::Test {
 public:
  // A fatal failure here makes gtest skip the test body, so the tests may take the service, "ns"
  // and "t" for granted.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.start(&error)) << error;
    const ts::Client client(options());
    ASSERT_TRUE(client.createNamespace(L"ns"));
    ASSERT_TRUE(client.createTable(L"ns", L"t"));
  }

  // The port is asked of the running service, so this is of use only after start(). Each call
  // returns a fresh value that a test can change for one client alone.
  ts::ClientOptions options() const {
    ts::ClientOptions made;
    made.baseUrl = L"http://127.0.0.1:" + std::to_wstring(service_.port());
    made.owner = L"owner";
    return made;
  }

  // A failed ASSERT returns from this helper only; the test goes on, with the failure recorded.
  void stage(local::Fault fault) {
    std::string error;
    ASSERT_TRUE(service_.injectFault(fault, &error)) << error;
  }

  // Waits until the service has taken every staged fault: the request it matched has
  // arrived whole.
  void untilFaultsTaken() {
    while (service_.pendingFaults() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The delay must be longer than whatever the test does meanwhile, a time-out or a cancel, for
  // that to happen while the call is still unanswered.
  static local::Fault delayed(const char* operation, int milliseconds) {
    local::Fault fault;
    fault.kind = local::Fault::Kind::kDelay;
    fault.match = operation;
    fault.delay = std::chrono::milliseconds(milliseconds);
    return fault;
  }

  // gtest builds a new fixture for each test, so rows and staged faults do not carry over. As a
  // member it also outlives the clients made inside a test body.
  local::LocalTableService service_{local::ServiceOptions{}};
};

// What a Result says, whatever its value.
struct Said {
  O outcome = O::NotSent;
  std::wstring message;
  std::optional<int64_t> code;
  int attempts = 0;
  int64_t error = 0;
};

// Drops the value and its type, so that calls returning Result<void> and Result<bool> fit the same
// table of cases.
template <class T>
Said said(const ts::Result<T>& result) {
  return Said{result.outcome(), result.message(), result.answer().code, result.answer().attempts,
              result.error().GetValue()};
}

// Each case stages its fault, adjusts the options, makes one call and compares what was said. The
// whole table runs synchronously first and then asynchronously, against the same service and
// table.
TEST_F(AsyncClientTest, EachKindOfFailureHasItsOutcomeSyncAndAsync) {
  struct Case {
    const char* name;
    std::function<void(AsyncClientTest&)> before;  // stages a fault, say
    std::function<ts::ClientOptions(ts::ClientOptions)> tune;
    std::function<Said(const ts::Client&, bool async)> call;
    O outcome;
    const wchar_t* fragment;  // of the message; empty for Done
    // In the table this is true where no answer came or a name could not be sent. It is false
    // where the service answered, even with a bare 502, and also for the row with no key.
    bool recorded;            // the ErrorCode holds the failure
  };
  auto same = [](ts::ClientOptions options) { return options; };
  // A time-out of 300 ms against a staged delay of 1500 ms, so the client gives up well before the
  // service answers.
  auto quick = [](ts::ClientOptions options) {
    options.transport.timeout = std::chrono::milliseconds(300);
    return options;
  };
  // Points at port 1 of the loopback address instead of the service, so no connection is made. The
  // case then looks for that address in the message.
  auto nowhere = [](ts::ClientOptions options) {
    options.baseUrl = L"http://127.0.0.1:1";
    return options;
  };
  auto nothing = [](AsyncClientTest&) {};
  auto exists = [](const ts::Client& client, bool async) {
    return said(async ? client.existNamespaceAsync(L"ns").get() : client.existNamespace(L"ns"));
  };
  // SetUp has already made "ns", so making it again is refused without any staged fault.
  auto makeNs = [](const ts::Client& client, bool async) {
    return said(async ? client.createNamespaceAsync(L"ns").get() : client.createNamespace(L"ns"));
  };
  auto add = [](const ts::Client& client, bool async) {
    // A new row key for each call, "a0", "a1" and so on. The table lives through both passes, and
    // a write whose answer was lost has still been applied, so a repeated key would be refused as
    // a duplicate.
    static std::atomic<int> next{0};
    const std::unique_ptr<Valued> written = row(L"a" + std::to_wstring(next++), 1);
    return said(async ? client.addRowsAsync(L"ns", L"t", {written.get()}, 1).get()
                      : client.addRows(L"ns", L"t", {written.get()}, 1));
  };
  auto fault = [](local::Fault::Kind kind, const char* operation, int status, int code) {
    // Captures by copy, because the returned function runs long after the parameters of this call
    // are gone.
    return [=](AsyncClientTest& test) {
      local::Fault staged;
      staged.kind = kind;
      staged.match = operation;
      staged.httpStatus = status;
      staged.code = code;
      test.stage(staged);
    };
  };
  const std::vector<Case> cases = {
      {"done", nothing, same, exists, O::Done, L"", false},
      {"refused in a 200 answer", nothing, same, makeNs, O::Refused, L"code 10409", false},
      {"refused with a status", fault(local::Fault::Kind::kAnswer, "addRows", 400, 10400), same,
       add, O::Refused, L"HTTP 400, code 10400", false},
      {"no service", nothing, nowhere, exists, O::NotSent, L"127.0.0.1:1", true},
      {"a name that cannot be sent", nothing, same,
       [](const ts::Client& client, bool async) {
         return said(async ? client.createTableAsync(L"ns", L"..").get()
                           : client.createTable(L"ns", L".."));
       },
       O::NotSent, L"cannot be sent", true},
      {"a row with no key", nothing, same,
       [](const ts::Client& client, bool async) {
         const std::unique_ptr<Valued> keyless = row(L"", 1);
         return said(async ? client.addRowsAsync(L"ns", L"t", {keyless.get()}, 1).get()
                           : client.addRows(L"ns", L"t", {keyless.get()}, 1));
       },
       O::NotSent, L"empty partition key or row key", false},
      {"the answer to a write lost", fault(local::Fault::Kind::kDropAfterApplied, "addRows", 0, 0),
       same, add, O::Unknown, L"outcome is unknown", true},
      {"a bare 502 to a write", fault(local::Fault::Kind::kAnswer, "addRows", 502, 502), same, add,
       O::Unknown, L"outcome is unknown", false},
      {"the time-out of a write",
       [](AsyncClientTest& test) { test.stage(delayed("addRows", 1500)); }, quick, add, O::Unknown,
       L"outcome is unknown", true},
      {"the time-out of a read",
       [](AsyncClientTest& test) { test.stage(delayed("existNamespace", 1500)); }, quick, exists,
       O::Unknown, L"timed out", true},
  };
  for (bool async : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", async" : ", sync"));
      // Before the call, so that the fault is waiting when the request arrives.
      c.before(*this);
      const ts::Client client(c.tune(options()));
      const Said result = c.call(client, async);
      // Compared by name, so a failure prints the outcomes in words.
      EXPECT_STREQ(ts::toString(result.outcome), ts::toString(c.outcome));
      // Done needs its own check: its fragment is empty, and find() of an empty string succeeds in
      // any message.
      if (c.outcome == O::Done) {
        EXPECT_TRUE(result.message.empty()) << result.message;
      } else {
        EXPECT_NE(result.message.find(c.fragment), std::wstring::npos) << result.message;
      }
      EXPECT_EQ(result.error, c.recorded ? kOperationFailed : 0);
    }
  }
}

TEST_F(AsyncClientTest, CancellingBeforeSendingMeansNotSentAndAfterMeansUnknown) {
  const ts::Client client(options());
  {
    pplx::cancellation_token_source cancel;
    // The token is cancelled before the call is even made, so nothing may leave the client, and
    // attempts must stay 0.
    cancel.cancel();
    const std::unique_ptr<Valued> written = row(L"never", 1);
    const ts::Result<void> added =
        client.addRowsAsync(L"ns", L"t", {written.get()}, 1, cancel.get_token()).get();
    EXPECT_EQ(added.outcome(), O::NotSent);
    EXPECT_NE(added.message().find(L"cancelled"), std::wstring::npos) << added.message();
    EXPECT_EQ(added.answer().attempts, 0);
    // Asks the service itself that the write did not happen. A read that finds no row is still a
    // success, with a null value.
    const ts::Result<std::shared_ptr<ITableRow>> read =
        client.getRow(L"ns", L"t", L"p", L"never", makeRow);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(read.value(), nullptr);  // nothing was written
  }
  {
    // Two seconds in which the write has arrived but is not answered, so the cancel falls within
    // them.
    stage(delayed("addRows", 2000));
    pplx::cancellation_token_source cancel;
    const std::unique_ptr<Valued> written = row(L"sent", 1);
    pplx::task<ts::Result<void>> adding =
        client.addRowsAsync(L"ns", L"t", {written.get()}, 1, cancel.get_token());
    // Without this wait the cancel could come before the request was sent, and the outcome would
    // be NotSent, as in the block above.
    untilFaultsTaken();
    cancel.cancel();
    const ts::Result<void> added = adding.get();
    EXPECT_EQ(added.outcome(), O::Unknown);
    EXPECT_NE(added.message().find(L"cancelled"), std::wstring::npos) << added.message();
    EXPECT_NE(added.message().find(L"outcome is unknown"), std::wstring::npos) << added.message();
  }
  // A read cancelled while it waits to be sent again is not sent again.
  {
    local::Fault busy;
    busy.match = "existNamespace";
    busy.httpStatus = 503;
    stage(busy);
    ts::ClientOptions retried = options();
    retried.retry.maxAttempts = 3;
    // The first and the longest wait are both a minute, so a second try cannot come before the
    // cancel. If the cancel did not end the wait, asking.get() would hang for that minute.
    retried.retry.initialBackoff = std::chrono::milliseconds(60000);
    retried.retry.maxBackoff = std::chrono::milliseconds(60000);
    const ts::Client patient(retried);
    pplx::cancellation_token_source cancel;
    pplx::task<ts::Result<bool>> asking = patient.existNamespaceAsync(L"ns", cancel.get_token());
    untilFaultsTaken();
    cancel.cancel();
    const ts::Result<bool> asked = asking.get();
    // Not tied to one outcome: a taken fault shows that the request arrived, not that the client
    // has read the 503, so the cancel may fall before or after that.
    EXPECT_NE(asked.outcome(), O::Done);
    EXPECT_NE(asked.message().find(L"cancelled"), std::wstring::npos) << asked.message();
  }
}

// One connection puts the two calls in different states when the clients go: the read is at the
// service and ends as Unknown, the other was still queued and ends as NotSent.
TEST_F(AsyncClientTest, DestroyingTheLastCopyEndsItsCallsSayingTheClientWasClosed) {
  stage(delayed("getRow", 2000));
  ts::ClientOptions one = options();
  one.maxConnections = 1;
  // Declared outside the block, so the tasks outlive both clients.
  pplx::task<ts::Result<std::shared_ptr<ITableRow>>> inFlight;
  pplx::task<ts::Result<bool>> waiting;
  {
    const ts::Client client(one);
    // The second call goes through this copy and yet waits for the first one's connection, because
    // copies share one client.
    const ts::Client copy = client;
    inFlight = client.getRowAsync(L"ns", L"t", L"p", L"r", makeRow);
    // The read must hold the connection before the next call is made, or the two could change
    // places.
    untilFaultsTaken();
    waiting = copy.existNamespaceAsync(L"ns");  // waits for the one connection
  }
  // Both copies are gone by now. The calls still end with a Result that can be read, not with an
  // exception.
  const ts::Result<std::shared_ptr<ITableRow>> read = inFlight.get();
  EXPECT_EQ(read.outcome(), O::Unknown);
  EXPECT_NE(read.message().find(L"the client was closed"), std::wstring::npos) << read.message();
  const ts::Result<bool> asked = waiting.get();
  EXPECT_EQ(asked.outcome(), O::NotSent);
  EXPECT_NE(asked.message().find(L"the client was closed"), std::wstring::npos) << asked.message();
}

// Four calls are made: one runs, two fill the bound and the fourth is turned away. That gives 3
// done and 1 refused, so the running call does not count as pending.
TEST_F(AsyncClientTest, CallsPastThePendingBoundEndAtOnceNamingTheSetting) {
  stage(delayed("existNamespace", 1000));
  ts::ClientOptions narrow = options();
  narrow.maxConnections = 1;
  narrow.maxPendingCalls = 2;
  const ts::Client client(narrow);
  std::vector<pplx::task<ts::Result<bool>>> calls;
  calls.push_back(client.existNamespaceAsync(L"ns"));
  untilFaultsTaken();  // the first holds the connection
  // The staged delay was used up by the first call, so those of these that are let in finish
  // quickly once the connection is free.
  for (int i = 0; i < 3; ++i) calls.push_back(client.existNamespaceAsync(L"ns"));
  int done = 0;
  int refused = 0;
  for (pplx::task<ts::Result<bool>>& call : calls) {
    const ts::Result<bool> result = call.get();
    if (result.ok()) {
      ++done;
    } else {
      ++refused;
      EXPECT_EQ(result.outcome(), O::NotSent);
      EXPECT_NE(result.message().find(L"maxPendingCalls"), std::wstring::npos) << result.message();
    }
  }
  EXPECT_EQ(done, 3);
  EXPECT_EQ(refused, 1);
}

// If continuations ran on the threads that carry the requests, one that blocks could stall the
// client. Here the first waits on a promise until the other calls are through.
TEST_F(AsyncClientTest, AContinuationThatBlocksDelaysNoOtherCall) {
  const ts::Client client(options());
  std::promise<void> entered;
  std::promise<void> release;
  // Shared, because the continuation must be copyable and a plain std::future is not.
  std::shared_future<void> released = release.get_future().share();
  pplx::task<void> blocked =
      client.existNamespaceAsync(L"ns").then([&entered, released](ts::Result<bool> result) {
        EXPECT_TRUE(result.ok());
        entered.set_value();
        released.wait();
      });
  // From here on the continuation is known to be blocking, not merely scheduled.
  entered.get_future().wait();
  // While that continuation blocks, other calls and their continuations go on.
  std::vector<pplx::task<bool>> others;
  for (int i = 0; i < 32; ++i) {
    others.push_back(client.existNamespaceAsync(L"ns").then(
        [](ts::Result<bool> result) { return result.ok() && result.value(); }));
  }
  // If the blocked continuation held the others up, these would never return, since it is released
  // only further down.
  for (pplx::task<bool>& other : others) EXPECT_TRUE(other.get());
  EXPECT_TRUE(client.existNamespace(L"ns").value());
  release.set_value();
  // The continuation holds a reference to entered, so it must have ended before this function's
  // locals are destroyed.
  blocked.get();
}

TEST_F(AsyncClientTest, AnAsyncWriteOwnsItsRowsAndAWalkVisitsOnePageAtATimeInOrder) {
  const ts::Client client(options());
  pplx::task<ts::Result<void>> adding;
  {
    std::vector<std::unique_ptr<Valued>> rows;
    std::vector<ITableRow*> pointers;
    for (int i = 0; i < 25; ++i) {
      rows.push_back(row(key(i), i));
      // The pointer stays good while rows grows: the vector moves its unique_ptrs, not the rows
      // they own.
      pointers.push_back(rows.back().get());
    }
    adding = client.addRowsAsync(L"ns", L"t", pointers, 1);
  }  // the rows are gone before the call ends
  const ts::Result<void> added = adding.get();
  ASSERT_TRUE(added) << added.message();

  struct Walked {
    std::vector<int64_t> values;
    ts::Result<std::size_t> result;
  };
  // Walks the partition until stopAfter rows have been seen, and returns both what was visited and
  // what the walk reported. It waits for the end before it reads seen, so nothing is being added
  // by then.
  auto walk = [&](std::size_t stopAfter) {
    // Shared, so that every copy of the visitor adds to the same vector and the same counter.
    auto seen = std::make_shared<std::vector<int64_t>>();
    auto inside = std::make_shared<std::atomic<int>>(0);
    pplx::task<ts::Result<std::size_t>> walking;
    {
      auto filter = IRowScanFilter::create();
      filter->setPartitionKey(L"p");
      // 25 rows in pages of 10 make pages of 10, 10 and 5, so the walk must turn the page twice
      // and end on a short one.
      filter->setPageSize(10);
      filter->setPageNumber(1);
      walking = client.scanAllRowsAsync(
          L"ns", L"t", filter.get(), makeRow,
          [seen, inside, stopAfter](const std::shared_ptr<ITableRow>& visited) {
            // fetch_add returns the count before the addition, so anything but 0 means another
            // visit was still running.
            EXPECT_EQ(inside->fetch_add(1), 0);  // never two at once
            seen->push_back(static_cast<Valued&>(*visited).value);
            // Returning false ends the walk. With stopAfter 13 the thirteenth visit finds 13 < 13
            // false, in the middle of the second page, and the row that stopped the walk is still
            // counted.
            const bool more = seen->size() < stopAfter;
            inside->fetch_sub(1);
            return more;
          });
      // The walk turns pages without changing the caller's filter.
      EXPECT_EQ(filter->getPageNumber(), 1);
    }  // the filter is gone before the walk ends
    ts::Result<std::size_t> result = walking.get();
    return Walked{*seen, std::move(result)};
  };
  // More than the 25 rows there are, so the visitor never stops this walk.
  const Walked whole = walk(1000);
  ASSERT_TRUE(whole.result) << whole.result.message();
  EXPECT_EQ(whole.result.value(), 25u);
  ASSERT_EQ(whole.values.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(whole.values[i], i);
  const Walked part = walk(13);
  ASSERT_TRUE(part.result) << part.result.message();
  EXPECT_EQ(part.result.value(), 13u);

  // The synchronous walk agrees.
  auto filter = IRowScanFilter::create();
  filter->setPartitionKey(L"p");
  filter->setPageSize(10);
  filter->setPageNumber(1);
  const ts::Result<std::size_t> walked = client.scanAllRows(
      L"ns", L"t", filter.get(), makeRow, [](const std::shared_ptr<ITableRow>&) { return true; });
  ASSERT_TRUE(walked) << walked.message();
  EXPECT_EQ(walked.value(), 25u);
  // An empty visitor is turned down before anything is sent, with a Result and not an exception.
  const ts::Result<std::size_t> noVisitor =
      client.scanAllRowsAsync(L"ns", L"t", filter.get(), makeRow, ts::RowVisitor()).get();
  EXPECT_EQ(noVisitor.outcome(), O::NotSent);
  EXPECT_NE(noVisitor.message().find(L"no row visitor"), std::wstring::npos);
}

// Four threads each make 100 asynchronous reads and 10 synchronous calls through one client. Up to
// 64 reads are in flight at once over 8 connections, so calls queue as well as overlap.
TEST_F(AsyncClientTest, ManyThreadsShareOneClientSyncAndAsync) {
  ts::ClientOptions two = options();
  two.ioThreads = 2;
  two.maxConnections = 8;
  const ts::Client client(two);
  std::vector<std::unique_ptr<Valued>> rows;
  std::vector<ITableRow*> pointers;
  for (int i = 0; i < 50; ++i) {
    rows.push_back(row(key(i), i));
    pointers.push_back(rows.back().get());
  }
  ASSERT_TRUE(client.addRows(L"ns", L"t", pointers, 1));

  // Failures are only counted in the threads, and the one check is made after they have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by copy because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      std::vector<pplx::task<bool>> inFlight;
      for (int i = 0; i < 100; ++i) {
        // t * 100 is a multiple of 50, so every thread reads rows 0 to 49 twice in the same order,
        // and the threads tend to ask for the same rows at the same time.
        const int n = (t * 100 + i) % 50;
        inFlight.push_back(client.getRowAsync(L"ns", L"t", L"p", key(n), makeRow)
                               .then([n](ts::Result<std::shared_ptr<ITableRow>> read) {
                                 // The order matters: value() may be asked only of a call that
                                 // succeeded, and a row that was not found is null.
                                 return read.ok() && read.value() &&
                                        static_cast<Valued&>(*read.value()).value == n;
                               }));
        // Waits for a batch of 16 before starting more, which bounds the reads each thread has
        // open.
        if (inFlight.size() == 16) {
          for (pplx::task<bool>& call : inFlight) wrong += call.get() ? 0 : 1;
          inFlight.clear();
        }
        if (i % 10 == 0 && !client.existTable(L"ns", L"t").value()) ++wrong;
      }
      // 100 is six batches of 16 and 4 over; these are the last four.
      for (pplx::task<bool>& call : inFlight) wrong += call.get() ? 0 : 1;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kora
