// The framing rules of a request head (RequestFraming.h).
#include "RequestFraming.h"

#include <algorithm>

#include "text/AsciiCase.h"

namespace kora {
namespace local {
namespace internal {

namespace http = boost::beast::http;
using kora::text::equalsIgnoringCase;

// Small checks on a request head, in two groups. ambiguousFraming() works on the parsed fields and
// returns the text of the first rule broken, while FoldedLineScanner works on the raw bytes and
// keeps its place between calls, so its caller must pass the same head from its first byte each
// time and reset it for the next one.
std::string_view viewOf(boost::beast::string_view text) { return {text.data(), text.size()}; }

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool isHttpError(const boost::beast::error_code& ec) {
  // end_of_stream serves only as a sample from which to get the category of the HTTP errors.
  return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

std::string ambiguousFraming(const Parser::value_type& request) {
  int lengths = 0;
  int codings = 0;
  std::string_view length;
  std::string_view coding;
  for (const auto& field : request) {
    if (field.name() == http::field::content_length) {
      ++lengths;
      length = viewOf(field.value());
    } else if (field.name() == http::field::transfer_encoding) {
      ++codings;
      coding = viewOf(field.value());
    }
  }
  // Repeated lengths are refused even when they agree.
  if (lengths > 1) return "the request has more than one Content-Length";
  if (lengths == 1 && codings > 0)
    return "the request has both Content-Length and Transfer-Encoding";
  if (lengths == 1) {
    const std::string_view digits = trimmed(length);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return "the request's Content-Length is not one decimal number";
    }
  }
  // "gzip, chunked" is refused, and so is "chunked" in an HTTP/1.0 request, whose version() is 10.
  if (codings > 0 &&
      (codings > 1 || !equalsIgnoringCase(trimmed(coding), "chunked") || request.version() < 11)) {
    return "the request's Transfer-Encoding is not chunked alone";
  }
  return std::string();
}

bool FoldedLineScanner::foldsIn(std::string_view head) {
  if (ended_) return false;
  const char* bytes = head.data();
  const std::size_t size = head.size();
  for (std::size_t i = scanned_; i + 2 < size; ++i) {
    if (bytes[i] != '\r' || bytes[i + 1] != '\n') continue;
    if (bytes[i + 2] == ' ' || bytes[i + 2] == '\t') return true;
    if (bytes[i + 2] == '\r') {  // the empty line that ends the head
      ended_ = true;
      return false;
    }
  }
  // The last two bytes may be a CR LF whose next byte has not arrived: after 10 bytes the next
  // call resumes at index 8.
  scanned_ = std::max(scanned_, size < 2 ? std::size_t{0} : size - 2);
  return false;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
