// The README's example, whole: a row class, a client of the configured service, a namespace
// and a table made, a row added and read back, and the reason printed when a call fails.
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

// Why a call failed: its outcome (Refused, NotSent or Unknown) and the reason.
template <class T>
int failed(const char* call, const ts::Result<T>& result) {
  std::wcerr << call << L" failed (" << ts::toString(result.outcome()) << L"): " << result.message()
             << L"\n";
  return 1;
}

int main() {
  // The configured service and owner (KORA_TABLESTORE, KORA_TABLESTORE_OWNER), or a
  // tablestore-local on this machine's port 8585.
  LumoConfigManager* config = LumoConfigManager::Get();
  if (config->GetConfigValue(L"tablestore").empty())
    config->SetConfigValue(L"tablestore", L"http://127.0.0.1:8585");
  if (config->GetConfigValue(L"tablestore.owner").empty())
    config->SetConfigValue(L"tablestore.owner", L"readme");
  const ts::Client client(ts::ClientOptions::fromConfiguration());

  // Made by an earlier run (10409), which is fine.
  const auto exists = ts::ServiceCode::kAlreadyExists;
  if (auto made = client.createNamespace(L"shop"); !made && !ts::isCode(made.answer().code, exists))
    return failed("createNamespace", made);
  if (auto made = client.createTable(L"shop", L"people");
      !made && !ts::isCode(made.answer().code, exists))
    return failed("createTable", made);

  Person ada;
  ada.setPartitionKey(L"europe");
  ada.setRowKey(L"ada");
  ada.setETag(L"*");  // written whatever is stored, so that the program can run again
  ada.name = L"Ada";
  ada.age = 36;
  if (auto added = client.addRows(L"shop", L"people", {&ada}, 1); !added)
    return failed("addRows", added);

  auto read = client.getRow(L"shop", L"people", L"europe", L"ada",
                            [] { return std::make_shared<Person>(); });
  if (!read) return failed("getRow", read);
  if (!read.value()) {  // done: the service has no such row
    std::wcerr << L"getRow: Ada is not there\n";
    return 1;
  }
  auto* person = static_cast<Person*>(read.value().get());
  std::wcout << person->name << L" is " << person->age << L"\n";
  return 0;
}
