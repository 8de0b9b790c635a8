// A connection's byte stream for the local service: the TCP socket itself, or TLS over it.
#ifndef KORA_LOCAL_CONNECTIONSTREAM_H_
#define KORA_LOCAL_CONNECTIONSTREAM_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <optional>
#include <utility>

namespace kora {
namespace local {
namespace internal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection's byte stream: the TCP socket itself, or TLS over it. Reads and writes go
// through whichever it is; what concerns the socket alone (waiting, shutting down,
// closing) goes to the socket.
class ConnectionStream {
 public:
  using tcp = asio::ip::tcp;
  using executor_type = tcp::socket::executor_type;

  ConnectionStream(tcp::socket socket, asio::ssl::context* tls) {
    if (tls != nullptr) {
      secure_.emplace(std::move(socket), *tls);
    } else {
      plain_.emplace(std::move(socket));
    }
  }

  executor_type get_executor() { return socket().get_executor(); }
  tcp::socket& socket() { return secure_ ? secure_->next_layer() : *plain_; }
  asio::ssl::stream<tcp::socket>* secure() { return secure_ ? &*secure_ : nullptr; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (secure_) {
      secure_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_->async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (secure_) {
      secure_->async_write_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_->async_write_some(buffers, std::forward<Handler>(handler));
    }
  }

 private:
  std::optional<tcp::socket> plain_;
  std::optional<asio::ssl::stream<tcp::socket>> secure_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONNECTIONSTREAM_H_
