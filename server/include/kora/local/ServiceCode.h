// The result codes that the local table service puts into the "code" member of every
// answer envelope (the list is the library's, kora/ServiceCode.h), and the HTTP status
// that goes with each.
#ifndef KORA_LOCAL_SERVICECODE_H_
#define KORA_LOCAL_SERVICECODE_H_

#include "kora/ServiceCode.h"
#include "kora/local/Export.h"

namespace kora {
namespace local {

using kora::HttpClient::TableStore::ServiceCode;

// The HTTP status that goes with a code: 200 for every outcome of the protocol
// (success, refused owner, not found, exists, ETag mismatch), 400 for a bad request,
// 413 for a body over the limit, 500 for an internal error. An unknown route is
// answered 404 by the request handler itself.
KORA_LOCAL_API int HttpStatusFor(ServiceCode code);

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_SERVICECODE_H_
