// The HTTP floor of one call: a request's bytes written on a kept-alive loopback socket and
// its answer read back, with nothing between the caller and the socket.
//
//   lts_bench::RawHttpConnection connection("127.0.0.1", port);
//   lts_bench::RawAnswer answer;
//   connection.exchange("GET /path HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n", answer);
//
// It sends and receives, and no more: a kept connection is written to without a look at it
// first (one the server closed fails that exchange, and the next opens a fresh one), and an
// answer whose head declares "Connection: close" closes it after its body.
// The answer is read as far as its Content-Length says (no chunked bodies: the benchmarks'
// servers send none). The request is never sent twice.
//
// Thread safety: one connection belongs to one thread at a time.
#ifndef LTS_BENCH_SUPPORT_RAWHTTPFLOOR_H_
#define LTS_BENCH_SUPPORT_RAWHTTPFLOOR_H_

#include <string>

namespace lts_bench {

struct RawAnswer {
  int status = 0;
  std::string contentType;  // the Content-Type header's value, empty when there is none
  std::string body;
};

class RawHttpConnection {
 public:
  RawHttpConnection(std::string host, int port);
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  // Writes `request` (head and body, as sent) and reads one answer into `answer`. False when
  // the connection fails or the answer is not HTTP/1.1 with a Content-Length.
  bool exchange(const std::string& request, RawAnswer& answer);

 private:
  bool open();
  void close();

  std::string host_;
  int port_;
  int fd_ = -1;
  std::string buffer_;  // bytes read beyond the head, kept across the answer's reads
};

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_RAWHTTPFLOOR_H_
