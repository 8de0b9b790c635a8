// The transport's adapter between cpprestsdk and its HTTP exchange (HttpExchange.h),
// internal to the host library: every request of a kept client is carried out on the
// calling thread by the exchange.
//
// The transport adds the adapter to each kept cpprestsdk http_client as a pipeline stage
// that answers the request itself and never passes it on, so cpprestsdk's own HTTP client
// (the pipeline's last stage) is never reached and every client.request() on a kept client
// keeps the exchange's rules. The stage turns the dependency's request into the exchange's
// (the request line's target from the base URL and the request's path and query, the
// headers, the body's bytes, and the caller's mark that it is safe to repeat), and the
// exchange's answer into a cpprestsdk http_response with the wire's status, reason and
// headers and its whole body, so that the dependency's extract_json and extract_utf8string
// (and their content-type checks) work on it as before. The body is read once, as with the
// dependency's own engine: its stream is read-only, does not seek, and releases the text
// once it has been read to its end (a large answer's text is not kept beside the document
// parsed from it). A body that broke off fails its extraction instead. Every failure is a
// TransportError (kora/KoraWebService.h).
//
// Thread safety: a stage may serve any number of threads at once.
#ifndef KORA_HOST_SOURCE_CPPRESTSTAGE_H_
#define KORA_HOST_SOURCE_CPPRESTSTAGE_H_

#include <memory>
#include <string>

#include <cpprest/http_client.h>

#include "HttpExchange.h"

namespace kora {
namespace KoraWebService {
namespace internal {

// The header by which KoraWebService::MarkSafeToRepeat marks a request; the stage takes it
// off, so it never reaches the service.
constexpr char kSafeToRepeatHeader[] = "X-Kora-Safe-To-Repeat";

// A pipeline stage that carries out every request reaching it against `baseUri` (http or
// https, already checked by the caller) with `settings` (ServiceSettings.h's settingsFor,
// from the same URL): the base URL's path and query begin every request's target, and each
// request is carried out by one exchange with those settings (HttpExchange.h says how).
// Throws std::invalid_argument, naming the file, when the settings' CA file cannot be read
// or holds no certificate.
std::shared_ptr<web::http::http_pipeline_stage> makeEngineStage(const web::uri& baseUri,
                                                                ExchangeSettings settings);

// Whether a request may be sent again by its method alone when its answer was lost: GET,
// HEAD and OPTIONS, which HTTP defines as safe. Any other request is safe to repeat only
// when the caller marked it so.
bool isSafeToRepeat(const std::string& method);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_CPPRESTSTAGE_H_
