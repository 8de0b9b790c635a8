// Calls made from cpprestsdk's own pool tasks complete, whatever the pool's size: each call
// reads its answer on its own thread instead of waiting for a pool thread. The program sizes
// the pool before anything uses it (LTS_POOL_THREADS), so it is built once per size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>
#include <pplx/threadpool.h>

#include "kora/InlineContinuations.h"
#include "kora/LumoTableStore.h"
#include "support/ScopedConfigValue.h"
#include "support/ScriptedServer.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

// The pool has LTS_POOL_THREADS threads from before main on.
const bool gPoolSized = [] {
  crossplat::threadpool::initialize_with_threads(LTS_POOL_THREADS);
  return true;
}();

// A call that never completes would hang the program: give up on it after this long and
// end the process, since the stuck pool threads would hang its exit too.
constexpr std::chrono::seconds kGiveUp(60);

void expectAllDone(std::vector<std::future<bool>>& calls) {
  for (std::future<bool>& call : calls) {
    if (call.wait_for(kGiveUp) != std::future_status::ready) {
      std::fprintf(stderr, "a call made from a pool task never completed\n");
      std::_Exit(1);
    }
    EXPECT_TRUE(call.get());
  }
}

class PoolTaskTest : public ::testing::Test {
 protected:
  PoolTaskTest() {
    server_.setDefaultAnswer(ScriptedAnswer::json(R"({"code":10000,"data":true})"));
  }

  ScriptedServer server_;
  ScopedConfigValue service_{L"tablestore", server_.wideBaseUrl()};
};

TEST_F(PoolTaskTest, TheSchedulerIsInstalled) {
  EXPECT_TRUE(gPoolSized);
  EXPECT_TRUE(InlineContinuations::installed());
}

TEST_F(PoolTaskTest, CallsFromMorePoolTasksThanThreadsComplete) {
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4 * LTS_POOL_THREADS; ++i) {
    auto done = std::make_shared<std::promise<bool>>();
    calls.push_back(done->get_future());
    pplx::create_task([done] { done->set_value(ts::existNamespace(L"ns")); });
  }
  expectAllDone(calls);
}

TEST_F(PoolTaskTest, AContinuationOfACallCanMakeAnotherCall) {
  auto done = std::make_shared<std::promise<bool>>();
  std::vector<std::future<bool>> calls;
  calls.push_back(done->get_future());
  pplx::create_task([] { return ts::existNamespace(L"first"); }).then([done](bool first) {
    done->set_value(first && ts::existNamespace(L"second"));
  });
  expectAllDone(calls);
}

TEST_F(PoolTaskTest, WorkOutsideACallStillRunsOnThePool) {
  // An application's own task is not run by the thread that creates it.
  const std::thread::id creator = std::this_thread::get_id();
  const std::thread::id runner = pplx::create_task([] { return std::this_thread::get_id(); }).get();
  EXPECT_NE(runner, creator);
}

}  // namespace
}  // namespace test
}  // namespace kora
