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
#include <string>

#include "support/RecordedRequest.h"

namespace kora {
namespace test {

class HttpRequestReader {
 public:
  enum class Outcome {
    Request,  // `out` holds a complete request
    Closed,   // the peer closed the connection (or it failed) between requests
    Stopped,  // the wake descriptor became readable
    Bad,      // the request is malformed or too large; answer `badStatus` and close
  };

  // `fd` and `wakeFd` are borrowed; neither is closed by the reader.
  HttpRequestReader(int fd, int wakeFd);

  Outcome read(RecordedRequest& out, int& badStatus);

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
