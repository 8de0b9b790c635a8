// The boolean text tables are built on first use; here several threads make that first use
// together. Run under ThreadSanitizer to see races; without it the test checks the results.
#include "kora/TableColumn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kora {
namespace {

TEST(BoolTableInitTest, FirstUseFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      for (int i = 0; i < 100; ++i) {
        // Half the threads start with one table, half with the other.
        const bool textOk = (t % 2 == 0) ? ITableColumn::ValueAsString(true) == L"true" &&
                                               ITableColumn::ValueAsString(false) == L"false"
                                         : true;
        const bool valueOk = ITableColumn::ValueAsBool(L"true") &&
                             !ITableColumn::ValueAsBool(L"false") &&
                             !ITableColumn::ValueAsBool(L"TRUE");
        const bool laterTextOk = ITableColumn::ValueAsString(true) == L"true";
        if (!textOk || !valueOk || !laterTextOk) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kora
