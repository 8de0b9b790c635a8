// Runs one reading operation (getRow, scanRows, listTables or existNamespace, chosen by
// `which`) against whatever service answers, and checks what a caller relies on: a
// success result comes with an untouched ErrorCode and fully decoded rows, and a failure
// records nothing but the frame's own error.
#ifndef LTS_FUZZ_READINGOPERATIONS_H_
#define LTS_FUZZ_READINGOPERATIONS_H_

#include <memory>

#include "FuzzHost.h"
#include "FuzzRow.h"
#include "kora/LumoTableStore.h"

namespace kora {
namespace fuzz {

inline void runReadingOperation(unsigned which) {
  namespace ts = kora::HttpClient::TableStore;
  ErrorCode error;
  bool succeeded = false;
  switch (which % 4) {
    case 0: {
      std::shared_ptr<ITableRow> row =
          ts::getRow(L"ns", L"table", L"p", L"r", FuzzRow::make, error);
      if (row) {
        succeeded = true;
        if (static_cast<FuzzRow&>(*row).deserializeCalls != 1)
          fail("getRow gave a row not decoded once");
      }
      break;
    }
    case 1: {
      auto filter = IRowScanFilter::create();
      filter->setPartitionKey(L"p");
      auto rows = ts::scanRows(L"ns", L"table", filter.get(), FuzzRow::make, error);
      succeeded = !rows.empty();
      for (const auto& row : rows) {
        if (!row || static_cast<FuzzRow&>(*row).deserializeCalls != 1) {
          fail("scanRows gave a row not decoded once");
        }
      }
      break;
    }
    case 2:
      succeeded = !ts::listTables(L"ns", error).empty();
      break;
    case 3:
      succeeded = ts::existNamespace(L"ns", error);
      break;
  }
  if (succeeded && error.GetValue() != 0) fail("a successful call recorded an error");
  requireFrameError(error);
}

}  // namespace fuzz
}  // namespace kora

#endif  // LTS_FUZZ_READINGOPERATIONS_H_
