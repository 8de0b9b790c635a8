// The body type the service's request parser reads into: a request body kept up to the
// service's limit and counted, as its bytes arrive, against the bound on bodies held at
// once; and the parser that reads with it.
#ifndef KORA_LOCAL_LIMITEDBODY_H_
#define KORA_LOCAL_LIMITEDBODY_H_

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>

namespace kora {
namespace local {
namespace internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// What a body's memory starts with once its first bytes arrive.
constexpr std::size_t kFirstBodyCapacity = 16 << 10;
// How much of a refused body is read and dropped, so that a client still sending it gets
// to read the refusal; beyond it the connection is cut.
constexpr std::uint64_t kMaxDiscardBytes = std::uint64_t{64} << 20;

// A request body kept up to a limit: what arrives beyond it is counted and dropped, so
// that the parser still finds the end of the message (a chunked body's length is not
// known in advance), and the request is refused once whole. A body that goes on for more
// than kMaxDiscardBytes beyond the limit fails the parse.
//
// What the body holds counts against its bound as the bytes arrive, never ahead of them by
// more than what has arrived (nor beyond a declared length), and `grow` is asked before each
// growth of that count: when it refuses, the body is dropped and the parse fails with
// kOverBudget. A body of declared length has its memory reserved for that length once,
// when its first bytes arrive, so that it is neither copied nor faulted in again as it
// grows; only the pages its bytes reach are touched, and the count is the same either way.
struct LimitedBody {
  struct value_type {
    std::string data;
    std::size_t limit = 0;
    bool tooLarge = false;
    bool overBudget = false;
    std::uint64_t discarded = 0;
    std::optional<std::uint64_t> declared;
    // Asked for the capacity the body is to grow to; false refuses it.
    std::function<bool(std::size_t)> grow;

    std::uint64_t received() const { return data.size() + discarded; }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body)
        : body_(body), counted_(body.data.capacity()) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) body_.declared = *length;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t size = asio::buffer_size(buffers);
      if (body_.overBudget) {
        ec = asio::error::no_buffer_space;
        return 0;
      }
      if (!body_.tooLarge && size <= body_.limit - body_.data.size()) {
        if (!makeRoom(body_.data.size() + size)) {
          body_.overBudget = true;
          std::string().swap(body_.data);
          ec = asio::error::no_buffer_space;
          return 0;
        }
        for (const asio::const_buffer piece : beast::buffers_range_ref(buffers)) {
          body_.data.append(static_cast<const char*>(piece.data()), piece.size());
        }
        return size;
      }
      if (!body_.tooLarge) {
        body_.tooLarge = true;
        std::string().swap(body_.data);
      }
      body_.discarded += size;
      if (body_.discarded > kMaxDiscardBytes) ec = http::error::body_limit;
      return size;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    // Room for `needed` bytes, counted as twice what the body holds, at most its declared
    // length, never less than needed.
    bool makeRoom(std::size_t needed) {
      if (needed <= counted_) return true;
      std::size_t capacity = std::max<std::size_t>(2 * counted_, kFirstBodyCapacity);
      if (body_.declared) capacity = std::min<std::uint64_t>(capacity, *body_.declared);
      capacity = std::min(std::max(capacity, needed), body_.limit);
      if (body_.grow && !body_.grow(capacity)) return false;
      counted_ = capacity;
      std::string& data = body_.data;
      if (body_.declared && *body_.declared <= body_.limit && data.capacity() < *body_.declared) {
        try {
          data.reserve(*body_.declared);
          return true;
        } catch (const std::bad_alloc&) {
          // No address space for it all at once (a strict overcommit policy): grow instead.
        }
      }
      data.reserve(capacity);
      return true;
    }

    value_type& body_;
    // What `grow` has granted, and first the string's own room (which holds a few bytes
    // without memory of their own).
    std::size_t counted_;
  };
};

using Parser = http::request_parser<LimitedBody>;

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_LIMITEDBODY_H_
