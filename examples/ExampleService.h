// The table service an example program talks to: the configured one ("tablestore" from
// KORA_TABLESTORE or from the file named by KORA_CONFIG) or, built in the project tree with
// none configured (LTS_EXAMPLES_LOCAL_SERVICE), the local table service started in the
// program's own process, on a free port, with the data in memory. Built on its own against
// the installed package, a program without a configured service stops with exit code 2.
#ifndef LTS_EXAMPLES_EXAMPLESERVICE_H_
#define LTS_EXAMPLES_EXAMPLESERVICE_H_

#include <cstdio>
#include <memory>
#include <string>

#include <kora/ConfigManager.h>
#include <kora/StringUtils.h>

#ifdef LTS_EXAMPLES_LOCAL_SERVICE
#include "kora/local/LocalTableService.h"
#endif

// Holds the local service, when one was started, for as long as it lives: keep it until the
// program's last call. Used from the main thread, before any other thread calls the library.
class ExampleService {
 public:
  ExampleService() = default;
  ExampleService(const ExampleService&) = delete;
  ExampleService& operator=(const ExampleService&) = delete;

  // Points the library at the service, and configures `owner` as "tablestore.owner" unless
  // one is configured. Returns 0 when there is a service to talk to; otherwise the exit code
  // for the program named `program`, with the reason printed on stderr: 1 when the local
  // service cannot start, 2 when no service is configured.
  int start(const char* program, const wchar_t* owner) {
    kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
    const std::wstring configured = config->GetConfigValue(L"tablestore");
    if (configured.empty()) {
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
      local_ = std::make_unique<kora::local::LocalTableService>(kora::local::ServiceOptions{});
      std::string error;
      if (!local_->start(&error)) {
        std::fprintf(stderr, "%s: cannot start the local table service: %s\n", program,
                     error.c_str());
        return 1;
      }
      config->SetConfigValue(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(local_->port()));
      std::printf(
          "No service configured: started a local table service on port %d, data in memory.\n",
          local_->port());
#else
      std::fprintf(stderr,
                   "No table service configured: set KORA_TABLESTORE to its URL (for example "
                   "http://127.0.0.1:8585 for a tablestore-local), or \"tablestore = URL\" in "
                   "the file named by KORA_CONFIG.\n");
      return 2;
#endif
    } else {
      std::printf("Using the configured table service %s.\n",
                  kora::utils::toUtf8(configured).c_str());
    }
    if (config->GetConfigValue(L"tablestore.owner").empty()) {
      config->SetConfigValue(L"tablestore.owner", owner);
    }
    return 0;
  }

 private:
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
  std::unique_ptr<kora::local::LocalTableService> local_;
#endif
};

#endif  // LTS_EXAMPLES_EXAMPLESERVICE_H_
