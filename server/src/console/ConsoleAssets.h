// The console's page, style and script, built into the binary from the files under
// server/console/ (the build generates their definition), so that the service serves
// them with nothing fetched at build or run time.
#ifndef KORA_LOCAL_CONSOLE_CONSOLEASSETS_H_
#define KORA_LOCAL_CONSOLE_CONSOLEASSETS_H_

#include <cstddef>
#include <string_view>

namespace kora {
namespace local {
namespace internal {

struct ConsoleAsset {
  const char* name;  // the file name: "index.html", "console.js", ...
  const char* data;
  std::size_t size;
};

extern const ConsoleAsset kConsoleAssets[];
extern const std::size_t kConsoleAssetCount;

// The asset of file name `name`, or nullptr.
const ConsoleAsset* findConsoleAsset(std::string_view name);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONSOLE_CONSOLEASSETS_H_
