/// The host's web transport: HTTP and HTTPS requests with JSON bodies, handed out as
/// cpprestsdk's clients, requests and answers, and carried out by the transport's own HTTP
/// engine on the calling thread.
///
/// A call makes a client for a base URL, a request for a path relative to it, and executes
/// the request:
///
///   auto client = kora::KoraWebService::CreateClient(L"https://tables.example.com/api");
///   auto request = kora::KoraWebService::CreateRequest(L"GET", L"/items/a%20b", body);
///   web::http::http_response answer =
///       kora::KoraWebService::ExecuteRequest(*client, request, errorCode);
///
/// Clients are kept per base URL and time-out for the whole process, so that sequential
/// calls to one service reuse their connections; CreateClient hands out the kept client.
/// Certificates of https services and their names are checked against the system's trust
/// store.
///
/// Thread safety: all three functions may be called from any thread, and a client may
/// serve several threads at once.
/// \file
#ifndef KORA_KORAWEBSERVICE_H_
#define KORA_KORAWEBSERVICE_H_

#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include "kora/ErrorCode.h"
#include "kora/PlatformExport.h"

namespace kora {
namespace KoraWebService {

/// A client for the service at `baseUrl` ("http://host:port/path" or "https://..."). The
/// time-out of its requests is the configuration value "tablestore.timeout_ms"
/// (milliseconds; default 30000), a deadline for each whole exchange: connecting, the TLS
/// handshake, writing the request and reading the answer's head and body, every send of the
/// request included. Its answers' bodies are taken up to the configuration value
/// "tablestore.max_answer_mib" (MiB; default 256). Throws std::invalid_argument with a
/// clear message when the URL is empty, malformed, or not http or https, or when a
/// configuration value is refused. The message never repeats a user-info part of the URL.
/// Every request of the client, through ExecuteRequest or the client's own request(),
/// follows the rules of ExecuteRequest.
KORA_PLATFORM_API std::shared_ptr<web::http::client::http_client> CreateClient(
    const std::wstring& baseUrl);

/// The settings of a transport client, given explicitly instead of by the configuration.
struct KORA_PLATFORM_API TransportOptions {
  std::chrono::milliseconds timeout{30000};  ///< as "tablestore.timeout_ms"
  std::string caFile;                        ///< as "tablestore.ca_file"
  int maxAnswerMib = 256;                    ///< as "tablestore.max_answer_mib"
  std::string proxy;                         ///< as "tablestore.proxy"
  /// What CreateClient(baseUrl) uses; throws std::invalid_argument for a refused value.
  static TransportOptions fromConfiguration();
};

/// A client of its own for `baseUrl` with `options`: not kept process-wide; its connections
/// live as long as it does. Throws as CreateClient(baseUrl) does.
KORA_PLATFORM_API std::shared_ptr<web::http::client::http_client> CreateClient(
    const std::wstring& baseUrl, const TransportOptions& options);

/// A request with `method` ("GET", "POST", "PUT", "DELETE") for `url`, a path with an
/// optional query that is already percent-encoded and is appended unchanged to the base
/// URL's path (a fragment, "#...", is never sent). A JSON null `body` sends no body; any
/// other value is sent as its JSON text with Content-Type application/json. Throws
/// std::invalid_argument when `url` is not a valid relative URI.
KORA_PLATFORM_API std::shared_ptr<web::http::http_request> CreateRequest(
    std::wstring method, const std::wstring& url, const web::json::value& body);

/// A transport failure of ExecuteRequest: no answer, or an answer whose body broke off (set
/// as the failure of the answer's body, so that extract_json(...).get() and the other
/// extractions rethrow it with this type). what() begins "the table service request
/// failed: " and says what failed ("timed out" for the time-out); error_code() is the
/// system's error (std::errc::timed_out for the time-out).
///
/// requestSentWhole() says what the service can have received:
/// - false: not the whole request (the name lookup, connecting, the TLS handshake, or
///   writing the request failed or timed out before the request was written whole). The
///   service carried nothing out, and the request may be sent again.
/// - true: the request was written whole and then the answer was lost, timed out, or its
///   body broke off. The outcome is unknown: the service may have carried it out.
///
/// The type is exported, so that a catch by type works in code linked to the library.
class KORA_PLATFORM_API TransportError : public web::http::http_exception {
 public:
  TransportError(std::error_code code, const std::string& message, bool requestSentWhole);
  TransportError(const TransportError&) = default;
  TransportError& operator=(const TransportError&) = default;
  ~TransportError() override;

  bool requestSentWhole() const noexcept { return requestSentWhole_; }

 private:
  bool requestSentWhole_;
};

/// Says that `request` (from CreateRequest) may be sent again when it was written whole and
/// its answer was lost on a kept connection, which is what a connection that the service
/// closed just as it was reused looks like: the caller knows that carrying it out twice
/// does no harm (a read). GET, HEAD and OPTIONS are safe to repeat without it. The mark is
/// a property of the request only: it never reaches the service. Call it before
/// ExecuteRequest; the request must not be executed on another thread meanwhile.
KORA_PLATFORM_API void MarkSafeToRepeat(web::http::http_request& request);

/// Sends `request` through `client` (a client from CreateClient) on the calling thread and
/// returns the service's final answer: its status, reason and headers as they came, and its
/// whole body, which extract_json() and extract_utf8string() read (with the dependency's
/// content-type check; an answer whose body broke off fails its extraction with a
/// TransportError).
///
/// - No redirect is followed: a 3xx answer is returned as it is, and nothing of the request
///   reaches the address it names.
/// - Interim answers (100 Continue, 103 Early Hints, any 1xx but 101) are skipped.
/// - An answer that the service sends before it has read the whole request (a 413 or a 503
///   to a large body, after which it closes the connection or stops reading) is the answer:
///   its status, headers and body are returned, and the request is not sent again.
/// - A kept connection is checked before it is reused, and one that the service closed
///   while it was idle is dropped. A request whose write fails on a kept connection (one
///   the service closed just as it was reused) cannot have been received whole and is sent
///   again once, on a new connection; on a new connection, or the second time, the call
///   fails (TransportError::requestSentWhole() false).
/// - A request that was written whole is sent again, once and on a new connection, only
///   when it is safe to repeat (GET, HEAD, OPTIONS, or marked with MarkSafeToRepeat) and its
///   answer was lost on a kept connection. Any other request whose answer was lost (the
///   connection closed or was reset before the answer's head was read) fails with a
///   message saying that the request was sent whole and its outcome is unknown.
/// - An answer whose body, declared or chunked, would pass "tablestore.max_answer_mib"
///   fails the call as soon as that is known, naming the setting and the limit; no more of
///   it is held than the limit. A head over 1 MiB or a header over 64 KiB fails the call
///   too, saying which.
///
/// A transport failure (lookup, refused, reset, time-out, TLS failure with its reason, lost
/// answer, an answer too large) throws TransportError (derived from
/// web::http::http_exception and std::exception); `error` is not changed.
KORA_PLATFORM_API web::http::http_response ExecuteRequest(
    web::http::client::http_client& client, std::shared_ptr<web::http::http_request> request,
    ErrorCode& error);

}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_KORAWEBSERVICE_H_
