// The console's request log: the last requests the service answered, with their bodies
// and answers cut to a bound, in memory only. Nothing is recorded until a console client
// has come (watch()), so that a service nobody watches pays one relaxed atomic load per
// request for it.
//
//   RequestLog log;                        // 1,000 requests, bodies cut at 64 KiB
//   if (log.recording()) log.add(entry);   // a worker, after answering
//   log.after(lastSeen, &entries);         // the console's poll: summaries, newest last
//   log.find(id, &entry);                  // one request with its body and answer
#ifndef KORA_LOCAL_CONSOLE_REQUESTLOG_H_
#define KORA_LOCAL_CONSOLE_REQUESTLOG_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sync/Mutex.h"

namespace kora {
namespace local {
namespace internal {

struct RecordedRequest {
  std::uint64_t id = 0;         // given by add(), from 1 on, in the order of adding
  std::int64_t unixMillis = 0;  // when it was answered, by the system clock
  std::string method;
  std::string path;   // as sent, without the query
  std::string owner;  // from the "owner" query or the body's "owner"; empty when none
  int httpStatus = 0;
  int code = 0;
  std::chrono::microseconds duration{0};
  std::size_t bytesIn = 0;   // the request body's length
  std::size_t bytesOut = 0;  // the answer body's length
  std::string body;          // cut to the log's bound, at a UTF-8 boundary
  std::string answer;        // likewise
};

class RequestLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 10;

  explicit RequestLog(std::size_t capacity = kDefaultCapacity,
                      std::size_t maxBodyBytes = kDefaultMaxBodyBytes);

  // Whether requests are to be recorded: from the first watch() on.
  bool recording() const { return recording_.load(std::memory_order_relaxed); }
  // A console client has come: record from now on.
  void watch() { recording_.store(true, std::memory_order_relaxed); }

  std::size_t maxBodyBytes() const { return maxBodyBytes_; }

  // Keeps `entry` under the next id, its body and answer cut to maxBodyBytes(); beyond
  // the capacity the oldest request is forgotten. Any thread.
  void add(RecordedRequest entry);

  // The requests kept with an id above `after`, oldest first, without their bodies and
  // answers; returns the last id given so far (0 before the first).
  std::uint64_t after(std::uint64_t after, std::vector<RecordedRequest>* entries) const;
  // The request of `id` with its body and answer; false when it is not (or no longer)
  // kept.
  bool find(std::uint64_t id, RecordedRequest* entry) const;

 private:
  const std::size_t capacity_;
  const std::size_t maxBodyBytes_;
  std::atomic<bool> recording_{false};
  mutable sync::Mutex mutex_;
  std::deque<RecordedRequest> entries_ LTS_GUARDED_BY(mutex_);  // ids ascending, contiguous
  std::uint64_t lastId_ LTS_GUARDED_BY(mutex_) = 0;
};

// `text` cut to at most `limit` bytes, not inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONSOLE_REQUESTLOG_H_
