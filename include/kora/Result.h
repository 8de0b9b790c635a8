/// What one call of a Client gave: its outcome, its value when it was done, what the service
/// answered, and why it failed when it did. Every Client operation returns one.
///
///   ts::Result<std::shared_ptr<kora::ITableRow>> read = client.getRow(ns, table, p, r, factory);
///   if (!read) {
///     std::wcerr << L"getRow: " << read.message() << L"\n";   // why, in words
///     if (read.outcome() == ts::CallOutcome::Unknown) { ... }  // may have been done
///   } else if (read.value()) { ... }                           // the row
///   else { ... }                                               // done: no such row
///
/// - ok() (and the explicit bool) is true when the outcome is Done: the service answered 200
///   with code 10000 and the result was read. A Done result holds a value: for a read, what
///   the service has (false, no row, an empty page are values, not failures).
/// - outcome() says what became of the call (kora/CallOutcome.h): Done, Refused (the
///   service answered and did not do it), NotSent (nothing reached the service whole: safe
///   to send again), Unknown (sent whole, no answer that could be read: it may have been done).
/// - value() is the value of a Done result; on any other it throws std::logic_error whose
///   what() names the outcome and carries message().
/// - answer() is what the service answered (kora/TableStore.h's ServiceAnswer: status, code,
///   message, attempts, Retry-After, outcome); error() is the ErrorCode that the free
///   function would have assigned (no error unless the call failed through an exception:
///   no answer, input refused, an answer that could not be read).
/// - message() is empty for a Done result; otherwise one line saying why: the service's
///   message (with its HTTP status and code), or what failed before or instead of an answer.
///
/// A plain value: copies are independent; a Result can be handed between threads.
/// \file
#ifndef KORA_RESULT_H_
#define KORA_RESULT_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "kora/CallOutcome.h"
#include "kora/ErrorCode.h"
#include "kora/StringUtils.h"
#include "kora/TableStore.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

namespace detail {

/// What a Result without a value holds, and the throw of value() on a result not done.
class ResultBase {
 public:
  bool ok() const { return outcome_ == CallOutcome::Done; }
  explicit operator bool() const { return ok(); }
  CallOutcome outcome() const { return outcome_; }
  const ServiceAnswer& answer() const { return answer_; }
  const ErrorCode& error() const { return error_; }
  std::wstring message() const { return made_ ? message_ : std::wstring(L"no call was made"); }

 protected:
  ResultBase() = default;
  ResultBase(CallOutcome outcome, ServiceAnswer answer, ErrorCode error, std::wstring message)
      : outcome_(outcome),
        answer_(std::move(answer)),
        error_(std::move(error)),
        message_(std::move(message)),
        made_(true) {}

  void requireDone() const {
    if (ok()) return;
    throw std::logic_error(std::string("the call's outcome is ") + toString(outcome_) +
                           ", it holds no value: " + utils::toUtf8(message()));
  }

 private:
  CallOutcome outcome_ = CallOutcome::NotSent;
  ServiceAnswer answer_;
  ErrorCode error_;
  std::wstring message_;
  // False for a result of no call, whose message is said, not kept: a task makes one for
  // every call before its result is known.
  bool made_ = false;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Result : public detail::ResultBase {
 public:
  /// A result of no call: NotSent, "no call was made" (what a task's result starts as).
  Result() = default;
  /// A Done result holding `value`.
  Result(T value, ServiceAnswer answer, ErrorCode error)
      : ResultBase(CallOutcome::Done, std::move(answer), std::move(error), std::wstring()),
        value_(std::move(value)) {}
  /// A result that is not Done (`outcome` must not be Done), with why in words.
  Result(CallOutcome outcome, ServiceAnswer answer, ErrorCode error, std::wstring message)
      : ResultBase(outcome, std::move(answer), std::move(error), std::move(message)) {}

  /// The value of a Done result; throws std::logic_error on any other.
  const T& value() const {
    requireDone();
    return *value_;
  }
  /// The value moved out of a Done result (which then holds a moved-from value).
  T take() {
    requireDone();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class [[nodiscard]] Result<void> : public detail::ResultBase {
 public:
  Result() = default;
  /// A Done result.
  Result(ServiceAnswer answer, ErrorCode error)
      : ResultBase(CallOutcome::Done, std::move(answer), std::move(error), std::wstring()) {}
  Result(CallOutcome outcome, ServiceAnswer answer, ErrorCode error, std::wstring message)
      : ResultBase(outcome, std::move(answer), std::move(error), std::move(message)) {}

  /// Nothing; throws std::logic_error when the result is not Done.
  void value() const { requireDone(); }
};

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_RESULT_H_
