// What every client fuzz target sets up once: a log that drops its entries (the targets
// run thousands of failing calls a second), a service address and an owner id.
#ifndef LTS_FUZZ_FUZZHOST_H_
#define LTS_FUZZ_FUZZHOST_H_

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kora/Platform.h"

namespace kora {
namespace fuzz {

class DroppingLog final : public ILogManager {
 public:
  void LogMessage(const std::wstring&) override {}
  void LogSourceMessage(const std::string&, int, const std::string&, const std::wstring&,
                        const std::wstring&) override {}
};

// Installs the dropping log and sets "tablestore" to `serviceUrl` and the owner id.
inline void setUpHostOnce(const std::wstring& serviceUrl) {
  static DroppingLog log;
  ILogManager::Set(&log);
  LumoConfigManager::Get()->SetConfigValue(L"tablestore", serviceUrl);
  LumoConfigManager::Get()->SetConfigValue(L"tablestore.owner", L"fuzz-owner");
}

// Aborts unless `error` is untouched or holds what the operation frame records for a
// caught exception: 0xE8000002 with an HttpError of code 5555 or 5556.
inline void requireFrameError(const ErrorCode& error) {
  if (error.GetValue() == 0) return;
  auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  if (error.GetValue() != 0xE8000002LL || !category ||
      (category->GetCode() != 5555 && category->GetCode() != 5556) || category->GetSubcode() != 0) {
    std::fprintf(stderr, "unexpected error recorded: %ls\n", error.GetErrorMessage().c_str());
    std::abort();
  }
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

}  // namespace fuzz
}  // namespace kora

#endif  // LTS_FUZZ_FUZZHOST_H_
