// A plain loopback HTTP client for tests that must misbehave in ways no real client
// does: stop half-way through a request, send it a byte at a time, announce a body that
// never comes.
//
//   kora::test::RawConnection connection(port);
//   connection.sendAll(request);                  // or sendByteByByte(request)
//   kora::test::RawAnswer answer = connection.readAnswer();
//
// Every read waits at most 30 seconds (the socket's receive time-out); a connection that
// stays silent longer reads as closed.
#ifndef LTS_TESTS_SUPPORT_RAWHTTP_H_
#define LTS_TESTS_SUPPORT_RAWHTTP_H_

#include <chrono>
#include <string>

namespace kora {
namespace test {

struct RawAnswer {
  int status = 0;    // 0 when no status line arrived
  std::string head;  // the status line and the header fields, up to the empty line
  std::string body;  // Content-Length bytes, or what came before the connection closed
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when that fails.
  explicit RawConnection(int port);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  // False when the peer has closed the connection.
  bool sendAll(const std::string& bytes);
  // One send() per byte, with Nagle's algorithm off, so that the server's reads see
  // the request arrive in pieces.
  bool sendByteByByte(const std::string& bytes);
  // Reads one answer: status line, headers, and a Content-Length body; `bodyless` for
  // an answer that has none whatever its Content-Length (to HEAD). An interim answer
  // (1xx, such as 100 Continue) is read as one answer without a body.
  RawAnswer readAnswer(bool bodyless = false);
  // True when something (bytes or the peer's close) can be read within `patience`.
  bool readable(std::chrono::milliseconds patience);
  // Waits up to `patience` for the peer to close the connection: true when it has
  // (an orderly close or a reset), false when bytes arrive instead or time runs out.
  bool closedByPeer(std::chrono::milliseconds patience = std::chrono::seconds(30));
  // Shuts the sending side down (a half-close): the peer reads the end of the stream,
  // and this side can still read.
  void shutdownSending();
  // Closes the connection now.
  void close();

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read beyond the last answer
};

// The request text: "METHOD TARGET HTTP/1.1", Host, Content-Type and Content-Length (of
// `body`, or `declaredLength` when not negative), then the body.
std::string rawRequest(const std::string& method, const std::string& target,
                       const std::string& body, long long declaredLength = -1);

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_RAWHTTP_H_
