/// Error reporting of the host: an ErrorCode value owned by a caller, and the error
/// categories that say what went wrong.
///
/// An ErrorCode holds a 64-bit error value and an optional shared category. A default
/// ErrorCode holds no error (value 0). Operations that fail assign a value and a category;
/// callers read them back through GetValue(), GetCategory() and GetErrorMessage(), and
/// Clear() makes the object hold no error again.
///
/// Thread safety: an ErrorCode is a plain value with no lock; use one object from one
/// thread at a time. Categories are immutable once made and may be shared freely.
/// \file
#ifndef KORA_ERRORCODE_H_
#define KORA_ERRORCODE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "kora/PlatformExport.h"

namespace kora {

/// What kind of error an ErrorCode holds: a name and a message.
class KORA_PLATFORM_API ErrorCategory {
 public:
  ErrorCategory(const std::wstring& name, const std::wstring& message);
  virtual ~ErrorCategory();

  virtual const std::wstring& GetName() const;
  virtual const std::wstring& GetErrorMessage() const;

  /// One readable line about this error: the name, the category's own details and the
  /// message. ErrorCode::GetErrorMessage() builds on it.
  virtual std::wstring Describe() const;

 private:
  std::wstring name_;
  std::wstring message_;
};

/// An error of the HTTP layer or of the table store client: a name ("HttpError"), a
/// message, and two integers. The table store client uses code 5555 for a caught standard
/// exception and 5556 for anything else, with subcode 0.
class KORA_PLATFORM_API HttpError : public ErrorCategory {
 public:
  HttpError(const std::wstring& name, const std::wstring& message, int code, int subcode);
  ~HttpError() override;

  int GetCode() const;
  int GetSubcode() const;

  std::wstring Describe() const override;

 private:
  int code_;
  int subcode_;
};

/// The caller-owned error value. Copyable; copies share the category.
class KORA_PLATFORM_API ErrorCode {
 public:
  ErrorCode();
  ErrorCode(const ErrorCode&);
  ErrorCode& operator=(const ErrorCode&);
  virtual ~ErrorCode();

  /// The held error value; 0 when nothing was assigned.
  int64_t GetValue() const;

  /// Replaces the held error with `value` and `category` (which may be empty).
  void Assign(int64_t value, std::shared_ptr<ErrorCategory> category);

  /// Makes this object hold no error again: GetValue() gives 0, GetCategory() an empty
  /// pointer and GetErrorMessage() "no error", as for a new ErrorCode. Reuse one object for
  /// several calls by clearing it before each: an operation handed an ErrorCode that still
  /// holds an earlier error keeps that error and logs the pre-check warning. Clearing
  /// changes nothing else: the operations behave the same with a cleared object as with a
  /// new one. Copies made before keep their error.
  void Clear();

  /// The category given to the last Assign; empty when no error was assigned.
  std::shared_ptr<ErrorCategory> GetCategory() const;

  /// A readable description: "no error" when nothing is held, otherwise the value in
  /// hexadecimal followed by the category's description.
  std::wstring GetErrorMessage() const;

 private:
  int64_t value_;
  std::shared_ptr<ErrorCategory> category_;
};

}  // namespace kora

#endif  // KORA_ERRORCODE_H_
