// Reads HTTP/1.1 requests from one connected socket for the scripted server.
//
// Understands a request line, header lines and a Content-Length body; bytes after one
// request stay buffered for the next, so pipelined requests are read correctly. Chunked
// request bodies are refused (the client under test sends Content-Length). Every wait can
// be cut short by the server's wake descriptor becoming readable.
//
// Thread safety: one reader belongs to the one thread serving its connection.
#ifndef LTS_TESTS_SUPPORT_HTTPREQUESTREADER_H_
#define LTS_TESTS_SUPPORT_HTTPREQUESTREADER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "support/RecordedRequest.h"

namespace kora {
namespace test {

class HttpRequestReader {
 public:
  enum class Outcome {
    Request,   // `out` holds a complete request
    Closed,    // the peer closed the connection (or it failed) between requests
    Stopped,   // the wake descriptor became readable
    Bad,       // the request is malformed or too large; answer `badStatus` and close
    HeadOnly,  // `out` holds the head; the caller chose not to read the body
  };

  // `fd` and `wakeFd` are borrowed; neither is closed by the reader.
  HttpRequestReader(int fd, int wakeFd);

  // Reads the next request. `stopAfterHead`, when given, is asked once the head is read
  // and valid; true leaves the body unread.
  Outcome read(RecordedRequest& out, int& badStatus,
               const std::function<bool()>& stopAfterHead = nullptr);

 private:
  enum class Fill { Data, Closed, Stopped };
  Fill fill();

  int fd_;
  int wakeFd_;
  std::string buffer_;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_HTTPREQUESTREADER_H_
