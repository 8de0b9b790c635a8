// The transport's failure type, TransportError (kora/KoraWebService.h): defined here, in the
// library, so that its type information is the library's one exported copy.
#include "kora/KoraWebService.h"

namespace kora {
namespace KoraWebService {

TransportError::TransportError(std::error_code code, const std::string& message,
                               bool requestSentWhole)
    : web::http::http_exception(code, message), requestSentWhole_(requestSentWhole) {}

TransportError::~TransportError() = default;

}  // namespace KoraWebService
}  // namespace kora
