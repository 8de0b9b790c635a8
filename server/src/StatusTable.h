// The one table of the HTTP statuses that go with the service's codes, read in both
// directions: the status an answer of a code carries, and the code an answer of the HTTP
// layer itself (a refusal before any operation ran) carries for its status.
#ifndef KORA_LOCAL_STATUSTABLE_H_
#define KORA_LOCAL_STATUSTABLE_H_

#include "kora/local/ServiceCode.h"

namespace kora {
namespace local {
namespace internal {

// The status of an answer that carries `code`: 400, 413 or 500 for the refusals that have
// one, 200 for success and every other outcome of the protocol.
int statusForCode(ServiceCode code);

// The code of an answer that the HTTP layer gives with `status`: kNotFound for 404,
// kTooLarge for 413, kInternalError for 500 and 503, kBadRequest for any other.
ServiceCode codeForStatus(int status);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_STATUSTABLE_H_
