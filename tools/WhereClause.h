// The --where conditions of `rows scan`: one column filter from text such as "age>=18".
//
// Grammar: NAME OP VALUE, blanks around the three parts ignored.
//   OP     one of <  <=  =  ==  >=  >   (the first '<', '=' or '>' starts it)
//   NAME   the column's name; a suffix :string, :long, :double or :bool forces the type
//          of the value ("zip:string=0150")
//   VALUE  without a forced type, the type is inferred: an integer is a Long (a number too
//          large for 64 bits a Double), a number with a fraction or exponent is a Double,
//          true or false is a Bool, anything else is a String. A value in single or double
//          quotes is always a String, without its quotes ("city='42'").
// A forced :long, :double or :bool value must read as that type. Refused: a condition
// without a value (an empty text is written '' or ""), another suffix after a ':' in the
// name, and a value starting with '<', '=' or '>' that is not quoted ("a>>3").
#ifndef TABLESTORE_TOOL_WHERECLAUSE_H_
#define TABLESTORE_TOOL_WHERECLAUSE_H_

#include <memory>
#include <string>

#include <kora/LumoTableStore.h>

namespace tablestore {

// Parses one condition. Returns the column filter, or an empty pointer with *error set to
// a readable reason. When `note` is given, a condition that is read but was likely meant
// otherwise (an unquoted True or FALSE, or a number written with a decimal comma such as
// 2,5: each is a String) sets *note to a hint; otherwise
// *note is left as it was.
std::shared_ptr<kora::IColumnFilter> parseWhere(const std::string& condition, std::string* error,
                                                std::string* note = nullptr);

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_WHERECLAUSE_H_
