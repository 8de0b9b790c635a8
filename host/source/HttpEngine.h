// The transport's HTTP engine, internal to the host library: every request of a kept client
// is carried out on the calling thread, over connections that the engine keeps alive itself.
//
// The transport adds the engine to each kept cpprestsdk http_client as a pipeline stage that
// answers the request itself and never passes it on, so cpprestsdk's own HTTP client (the
// pipeline's last stage) is never reached and every client.request() on a kept client keeps
// the engine's rules:
//
// - No redirect is followed: a 3xx answer is handed back as it came.
// - Interim answers (1xx other than 101) are skipped; the final answer is read.
// - A request is sent again only when writing it failed (the service cannot have received
//   it whole; up to 8 writes in all), or when it is safe to repeat (by its method, or marked
//   with kSafeToRepeatHeader) and its answer was lost on a connection the engine had kept. A
//   request that was written whole and whose answer was lost fails with a message saying that its
//   outcome is unknown.
// - A kept connection is checked before it is written to: one that the service closed while
//   it was idle, or that holds bytes nobody asked for, is dropped.
// - Every failure is a TransportError that says whether the request was written whole.
// - The time-out is a deadline for the whole exchange: connecting, the TLS handshake,
//   writing, and reading the answer's head and body.
//
// The answer is handed over as a cpprestsdk http_response with the wire's status, reason
// and headers, and its whole body, so that the dependency's extract_json and
// extract_utf8string (and their content-type checks) work on it as before. The body is
// read once, as with the dependency's own engine: its stream is read-only, does not seek,
// and releases the text once it has been read to its end (a large answer's text is not
// kept beside the document parsed from it). A body that broke off fails its extraction
// instead.
//
// Thread safety: a stage may serve any number of threads at once; each exchange has a
// connection of its own.
#ifndef KORA_HOST_SOURCE_HTTPENGINE_H_
#define KORA_HOST_SOURCE_HTTPENGINE_H_

#include <chrono>
#include <memory>
#include <string>

#include <cpprest/http_client.h>

namespace kora {
namespace KoraWebService {
namespace internal {

// How often a request is written at most when writing it fails.
constexpr int kMaxRequestWrites = 8;

// A pipeline stage that carries out every request reaching it against `baseUri` (http or
// https, already checked by the caller), each within `timeout`. For https, the service's
// certificate must be signed by an authority of the system's trust store or, when `caFile`
// is not empty, of that PEM file. Throws std::invalid_argument, naming the file, when
// `caFile` cannot be read or holds no certificate.
std::shared_ptr<web::http::http_pipeline_stage> makeEngineStage(const web::uri& baseUri,
                                                                std::chrono::milliseconds timeout,
                                                                const std::string& caFile);

// The header by which KoraWebService::MarkSafeToRepeat marks a request; the engine takes
// it off before the request is written, so it never reaches the service.
constexpr char kSafeToRepeatHeader[] = "X-Kora-Safe-To-Repeat";

// Whether a request may be sent again by its method alone when its answer was lost: GET,
// HEAD and OPTIONS, which HTTP defines as safe. Any other request is safe to repeat only
// when the caller marked it so.
bool isSafeToRepeat(const std::string& method);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_HTTPENGINE_H_
