// The JSON form of scan filters and column filters.
#include "FilterJson.h"

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "RowJson.h"
#include "kora/StringUtils.h"

namespace kora {
namespace internal {

namespace {

using web::json::value;

// Built on the first call and shared by later ones. The key is the enumerator's int value, so one
// lookUp serves both tables. An enumerator added to the enum needs an entry here, or it is written
// as empty text.
const std::map<int, std::wstring>& compareOpNames() {
  static const std::map<int, std::wstring> names = {
      {LESS, L"LESS"},       {LESS_OR_EQUAL, L"LESS_OR_EQUAL"},
      {EQUAL, L"EQUAL"},     {GREATER_OR_EQUAL, L"GREATER_OR_EQUAL"},
      {GREATER, L"GREATER"},
  };
  return names;
}

const std::map<int, std::wstring>& conditionNames() {
  static const std::map<int, std::wstring> names = {
      {MUST_PASS_ALL, L"MUST_PASS_ALL"},
      {MUST_PASS_ONE, L"MUST_PASS_ONE"},
  };
  return names;
}

// Uses find because operator[] is not available on a const map. The name is returned as a copy, so
// callers never hold a reference into the table.
std::wstring lookUp(const std::map<int, std::wstring>& names, int number) {
  const auto found = names.find(number);
  return found != names.end() ? found->second : std::wstring();
}

}  // namespace

std::wstring compareOpName(ColumnFilterCompareOp op) {
  return lookUp(compareOpNames(), static_cast<int>(op));
}

std::wstring filterConditionName(FilterConditon condition) {
  return lookUp(conditionNames(), static_cast<int>(condition));
}

// Both objects are built with their members in ascending name order, the order sorting
// would give them, and kept so (keep_order): the same text without the sort.
value columnFilterToJson(const IColumnFilter& filter, size_t number, size_t of) {
  std::vector<std::pair<utility::string_t, value>> members;
  members.reserve(2);
  // "compareOp" must stay ahead of "field": with keep_order set nothing sorts them later, so a new
  // member has to be inserted at its name's place.
  members.emplace_back("compareOp",
                       value::string(utils::toUtf8(compareOpName(filter.getFilterComparerOp()))));
  {
    // This local pointer keeps the column alive while columnToJson reads it through a reference.
    const std::shared_ptr<ITableColumn> column = filter.getFilterValue();
    if (!column) throw std::invalid_argument("a column filter of the scan filter holds no column");
    members.emplace_back("field",
                         columnToJson(*column, ColumnPlace{"column filter", number, of, 0}));
  }
  return value::object(std::move(members), true);
}

value scanFilterToJson(IRowScanFilter* filter) {
  std::vector<std::pair<utility::string_t, value>> members;
  members.reserve(2);
  members.emplace_back(
      "condition", value::string(utils::toUtf8(filterConditionName(filter->getFilterCondition()))));
  const std::vector<std::shared_ptr<IColumnFilter>>& filters = filter->ColumnFilters();
  std::vector<value> encoded;
  encoded.reserve(filters.size());
  for (const std::shared_ptr<IColumnFilter>& columnFilter : filters) {
    // One empty pointer abandons the whole filter, so a shortened list is never returned.
    if (!columnFilter)
      throw std::invalid_argument(
          "the scan filter's list of column filters holds an empty pointer");
    // Each earlier pass pushed one value or threw, so size() + 1 is the one-based position: with
    // two of five encoded, this is number 3 of 5.
    encoded.push_back(columnFilterToJson(*columnFilter, encoded.size() + 1, filters.size()));
  }
  // An empty filter list still gives the member, as an empty array.
  members.emplace_back("fieldFilters", value::array(std::move(encoded)));
  return value::object(std::move(members), true);
}

}  // namespace internal
}  // namespace kora
