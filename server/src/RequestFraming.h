// The rules of a request head's framing that the local service keeps beyond what Beast's
// parser checks: no folded line (obs-fold), one unambiguous length. Each rule is stated
// here once; the connection asks.
#ifndef KORA_LOCAL_REQUESTFRAMING_H_
#define KORA_LOCAL_REQUESTFRAMING_H_

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "LimitedBody.h"

namespace kora {
namespace local {
namespace internal {

// Beast's view of a text as the standard one.
std::string_view viewOf(boost::beast::string_view text);

// `text` without the blanks (spaces, tabs) around it.
std::string_view trimmed(std::string_view text);

// Whether `ec` is one of Beast's HTTP errors (rather than one of the socket's).
bool isHttpError(const boost::beast::error_code& ec);

// Why a head must be refused as a way to smuggle a second request past a proxy, or the
// empty text. RFC 9112 6.3: a message with both Content-Length and Transfer-Encoding, or
// with a Content-Length that is not one decimal number, is faulty; a request whose
// transfer coding is not chunked last has no length that a server can rely on.
std::string ambiguousFraming(const Parser::value_type& request);

// Looks at a request head as it arrives for a line that starts with a blank: a field
// folded onto a continuation line (obs-fold), which RFC 9112 lets a server refuse, and
// which a reader that does not unfold would read otherwise. Each byte is looked at once.
class FoldedLineScanner {
 public:
  // For a new head.
  void reset() {
    scanned_ = 0;
    ended_ = false;
  }
  // Whether what has arrived of the head, `head` from its first byte, has a folded line;
  // false once the empty line that ends the head has been seen.
  bool foldsIn(std::string_view head);

 private:
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTFRAMING_H_
