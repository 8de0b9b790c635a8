// The scripted server's request reader: request line, headers, Content-Length body.
#include "support/HttpRequestReader.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace kora {
namespace test {
namespace {

// Turns a socket's byte stream into requests, one per read() call. read() has fill() append to
// buffer_ until a blank line shows up, lets parseHead split the head, settles the body length,
// then fills again until the body is there. Only a complete request is cut from buffer_; after
// HeadOnly the head is still in it, so another read() would meet the same head again.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses the request line and header lines of `head` (without the closing blank line).
bool parseHead(std::string_view head, RecordedRequest& out) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::size_t firstSpace = line.find(' ');
  std::size_t lastSpace = line.rfind(' ');
  // The outermost spaces delimit the target, so one with a space inside survives: "GET /a b
  // HTTP/1.1" has them at 3 and 8, which gives "/a b". With a single space both positions are
  // equal and the line is refused.
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return false;
  out.method = std::string(line.substr(0, firstSpace));
  out.target = std::string(line.substr(firstSpace + 1, lastSpace - firstSpace - 1));
  out.version = std::string(line.substr(lastSpace + 1));
  if (out.method.empty() || out.target.empty() || out.version.rfind("HTTP/1.", 0) != 0) {
    return false;
  }
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    // The last header line has no line end here, and npos as the length takes the rest.
    line = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    out.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

// The body length the headers announce: 0 without Content-Length, -1 when invalid.
long long contentLength(const RecordedRequest& request) {
  std::optional<std::string> value = request.header("Content-Length");
  if (!value) return 0;
  // At most 18 digits, since 999999999999999999 still fits a long long and the sum below cannot
  // overflow. A sign or an inner space fails the digit test.
  if (value->empty() || value->size() > 18) return -1;
  long long length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

}  // namespace

HttpRequestReader::HttpRequestReader(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

HttpRequestReader::Fill HttpRequestReader::fill() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fill::Closed;
    }
    // Looked at before the socket, so a stop ends the read even while data keeps coming.
    if (fds[1].revents != 0) return Fill::Stopped;
    char chunk[16 * 1024];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fill::Closed;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return Fill::Data;
  }
}

HttpRequestReader::Outcome HttpRequestReader::read(RecordedRequest& out, int& badStatus,
                                                   const std::function<bool()>& stopAfterHead) {
  // Clears connectionId and peerPort too, so values set before the call are lost.
  out = RecordedRequest();
  std::size_t headEnd;
  for (;;) {
    // Blank lines before a request line are allowed and skipped.
    while (buffer_.rfind("\r\n", 0) == 0) buffer_.erase(0, 2);
    headEnd = buffer_.find("\r\n\r\n");
    if (headEnd != std::string::npos) break;
    if (buffer_.size() > kMaxHeadBytes) {
      badStatus = 431;
      return Outcome::Bad;
    }
    Fill filled = fill();
    if (filled == Fill::Stopped) return Outcome::Stopped;
    if (filled == Fill::Closed) return Outcome::Closed;
  }
  if (!parseHead(std::string_view(buffer_).substr(0, headEnd), out)) {
    badStatus = 400;
    return Outcome::Bad;
  }
  if (std::optional<std::string> coding = out.header("Transfer-Encoding");
      coding && !equalsNoCase(*coding, "identity")) {
    // Refused before Content-Length is looked at, because a coded body does not end where that
    // header says.
    badStatus = 501;
    return Outcome::Bad;
  }
  long long length = contentLength(out);
  if (length < 0) {
    badStatus = 400;
    return Outcome::Bad;
  }
  if (static_cast<unsigned long long>(length) > kMaxBodyBytes) {
    badStatus = 413;
    return Outcome::Bad;
  }
  if (stopAfterHead && stopAfterHead()) return Outcome::HeadOnly;
  std::size_t bodyStart = headEnd + 4;
  std::size_t bodyLength = static_cast<std::size_t>(length);
  // With headEnd 46 the body starts at 50; for a length of 10, a buffer of 56 bytes holds 6 of
  // them and is filled again. At 65 bytes the loop ends, 60 are erased and 5 stay for the next
  // request. The subtraction cannot wrap, as the blank line was found in the buffer.
  while (buffer_.size() - bodyStart < bodyLength) {
    Fill filled = fill();
    if (filled == Fill::Stopped) return Outcome::Stopped;
    if (filled == Fill::Closed) return Outcome::Closed;
  }
  out.body = buffer_.substr(bodyStart, bodyLength);
  buffer_.erase(0, bodyStart + bodyLength);
  return Outcome::Request;
}

}  // namespace test
}  // namespace kora
