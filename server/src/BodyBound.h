// The refusal of a request body larger than the service takes, worded once: the HTTP
// layer gives it while it reads the body, the request handler for a body handed to it
// whole.
#ifndef KORA_LOCAL_BODYBOUND_H_
#define KORA_LOCAL_BODYBOUND_H_

#include <cstddef>
#include <string>

namespace kora {
namespace local {
namespace internal {

// "the request body exceeds 4194304 bytes": the message of the 413 (code kTooLarge) of a
// body longer than `maxBodyBytes`.
inline std::string bodyTooLargeMessage(std::size_t maxBodyBytes) {
  return "the request body exceeds " + std::to_string(maxBodyBytes) + " bytes";
}

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_BODYBOUND_H_
