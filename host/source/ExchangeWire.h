// The wire pieces that the transport's two HTTP/1.1 engines share, internal to the host
// library: the synchronous exchange (HttpExchange.h) and the channel's asynchronous one
// (ServiceChannel.h) build their requests, bound and parse their answers, set up TLS, ask a
// proxy for a tunnel and word their failures here, so that each rule has one place.
// Boost.Beast, Boost.Asio and OpenSSL; nothing here blocks or keeps state.
#ifndef KORA_HOST_SOURCE_EXCHANGEWIRE_H_
#define KORA_HOST_SOURCE_EXCHANGEWIRE_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "TransportProxy.h"

namespace kora {
namespace KoraWebService {
namespace internal {

namespace wire {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

// The longest an exchange's deadline lies ahead: a longer time-out waits as long as this
// (a century), so that the deadline is always a time the clocks can hold.
constexpr std::chrono::hours kLongestWait(24 * 36525);
// How much a read asks the socket for at least: a small answer in one read.
constexpr std::size_t kReadSize = 16 * 1024;
// The largest answer head read (the body's limit is the exchange's setting).
constexpr std::uint32_t kAnswerHeadLimit = 1024 * 1024;
// The largest header name or value that Beast's fields hold (it throws std::length_error
// "field value too large" beyond).
constexpr std::size_t kFieldLimit = 64 * 1024;

// An answer's body as one string that never holds more than the exchange's limit: it grows
// as Beast's string body does, by doubling, but never past the limit (the parser refuses a
// body that would pass it before its bytes are put here). While it grows, the text it grows
// from is held beside it for the copy: at most half the limit more.
struct BoundedBody {
  struct value_type {
    std::string text;
    std::size_t limit = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& error) {
      // A declared length is within the limit: the parser checked it against body_limit.
      if (length) body_.text.reserve(static_cast<std::size_t>(*length));
      error = {};
    }

    template <class ConstBuffers>
    std::size_t put(const ConstBuffers& buffers, beast::error_code& error) {
      const std::size_t extra = net::buffer_size(buffers);
      std::string& text = body_.text;
      const std::size_t size = text.size();
      if (size + extra > text.capacity()) {
        // Twice the capacity, or the limit at once when the next doubling would pass it
        // (so that the last growth copies from half the limit, not from just below it).
        std::size_t capacity = 2 * text.capacity();
        if (capacity >= body_.limit / 2) capacity = body_.limit;
        // A string of its own, so that its capacity is what is asked (reserve on the
        // string itself may double it past the limit).
        std::string bigger;
        bigger.reserve(std::max(size + extra, capacity));
        bigger.append(text);
        text.swap(bigger);
      }
      text.resize(size + extra);
      net::buffer_copy(net::buffer(&text[size], extra), buffers);
      error = {};
      return extra;
    }

    void finish(beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using AnswerParser = http::response_parser<BoundedBody>;

// What a head's read met besides an error code: Beast throws std::length_error for a header
// name or value over 64 KiB.
enum class FieldProblem { kNone, kNameTooLarge, kValueTooLarge };

// The problem that Beast's std::length_error names.
FieldProblem fieldProblem(const std::length_error& tooLarge);

// A new parser for the next answer head, bounded by the limits above and `maxAnswerBytes`;
// a HEAD request's answer has no body.
void startAnswer(std::optional<AnswerParser>& parser, std::uint64_t maxAnswerBytes, bool head);

// Whether an answer head is interim (1xx other than 101), after which the final one comes.
bool isInterim(unsigned status);

// The dependency's error as a standard one, for a failure's error code.
std::error_code standardError(const beast::error_code& error);

// The service closed the connection, or reset it: what a kept connection meets when the
// service closed it just as it was used.
bool isConnectionLoss(const beast::error_code& error);

// The connection loss is a reset (TCP RST) itself, not an end of stream.
bool isReset(const beast::error_code& error);

// After an end of stream on the socket `fd`: how long to wait for the reset that the service
// sends when bytes of ours reach it after it closed its end (it comes a round trip after
// them): twice the kernel's estimate of the round trip, and a millisecond.
std::chrono::microseconds resetWait(int fd);
// Whether the socket `fd` has been reset since (its pending error, which this takes).
bool wasReset(int fd);

// Whether the socket `fd` of a kept connection is open and quiet: the service has neither
// closed it (nor reset it) nor sent bytes that nobody asked for. One non-blocking peek at
// the socket, which takes nothing from it.
bool openAndQuiet(int fd);

// Where the requests go: the service, and the proxy they pass through.
struct Peer {
  bool tls = false;
  std::string host;  // the service's, without the brackets of an IPv6 address
  std::string port;
  std::string hostHeader;
  std::optional<ProxyServer> proxy;
  std::uint64_t maxAnswerBytes = 0;
  std::chrono::milliseconds timeout{0};

  // The service, and the proxy it is reached through: never the proxy's user-info.
  std::string where() const {
    return host + ":" + port + (proxy ? " through the proxy " + proxy->where() : "");
  }
  // "host:port" of the service, the target of a CONNECT.
  std::string authority() const;
};

// The request's head as it is written (request line, fields and the empty line), in one
// string: through a proxy, a plain request names the whole URL and carries the proxy's
// credentials; Host is the service's unless `headers` has one (the last one, where it
// comes); the body's own length is sent last (Content-Length and Transfer-Encoding of
// `headers` are ignored), also for an empty POST, PUT or PATCH. The body follows the head
// on the wire, in the same gathered write. Throws std::length_error ("field name too large",
// "field value too large") for a header name or value over 65,533 bytes.
struct RequestHead {
  std::string text;
  // The first Connection header names "close": the connection ends with this exchange.
  bool closes = false;
};
RequestHead requestHead(const Peer& peer, const std::string& method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::size_t bodySize);

// The TLS context of a client: the system's trust store and `caFile`'s authorities, the
// peer checked. Throws std::invalid_argument, naming the file, when `caFile` cannot be read.
std::unique_ptr<ssl::context> tlsContext(const std::string& caFile);

// Sets the name that the service's certificate is checked against, and SNI when it is a
// name; empty on success, else the failure's words.
std::string checkNameOf(SSL* connection, const Peer& peer, bool hostIsAddress);

// Why a TLS handshake failed, in words, with `verifyResult` (SSL_get_verify_result).
std::string handshakeProblem(const Peer& peer, const beast::error_code& error, long verifyResult);

// The request for a tunnel to the service.
http::request<http::empty_body> tunnelRequest(const Peer& peer);

// What the proxy's answer to the tunnel's request says: empty when the tunnel is open, else
// why not (the request was not sent).
std::string tunnelRefusal(const Peer& peer, unsigned status, beast::string_view reason);

// The words of the tunnel's failures: its request could not be written, the proxy did not
// answer it, or the proxy sent bytes of its own into the tunnel.
std::string tunnelNotAsked(const Peer& peer, const beast::error_code& error);
std::string tunnelUnanswered(const Peer& peer, const beast::error_code& error);
std::string tunnelIntruded(const Peer& peer);

// The words of the other failures of an exchange.
std::string resolveProblem(const Peer& peer, const std::string& peerHost,
                           const beast::error_code& error);
std::string connectProblem(const Peer& peer, const beast::error_code& error);
// The request could not be written (`again`: nor a second time, on a new connection).
std::string writeProblem(const Peer& peer, const std::string& reason, bool again);
// The connection closed before the answer's head came, after the request was written whole
// (`thenReset`: a reset followed the clean end).
std::string answerLostProblem(const Peer& peer, const beast::error_code& error, bool thenReset);
// The answer's body could not be read, for `error` (beast::error::timeout: the time-out).
std::string bodyProblem(const Peer& peer, const beast::error_code& error);

// What went wrong with an answer's head (or a body over the limit, which the head's
// Content-Length or a chunk's size declares).
std::string headProblem(const Peer& peer, const beast::error_code& error, FieldProblem field);

// "no complete answer from ... within the time-out of N ms (timed out)".
std::string timedOutProblem(const Peer& peer);

// How long a connection may be kept idle after an answer with this head; zero or less: not
// at all.
std::chrono::milliseconds idleTimeAfter(const http::fields& answerHead);

}  // namespace wire

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_EXCHANGEWIRE_H_
