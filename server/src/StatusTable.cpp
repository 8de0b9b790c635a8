// The rows of the status table and its two look-ups.
#include "StatusTable.h"

namespace kora {
namespace local {
namespace internal {
namespace {

struct StatusRow {
  int status;
  ServiceCode code;
  // Whether an answer of `code` carries `status`; a row without it only names the code
  // of the HTTP layer's own answers of `status`.
  bool answersCode;
};

constexpr StatusRow kStatusRows[] = {
    {400, ServiceCode::kBadRequest, true},
    {413, ServiceCode::kTooLarge, true},
    {500, ServiceCode::kInternalError, true},
    // An unknown route or target; not-found outcomes of the protocol answer 200.
    {404, ServiceCode::kNotFound, false},
    // The service is busy: too many connections or bodies, or a request ran too long.
    {503, ServiceCode::kInternalError, false},
};

constexpr int kProtocolStatus = 200;
constexpr ServiceCode kHttpLayerDefault = ServiceCode::kBadRequest;

}  // namespace

int statusForCode(ServiceCode code) {
  for (const StatusRow& row : kStatusRows) {
    if (row.answersCode && row.code == code) return row.status;
  }
  return kProtocolStatus;
}

ServiceCode codeForStatus(int status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.status == status) return row.code;
  }
  return kHttpLayerDefault;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
