// Internal: the JSON form of a scan filter on the table service's wire.
//
// {"condition": "MUST_PASS_ALL", "fieldFilters": [{"compareOp": "EQUAL", "field": <column
// object>}, ...]}; the enumerations travel as their names, an unknown value as "".
#ifndef LUMOTABLESTORE_FILTERJSON_H_
#define LUMOTABLESTORE_FILTERJSON_H_

#include <cstddef>
#include <string>

#include <cpprest/json.h>

#include "kora/ColumnFilter.h"
#include "kora/RowScanFilter.h"

namespace kora {
namespace internal {

// The filter object. Throws std::invalid_argument when the filter's list holds an empty
// pointer or a column filter without a column. `filter` must not be null.
web::json::value scanFilterToJson(IRowScanFilter* filter);

// {"compareOp": ..., "field": ...}, for column filter `number` of `of` of a scan filter.
// Throws std::invalid_argument when the filter holds no column, or when the column's name
// or value is not Unicode text.
web::json::value columnFilterToJson(const IColumnFilter& filter, size_t number = 1, size_t of = 1);

// Wire names of the enumerations; the empty text for a value outside them.
std::wstring compareOpName(ColumnFilterCompareOp op);
std::wstring filterConditionName(FilterConditon condition);

}  // namespace internal
}  // namespace kora

#endif  // LUMOTABLESTORE_FILTERJSON_H_
