// Calls of ITableColumn::ValueAsString that must not compile. Built as it is the file
// compiles (the check that it is sound); built with LTS_MISTAKE set to one of the numbers
// below it must fail with the call to a deleted or ambiguous overload, where the call
// would otherwise compile and give "true" or the code of a character.
#include <cstddef>
#include <string>

#include "kora/TableColumn.h"

namespace {

[[maybe_unused]] std::wstring mistake() {
  [[maybe_unused]] const std::wstring text = L"Ada";
  [[maybe_unused]] int number = 36;
#if LTS_MISTAKE == 1
  return kora::ITableColumn::ValueAsString(L"Ada");  // a wide string literal
#elif LTS_MISTAKE == 2
  return kora::ITableColumn::ValueAsString("Ada");  // a narrow string literal
#elif LTS_MISTAKE == 3
  return kora::ITableColumn::ValueAsString(text.c_str());  // a text's pointer
#elif LTS_MISTAKE == 4
  return kora::ITableColumn::ValueAsString(&number);  // a pointer to a number
#elif LTS_MISTAKE == 5
  return kora::ITableColumn::ValueAsString(nullptr);
#elif LTS_MISTAKE == 6
  return kora::ITableColumn::ValueAsString('7');  // a character, not a number
#elif LTS_MISTAKE == 7
  return kora::ITableColumn::ValueAsString(L'7');
#else
  return kora::ITableColumn::ValueAsString(number);
#endif
}

}  // namespace
