// Tests of the error code value and its categories.
#include "kora/ErrorCode.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kora/StringUtils.h"

namespace {

using kora::ErrorCode;
using kora::HttpError;

// The value the table store client assigns for a caught exception (0xE8000002).
constexpr int64_t kClientFailure = 3892314114;

// Takes its argument by value, so the in-place transform changes only this function's own copy and
// the caller's message keeps its case.
std::wstring lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

TEST(ErrorCode, DefaultHoldsNoError) {
  ErrorCode error;
  EXPECT_EQ(error.GetValue(), 0);
  EXPECT_EQ(error.GetCategory(), nullptr);
  EXPECT_EQ(error.GetErrorMessage(), L"no error");
}

TEST(ErrorCode, AssignReplacesValueAndCategory) {
  ErrorCode error;
  auto first = std::make_shared<HttpError>(L"HttpError", L"first", 5555, 0);
  // The value is above the signed 32-bit maximum of 2147483647; passed through a 32-bit int it
  // would come back as -402653182.
  error.Assign(kClientFailure, first);
  EXPECT_EQ(error.GetValue(), kClientFailure);  // positive: not sign-extended
  EXPECT_EQ(error.GetCategory(), first);

  // This is 0xE8000000 read as a signed 32-bit number (3892314112 - 4294967296), so a negative
  // value must come back negative, and a null category must displace the one held before.
  error.Assign(-402653184, nullptr);
  EXPECT_EQ(error.GetValue(), -402653184);
  EXPECT_EQ(error.GetCategory(), nullptr);
}

TEST(ErrorCode, ClearHoldsNoErrorAgainAndLeavesCopiesAlone) {
  ErrorCode error;
  error.Assign(kClientFailure, std::make_shared<HttpError>(L"HttpError", L"failed", 5555, 0));
  // Copied before Clear, so the checks on it below show that clearing one object does not reach
  // the category another still holds.
  const ErrorCode copy = error;
  error.Clear();
  EXPECT_EQ(error.GetValue(), 0);
  EXPECT_EQ(error.GetCategory(), nullptr);
  EXPECT_EQ(error.GetErrorMessage(), L"no error");
  EXPECT_EQ(copy.GetValue(), kClientFailure);
  ASSERT_NE(copy.GetCategory(), nullptr);
  EXPECT_EQ(copy.GetCategory()->GetErrorMessage(), L"failed");
  // A value of its own without a category is cleared too.
  error.Assign(-1, nullptr);
  // Catches a Clear that resets the value only when a category is present.
  error.Clear();
  EXPECT_EQ(error.GetErrorMessage(), L"no error");
}

TEST(ErrorCode, CategoryKeepsWhatItWasMadeWith) {
  ErrorCode error;
  error.Assign(kClientFailure,
               std::make_shared<HttpError>(L"HttpError", L"unknown exception", 5556, 0));
  // The cast gives null if the category is of another type, so the ASSERT must come before the
  // calls through it.
  auto http = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->GetName(), L"HttpError");
  EXPECT_EQ(http->GetErrorMessage(), L"unknown exception");
  EXPECT_EQ(http->GetCode(), 5556);
  EXPECT_EQ(http->GetSubcode(), 0);
}

TEST(ErrorCode, MessageNamesValueCategoryCodeAndText) {
  ErrorCode error;
  error.Assign(kClientFailure,
               std::make_shared<HttpError>(L"HttpError", L"connection refused \x4E2D", 5555, 0));
  const std::wstring message = error.GetErrorMessage();
  SCOPED_TRACE(kora::utils::toUtf8(message));
  // Lowercased first, so the hex digits may be printed in either case; the searches leave order
  // and separators open.
  EXPECT_NE(lowered(message).find(L"e8000002"), std::wstring::npos);
  EXPECT_NE(message.find(L"HttpError"), std::wstring::npos);
  EXPECT_NE(message.find(L"5555"), std::wstring::npos);
  EXPECT_NE(message.find(L"connection refused \x4E2D"), std::wstring::npos);
}

TEST(ErrorCode, CopiesShareTheCategoryAndStayIndependent) {
  ErrorCode original;
  auto category = std::make_shared<HttpError>(L"HttpError", L"boom", 5555, 0);
  original.Assign(kClientFailure, category);

  ErrorCode copy(original);
  ErrorCode assigned;
  assigned = original;
  // Pointers keep the list from copying the objects, so the constructed and the assigned copy are
  // themselves checked.
  for (const ErrorCode* each : {&copy, &assigned}) {
    EXPECT_EQ(each->GetValue(), kClientFailure);
    // Comparing shared pointers compares addresses: the copies must hold the same category object,
    // not an equal one.
    EXPECT_EQ(each->GetCategory(), category);
    EXPECT_EQ(each->GetErrorMessage(), original.GetErrorMessage());
  }

  original.Assign(0, nullptr);
  EXPECT_EQ(copy.GetValue(), kClientFailure);
  EXPECT_EQ(copy.GetCategory(), category);
  // The category lives as long as any holder.
  category.reset();
  // By now the original and the local pointer have let go, leaving only the two copies as owners.
  EXPECT_EQ(copy.GetCategory()->GetErrorMessage(), L"boom");
}

}  // namespace
