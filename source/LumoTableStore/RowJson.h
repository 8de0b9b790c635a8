// Internal: the JSON form of columns and rows on the table service's wire.
//
// A row sent to the service is an object with "etag", "fields" (an array of column
// objects), "force" (the integer 1, only for the ETag "*"), "partition" and "rowKey". A
// row received from the service is a flat object: the keys, the ETag, and one member per
// column whose JSON kind gives the column's type.
//
// Failures are exceptions, left to the calling operation.
#ifndef LUMOTABLESTORE_ROWJSON_H_
#define LUMOTABLESTORE_ROWJSON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cpprest/json.h>

#include "kora/TableColumn.h"
#include "kora/TableRow.h"
#include "kora/TableRowSerializeContext.h"

namespace kora {
namespace internal {

// Where a column that is sent sits, for the message that refuses text that is not
// Unicode: column `column` (from 1; 0 for the one column of a filter) of `container`
// `number` of `of` ("column 3 of row 2 of 5", "the column of column filter 1 of 2").
struct ColumnPlace {
  const char* container = "row";
  size_t number = 1;
  size_t of = 1;
  size_t column = 0;
};

// {"name": ..., "type": <number>, "value": "<text>"}. Throws std::invalid_argument when
// the name or the value is not Unicode text (SentText.h).
web::json::value columnToJson(const ITableColumn& column, const ColumnPlace& place = {});

// The row object of a request, for row `number` of `of` of the batch. Runs the row's
// serialize first, then reads its keys and ETag. Throws std::invalid_argument when a key,
// the ETag, a column name or a value is not Unicode text. `row` must not be null.
web::json::value rowToJson(ITableRow* row, size_t number = 1, size_t of = 1);

// One member of a row object of an answer, as either parser gives it: its name (UTF-8) and
// the kind and value of its content. The texts are lent by the parser's storage.
struct RowMember {
  enum class Kind : uint8_t {
    kString,
    kBool,
    kSigned,    // an integer in the signed 64-bit range
    kUnsigned,  // an integer above it, within the unsigned 64-bit range
    kDouble,    // a number written with a fraction or an exponent, or beyond those ranges
    kOther,     // null, an object or an array: no column
  };
  std::string_view name;
  Kind kind = Kind::kOther;
  std::string_view text;  // kString
  bool boolean = false;   // kBool
  int64_t signedValue = 0;
  uint64_t unsignedValue = 0;
  double real = 0;
};
// The members of one row object, in the order of their names' bytes, as cpprestsdk keeps
// an object's members: members of one name in the order that std::sort leaves them.
using RowMembers = std::vector<RowMember>;

// Fills `row` from a row object of an answer and then calls its deserialize. Throws the
// JSON library's exception when `rowObject` is not an object or a key member is not a
// string. `row` must not be null.
void rowFromJson(ITableRow* row, const web::json::value& rowObject);

// rowFromJson for the rows of one answer, one after another: what one row leaves behind
// (the wide names of its members, the buffer for its keys) serves the next, whose members
// mostly have the same names in the same places.
class RowReader {
 public:
  // A row object of a document: its members taken as RowMembers, then read as below.
  void read(ITableRow* row, const web::json::value& rowObject);
  // The rules of a row, whatever parsed it: the members partition, rowKey and etag are the
  // keys (a key that is not a string throws web::json::json_exception("not a string")),
  // every other string, boolean or number is a column of the kind's type, in `members`'
  // order; then the row's deserialize.
  void read(ITableRow* row, const RowMembers& members);

 private:
  // The wide form of member `name`, found at `position` of its row object.
  std::wstring_view wideName(size_t position, std::string_view name);
  // The wide form of a key member, in key_; valid until the next call.
  const std::wstring& key(const RowMember& content);

  // Room for `count` columns: the block of the row before when no column of it was kept
  // (nothing but this reader holds it), else a new one.
  TableColumn* columnsFor(size_t count);

  std::vector<std::pair<std::string, std::wstring>> names_;
  std::wstring key_;
  RowMembers members_;  // a document's row, taken apart
  std::shared_ptr<TableColumn[]> block_;
  size_t blockSize_ = 0;
  TableRowSerializeContext context_;  // emptied for each row
};

}  // namespace internal
}  // namespace kora

#endif  // LUMOTABLESTORE_ROWJSON_H_
