// The answer fuzzer's transport: requests are built as the real transport builds them and
// answered from memory with a complete response, as the dependency's client completes
// one once its body has arrived.
#include "InMemoryTransport.h"

#include <stdexcept>
#include <utility>

#include "kora/KoraWebService.h"
#include "kora/ServiceChannel.h"
#include "kora/StringUtils.h"

namespace kora {
namespace fuzz {
namespace {

thread_local CannedAnswer tCanned;
thread_local long tAnswered = 0;

}  // namespace

void setCannedAnswer(CannedAnswer answer) { tCanned = std::move(answer); }

long answeredRequests() { return tAnswered; }

}  // namespace fuzz

namespace KoraWebService {

std::shared_ptr<web::http::client::http_client> CreateClient(const std::wstring& baseUrl) {
  // Never used to send anything; one object serves every call.
  static const auto client =
      std::make_shared<web::http::client::http_client>(web::uri(utils::toUtf8(baseUrl)));
  return client;
}

// A client object's transport: the same in-memory client; the options mean nothing here.
std::shared_ptr<web::http::client::http_client> CreateClient(const std::wstring& baseUrl,
                                                             const TransportOptions& /*options*/) {
  return CreateClient(baseUrl);
}

TransportOptions TransportOptions::fromConfiguration() { return TransportOptions(); }

// The fuzz targets read answers through the free functions only: a client object made here
// has no channel, and every call of it fails before sending, saying so.
ServiceChannel::~ServiceChannel() = default;

std::shared_ptr<ServiceChannel> ServiceChannel::open(const ChannelOptions& /*options*/) {
  throw std::invalid_argument("the fuzzing build's transport has no channel for a client object");
}

std::shared_ptr<web::http::http_request> CreateRequest(std::wstring method, const std::wstring& url,
                                                       const web::json::value& body) {
  auto request = std::make_shared<web::http::http_request>(utils::toUtf8(method));
  const std::string target = utils::toUtf8(url);
  if (!web::uri::validate(target))
    throw std::invalid_argument("the request URL is not a valid relative URI");
  request->set_request_uri(web::uri(target));
  if (!body.is_null()) request->set_body(body);
  return request;
}

void MarkSafeToRepeat(web::http::http_request& /*request*/) {
  // Nothing is ever sent again from memory.
}

web::http::http_response ExecuteRequest(web::http::client::http_client& /*client*/,
                                        std::shared_ptr<web::http::http_request> /*request*/,
                                        ErrorCode& /*error*/) {
  const fuzz::CannedAnswer& canned = fuzz::tCanned;
  web::http::http_response response(static_cast<web::http::status_code>(canned.status));
  const std::size_t size = canned.body.size();
  response.set_body(std::string(canned.body), canned.contentType);
  if (canned.contentType.empty()) response.headers().remove(web::http::header_names::content_type);
  response._get_impl()->_complete(size);
  ++fuzz::tAnswered;
  return response;
}

}  // namespace KoraWebService
}  // namespace kora
