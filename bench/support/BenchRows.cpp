// The benchmarks' rows and the answer texts that carry them.
#include "support/BenchRows.h"

#include <cstdio>
#include <cstdlib>

#include "kora/StringUtils.h"

namespace lts_bench {

using kora::ITableColumn;
using kora::TableValueType;

// A const at namespace scope has internal linkage by default; the extern declaration in the header
// is what makes this one visible to other sources.
const wchar_t* const kOwner = L"bench-owner";

namespace {

const wchar_t* const kCities[] = {L"Lisbon", L"Zürich", L"Kraków", L"Oslo", L"Montréal", L"Tokyo"};

// Zeros fill the left up to `width`, and a longer number is kept whole: digits(42, 7) gives
// 0000042, while 12345678 keeps its eight digits. `width` must stay below 32 for the text and its
// terminator to fit.
std::wstring digits(size_t value, int width) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"%0*zu", width, value);
  return buffer;
}

// Callers pass the field's current value as `fallback`, so assigning the result back changes
// nothing when the column is missing.
std::wstring text(kora::ITableRowSerializeContext* context, const wchar_t* name,
                  const std::wstring& fallback) {
  auto column = context->getColumn(name);
  return column ? column->getValue() : fallback;
}

// `jsonValue` must already be JSON text, quotes included where it is a string. The comma is
// written after every member, and rowObjectText disposes of the last one.
void appendMember(std::string& out, const char* name, const std::string& jsonValue) {
  out += '"';
  out += name;
  out += "\":";
  out += jsonValue;
  out += ',';
}

// Nothing is escaped here, so a quote, backslash or control character in `text` would break the
// answer.
std::string quoted(const std::wstring& text) { return '"' + kora::utils::toUtf8(text) + '"'; }

// Three decimals are always written: 0.5 becomes 0.500. threeDecimals rounds through this same
// text, which is why a decoded score or ratio can equal the generated one exactly.
std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// The double that the three-decimal text of `value` reads back as.
double threeDecimals(double value) { return std::strtod(number(value).c_str(), nullptr); }

std::string rowObjectText(const BenchRow& row, size_t index) {
  std::string out = "{";
  appendMember(out, "partition", quoted(row.getPartitionKey()));
  appendMember(out, "rowKey", quoted(row.getRowKey()));
  // The ETag comes from `index`, not from the row, whose own ETag makeRow leaves empty.
  appendMember(out, "etag", "\"e" + std::to_string(index) + '"');
  appendMember(out, "name", quoted(row.name));
  appendMember(out, "city", quoted(row.city));
  appendMember(out, "email", quoted(row.email));
  appendMember(out, "note", quoted(row.note));
  appendMember(out, "age", std::to_string(row.age));
  appendMember(out, "visits", std::to_string(row.visits));
  appendMember(out, "balance", std::to_string(row.balance));
  appendMember(out, "score", number(row.score));
  appendMember(out, "ratio", number(row.ratio));
  appendMember(out, "active", row.active ? "true" : "false");
  // The comma after the last member becomes the closing brace.
  out.back() = '}';
  return out;
}

}  // namespace

// The order of the columns matters: directRow in Codec.cpp lists the same ten in the same order,
// and checkSameResults compares the two bodies as text.
void BenchRow::serialize(kora::ITableRowSerializeContext* context) {
  context->addColumn(ITableColumn::create(L"name", TableValueType::String, name));
  context->addColumn(ITableColumn::create(L"city", TableValueType::String, city));
  context->addColumn(ITableColumn::create(L"email", TableValueType::String, email));
  context->addColumn(ITableColumn::create(L"note", TableValueType::String, note));
  context->addColumn(
      ITableColumn::create(L"age", TableValueType::Long, ITableColumn::ValueAsString(age)));
  context->addColumn(
      ITableColumn::create(L"visits", TableValueType::Long, ITableColumn::ValueAsString(visits)));
  context->addColumn(
      ITableColumn::create(L"balance", TableValueType::Long, ITableColumn::ValueAsString(balance)));
  context->addColumn(
      ITableColumn::create(L"score", TableValueType::Double, ITableColumn::ValueAsString(score)));
  context->addColumn(
      ITableColumn::create(L"ratio", TableValueType::Double, ITableColumn::ValueAsString(ratio)));
  context->addColumn(
      ITableColumn::create(L"active", TableValueType::Bool, ITableColumn::ValueAsString(active)));
}

void BenchRow::deserialize(kora::ITableRowSerializeContext* context) {
  name = text(context, L"name", name);
  city = text(context, L"city", city);
  email = text(context, L"email", email);
  note = text(context, L"note", note);
  if (auto column = context->getColumn(L"age")) age = ITableColumn::ValueAsLong(column->getValue());
  if (auto column = context->getColumn(L"visits"))
    visits = ITableColumn::ValueAsLong(column->getValue());
  if (auto column = context->getColumn(L"balance"))
    balance = ITableColumn::ValueAsLong(column->getValue());
  if (auto column = context->getColumn(L"score"))
    score = ITableColumn::ValueAsDouble(column->getValue());
  if (auto column = context->getColumn(L"ratio"))
    ratio = ITableColumn::ValueAsDouble(column->getValue());
  if (auto column = context->getColumn(L"active"))
    active = ITableColumn::ValueAsBool(column->getValue());
}

// Doubles are compared with ==, without a tolerance. That works for the generated rows because
// their values survive the trip through text unchanged.
bool sameRow(const BenchRow& a, const BenchRow& b) {
  return a.getPartitionKey() == b.getPartitionKey() && a.getRowKey() == b.getRowKey() &&
         a.getETag() == b.getETag() && a.name == b.name && a.city == b.city && a.email == b.email &&
         a.note == b.note && a.age == b.age && a.visits == b.visits && a.balance == b.balance &&
         a.score == b.score && a.ratio == b.ratio && a.active == b.active;
}

// Several fields repeat with different periods, while the seven-digit index keeps key, name and
// email distinct from row to row. Row 7, for instance, has the key r0000007, the second city and
// the age 25.
BenchRow makeRow(size_t index) {
  BenchRow row;
  row.setPartitionKey(L"bench");
  row.setRowKey(L"r" + digits(index, 7));
  row.name = L"customer-" + digits(index, 7);
  row.city = kCities[index % (sizeof kCities / sizeof kCities[0])];
  row.email = L"customer" + digits(index, 7) + L"@example.org";
  row.note = L"ordered " + std::to_wstring(index % 97) + L" items, déjà vu #" +
             std::to_wstring(index % 13);
  row.age = static_cast<int64_t>(18 + index % 80);
  row.visits = static_cast<int64_t>(index * 7919 % 100000);
  // The remainder is made signed before the subtraction, which would wrap around in size_t. Row 0
  // gets -5000000 and row 1 gets -4895271; the range ends at 4999999.
  row.balance = static_cast<int64_t>(index * 104729 % 10000000) - 5000000;
  row.score = threeDecimals(static_cast<double>(index % 100000) / 1000.0);
  // Values run from -0.5 to 0.499, so negative doubles are covered too. In row 1, 0.001 - 0.5 is
  // rounded to the double nearest -0.499.
  row.ratio = threeDecimals(static_cast<double>(index % 1000) / 1000.0 - 0.5);
  row.active = index % 3 != 0;
  return row;
}

std::vector<BenchRow> makeRows(size_t count) {
  std::vector<BenchRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) rows.push_back(makeRow(i));
  return rows;
}

// The pointers refer to the elements of `rows`, which keeps ownership. They dangle once the vector
// is destroyed or reallocates.
std::vector<kora::ITableRow*> pointersTo(std::vector<BenchRow>& rows) {
  std::vector<kora::ITableRow*> pointers;
  pointers.reserve(rows.size());
  for (BenchRow& row : rows) pointers.push_back(&row);
  return pointers;
}

// The comma goes before each row but the first, so a count of 0 still yields valid JSON with an
// empty array.
std::string scanAnswerText(size_t count) {
  std::string out = R"({"code":10000,"data":{"rows":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += rowObjectText(makeRow(i), i);
  }
  out += "]}}";
  return out;
}

std::string rowKeyAnswerText() { return scanAnswerText(1); }

}  // namespace lts_bench
