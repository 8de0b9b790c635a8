/// The host's web transport: HTTP and HTTPS requests with JSON bodies, on cpprestsdk.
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
/// Certificates of https services are checked against the system's trust store.
///
/// Thread safety: all three functions may be called from any thread, and a client may
/// serve several threads at once.
/// \file
#ifndef KORA_KORAWEBSERVICE_H_
#define KORA_KORAWEBSERVICE_H_

#include <memory>
#include <string>

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include "kora/ErrorCode.h"
#include "kora/PlatformExport.h"

namespace kora {
namespace KoraWebService {

/// A client for the service at `baseUrl` ("http://host:port/path" or "https://..."). The
/// time-out of its requests is the configuration value "tablestore.timeout_ms"
/// (milliseconds; default 30000). Throws std::invalid_argument with a clear message when
/// the URL is empty, malformed, or not http or https. The message never repeats a
/// user-info part of the URL.
KORA_PLATFORM_API std::shared_ptr<web::http::client::http_client> CreateClient(
    const std::wstring& baseUrl);

/// A request with `method` ("GET", "POST", "PUT", "DELETE") for `url`, a path with an
/// optional query that is already percent-encoded and is appended unchanged to the base
/// URL's path. A JSON null `body` sends no body; any other value is sent as its JSON text
/// with Content-Type application/json. Throws std::invalid_argument when `url` is not a
/// valid relative URI.
KORA_PLATFORM_API std::shared_ptr<web::http::http_request> CreateRequest(
    std::wstring method, const std::wstring& url, const web::json::value& body);

/// Sends `request` through `client` and waits for the answer's status line and headers.
/// A request that fails while it is being written (a kept connection that the service
/// closed while idle) is written again on another connection, up to 8 times in all; one
/// that was written whole is never sent again by this function. A transport failure
/// (refused, reset, time-out, TLS failure) throws an exception derived from
/// std::exception whose message says what failed; `error` is not changed.
KORA_PLATFORM_API web::http::http_response ExecuteRequest(
    web::http::client::http_client& client, std::shared_ptr<web::http::http_request> request,
    ErrorCode& error);

}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_KORAWEBSERVICE_H_
