// Parsing of the --where conditions into the library's column filters.
#include "WhereClause.h"

#include "Numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include <kora/StringUtils.h>

namespace tablestore {
namespace {

using kora::ColumnFilterCompareOp;
using kora::ITableColumn;
using kora::TableValueType;

std::string trim(const std::string& text) {
  const char* blanks = " \t";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Whether `text` is `word` (lower-case ASCII) in any case.
bool equalsIgnoringCase(const std::string& text, const std::string& word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters: std::tolower is undefined for negative values, which bytes of non-ASCII
    // UTF-8 can be where char is signed.
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// The length test keeps a lone quote character from counting as both its opening and closing
// quote.
bool isQuoted(const std::string& text) {
  return text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
         text.back() == text.front();
}

constexpr const char* kForm =
    "write NAME OP VALUE with OP one of < <= = >= >, e.g. 'age>=18', 'city=Oslo', "
    "'zip:string=0150', or 'note=\"\"' for an empty text";

// Splits a forced type suffix off the name. Returns the type, or nothing when the name has
// none of the four suffixes.
std::optional<TableValueType> takeTypeSuffix(std::string* name) {
  static const std::pair<const char*, TableValueType> kSuffixes[] = {
      {":string", TableValueType::String},
      {":long", TableValueType::Long},
      {":double", TableValueType::Double},
      {":bool", TableValueType::Bool},
  };
  for (const auto& [suffix, type] : kSuffixes) {
    std::string_view tail(suffix);
    // The name must be longer than the suffix, so a bare ":long" is not taken as one. A single
    // suffix is removed: "a:b:string" leaves the column "a:b" as a String, which is how a name
    // containing a colon can be given.
    if (name->size() > tail.size() &&
        name->compare(name->size() - tail.size(), tail.size(), tail) == 0) {
      name->resize(name->size() - tail.size());
      *name = trim(*name);
      return type;
    }
  }
  return std::nullopt;
}

}  // namespace

// Splits at the first comparison character, then settles name, type and value in that order. Null
// is returned with *error set. A note is only advice: it accompanies a String filter that is still
// created, and `note` may be null.
std::shared_ptr<kora::IColumnFilter> parseWhere(const std::string& condition, std::string* error,
                                                std::string* note) {
  // The first of these characters ends the name, so a column name cannot contain one, while a
  // value may hold them after its start.
  const size_t at = condition.find_first_of("<=>");
  if (at == std::string::npos) {
    *error = "\"" + condition + "\" has no comparison: " + kForm;
    return nullptr;
  }
  size_t opLength = 1;
  ColumnFilterCompareOp op = ColumnFilterCompareOp::EQUAL;
  const char first = condition[at];
  // The NUL stands in when the operator ends the condition; "age<" then goes on to the
  // missing-value error.
  const char second = at + 1 < condition.size() ? condition[at + 1] : '\0';
  if (first == '<') {
    op = second == '=' ? ColumnFilterCompareOp::LESS_OR_EQUAL : ColumnFilterCompareOp::LESS;
    opLength = second == '=' ? 2 : 1;
    if (second == '>') {
      *error = "\"" + condition + "\": the service has no not-equal comparison";
      return nullptr;
    }
  } else if (first == '>') {
    op = second == '=' ? ColumnFilterCompareOp::GREATER_OR_EQUAL : ColumnFilterCompareOp::GREATER;
    opLength = second == '=' ? 2 : 1;
  } else {
    if (second == '<' || second == '>') {
      *error = "\"" + condition + "\": write <= or >=";
      return nullptr;
    }
    // A doubled "==" is accepted as "=".
    opLength = second == '=' ? 2 : 1;
  }
  // In "a!=1" the split falls on the '=', which leaves the '!' at the end of the name; it has to
  // be caught before the name is cut out.
  if (at > 0 && condition[at - 1] == '!') {
    *error = "\"" + condition + "\": the service has no not-equal comparison";
    return nullptr;
  }

  std::string name = trim(condition.substr(0, at));
  std::optional<TableValueType> forced = takeTypeSuffix(&name);
  if (name.empty()) {
    *error = "\"" + condition + "\" names no column: " + kForm;
    return nullptr;
  }
  const size_t colon = name.rfind(':');
  // Skipped when a suffix was taken, so that "a:b:string" passes. "age:int=3" is refused, with
  // ":int" shown as the unknown type.
  if (!forced && colon != std::string::npos) {
    *error = "\"" + condition + "\": \"" + name.substr(colon) +
             "\" is not a type; a name may end in :string, :long, :double or :bool";
    return nullptr;
  }
  std::string value = trim(condition.substr(at + opLength));
  // Tested before the quotes come off, so that note="" gets through as a comparison with the empty
  // text.
  if (value.empty()) {
    *error = "\"" + condition + "\" has no value: " + kForm;
    return nullptr;
  }
  // Catches an operator that is too long: "a<==3" leaves "=3" as the value. A quoted value starts
  // with its quote and passes.
  if (value.find_first_of("<=>") == 0) {
    *error = "\"" + condition + "\": a value that starts with < = or > is quoted (\"" + name +
             "='" + value + "'\"); " + kForm;
    return nullptr;
  }
  // Quotes keep the value a String unless a suffix forces another type: in zip:long='5' they are
  // dropped and 5 is read as a Long.
  const bool quoted = isQuoted(value);
  if (quoted) value = value.substr(1, value.size() - 2);

  TableValueType type = TableValueType::String;
  std::wstring text = kora::utils::fromUtf8(value);
  auto refuse = [&](const char* what) -> std::shared_ptr<kora::IColumnFilter> {
    *error = "\"" + condition + "\": \"" + value + "\" is not " + what;
    return nullptr;
  };
  if (forced) {
    type = *forced;
  } else if (!quoted) {
    if (value == "true" || value == "false") {
      type = TableValueType::Bool;
    } else if (note != nullptr &&
               (equalsIgnoringCase(value, "true") || equalsIgnoringCase(value, "false"))) {
      *note = "\"" + condition + "\" compares with the String \"" + value +
              "\"; a Bool is written true or false, in lower case (quotes, " + name + "='" + value +
              "', say the String is meant)";
    } else if (isIntegerText(value)) {
      // With no suffix, an integer beyond 64 bits is compared as a Double; with :long the same
      // digits are refused below.
      type = readLong(value) ? TableValueType::Long : TableValueType::Double;
    } else if (readDouble(value)) {
      type = TableValueType::Double;
    } else if (note != nullptr && value.find(',') != std::string::npos) {
      // "2,5" written for 2.5, as some locales write it.
      std::string pointed = value;
      std::replace(pointed.begin(), pointed.end(), ',', '.');
      // "2,5" becomes 2.5 and earns the note; "1,2,3" becomes 1.2.3, which is no number, and
      // passes as a String without one.
      if (readDouble(pointed)) {
        *note = "\"" + condition + "\" compares with the String \"" + value +
                "\"; a Double is written with a '.' (" + name + condition.substr(at, opLength) +
                pointed + "); quotes, " + name + condition.substr(at, opLength) + "'" + value +
                "', say the String is meant";
      }
    }
  }
  // Numbers are written anew with ValueAsString, the call parseRowLine uses for stored columns, so
  // both sides share one text form: 9.5 is sent as 9.500000.
  switch (type) {
    case TableValueType::Long: {
      auto number = readLong(value);
      if (!number) return refuse("an integer within the 64-bit range");
      text = ITableColumn::ValueAsString(*number);
      break;
    }
    case TableValueType::Double: {
      auto number = readDouble(value);
      if (!number) return refuse("a finite number");
      text = ITableColumn::ValueAsString(*number);
      break;
    }
    case TableValueType::Bool:
      // Matters for a forced :bool, where "True" is refused; an unforced Bool was recognised by
      // these same two words.
      if (value != "true" && value != "false") return refuse("true or false");
      break;
    default:
      break;
  }
  return kora::IColumnFilter::create(ITableColumn::create(kora::utils::fromUtf8(name), type, text),
                                     op);
}

}  // namespace tablestore
