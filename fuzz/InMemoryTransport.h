// A stand-in for the host's web transport, for the answer fuzzer only: the four
// kora::KoraWebService functions, compiled in place of the real ones, hand every request
// the answer set here instead of sending it anywhere. Everything above the transport -
// the operation frame, the dependency's extract_json, the envelope test and the row
// decoding - is the library's own code, unchanged.
//
// Thread safety: the answer is per thread; an operation's call sees the answer its own
// thread set last.
#ifndef LTS_FUZZ_INMEMORYTRANSPORT_H_
#define LTS_FUZZ_INMEMORYTRANSPORT_H_

#include <string>

namespace kora {
namespace fuzz {

struct CannedAnswer {
  int status = 200;
  std::string contentType = "application/json";  // empty: no Content-Type header
  std::string body;
};

// The answer that the next requests of this thread receive.
void setCannedAnswer(CannedAnswer answer);

// How many requests of this thread have been answered.
long answeredRequests();

}  // namespace fuzz
}  // namespace kora

#endif  // LTS_FUZZ_INMEMORYTRANSPORT_H_
