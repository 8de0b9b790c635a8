/// An answer's body as JSON, read on the calling thread.
///
/// web::http::http_response::extract_json(...).get() hands the reading of the body to pplx's
/// ambient scheduler, which runs it on the dependency's thread pool unless the host's
/// scheduler is installed (kora/InlineContinuations.h says when it cannot be): a pool task
/// that waits that way while every pool thread waits the same way waits forever.
/// ExtractJson reads it on the thread that calls it, installed scheduler or not, with the
/// dependency's own extraction: the same parser, the same content-type rule, and the same
/// exceptions with the same messages as extract_json(ignoreContentType).get().
///
///   web::http::http_response answer = kora::KoraWebService::ExecuteRequest(*client, request,
///   error); web::json::value body = kora::KoraWebService::ExtractJson(answer);   // may throw
///
/// The answers of ExecuteRequest are complete when it returns, so their bodies are read at
/// once; one whose body broke off rethrows its TransportError. An answer whose body is still
/// arriving (one made elsewhere) is waited for as extract_json waits for it.
///
/// Thread safety: as extract_json; a body is read once.
/// \file
#ifndef KORA_ANSWERJSON_H_
#define KORA_ANSWERJSON_H_

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include "kora/PlatformExport.h"

namespace kora {
namespace KoraWebService {

KORA_PLATFORM_API web::json::value ExtractJson(const web::http::http_response& answer,
                                               bool ignoreContentType = false);

}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_ANSWERJSON_H_
