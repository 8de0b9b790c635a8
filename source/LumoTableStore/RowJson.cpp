// The JSON form of columns and rows: what the row writes send, and how a row of an answer
// fills an application's row.
#include "RowJson.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ColumnAccess.h"
#include "NumberText.h"
#include "SentText.h"
#include "kora/StringUtils.h"
#include "kora/TableRowSerializeContext.h"

namespace kora {
namespace internal {

namespace {

using web::json::value;
using Members = std::vector<std::pair<utility::string_t, value>>;

// A JSON string of the UTF-8 form of `text`, told whether it holds a character that JSON
// writes escaped (a control character, '"' or '\\'). cpprestsdk's own test also takes every
// byte of a non-ASCII character for one and then writes the whole string byte by byte;
// the text written is the same either way. The same loop looks for characters that may not
// be Unicode; text that is not is refused (SentText.h), `describe()` naming the member.
template <typename Describe>
value jsonString(std::wstring_view text, Describe describe) {
  bool escaped = false;
  bool suspect = false;
  for (const wchar_t c : text) {
    escaped |= (c < 0x20) | (c == L'"') | (c == L'\\');
    // One comparison, a superset of the characters that may not be Unicode; the exact
    // test runs on the rare text that holds one.
    suspect |= static_cast<uint32_t>(c) >= 0xD800u;
  }
  if (suspect) requireUnicode(text, describe);
  return value::string(utils::toUtf8(text), escaped);
}

// " of row 2 of 5"
std::string ofContainer(const char* container, size_t number, size_t of) {
  return std::string(" of ") + container + ' ' + std::to_string(number) + " of " +
         std::to_string(of);
}

// The objects sent have their members in ascending byte order of their names, which is
// the order cpprestsdk sorts them into; they are built in that order and kept as they
// are (keep_order), which gives the same text without the sort.
value columnObject(std::wstring_view name, std::wstring_view text, TableValueType type,
                   const ColumnPlace& place) {
  Members members;
  members.reserve(3);
  members.emplace_back("name", jsonString(name, [&] {
                         return (place.column == 0
                                     ? std::string("the name of the column")
                                     : "the name of column " + std::to_string(place.column)) +
                                ofContainer(place.container, place.number, place.of);
                       }));
  members.emplace_back("type", value::number(static_cast<int>(type)));
  members.emplace_back("value", jsonString(text, [&] {
                         return "the value of column \"" + utils::toUtf8(name) + "\"" +
                                ofContainer(place.container, place.number, place.of);
                       }));
  return value::object(std::move(members), true);
}

}  // namespace

value columnToJson(const ITableColumn& column, const ColumnPlace& place) {
  // A TableColumn is read in place; another column class through its getters, in the same
  // order as ever: name, value, type.
  if (const TableColumn* exact = ColumnAccess::exact(column)) {
    return columnObject(ColumnAccess::name(*exact), ColumnAccess::value(*exact),
                        exact->getValueType(), place);
  }
  const std::wstring name = column.getColumnName();
  const std::wstring text = column.getValue();
  return columnObject(name, text, column.getValueType(), place);
}

value rowToJson(ITableRow* row, size_t number, size_t of) {
  TableRowSerializeContext context;
  row->serialize(&context);
  const std::vector<std::shared_ptr<ITableColumn>>& columns = context.getColumns();
  std::vector<value> fields;
  fields.reserve(columns.size());
  ColumnPlace place{"row", number, of, 0};
  for (const std::shared_ptr<ITableColumn>& column : columns) {
    ++place.column;
    fields.push_back(columnToJson(*column, place));
  }

  // In ascending name order (see columnObject).
  const auto member = [&](const char* what) {
    return [what, number, of] { return what + ofContainer("row", number, of); };
  };
  Members members;
  members.reserve(5);
  const std::wstring etag = row->getETag();
  members.emplace_back("etag", jsonString(etag, member("the ETag")));
  members.emplace_back("fields", value::array(std::move(fields)));
  if (etag == L"*") members.emplace_back("force", value::number(1));
  members.emplace_back("partition",
                       jsonString(row->getPartitionKey(), member("the partition key")));
  members.emplace_back("rowKey", jsonString(row->getRowKey(), member("the row key")));
  return value::object(std::move(members), true);
}

void rowFromJson(ITableRow* row, const value& rowObject) { RowReader().read(row, rowObject); }

std::wstring_view RowReader::wideName(size_t position, std::string_view name) {
  // Keys take positions too: the entries before this one may never have been used.
  if (position >= names_.size()) names_.resize(position + 1);
  std::pair<std::string, std::wstring>& known = names_[position];
  if (known.first != name) {
    known.first.assign(name.data(), name.size());
    known.second = utils::fromUtf8(name);
  }
  return known.second;
}

const std::wstring& RowReader::key(const RowMember& content) {
  if (content.kind != RowMember::Kind::kString) throw web::json::json_exception("not a string");
  key_.clear();
  utils::appendWide(content.text, key_);
  return key_;
}

namespace {

// Whether a member of a row object is one of the row's keys rather than a column.
bool isKey(std::string_view name) {
  return name == "partition" || name == "rowKey" || name == "etag";
}

// Whether a member's kind carries a column (null, objects and arrays carry none).
bool carriesColumn(const RowMember& content) { return content.kind != RowMember::Kind::kOther; }

// A document's member as the rules read it.
RowMember memberOf(const utility::string_t& name, const value& content) {
  RowMember member;
  member.name = name;
  switch (content.type()) {
    case value::String:
      member.kind = RowMember::Kind::kString;
      member.text = content.as_string();
      break;
    case value::Boolean:
      member.kind = RowMember::Kind::kBool;
      member.boolean = content.as_bool();
      break;
    case value::Number:
      if (content.is_double()) {
        member.kind = RowMember::Kind::kDouble;
        member.real = content.as_double();
      } else if (content.as_number().is_int64()) {
        member.kind = RowMember::Kind::kSigned;
        member.signedValue = content.as_number().to_int64();
      } else {
        member.kind = RowMember::Kind::kUnsigned;
        member.unsignedValue = content.as_number().to_uint64();
      }
      break;
    default:
      break;
  }
  return member;
}

}  // namespace

void RowReader::read(ITableRow* row, const value& rowObject) {
  const web::json::object& members = rowObject.as_object();
  members_.clear();
  members_.reserve(members.size());
  for (const auto& member : members) members_.push_back(memberOf(member.first, member.second));
  read(row, members_);
}

TableColumn* RowReader::columnsFor(size_t count) {
  if (block_ && block_.use_count() == 1 && blockSize_ >= count) return block_.get();
  block_.reset(new TableColumn[count]);
  blockSize_ = count;
  return block_.get();
}

void RowReader::read(ITableRow* row, const RowMembers& members) {
  // The context of the row before lets go of its columns first: a block whose columns the
  // application kept none of is then held by this reader alone.
  ContextAccess::clear(context_);
  TableRowSerializeContext& context = context_;
  // The row's columns live in one block, shared by the pointers the context hands out:
  // one allocation for the row instead of one per column. A column the application keeps
  // keeps the block; a block of which it kept none serves the next row, its columns'
  // texts rewritten in the room they have.
  size_t count = 0;
  for (const RowMember& member : members) count += !isKey(member.name) && carriesColumn(member);
  TableColumn* const block = count == 0 ? nullptr : columnsFor(count);
  size_t filled = 0;
  size_t position = 0;
  for (const RowMember& content : members) {
    const std::string_view name = content.name;
    const size_t at = position++;
    if (name == "partition") {
      row->setPartitionKey(key(content));
    } else if (name == "rowKey") {
      row->setRowKey(key(content));
    } else if (name == "etag") {
      row->setETag(key(content));
    } else if (carriesColumn(content)) {
      // The column's text is written in place: its name, then its value in the canonical
      // text of the member's JSON kind.
      TableColumn& column = block[filled];
      switch (content.kind) {
        case RowMember::Kind::kString: {
          const std::string_view text = content.text;
          ColumnAccess::fill(column, wideName(at, name), TableValueType::String, text.size(),
                             [&](std::wstring& out) { utils::appendWide(text, out); });
          break;
        }
        case RowMember::Kind::kBool: {
          const wchar_t* text = content.boolean ? L"true" : L"false";
          ColumnAccess::fill(column, wideName(at, name), TableValueType::Bool, 5,
                             [&](std::wstring& out) { out.append(text); });
          break;
        }
        case RowMember::Kind::kDouble: {
          wchar_t text[48];
          const double number = content.real;
          const size_t length = exactFixed(number, text);
          if (length != 0) {
            ColumnAccess::fill(column, wideName(at, name), TableValueType::Double, length,
                               [&](std::wstring& out) { out.append(text, length); });
          } else {
            const std::wstring printed = ITableColumn::ValueAsString(number);
            ColumnAccess::fill(column, wideName(at, name), TableValueType::Double, printed.size(),
                               [&](std::wstring& out) { out.append(printed); });
          }
          break;
        }
        case RowMember::Kind::kSigned: {
          wchar_t text[20];
          const size_t length = decimalText(content.signedValue, text);
          ColumnAccess::fill(column, wideName(at, name), TableValueType::Long, length,
                             [&](std::wstring& out) { out.append(text, length); });
          break;
        }
        default: {
          // Beyond the signed 64-bit range the exact digits are kept rather than wrapped
          // around, so that reading it back reports the overflow instead of another number.
          const std::wstring digits =
              std::to_wstring(static_cast<unsigned long long>(content.unsignedValue));
          ColumnAccess::fill(column, wideName(at, name), TableValueType::Long, digits.size(),
                             [&](std::wstring& out) { out.append(digits); });
          break;
        }
      }
      context.addColumn(std::shared_ptr<ITableColumn>(block_, &column));
      ++filled;
    }
  }
  row->deserialize(&context);
}

}  // namespace internal
}  // namespace kora
