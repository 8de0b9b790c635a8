// Fuzz target: an answer body reaching a reading operation (getRow, scanRows, listTables,
// existNamespace) through the operation's whole code - status, the dependency's
// extract_json with its content-type check, the envelope, "data" and the row decoding -
// with the transport answering from memory.
//
// Input: byte 0 picks the operation (bits 0-1) and the answer's Content-Type (bits 2-3);
// the remaining bytes are the answer body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzHost.h"
#include "InMemoryTransport.h"
#include "ReadingOperations.h"

namespace {

const char* const kContentTypes[] = {"application/json", "application/json; charset=utf-8",
                                     "text/plain", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (kora::fuzz::setUpHostOnce(L"http://127.0.0.1:9"), true);
  (void)ready;
  if (size == 0) return 0;
  kora::fuzz::CannedAnswer answer;
  answer.contentType = kContentTypes[(data[0] >> 2) & 3];
  answer.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  kora::fuzz::setCannedAnswer(std::move(answer));

  const long before = kora::fuzz::answeredRequests();
  kora::fuzz::runReadingOperation(data[0] & 3);
  if (kora::fuzz::answeredRequests() != before + 1)
    kora::fuzz::fail("the operation did not send exactly one request");
  return 0;
}
