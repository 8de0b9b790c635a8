// Fuzz target: the local service's request handling, without HTTP: a short sequence of
// requests (method, target, body) against a fresh in-memory database.
//
// Input: records separated by a line "===". A record's first line is "METHOD TARGET";
// everything after it is the body. At most 16 records are handled.
//
// Every answer must be a JSON object whose "code" is the integer the handler reports,
// with the HTTP status that goes with that code (404 also for an unknown route).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "kora/local/RequestHandler.h"
#include "kora/local/ServiceCode.h"

namespace {

constexpr std::string_view kSeparator = "\n===\n";
constexpr int kMaxRecords = 16;

[[noreturn]] void fail(const char* what, const kora::local::Response& response) {
  std::fprintf(stderr, "request fuzzer: %s (status %d, body %s)\n", what, response.httpStatus,
               response.body.c_str());
  std::abort();
}

void check(const kora::local::Response& response) {
  rapidjson::Document envelope;
  envelope.Parse(response.body.data(), response.body.size());
  if (envelope.HasParseError() || !envelope.IsObject())
    fail("the answer is not a JSON object", response);
  auto code = envelope.FindMember("code");
  if (code == envelope.MemberEnd() || !code->value.IsInt())
    fail("the answer has no integer code", response);
  if (code->value.GetInt() != static_cast<int>(response.code))
    fail("the code differs from the reported one", response);
  const int expected = kora::local::HttpStatusFor(response.code);
  if (response.httpStatus != expected &&
      !(response.httpStatus == 404 && response.code == kora::local::ServiceCode::kNotFound)) {
    fail("the status does not go with the code", response);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kora::local::StorageOptions options;
  options.maxBodyBytes = 1 << 16;
  std::string error;
  auto handler = kora::local::RequestHandler::Open(options, &error);
  if (!handler) {
    std::fprintf(stderr, "request fuzzer: cannot open an in-memory database: %s\n", error.c_str());
    std::abort();
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int record = 0; record < kMaxRecords && !input.empty(); ++record) {
    const size_t end = input.find(kSeparator);
    std::string_view text = input.substr(0, end);
    input =
        end == std::string_view::npos ? std::string_view() : input.substr(end + kSeparator.size());

    const size_t lineEnd = text.find('\n');
    const std::string_view line = text.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
    const size_t blank = line.find(' ');
    const std::string_view method = line.substr(0, blank);
    const std::string_view target =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    check(handler->handle(method, target, std::string(body)));
  }
  return 0;
}
