// Fuzz target: an answer reaching a reading operation through the real transport. A
// scripted loopback server answers each request with the input, over a kept-alive
// connection or with one of its faults; fewer executions a second than the in-memory
// answer target, but every byte goes through the dependency's HTTP client.
//
// Input: byte 0 picks the operation (bits 0-1) and the answer's Content-Type (bits 2-3);
// byte 1 picks how the server answers (bits 0-2: normally, cut short, reset half-way,
// closed after the answer, closed without an answer) and its status (bits 3-4: 200, 200,
// 404, 503); the remaining bytes are the answer body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzHost.h"
#include "ReadingOperations.h"
#include "support/ScriptedServer.h"

namespace {

using kora::test::Fault;

const char* const kContentTypes[] = {"application/json", "application/json; charset=utf-8",
                                     "text/plain", ""};
const Fault kFaults[] = {Fault::None,
                         Fault::None,
                         Fault::None,
                         Fault::CutShort,
                         Fault::ResetMidAnswer,
                         Fault::CloseAfterAnswer,
                         Fault::CloseWithoutAnswer,
                         Fault::None};
const int kStatuses[] = {200, 200, 404, 503};

kora::test::ScriptedServer& server() {
  // Left running until the process ends: the fuzzer never returns from its loop.
  static kora::test::ScriptedServer* const running = [] {
    auto* started = new kora::test::ScriptedServer;
    kora::fuzz::setUpHostOnce(started->wideBaseUrl());
    return started;
  }();
  return *running;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kora::test::ScriptedServer& scripted = server();
  if (size < 2) return 0;
  kora::test::ScriptedAnswer answer;
  answer.contentType = kContentTypes[(data[0] >> 2) & 3];
  answer.fault = kFaults[data[1] & 7];
  answer.status = kStatuses[(data[1] >> 3) & 3];
  answer.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  scripted.setDefaultAnswer(std::move(answer));
  kora::fuzz::runReadingOperation(data[0] & 3);
  return 0;
}
