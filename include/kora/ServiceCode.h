/// The result codes that the table service puts into the "code" member of its answers'
/// envelopes: one list for the library's users, the local table service and the tool.
/// \file
#ifndef KORA_SERVICECODE_H_
#define KORA_SERVICECODE_H_

#include <cstdint>
#include <optional>

namespace kora {
namespace HttpClient {
namespace TableStore {

/// A code of the service's answer envelope. 10000 is success; every other code names one
/// kind of refusal. A service may answer a code that is not listed here, so an answer
/// keeps the number it was sent (`ServiceAnswer::code`); `isCode` compares it with one of
/// these.
enum class ServiceCode : int {
  kOk = 10000,             ///< the operation was carried out
  kBadRequest = 10400,     ///< malformed JSON, a missing or mistyped member, a bad value
  kOwnerRefused = 10403,   ///< the namespace belongs to another owner
  kNotFound = 10404,       ///< no such namespace, table, row or route
  kAlreadyExists = 10409,  ///< the namespace, table or row exists already
  kEtagMismatch = 10412,   ///< the row's stored ETag differs from the one sent
  kTooLarge = 10413,       ///< the request body exceeds the service's limit
  kInternalError = 10500,  ///< the service failed; nothing of the request was kept
};

/// The number that an envelope carries for `code`.
constexpr std::int64_t toNumber(ServiceCode code) noexcept {
  return static_cast<std::int64_t>(code);
}

/// True when `code` (an answer's `ServiceAnswer::code`) holds the number of `expected`;
/// false when it holds another number or none.
///
///     namespace ts = kora::HttpClient::TableStore;
///     if (!ts::createTable(L"shop", L"people", error, answer) &&
///         !ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists)) { ... }
constexpr bool isCode(const std::optional<std::int64_t>& code, ServiceCode expected) noexcept {
  return code.has_value() && *code == toNumber(expected);
}

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_SERVICECODE_H_
