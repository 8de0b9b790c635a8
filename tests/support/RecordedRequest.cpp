// Header lookup of a recorded request.
#include "support/RecordedRequest.h"

#include <strings.h>

namespace kora {
namespace test {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace test
}  // namespace kora
