// Typed-row declarations that must not compile. Built as it is the file compiles (the
// check that it is sound); built with LTS_MISTAKE set to one of the numbers below it must
// fail with the static assertion that names the mistake.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kora/TypedRows.h"

namespace app {

struct Order : kora::RowBase {
  std::wstring customer;
  uint32_t quantity = 0;
  std::optional<double> discount;
#if LTS_MISTAKE == 1
  std::vector<int> wrong;  // a container
#elif LTS_MISTAKE == 2
  wchar_t wrong = L'A';                   // a character, not a number
#elif LTS_MISTAKE == 3
  long double wrong = 0;              // no column holds its precision
#elif LTS_MISTAKE == 4
  const wchar_t* wrong = nullptr;          // a pointer, not a text
#elif LTS_MISTAKE == 5
  std::optional<char> wrong;  // an optional of a type that maps to nothing
#endif
};

// Keys of its own, and no RowBase.
struct Loose {
  std::wstring partitionKey;
  std::wstring rowKey;
  std::wstring name;
};

struct Other : kora::RowBase {
  std::wstring name;
};

// No mapping declares its columns.
struct Unmapped : kora::RowBase {
  std::wstring name;
};

}  // namespace app

namespace kora {

template <>
struct RowMapping<app::Order> {
  using T = app::Order;
  static constexpr auto columns = kora::columns(
#if LTS_MISTAKE >= 1 && LTS_MISTAKE <= 5
      column(L"wrong", &T::wrong),
#elif LTS_MISTAKE == 6
      column(L"quantity", &T::discount),  // the name of another column
#elif LTS_MISTAKE == 7
      column(L"etag", &T::discount),  // a key of the service's rows
#elif LTS_MISTAKE == 8
      column(L"name", &app::Other::name),  // a member of another struct
#endif
      column(L"customer", &T::customer), column(L"quantity", &T::quantity),
      column(L"discount", &T::discount));
};

template <>
struct RowMapping<app::Loose> {
  static constexpr auto columns = kora::columns(column(L"name", &app::Loose::name));
};

}  // namespace kora

[[maybe_unused]] bool use() {
#if LTS_MISTAKE == 9
  kora::TypedTable<app::Loose> table(L"shop", L"loose");
  return table.add({}).ok();
#elif LTS_MISTAKE == 10
  kora::TypedTable<app::Unmapped> table(L"shop", L"unmapped");
  return table.add({}).ok();
#else
  kora::TypedTable<app::Order> table(L"shop", L"orders");
  return table.add({}).ok();
#endif
}
