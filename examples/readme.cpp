// The README's example, whole: a row class, a namespace and a table made, a row added and
// read back, and the reason printed when a call fails.
//
//   tablestore-local --port 8585 --memory &
//   readme
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <kora/ConfigManager.h>
#include <kora/LumoTableStore.h>

using namespace kora;
namespace ts = kora::HttpClient::TableStore;

class Person final : public TableRow {
 public:
  std::wstring name;
  int64_t age = 0;

  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(ITableColumn::create(L"name", TableValueType::String, name));
    context->addColumn(
        ITableColumn::create(L"age", TableValueType::Long, ITableColumn::ValueAsString(age)));
  }
  void deserialize(ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"name")) name = column->getValue();
    if (auto column = context->getColumn(L"age"))
      age = ITableColumn::ValueAsLong(column->getValue());
  }
};

// Why a call failed: no answer at all (the ErrorCode says why), or the service's refusal.
std::wstring reason(const ErrorCode& error, const ts::ServiceAnswer& answer) {
  if (answer.httpStatus == 0) return error.GetErrorMessage();
  std::wstring text = L"HTTP " + std::to_wstring(answer.httpStatus);
  if (answer.code) text += L", code " + std::to_wstring(*answer.code);
  if (!answer.message.empty()) text += L": " + answer.message;
  return text;
}

int main() {
  // The configured service and owner (KORA_TABLESTORE, KORA_TABLESTORE_OWNER), or a
  // tablestore-local on this machine's port 8585.
  LumoConfigManager* config = LumoConfigManager::Get();
  if (config->GetConfigValue(L"tablestore").empty())
    config->SetConfigValue(L"tablestore", L"http://127.0.0.1:8585");
  if (config->GetConfigValue(L"tablestore.owner").empty())
    config->SetConfigValue(L"tablestore.owner", L"readme");

  ErrorCode error;
  ts::ServiceAnswer answer;
  auto failed = [&](const char* call) {
    std::wcerr << call << L" failed: " << reason(error, answer) << L"\n";
    return 1;
  };

  // Made by an earlier run (10409), which is fine.
  const auto exists = ts::ServiceCode::kAlreadyExists;
  if (!ts::createNamespace(L"shop", error, answer) && !ts::isCode(answer.code, exists))
    return failed("createNamespace");
  if (!ts::createTable(L"shop", L"people", error, answer) && !ts::isCode(answer.code, exists))
    return failed("createTable");

  Person ada;
  ada.setPartitionKey(L"europe");
  ada.setRowKey(L"ada");
  ada.setETag(L"*");  // written whatever is stored, so that the program can run again
  ada.name = L"Ada";
  ada.age = 36;
  if (!ts::addRows(L"shop", L"people", {&ada}, 1, error, answer)) return failed("addRows");

  auto row = ts::getRow(
      L"shop", L"people", L"europe", L"ada", [] { return std::make_shared<Person>(); }, error,
      answer);
  if (!row) return failed("getRow");
  auto* person = static_cast<Person*>(row.get());
  std::wcout << person->name << L" is " << person->age << L"\n";
  return 0;
}
