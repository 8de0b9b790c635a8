// The wire pieces that the transport's HTTP engines share (ExchangeWire.h).
#define BOOST_ASIO_DISABLE_VISIBILITY
#include "ExchangeWire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "text/AsciiCase.h"

namespace kora {
namespace KoraWebService {
namespace internal {
namespace wire {

namespace {

// How long a connection is kept idle when the service does not say (Keep-Alive: timeout=N).
constexpr std::chrono::seconds kDefaultIdleTime(30);
// A connection is taken out of use this long before the service said it would close it, so
// that a request is not written just as the service closes.
constexpr std::chrono::milliseconds kIdleMargin(500);
// After a clean end of stream, how long past two round trips a reset is waited for.
constexpr std::chrono::milliseconds kResetMargin(1);

// The longest field name or value a request may have, plus two: what Beast's fields held,
// which threw std::length_error beyond.
constexpr std::size_t kRequestFieldLimit = 65535;

// A field's value as it is written: without the spaces and tabs around it.
std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The fields of a request's head, at most as many as it was made for: in place for the few
// that a request has, on the heap beyond them.
class HeadFields {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  explicit HeadFields(std::size_t most) : fields_(inPlace_.data()) {
    if (most > inPlace_.size()) {
      heap_.resize(most);
      fields_ = heap_.data();
    }
  }
  HeadFields(const HeadFields&) = delete;
  HeadFields& operator=(const HeadFields&) = delete;

  void emplace_back(std::string_view name, std::string_view value) {
    fields_[size_++] = Field(name, value);
  }
  void erase(std::size_t at) {
    std::move(fields_ + at + 1, fields_ + size_, fields_ + at);
    --size_;
  }
  std::size_t size() const { return size_; }
  const Field* begin() const { return fields_; }
  const Field* end() const { return fields_ + size_; }

 private:
  std::array<Field, 8> inPlace_;
  std::vector<Field> heap_;
  Field* fields_;
  std::size_t size_ = 0;
};

std::string mebibytes(std::uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// Why OpenSSL refused the service's certificate, in words that say what to change.
std::string certificateProblem(const Peer& peer, long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the service's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the service's certificate is not valid yet";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "the service's certificate is signed by an unknown authority, one neither the "
             "system's trust store nor \"tablestore.ca_file\" holds";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "the service's certificate is not for the name " + peer.host;
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the service's certificate is not for the address " + peer.host;
    default:
      return X509_verify_cert_error_string(verifyResult);
  }
}

}  // namespace

FieldProblem fieldProblem(const std::length_error& tooLarge) {
  return std::string_view(tooLarge.what()).find("name") != std::string_view::npos
             ? FieldProblem::kNameTooLarge
             : FieldProblem::kValueTooLarge;
}

void startAnswer(std::optional<AnswerParser>& parser, std::uint64_t maxAnswerBytes, bool head) {
  parser.emplace();
  parser->header_limit(kAnswerHeadLimit);
  parser->body_limit(maxAnswerBytes);
  parser->get().body().limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(maxAnswerBytes, std::numeric_limits<std::size_t>::max()));
  if (head) parser->skip(true);
}

bool isInterim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

std::error_code standardError(const beast::error_code& error) {
  if (error == beast::error::timeout) return std::make_error_code(std::errc::timed_out);
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    return std::error_code(error.value(), std::generic_category());
  }
  return std::make_error_code(std::errc::io_error);
}

bool isConnectionLoss(const beast::error_code& error) {
  return error == net::error::eof || error == net::error::connection_reset ||
         error == net::error::connection_aborted || error == net::error::broken_pipe ||
         error == net::error::not_connected || error == ssl::error::stream_truncated ||
         error == http::error::end_of_stream || error == http::error::partial_message;
}

bool isReset(const beast::error_code& error) {
  return error == net::error::connection_reset || error == net::error::connection_aborted ||
         error == net::error::broken_pipe;
}

std::chrono::microseconds resetWait(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  std::chrono::microseconds roundTrip(0);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
    roundTrip = std::chrono::microseconds(info.tcpi_rtt + 4 * info.tcpi_rttvar);
  }
  return 2 * roundTrip + kResetMargin;
}

bool wasReset(int fd) {
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return false;
  // A reset after an end of stream is EPIPE; before it, ECONNRESET.
  return pending == ECONNRESET || pending == EPIPE;
}

bool openAndQuiet(int fd) {
  char byte = 0;
  for (;;) {
    if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) return false;  // bytes, or the end
    if (errno != EINTR) return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

std::string Peer::authority() const {
  return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + port;
}

RequestHead requestHead(const Peer& peer, const std::string& method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::size_t bodySize) {
  using kora::text::equalsIgnoringCase;
  using Field = HeadFields::Field;
  RequestHead head;
  // The fields in the order they are written: a Host of `headers` replaces the one before it
  // and takes its own place.
  HeadFields fields(headers.size() + 3);
  fields.emplace_back("Host", trimmed(peer.hostHeader));
  std::size_t host = 0;
  // A plain request to a proxy names the whole URL; the credentials are the proxy's.
  const bool viaProxy = peer.proxy && !peer.tls;
  if (viaProxy && !peer.proxy->authorization.empty()) {
    fields.emplace_back("Proxy-Authorization", trimmed(peer.proxy->authorization));
  }
  bool connectionSeen = false;
  for (const auto& header : headers) {
    if (header.first.size() + 2 > kRequestFieldLimit)
      throw std::length_error("field name too large");
    if (header.second.size() + 2 > kRequestFieldLimit) {
      throw std::length_error("field value too large");
    }
    if (equalsIgnoringCase(header.first, "Content-Length") ||
        equalsIgnoringCase(header.first, "Transfer-Encoding")) {
      continue;  // the body's own length is sent
    }
    if (equalsIgnoringCase(header.first, "Host")) {
      fields.erase(host);
      host = fields.size();
      fields.emplace_back("Host", trimmed(header.second));
      continue;
    }
    if (!connectionSeen && equalsIgnoringCase(header.first, "Connection")) {
      connectionSeen = true;
      std::string_view tokens = header.second;
      while (!tokens.empty() && !head.closes) {
        const std::size_t comma = std::min(tokens.find(','), tokens.size());
        const std::string_view token = trimmed(tokens.substr(0, comma));
        tokens.remove_prefix(std::min(comma + 1, tokens.size()));
        head.closes = equalsIgnoringCase(token, "close");
      }
    }
    fields.emplace_back(header.first, trimmed(header.second));
  }
  char length[24] = {};
  if (bodySize > 0 || method == "POST" || method == "PUT" || method == "PATCH") {
    const char* const end = std::to_chars(length, length + sizeof length, bodySize).ptr;
    fields.emplace_back("Content-Length",
                        std::string_view(length, static_cast<std::size_t>(end - length)));
  }

  const std::string_view scheme = viaProxy ? "http://" : "";
  const std::string_view authority = viaProxy ? std::string_view(peer.hostHeader) : "";
  constexpr std::string_view kVersion = " HTTP/1.1\r\n";
  // The request line, each field with ": " and its line end, and the empty line.
  std::size_t size =
      method.size() + 1 + scheme.size() + authority.size() + target.size() + kVersion.size() + 2;
  for (const Field& field : fields) size += field.first.size() + field.second.size() + 4;
  std::string& text = head.text;
  text.resize(size);
  char* out = &text[0];
  const auto put = [&out](std::string_view piece) {
    if (piece.empty()) return;
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  put(method);
  put(" ");
  put(scheme);
  put(authority);
  put(target);
  put(kVersion);
  for (const Field& field : fields) {
    put(field.first);
    put(": ");
    put(field.second);
    put("\r\n");
  }
  put("\r\n");
  return head;
}

std::unique_ptr<ssl::context> tlsContext(const std::string& caFile) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(ssl::verify_peer);
  if (caFile.empty()) return context;
  // OpenSSL says only "system lib" for a file it cannot open: the system's reason is
  // clearer.
  std::string reason;
  if (std::FILE* file = std::fopen(caFile.c_str(), "r")) {
    std::fclose(file);
    beast::error_code error;
    context->load_verify_file(caFile, error);
    if (error) reason = error.message();
  } else {
    reason = std::strerror(errno);
  }
  if (!reason.empty()) {
    throw std::invalid_argument("the certificate authorities of \"tablestore.ca_file\", " + caFile +
                                ", cannot be used (" + reason + ")");
  }
  return context;
}

std::string checkNameOf(SSL* connection, const Peer& peer, bool hostIsAddress) {
  // The name for the certificate's check, and for SNI when it is not an address.
  if (!hostIsAddress && !SSL_set_tlsext_host_name(connection, peer.host.c_str())) {
    return "SSL handshake with " + peer.where() + " failed (the host name cannot be sent)";
  }
  // OpenSSL's own check of the name or address, so that a mismatch has its own verify
  // result.
  X509_VERIFY_PARAM* check = SSL_get0_param(connection);
  X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named = hostIsAddress ? X509_VERIFY_PARAM_set1_ip_asc(check, peer.host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(check, peer.host.c_str(), 0);
  if (named != 1) {
    return "SSL handshake with " + peer.where() + " failed (the name cannot be checked)";
  }
  return std::string();
}

std::string handshakeProblem(const Peer& peer, const beast::error_code& error, long verifyResult) {
  std::string reason = error.message();
  if (verifyResult != X509_V_OK) reason += ": " + certificateProblem(peer, verifyResult);
  return "SSL handshake with " + peer.where() + " failed (" + reason + ")";
}

http::request<http::empty_body> tunnelRequest(const Peer& peer) {
  http::request<http::empty_body> connect(http::verb::connect, peer.authority(), 11);
  connect.set(http::field::host, peer.authority());
  if (!peer.proxy->authorization.empty()) {
    connect.set(http::field::proxy_authorization, peer.proxy->authorization);
  }
  return connect;
}

std::string tunnelRefusal(const Peer& peer, unsigned status, beast::string_view reason) {
  if (status >= 200 && status < 300) return std::string();
  std::string says = std::to_string(status);
  if (!reason.empty()) says += " " + std::string(reason);
  if (status == 407) {
    says += peer.proxy->authorization.empty()
                ? ": the proxy wants credentials (http://user:password@host:port)"
                : ": the proxy wants other credentials than those given";
  }
  return "the proxy " + peer.proxy->where() + " refused the tunnel to " + peer.host + ":" +
         peer.port + " (" + says + "); the request was not sent";
}

std::string tunnelNotAsked(const Peer& peer, const beast::error_code& error) {
  return "the tunnel to " + peer.where() + " could not be asked for (" + error.message() + ")";
}

std::string tunnelUnanswered(const Peer& peer, const beast::error_code& error) {
  return "the proxy " + peer.proxy->where() + " did not answer the request for a tunnel to " +
         peer.host + ":" + peer.port + " (" + error.message() + ")";
}

std::string tunnelIntruded(const Peer& peer) {
  return "the proxy " + peer.proxy->where() + " sent bytes of its own into the tunnel to " +
         peer.host + ":" + peer.port + "; the request was not sent";
}

std::string resolveProblem(const Peer& peer, const std::string& peerHost,
                           const beast::error_code& error) {
  return (peer.proxy ? "cannot resolve the proxy's host " : "cannot resolve the host ") + peerHost +
         " (" + error.message() + ")";
}

std::string connectProblem(const Peer& peer, const beast::error_code& error) {
  return (peer.proxy ? "cannot connect to the proxy " + peer.proxy->where() + " for " + peer.host +
                           ":" + peer.port
                     : "cannot connect to " + peer.where()) +
         " (" + error.message() + ")";
}

std::string writeProblem(const Peer& peer, const std::string& reason, bool again) {
  return "the request could not be written to " + peer.where() + " (" + reason + ")" +
         (again ? ", nor again on a new connection" : "") +
         "; the service cannot have received it whole";
}

std::string answerLostProblem(const Peer& peer, const beast::error_code& error, bool thenReset) {
  return "the connection to " + peer.where() + " closed before the answer's head was read (" +
         error.message() + (thenReset ? ", then reset" : "") +
         "); the request was sent whole and its outcome is unknown";
}

std::string bodyProblem(const Peer& peer, const beast::error_code& error) {
  std::string reason = error.message();
  if (error == beast::error::timeout) {
    reason = "the time-out of " + std::to_string(peer.timeout.count()) + " ms passed (timed out)";
  } else if (error == http::error::header_limit) {
    reason = "a trailer over " + std::to_string(kFieldLimit / 1024) + " KiB";
  }
  return "the answer's body from " + peer.where() + " could not be read (" + reason + ")";
}

std::string headProblem(const Peer& peer, const beast::error_code& error, FieldProblem field) {
  const std::string from = " from " + peer.where();
  switch (field) {
    case FieldProblem::kNameTooLarge:
      return "the answer's head" + from + " has a header name over " +
             std::to_string(kFieldLimit / 1024) + " KiB";
    case FieldProblem::kValueTooLarge:
      return "the answer's head" + from + " has a header value over " +
             std::to_string(kFieldLimit / 1024) + " KiB";
    case FieldProblem::kNone:
      break;
  }
  if (error == http::error::header_limit) {
    return "the answer's head" + from + " is over " + mebibytes(kAnswerHeadLimit);
  }
  if (error == http::error::body_limit) {
    return "the answer's body" + from + " is larger than " + mebibytes(peer.maxAnswerBytes) +
           ", the limit of \"tablestore.max_answer_mib\"";
  }
  return "the answer's head" + from + " could not be read (" + error.message() + ")";
}

std::string timedOutProblem(const Peer& peer) {
  return "no complete answer from " + peer.where() + " within the time-out of " +
         std::to_string(peer.timeout.count()) + " ms (timed out)";
}

std::chrono::milliseconds idleTimeAfter(const http::fields& answerHead) {
  // "Keep-Alive: timeout=N": the service closes the connection after N idle seconds.
  std::chrono::milliseconds idleTime = kDefaultIdleTime;
  const beast::string_view keepAlive = answerHead[http::field::keep_alive];
  const std::size_t at = keepAlive.find("timeout=");
  if (at != beast::string_view::npos) {
    const std::string seconds(keepAlive.substr(at + 8, 9));
    idleTime = std::min<std::chrono::milliseconds>(
        idleTime, std::chrono::seconds(std::strtol(seconds.c_str(), nullptr, 10)) - kIdleMargin);
  }
  return idleTime;
}

}  // namespace wire
}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
