// Calls never hang when pplx was used before the library was loaded: this program, which
// does not link the library, runs a pplx task first (so that the host's scheduler cannot be
// installed), then loads a plugin built with the library (LoadedLatePlugin.cpp), which makes
// as many calls from pool tasks as the pool has threads, and more. Each call must read its
// answer on its own thread; one that waited for a pool thread would wait forever, and CTest's
// time-out would fail the test.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>
#include <pplx/threadpool.h>

namespace {

constexpr int kPoolThreads = 2;

using CallsFromPoolTasks = int (*)(int calls, bool* schedulerInstalled);

TEST(LoadedLate, CallsFromEveryPoolThreadAndMoreComplete) {
  crossplat::threadpool::initialize_with_threads(kPoolThreads);
  // The application's own use of pplx, before the library is loaded.
  EXPECT_EQ(pplx::create_task([] { return 7; }).get(), 7);

  void* plugin = dlopen(LTS_LOADED_LATE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto calls = reinterpret_cast<CallsFromPoolTasks>(dlsym(plugin, "ltsCallsFromPoolTasks"));
  ASSERT_NE(calls, nullptr) << dlerror();
  for (int count : {kPoolThreads, 4 * kPoolThreads}) {
    SCOPED_TRACE(std::to_string(count) + " calls from pool tasks");
    bool installed = true;
    EXPECT_EQ(calls(count, &installed), count);
    EXPECT_FALSE(installed) << "the host's scheduler was installed: not the loaded-late shape";
  }
  // Never unloaded: the library's kept clients live until the process exits.
}

}  // namespace
