// Error codes and categories of the host.
#include "kora/ErrorCode.h"

#include <cstdio>
#include <utility>

namespace kora {

namespace {

// The values that mean "no error": zero, and the module base that some callers preset.
constexpr int64_t kNoErrorBase = -402653184;  // 0xE8000000 sign-extended

}  // namespace

ErrorCategory::ErrorCategory(const std::wstring& name, const std::wstring& message)
    : name_(name), message_(message) {}

ErrorCategory::~ErrorCategory() = default;

const std::wstring& ErrorCategory::GetName() const { return name_; }

const std::wstring& ErrorCategory::GetErrorMessage() const { return message_; }

std::wstring ErrorCategory::Describe() const { return GetName() + L": " + GetErrorMessage(); }

HttpError::HttpError(const std::wstring& name, const std::wstring& message, int code, int subcode)
    : ErrorCategory(name, message), code_(code), subcode_(subcode) {}

HttpError::~HttpError() = default;

int HttpError::GetCode() const { return code_; }

int HttpError::GetSubcode() const { return subcode_; }

// Puts both numbers between name and message, as in "name (code 404, subcode 0): message".
std::wstring HttpError::Describe() const {
  return GetName() + L" (code " + std::to_wstring(code_) + L", subcode " +
         std::to_wstring(subcode_) + L"): " + GetErrorMessage();
}

ErrorCode::ErrorCode() : value_(0) {}
// Copies share one category object through the shared pointer; a later Assign or Clear on one copy
// leaves the others as they were.
ErrorCode::ErrorCode(const ErrorCode&) = default;
ErrorCode& ErrorCode::operator=(const ErrorCode&) = default;
ErrorCode::~ErrorCode() = default;

int64_t ErrorCode::GetValue() const { return value_; }

// Value and category are replaced together and not checked against each other; a null category is
// accepted and reads as "no category" in the message of a nonzero code.
void ErrorCode::Assign(int64_t value, std::shared_ptr<ErrorCategory> category) {
  value_ = value;
  category_ = std::move(category);
}

// The category must go too: GetErrorMessage reports an error for value 0 while a category is still
// held.
void ErrorCode::Clear() {
  value_ = 0;
  category_.reset();
}

std::shared_ptr<ErrorCategory> ErrorCode::GetCategory() const { return category_; }

std::wstring ErrorCode::GetErrorMessage() const {
  if ((value_ == 0 || value_ == kNoErrorBase) && !category_) return L"no error";
  char hex[32];
  // The cast prints a negative value as its 64-bit pattern, so -402653184 with a category gives
  // 0xFFFFFFFFE8000000. The longest text, 18 characters and the terminator, fits the buffer.
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(value_));
  std::wstring text = L"error ";
  // The text is plain ASCII, so widening it character by character keeps it intact.
  for (const char* p = hex; *p != '\0'; ++p) text.push_back(static_cast<wchar_t>(*p));
  text += L": ";
  text += category_ ? category_->Describe() : std::wstring(L"no category");
  return text;
}

}  // namespace kora
