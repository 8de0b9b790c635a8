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
/// Clients are kept per base URL and settings for the whole process, so that sequential
/// calls to one service reuse their connections; CreateClient(baseUrl) hands out the kept
/// client. CreateClient(baseUrl, options) makes a client of the caller's own from explicit
/// options instead of the configuration. Certificates of https services and their names
/// are checked against the system's trust store. Requests go through an HTTP proxy when one
/// is set (TransportOptions::proxy) or the environment names one.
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

/// What a client is made with.
struct KORA_PLATFORM_API TransportOptions {
  /// The deadline of each whole exchange: connecting (to the proxy too), the proxy's
  /// tunnel, the TLS handshake, writing the request and reading the answer's head and body,
  /// every send of the request included. Must be positive; one longer than a century waits a
  /// century. ("tablestore.timeout_ms")
  std::chrono::milliseconds timeout{30000};
  /// A PEM file of certificate authorities that https connections trust besides the
  /// system's; empty for the system's alone. ("tablestore.ca_file")
  std::string caFile;
  /// The largest answer body taken, in MiB, from 1 to 1048576. ("tablestore.max_answer_mib")
  int maxAnswerMib = 256;
  /// The HTTP proxy every request goes through: "http://[user:password@]host:port" (the
  /// scheme may be left out; the port is 1080 when it is; the user-info percent-encoded).
  /// Empty: the environment's, as curl reads it: https_proxy, else HTTPS_PROXY, for an
  /// https service; http_proxy (lower case only) for an http one; none when no_proxy (else
  /// NO_PROXY) lists the service's host ("*"; a name, which names its subdomains too, with
  /// or without a leading "."; an IP address; each optionally with ":port"). Plain requests
  /// go to the proxy with the whole URL as their target and the service's Host; https ones
  /// through a CONNECT tunnel, in which the service's certificate and name are checked as
  /// without a proxy. The user-info is sent to the proxy alone, as Proxy-Authorization:
  /// Basic, and no message shows it. ("tablestore.proxy")
  std::string proxy;

  /// The options of the configuration, as CreateClient(baseUrl) uses them:
  /// "tablestore.timeout_ms", "tablestore.ca_file", "tablestore.max_answer_mib" and
  /// "tablestore.proxy", each with the default above when it is empty. Throws
  /// std::invalid_argument when a number is refused (configuration value "<key>" must be
  /// ..., not "<value>").
  static TransportOptions fromConfiguration();
};

/// The kept client for the service at `baseUrl` ("http://host:port/path" or "https://...")
/// and TransportOptions::fromConfiguration(): one per base URL and options (and the proxy
/// the environment names) for the whole process, so that calls to one service reuse their
/// connections. A connection through a proxy is kept for that proxy and service. Throws
/// std::invalid_argument with a clear message when the URL is empty, malformed, or not http
/// or https, when its port is not a number from 1 to 65535, when a configuration value is
/// refused, or when the proxy's URL is (naming
/// where it was read). No message repeats a user-info part of a URL. Every request of the
/// client, through ExecuteRequest or the client's own request(), follows the rules of
/// ExecuteRequest.
KORA_PLATFORM_API std::shared_ptr<web::http::client::http_client> CreateClient(
    const std::wstring& baseUrl);

/// A client of the caller's own for the service at `baseUrl` with `options`, none of them
/// read from the configuration (an empty proxy is still the environment's). Not kept
/// process-wide: its connections live as long as the client does, and each call makes a
/// new client. Throws std::invalid_argument as CreateClient(baseUrl) does, and when an
/// option is out of range (the transport option "<name>" must be ..., not "<value>"). The
/// client must be destroyed before the process exits (not from a static destructor), as
/// cpprestsdk's thread pool is torn down at exit.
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
/// TransportError), and ExtractJson (kora/AnswerJson.h) on the calling thread.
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
/// - A request that was written whole on a kept connection is sent again, once and on a
///   new connection, when the connection was reset before any byte of an answer came (the
///   service closed it without reading the request: any request), or when it is safe to
///   repeat (GET, HEAD, OPTIONS, or marked with MarkSafeToRepeat) and its answer was lost.
///   Any other request whose answer was lost (on a new connection, or a clean end of stream
///   on a kept one, which is also what a service that read the request and stopped sends)
///   fails with a message saying that the request was sent whole and its outcome is
///   unknown. kora/TransportResends.h counts the requests sent again.
/// - An answer whose body, declared or chunked, would pass the client's limit
///   (TransportOptions::maxAnswerMib, "tablestore.max_answer_mib") fails the call as soon as that
///   is known, naming the setting and the limit; no more of it is held than the limit. A head over
///   1 MiB or a header over 64 KiB fails the call too, saying which.
///
/// - Through a proxy, a tunnel that the proxy refuses (an answer to CONNECT other than 2xx)
///   fails the call before the request is sent (requestSentWhole() false), naming the proxy
///   and its status; 407 says that the proxy wants credentials.
///
/// A transport failure (lookup, refused, reset, time-out, TLS failure with its reason, lost
/// answer, an answer too large, a proxy that cannot be reached or refuses) throws TransportError
/// (derived from web::http::http_exception and std::exception); `error` is not changed.
KORA_PLATFORM_API web::http::http_response ExecuteRequest(
    web::http::client::http_client& client, std::shared_ptr<web::http::http_request> request,
    ErrorCode& error);

}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_KORAWEBSERVICE_H_
