// A plugin built with the library, for the loaded-late test (LoadedLateTest.cpp): loaded by
// a program that used pplx before, so that the host's scheduler could not be installed, it
// makes its calls from pplx's pool tasks against a loopback service of its own.
#include <memory>
#include <vector>

#include <pplx/pplxtasks.h>

#include "kora/InlineContinuations.h"
#include "kora/LumoTableStore.h"
#include "support/ScopedConfigValue.h"
#include "support/ScriptedServer.h"

namespace {

namespace ts = kora::HttpClient::TableStore;

class KeysRow final : public kora::TableRow {
 public:
  void serialize(kora::ITableRowSerializeContext* /*context*/) override {}
  void deserialize(kora::ITableRowSerializeContext* /*context*/) override {}
};

}  // namespace

// Makes `calls` getRow calls, each in a pplx task of its own, and waits for them all;
// returns how many found their row, and sets `schedulerInstalled` to whether the host's
// scheduler is pplx's.
extern "C" __attribute__((visibility("default"))) int ltsCallsFromPoolTasks(
    int calls, bool* schedulerInstalled) {
  *schedulerInstalled = kora::InlineContinuations::installed();
  kora::test::ScriptedServer server;
  server.setDefaultAnswer(
      kora::test::ScriptedAnswer::json(R"({"code":10000,"data":{"rows":[{"rowKey":"r"}]}})"));
  const kora::test::ScopedConfigValue service(L"tablestore", server.wideBaseUrl());
  const kora::test::ScopedConfigValue owner(L"tablestore.owner", L"owner-1");
  std::vector<pplx::task<bool>> tasks;
  for (int i = 0; i < calls; ++i) {
    tasks.push_back(pplx::create_task([] {
      return ts::getRow(L"ns", L"t", L"p", L"r", [] { return std::make_shared<KeysRow>(); }) !=
             nullptr;
    }));
  }
  int found = 0;
  for (pplx::task<bool>& task : tasks) found += task.get() ? 1 : 0;
  return found;
}
