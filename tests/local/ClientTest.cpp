// Client objects against local table services in the process: two clients with their own
// services and owners side by side, options read from the configuration as the free
// functions read them, options a client cannot use, and what a call listener is told of
// synchronous and asynchronous calls.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/local/LocalTableService.h"
#include "support/ScopedConfigValue.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;

// Expected in the ErrorCode of a call whose options the client cannot use. A refusal by the
// service leaves 0 there.
constexpr int64_t kOperationFailed = 0xE8000002LL;

// No columns at all: these tests ask only whether a row is there, and the keys are set through
// TableRow.
class KeysOnly final : public TableRow {
 public:
  void serialize(ITableRowSerializeContext* /*context*/) override {}
  void deserialize(ITableRowSerializeContext* /*context*/) override {}
};

std::shared_ptr<ITableRow> makeRow() { return std::make_shared<KeysOnly>(); }

// Whether a read was done and found its row.
bool readBack(const ts::Result<std::shared_ptr<ITableRow>>& read) {
  // Success is asked first because value() throws on a call that failed. A null value is a read
  // that worked and found no row.
  return read.ok() && read.value() != nullptr;
}

// A local service of its own, started.
class Service {
 public:
  // Throws instead of using ASSERT, which returns from its function and so cannot be used in a
  // constructor. The exception fails the test before any client is made.
  Service() {
    std::string error;
    if (!service_.start(&error)) throw std::runtime_error(error);
  }
  // The port is known once the constructor has started the service, so each Service has a URL of
  // its own.
  std::wstring url() const { return L"http://127.0.0.1:" + std::to_wstring(service_.port()); }
  // Gives a test the service itself, for staging faults.
  local::LocalTableService& operator*() { return service_; }

 private:
  local::LocalTableService service_{local::ServiceOptions{}};
};

ts::ClientOptions optionsFor(const Service& service, const std::wstring& owner) {
  ts::ClientOptions options;
  options.baseUrl = service.url();
  options.owner = owner;
  return options;
}

// Both services get a namespace "shop" but only the first a table "items", so each answer shows
// which service a call reached.
TEST(ClientTest, TwoClientsKeepTheirOwnServicesAndOwners) {
  Service first;
  Service second;
  // The clients are declared after the services and so are destroyed before them.
  const ts::Client alice(optionsFor(first, L"alice"));
  const ts::Client bob(optionsFor(second, L"bob"));
  ASSERT_TRUE(alice.createNamespace(L"shop"));
  ASSERT_TRUE(bob.createNamespace(L"shop"));  // another service: no clash
  ASSERT_TRUE(alice.createTable(L"shop", L"items"));
  EXPECT_TRUE(alice.existTable(L"shop", L"items").value());
  const ts::Result<bool> bobs = bob.existTable(L"shop", L"items");
  ASSERT_TRUE(bobs) << bobs.message();
  EXPECT_FALSE(bobs.value());

  // Bob on Alice's service is refused her namespace: the owner is the client's.
  const ts::Client bobOnFirst(optionsFor(first, L"bob"));
  // The namespace was made by alice on this same service; only the owner in the options differs
  // from the client that may use it.
  const ts::Result<void> refused = bobOnFirst.createTable(L"shop", L"more");
  EXPECT_EQ(refused.outcome(), ts::CallOutcome::Refused);
  EXPECT_EQ(refused.answer().code, 10403);
  // A refusal is an answer from the service, not a failed operation, so the ErrorCode stays 0 and
  // the code is found in answer().
  EXPECT_EQ(refused.error().GetValue(), 0);
  EXPECT_NE(refused.message().find(L"code 10403"), std::wstring::npos) << refused.message();
  // value() throws for a refused call even when the Result is void and there is nothing to return.
  EXPECT_THROW(refused.value(), std::logic_error);

  // The free functions go where the configuration says, whatever the clients do.
  test::ScopedConfigValue url(L"tablestore", second.url());
  test::ScopedConfigValue owner(L"tablestore.owner", L"bob");
  // The configuration now names the second service and bob, where "shop" exists but "items" was
  // never made. Had the call gone to alice's service, the first answer would be true.
  EXPECT_FALSE(ts::existTable(L"shop", L"items"));
  EXPECT_TRUE(ts::existNamespace(L"shop"));

  // A copy shares the client.
  const ts::Client copy = alice;
  // Only the first service has this table, so the copy must have kept alice's URL as well as her
  // owner.
  EXPECT_TRUE(copy.existTable(L"shop", L"items").value());
  EXPECT_EQ(copy.options().owner, L"alice");
}

TEST(ResultTest, AResultOfNoCallSaysSoAndHoldsNoValue) {
  const ts::Result<bool> none;
  EXPECT_EQ(none.outcome(), ts::CallOutcome::NotSent);
  // A Result converts to bool as success, not as its value, so a Result<bool> that holds false
  // still tests true.
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), L"no call was made");
  // Caught by hand and not with EXPECT_THROW, because the text of the exception is checked too.
  try {
    (void)none.value();
    ADD_FAILURE() << "value() of a result of no call returned";
  } catch (const std::logic_error& refused) {
    EXPECT_NE(std::string(refused.what()).find("no call was made"), std::string::npos)
        << refused.what();
  }
  // A result that was made keeps its own message, even an empty one.
  const ts::Result<void> made(ts::CallOutcome::NotSent, ts::ServiceAnswer(), ErrorCode(), L"");
  // The default message belongs to a Result that was never filled in. It must not stand in for a
  // message that happens to be empty.
  EXPECT_EQ(made.message(), L"");
}

// No call is made, so the addresses need not answer. The numbers all differ (1234, 17, 3, 5, 50,
// 500), so a key read into the wrong field would show.
TEST(ClientTest, OptionsFromTheConfigurationAreWhatTheFreeFunctionsUse) {
  test::ScopedConfigValue url(L"tablestore", L"http://127.0.0.1:1/base");
  test::ScopedConfigValue owner(L"tablestore.owner", L"carol");
  test::ScopedConfigValue timeout(L"tablestore.timeout_ms", L"1234");
  test::ScopedConfigValue ca(L"tablestore.ca_file", L"/etc/ssl/certs/ca-certificates.crt");
  test::ScopedConfigValue limit(L"tablestore.max_answer_mib", L"17");
  test::ScopedConfigValue proxy(L"tablestore.proxy", L"http://127.0.0.1:3128");
  test::ScopedConfigValue attempts(L"tablestore.retry.max_attempts", L"3");
  test::ScopedConfigValue initial(L"tablestore.retry.initial_backoff_ms", L"5");
  test::ScopedConfigValue ceiling(L"tablestore.retry.max_backoff_ms", L"50");
  test::ScopedConfigValue deadline(L"tablestore.retry.deadline_ms", L"500");
  const ts::ClientOptions options = ts::ClientOptions::fromConfiguration();
  EXPECT_EQ(options.baseUrl, L"http://127.0.0.1:1/base");
  EXPECT_EQ(options.owner, L"carol");
  EXPECT_EQ(options.transport.timeout.count(), 1234);
  EXPECT_EQ(options.transport.caFile, "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(options.transport.maxAnswerMib, 17);
  EXPECT_EQ(options.transport.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(options.retry.maxAttempts, 3);
  EXPECT_EQ(options.retry.initialBackoff.count(), 5);
  EXPECT_EQ(options.retry.maxBackoff.count(), 50);
  EXPECT_EQ(options.retry.deadline.count(), 500);
  // The configuration has no way to name a listener; a caller sets it in the options.
  EXPECT_FALSE(options.listener);

  // Set over the 3 given above. A value that is not a number must throw, not fall back to a
  // default.
  test::ScopedConfigValue refused(L"tablestore.retry.max_attempts", L"lots");
  EXPECT_THROW(ts::ClientOptions::fromConfiguration(), std::invalid_argument);
}

// Building the client does not throw. It keeps the reason, and each later call ends with it, which
// is why every client is called twice.
TEST(ClientTest, OptionsItCannotUseFailEveryCallSayingWhy) {
  struct Case {
    const char* name;
    ts::ClientOptions options;
    const wchar_t* fragment;
  };
  // Left as constructed: the default options have no base URL.
  ts::ClientOptions noUrl;
  ts::ClientOptions badUrl;
  badUrl.baseUrl = L"ftp://127.0.0.1:1";
  // This one and noThread have a URL that is in order, so the setting under test is the only one
  // the message can name.
  ts::ClientOptions badRetry;
  badRetry.baseUrl = L"http://127.0.0.1:1";
  badRetry.retry.maxAttempts = 0;
  ts::ClientOptions noThread;
  noThread.baseUrl = L"http://127.0.0.1:1";
  noThread.ioThreads = 0;
  for (const Case& c : {Case{"no URL", noUrl, L"ClientOptions::baseUrl"},
                        Case{"not http", badUrl, L"must start with http:// or https://"},
                        Case{"no attempt", badRetry, L"maxAttempts"},
                        Case{"no I/O thread", noThread, L"ioThreads"}}) {
    SCOPED_TRACE(c.name);
    const ts::Client client(c.options);
    for (int call = 0; call < 2; ++call) {
      // The synchronous call comes first and the asynchronous one second, and both must say the
      // same.
      const ts::Result<bool> result =
          call == 0 ? client.existNamespace(L"ns") : client.existNamespaceAsync(L"ns").get();
      EXPECT_EQ(result.outcome(), ts::CallOutcome::NotSent);
      EXPECT_EQ(result.error().GetValue(), kOperationFailed);
      EXPECT_NE(result.message().find(c.fragment), std::wstring::npos) << result.message();
      // Nothing was sent, so no attempt is counted.
      EXPECT_EQ(result.answer().attempts, 0);
      EXPECT_EQ(result.answer().outcome, ts::CallOutcome::NotSent);
    }
  }
}

// Keeps what it is told.
class Recorder final : public ts::CallListener {
 public:
  void onAttempt(const ts::AttemptRecord& attempt) override {
    // Asynchronous calls may report from a thread other than the test's.
    std::lock_guard<std::mutex> lock(mutex_);
    attempts.push_back(attempt);
  }
  void onCall(const ts::CallRecord& call) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(call);
  }
  // Takes no lock, and neither do the test's own reads of the vectors, so both belong between
  // calls, when nothing is being reported.
  void clear() {
    attempts.clear();
    calls.clear();
  }

  std::vector<ts::AttemptRecord> attempts;
  std::vector<ts::CallRecord> calls;

 private:
  std::mutex mutex_;
};

// After each call the recorder must hold exactly one call record and one attempt record per try.
// They are read as soon as the result is in, so the listener has to be told before the result is
// handed over.
TEST(ClientTest, AListenerHearsEveryAttemptAndCall) {
  Service service;
  // Shared with the client's options; the test keeps its own pointer so that it can read the
  // records.
  auto recorder = std::make_shared<Recorder>();
  ts::ClientOptions options = optionsFor(service, L"dave");
  options.listener = recorder;
  // Allows the retried read its second try; the wait of 1 ms keeps the test quick.
  options.retry.maxAttempts = 3;
  options.retry.initialBackoff = std::chrono::milliseconds(1);
  const ts::Client client(options);
  ASSERT_TRUE(client.createNamespace(L"ns"));
  ASSERT_TRUE(client.createTable(L"ns", L"t"));
  // Lives to the end of the test, because the refusal case adds it again through a pointer.
  KeysOnly row;
  row.setPartitionKey(L"p");
  row.setRowKey(L"r");
  // Stores the row that the reads find. It is also what makes the refusal case a refusal: adding
  // the same keys again is answered with code 10409.
  ASSERT_TRUE(client.addRows(L"ns", L"t", {&row}, 1));

  // Each call synchronously, then asynchronously: the listener hears both alike.
  struct Case {
    const char* name;
    std::function<bool(bool async)> call;
    // Staged anew for each run of its case, since the service uses a fault up on the request it
    // matches.
    std::optional<local::Fault> fault;
    const char* operation;
    bool succeeded;
    std::vector<int> statuses;  // of each attempt
    std::optional<int64_t> code;
    std::vector<ts::CallOutcome> outcomes;  // of each attempt; the last is the call's
  };
  using O = ts::CallOutcome;
  // One 503 for getRow. The retried read meets it on the first try and succeeds on the second,
  // which gives the statuses 503 and 200.
  local::Fault busy;
  busy.match = "getRow";
  busy.httpStatus = 503;
  busy.delay = std::chrono::milliseconds(0);
  const std::vector<Case> cases = {
      {"success",
       [&](bool async) {
         return readBack(async ? client.getRowAsync(L"ns", L"t", L"p", L"r", makeRow).get()
                               : client.getRow(L"ns", L"t", L"p", L"r", makeRow));
       },
       std::nullopt,
       "getRow",
       true,
       {200},
       10000,
       {O::Done}},
      {"refusal",
       [&](bool async) {
         return (async ? client.addRowsAsync(L"ns", L"t", {&row}, 1).get()
                       : client.addRows(L"ns", L"t", {&row}, 1))
             .ok();
       },
       std::nullopt,
       "addRows",
       false,
       {200},
       10409,
       {O::Refused}},
      {"retried read",
       [&](bool async) {
         return readBack(async ? client.getRowAsync(L"ns", L"t", L"p", L"r", makeRow).get()
                               : client.getRow(L"ns", L"t", L"p", L"r", makeRow));
       },
       busy,
       "getRow",
       true,
       {503, 200},
       10000,
       {O::Refused, O::Done}},
  };
  // The cases change nothing in the table, since the repeated write is refused, so the second pass
  // expects what the first did.
  for (bool async : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", async" : ", sync"));
      if (c.fault) {
        ASSERT_TRUE((*service).injectFault(*c.fault));
      }
      // Drops the records of the set-up calls and of the case before.
      recorder->clear();
      EXPECT_EQ(c.call(async), c.succeeded);
      // This check and the next are fatal because the lines below index into both vectors.
      ASSERT_EQ(recorder->calls.size(), 1u);
      ASSERT_EQ(recorder->attempts.size(), c.statuses.size());
      for (size_t i = 0; i < c.statuses.size(); ++i) {
        const ts::AttemptRecord& attempt = recorder->attempts[i];
        EXPECT_STREQ(attempt.operation, c.operation);
        EXPECT_EQ(attempt.namespaceName, L"ns");
        EXPECT_EQ(attempt.tableName, L"t");
        // Attempts are numbered from 1.
        EXPECT_EQ(attempt.attempt, static_cast<int>(i) + 1);
        EXPECT_EQ(attempt.httpStatus, c.statuses[i]);
        // True of every attempt but the last: with two statuses, i = 0 gives 1 < 2 and i = 1 gives
        // 2 < 2.
        EXPECT_EQ(attempt.retried, i + 1 < c.statuses.size());
        EXPECT_STREQ(ts::toString(attempt.outcome), ts::toString(c.outcomes[i]));
        EXPECT_GT(attempt.bytesSent, 0u);
        EXPECT_GT(attempt.bytesReceived, 0u);
      }
      // Only the last attempt's code is compared; it must also be the code of the whole call.
      EXPECT_EQ(recorder->attempts.back().code, c.code);
      const ts::CallRecord& call = recorder->calls[0];
      EXPECT_STREQ(call.operation, c.operation);
      EXPECT_EQ(call.succeeded, c.succeeded);
      EXPECT_EQ(call.attempts, static_cast<int>(c.statuses.size()));
      EXPECT_EQ(call.httpStatus, c.statuses.back());
      EXPECT_EQ(call.code, c.code);
      EXPECT_STREQ(ts::toString(call.outcome), ts::toString(c.outcomes.back()));
      // The call spans all its attempts and the waits between them, so it cannot be shorter than
      // its last attempt.
      EXPECT_GE(call.duration, recorder->attempts.back().duration);
    }
}

// An exception from either callback must not reach the caller or turn a call that was done into a
// failure.
TEST(ClientTest, AListenerThatThrowsChangesNothing) {
  class Thrower final : public ts::CallListener {
   public:
    void onAttempt(const ts::AttemptRecord&) override { throw std::runtime_error("attempt"); }
    // An int and not a std::exception, so a handler for std::exception alone would let it through.
    void onCall(const ts::CallRecord&) override { throw 42; }
  };
  Service service;
  ts::ClientOptions options = optionsFor(service, L"erin");
  options.listener = std::make_shared<Thrower>();
  const ts::Client client(options);
  const ts::Result<void> made = client.createNamespace(L"ns");
  EXPECT_TRUE(made) << made.message();
  EXPECT_EQ(made.error().GetValue(), 0);
  EXPECT_TRUE(client.existNamespace(L"ns").value());
  // Repeated asynchronously, where the exception would otherwise end up in the task or on a thread
  // of the client.
  EXPECT_TRUE(client.existNamespaceAsync(L"ns").get().value());
}

}  // namespace
}  // namespace kora
