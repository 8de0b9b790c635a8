// The result codes that the local table service puts into the "code" member of every
// answer envelope. 10000 is success; every other code names one kind of refusal.
#ifndef KORA_LOCAL_SERVICECODE_H_
#define KORA_LOCAL_SERVICECODE_H_

#include "kora/local/Export.h"

namespace kora {
namespace local {

enum class ServiceCode : int {
  kOk = 10000,             // the operation was carried out
  kBadRequest = 10400,     // malformed JSON, a missing or mistyped member, a bad value
  kOwnerRefused = 10403,   // the namespace belongs to another owner
  kNotFound = 10404,       // no such namespace, table, row or route
  kAlreadyExists = 10409,  // the namespace, table or row exists already
  kEtagMismatch = 10412,   // the row's stored ETag differs from the one sent
  kTooLarge = 10413,       // the request body exceeds the configured limit
  kInternalError = 10500,  // the database failed; nothing of the request was kept
};

// The HTTP status that goes with a code: 200 for every outcome of the protocol
// (success, refused owner, not found, exists, ETag mismatch), 400 for a bad request,
// 413 for a body over the limit, 500 for an internal error. An unknown route is
// answered 404 by the request handler itself.
KORA_LOCAL_API int HttpStatusFor(ServiceCode code);

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_SERVICECODE_H_
