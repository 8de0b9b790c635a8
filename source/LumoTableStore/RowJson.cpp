// The JSON form of columns and rows: what the row writes send, and how a row of an answer
// fills an application's row.
#include "RowJson.h"

#include <string>
#include <utility>
#include <vector>

#include "ColumnAccess.h"
#include "kora/StringUtils.h"
#include "kora/TableRowSerializeContext.h"

namespace kora {
namespace internal {

namespace {

using web::json::value;
using Members = std::vector<std::pair<utility::string_t, value>>;

value jsonString(std::wstring_view text) { return value::string(utils::toUtf8(text)); }

// The column text of an integer member. An integer beyond the signed 64-bit range keeps
// its exact digits rather than wrapping around, so that reading it back reports the
// overflow instead of giving another number.
std::wstring integerText(const web::json::number& number) {
  if (number.is_int64())
    return ITableColumn::ValueAsString(static_cast<int64_t>(number.to_int64()));
  return std::to_wstring(static_cast<unsigned long long>(number.to_uint64()));
}

value columnObject(std::wstring_view name, std::wstring_view text, TableValueType type) {
  Members members;
  members.reserve(3);
  members.emplace_back("name", jsonString(name));
  members.emplace_back("value", jsonString(text));
  members.emplace_back("type", value::number(static_cast<int>(type)));
  return value::object(std::move(members), false);
}

}  // namespace

value columnToJson(const ITableColumn& column) {
  // A TableColumn is read in place; another column class through its getters, in the same
  // order as ever: name, value, type.
  if (const TableColumn* exact = ColumnAccess::exact(column)) {
    return columnObject(ColumnAccess::name(*exact), ColumnAccess::value(*exact),
                        exact->getValueType());
  }
  const std::wstring name = column.getColumnName();
  const std::wstring text = column.getValue();
  return columnObject(name, text, column.getValueType());
}

value rowToJson(ITableRow* row) {
  TableRowSerializeContext context;
  row->serialize(&context);
  const std::vector<std::shared_ptr<ITableColumn>>& columns = context.getColumns();
  std::vector<value> fields;
  fields.reserve(columns.size());
  for (const std::shared_ptr<ITableColumn>& column : columns)
    fields.push_back(columnToJson(*column));

  Members members;
  members.reserve(5);
  members.emplace_back("partition", jsonString(row->getPartitionKey()));
  members.emplace_back("rowKey", jsonString(row->getRowKey()));
  const std::wstring etag = row->getETag();
  members.emplace_back("etag", jsonString(etag));
  if (etag == L"*") members.emplace_back("force", value::number(1));
  members.emplace_back("fields", value::array(std::move(fields)));
  return value::object(std::move(members), false);
}

void rowFromJson(ITableRow* row, const value& rowObject) {
  TableRowSerializeContext context;
  const web::json::object& members = rowObject.as_object();
  for (const auto& member : members) {
    const utility::string_t& name = member.first;
    const value& content = member.second;
    if (name == "partition") {
      row->setPartitionKey(utils::fromUtf8(content.as_string()));
    } else if (name == "rowKey") {
      row->setRowKey(utils::fromUtf8(content.as_string()));
    } else if (name == "etag") {
      row->setETag(utils::fromUtf8(content.as_string()));
    } else {
      TableValueType type;
      std::wstring text;
      switch (content.type()) {
        case value::String:
          type = TableValueType::String;
          text = utils::fromUtf8(content.as_string());
          break;
        case value::Boolean:
          type = TableValueType::Bool;
          text = ITableColumn::ValueAsString(content.as_bool());
          break;
        case value::Number:
          if (content.is_double()) {
            type = TableValueType::Double;
            text = ITableColumn::ValueAsString(content.as_double());
          } else {
            type = TableValueType::Long;
            text = integerText(content.as_number());
          }
          break;
        default:  // null, objects and arrays carry no column
          continue;
      }
      context.addColumn(ColumnAccess::make(utils::fromUtf8(name), type, std::move(text)));
    }
  }
  row->deserialize(&context);
}

}  // namespace internal
}  // namespace kora
