// The outcome of one step of a request, in the manner of a status: success, or the
// ServiceCode of a refusal with the message the answer carries. Every step of the request
// path (reading the target, the body and its members, the storage) reports one, and the
// request handler turns the first refusal into the answer.
#ifndef KORA_LOCAL_OUTCOME_H_
#define KORA_LOCAL_OUTCOME_H_

#include <string>
#include <utility>

#include "kora/local/ServiceCode.h"

namespace kora {
namespace local {

struct [[nodiscard]] Outcome {
  ServiceCode code = ServiceCode::kOk;
  std::string message;  // empty on success

  bool ok() const { return code == ServiceCode::kOk; }
};

inline Outcome fail(ServiceCode code, std::string message) {
  return Outcome{code, std::move(message)};
}

// A refusal of the request as malformed (kBadRequest).
inline Outcome badRequest(std::string message) {
  return fail(ServiceCode::kBadRequest, std::move(message));
}

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_OUTCOME_H_
