// The transport's adapter between cpprestsdk's http_client pipeline and the HTTP exchange
// (CpprestStage.h): the dependency's request in, the exchange's answer out as the
// dependency's http_response, and the exchange's failures as TransportErrors.
#include "CpprestStage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include <cpprest/containerstream.h>

#include "HttpExchange.h"
#include "ResendTally.h"
#include "ServiceSettings.h"
#include "kora/KoraWebService.h"
#include "sync/Mutex.h"
#include "text/AsciiCase.h"

namespace kora {
namespace KoraWebService {
namespace internal {

namespace {

// An answer's body as the stream that the dependency's extractions read: read-only, the
// whole text in place, and the text released as soon as it has been read to its end, so
// that a large answer's text is not held beside the document that extract_json parses
// from it. It does not seek; every operation completes at once (no task is scheduled).
class ReadOnceBody final
    : public concurrency::streams::details::streambuf_state_manager<std::uint8_t> {
 public:
  explicit ReadOnceBody(std::string text)
      : streambuf_state_manager<std::uint8_t>(std::ios_base::in),
        text_(std::move(text)),
        size_(text_.size()) {
    releaseIfRead();
  }

  bool can_seek() const override { return false; }
  bool has_size() const override { return true; }
  utility::size64_t size() const override { return size_; }
  size_t buffer_size(std::ios_base::openmode) const override { return 0; }
  void set_buffer_size(size_t, std::ios_base::openmode) override {}
  size_t in_avail() const override {
    sync::MutexLock lock(mutex_);
    return size_ - position_;
  }
  pos_type getpos(std::ios_base::openmode direction) const override {
    if (direction != std::ios_base::in) return static_cast<pos_type>(traits::eof());
    sync::MutexLock lock(mutex_);
    return static_cast<pos_type>(position_);
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override {
    return static_cast<pos_type>(traits::eof());
  }
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return static_cast<pos_type>(traits::eof());
  }
  // The unread rest, in place; release() says how much of it was read.
  bool acquire(std::uint8_t*& data, size_t& count) override {
    sync::MutexLock lock(mutex_);
    count = size_ - position_;
    data = count == 0 ? nullptr : reinterpret_cast<std::uint8_t*>(&text_[position_]);
    return count != 0;
  }
  void release(std::uint8_t* data, size_t count) override {
    if (data == nullptr) return;
    sync::MutexLock lock(mutex_);
    position_ += std::min(count, size_ - position_);
    releaseIfRead();
  }

 protected:
  pplx::task<int_type> _putc(std::uint8_t) override {
    return pplx::task_from_result<int_type>(traits::eof());
  }
  pplx::task<size_t> _putn(const std::uint8_t*, size_t) override {
    return pplx::task_from_result<size_t>(0);
  }
  std::uint8_t* _alloc(size_t) override { return nullptr; }
  void _commit(size_t) override {}
  pplx::task<bool> _sync() override { return pplx::task_from_result(true); }

  pplx::task<int_type> _bumpc() override { return pplx::task_from_result(_sbumpc()); }
  int_type _sbumpc() override {
    sync::MutexLock lock(mutex_);
    if (position_ == size_) return traits::eof();
    const int_type next = static_cast<std::uint8_t>(text_[position_++]);
    releaseIfRead();
    return next;
  }
  pplx::task<int_type> _getc() override { return pplx::task_from_result(_sgetc()); }
  int_type _sgetc() override {
    sync::MutexLock lock(mutex_);
    return position_ == size_ ? traits::eof() : static_cast<std::uint8_t>(text_[position_]);
  }
  pplx::task<int_type> _nextc() override {
    sync::MutexLock lock(mutex_);
    if (position_ < size_) ++position_;
    const int_type next =
        position_ == size_ ? traits::eof() : static_cast<std::uint8_t>(text_[position_]);
    releaseIfRead();
    return pplx::task_from_result(next);
  }
  pplx::task<int_type> _ungetc() override {
    return pplx::task_from_result<int_type>(traits::eof());
  }
  pplx::task<size_t> _getn(std::uint8_t* data, size_t count) override {
    sync::MutexLock lock(mutex_);
    const size_t read = copyOut(data, count);
    position_ += read;
    releaseIfRead();
    return pplx::task_from_result(read);
  }
  size_t _scopy(std::uint8_t* data, size_t count) override {
    sync::MutexLock lock(mutex_);
    return copyOut(data, count);
  }
  pplx::task<void> _close_read() override {
    {
      sync::MutexLock lock(mutex_);
      position_ = size_;
      releaseIfRead();
    }
    return streambuf_state_manager<std::uint8_t>::_close_read();
  }

 private:
  size_t copyOut(std::uint8_t* data, size_t count) const LTS_REQUIRES(mutex_) {
    const size_t n = std::min(count, size_ - position_);
    if (n > 0) std::memcpy(data, text_.data() + position_, n);
    return n;
  }
  void releaseIfRead() LTS_REQUIRES(mutex_) {
    if (position_ == size_ && text_.capacity() > 0) std::string().swap(text_);
  }

  mutable sync::Mutex mutex_;
  std::string text_ LTS_GUARDED_BY(mutex_);
  const size_t size_;
  size_t position_ LTS_GUARDED_BY(mutex_) = 0;
};

concurrency::streams::istream readOnceStream(std::string body) {
  return concurrency::streams::istream(concurrency::streams::streambuf<std::uint8_t>(
      std::make_shared<ReadOnceBody>(std::move(body))));
}

TransportError transportError(const ExchangeFailure& failure) {
  return TransportError(failure.code(), kFailedPrefix + std::string(failure.what()),
                        failure.requestSentWhole());
}

using kora::text::equalsIgnoringCase;

// A request's body bytes for the exchange: those of the body's stream, lent while it lives,
// or a copy of what the stream gives when it cannot lend them.
class BodyBytes {
 public:
  explicit BodyBytes(web::http::http_request& request) {
    concurrency::streams::istream body = request.body();
    if (!body) return;
    lender_ = body.streambuf();
    std::uint8_t* lent = nullptr;
    std::size_t size = 0;
    if (lender_.acquire(lent, size)) {
      // A body in memory (the transport's JSON text): sent from where it lies.
      lent_ = lent;
      data_ = reinterpret_cast<const char*>(lent);
      size_ = size;
    } else {
      concurrency::streams::container_buffer<std::string> copy;
      body.read_to_end(copy).get();
      owned_ = std::move(copy.collection());
      data_ = owned_.data();
      size_ = owned_.size();
    }
  }
  BodyBytes(const BodyBytes&) = delete;
  BodyBytes& operator=(const BodyBytes&) = delete;
  ~BodyBytes() {
    if (lent_ != nullptr) lender_.release(lent_, 0);
  }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  concurrency::streams::streambuf<std::uint8_t> lender_;
  std::uint8_t* lent_ = nullptr;
  std::string owned_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

class EngineStage final : public web::http::http_pipeline_stage {
 public:
  EngineStage(const web::uri& baseUri, ExchangeSettings settings)
      : basePath_(baseUri.path()), baseQuery_(baseUri.query()), exchange_(std::move(settings)) {}

  pplx::task<web::http::http_response> propagate(web::http::http_request request) override {
    try {
      return pplx::task_from_result(carryOut(request));
    } catch (const ExchangeFailure& failure) {
      return pplx::task_from_exception<web::http::http_response>(transportError(failure));
    } catch (...) {
      return pplx::task_from_exception<web::http::http_response>(std::current_exception());
    }
  }

 private:
  std::string target(const web::uri& relative) const;
  web::http::http_response carryOut(web::http::http_request& request);

  const std::string basePath_;  // percent-encoded, as the base URL has them
  const std::string baseQuery_;
  HttpExchange exchange_;
};

std::string EngineStage::target(const web::uri& relative) const {
  return joinTarget(basePath_, baseQuery_, relative.path(), relative.query());
}

web::http::http_response EngineStage::carryOut(web::http::http_request& request) {
  ExchangeRequest outgoing;
  outgoing.method = request.method();
  const std::string joined = target(request.request_uri());
  outgoing.target = joined;
  outgoing.safeToRepeat = isSafeToRepeat(outgoing.method);
  ExchangeHeaders headers;
  for (const auto& header : request.headers()) {
    if (equalsIgnoringCase(header.first, kSafeToRepeatHeader)) {
      outgoing.safeToRepeat = true;  // the caller's mark, not for the wire
    } else {
      headers.emplace_back(header.first, header.second);
    }
  }
  outgoing.headers = &headers;
  const BodyBytes body(request);
  outgoing.body = body.data();
  outgoing.bodySize = body.size();

  // Every send after the first is the transport's own, counted whether the exchange
  // succeeds or throws (kora/TransportResends.h).
  struct CountResends {
    int sends = 0;
    ~CountResends() {
      if (sends > 1) addResends(sends - 1);
    }
  } counted;
  outgoing.sends = &counted.sends;
  ExchangeAnswer answer = exchange_.exchange(outgoing);
  web::http::http_response response(static_cast<web::http::status_code>(answer.status));
  response.set_reason_phrase(answer.reason);
  for (auto& field : answer.headers) {
    response.headers().add(std::move(field.first), std::move(field.second));
  }
  const std::shared_ptr<web::http::details::_http_response> impl = response._get_impl();
  if (answer.bodyFailure) {
    impl->set_instream(concurrency::streams::bytestream::open_istream(std::string()));
    impl->_complete(0, std::make_exception_ptr(transportError(*answer.bodyFailure)));
    // Observed here, so that an answer whose body nobody extracts does not end the process
    // when the dependency's task machinery drops the failure; extraction still throws it.
    try {
      pplx::create_task(impl->_get_data_available()).get();
    } catch (...) {
    }
    return response;
  }
  const std::size_t size = answer.body.size();
  impl->set_instream(readOnceStream(std::move(answer.body)));
  impl->_complete(size);
  return response;
}

}  // namespace

std::shared_ptr<web::http::http_pipeline_stage> makeEngineStage(const web::uri& baseUri,
                                                                ExchangeSettings settings) {
  return std::make_shared<EngineStage>(baseUri, std::move(settings));
}

bool isSafeToRepeat(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
