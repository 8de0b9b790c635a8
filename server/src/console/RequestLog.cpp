// The console's request log: a bounded queue of the last requests, under one mutex.
#include "RequestLog.h"

#include <utility>

namespace kora {
namespace local {
namespace internal {

std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped, and is readable because the text is longer than the
  // limit. For "aé" (61 C3 A9) and limit 2, A9 is a continuation byte, so end moves to 1 and "a"
  // remains.
  std::size_t end = limit;
  // Back off the continuation bytes (10xxxxxx) of a sequence the limit cuts.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// At least one entry is kept, so add() never calls front() on an empty queue.
RequestLog::RequestLog(std::size_t capacity, std::size_t maxBodyBytes)
    : capacity_(capacity < 1 ? 1 : capacity), maxBodyBytes_(maxBodyBytes) {}

void RequestLog::add(RecordedRequest entry) {
  if (entry.body.size() > maxBodyBytes_) {
    entry.body.resize(cutAtCharacter(entry.body, maxBodyBytes_).size());
  }
  if (entry.answer.size() > maxBodyBytes_) {
    entry.answer.resize(cutAtCharacter(entry.answer, maxBodyBytes_).size());
  }
  // Shortening a string keeps its storage, so without this a cut body could go on holding its full
  // size.
  entry.body.shrink_to_fit();
  entry.answer.shrink_to_fit();
  RecordedRequest forgotten;  // freed outside the lock
  sync::MutexLock lock(mutex_);
  // The id is given under the same lock as the push, which keeps ids contiguous in queue order;
  // after() and find() turn ids into positions by subtraction.
  entry.id = ++lastId_;
  if (entries_.size() >= capacity_) {
    forgotten = std::move(entries_.front());
    entries_.pop_front();
  }
  entries_.push_back(std::move(entry));
}

std::uint64_t RequestLog::after(std::uint64_t after, std::vector<RecordedRequest>* entries) const {
  entries->clear();
  sync::MutexLock lock(mutex_);
  if (entries_.empty()) return lastId_;
  const std::uint64_t first = entries_.front().id;
  // With ids 5 to 8 kept, after 6 skips 2 and gives 7 and 8, while after 4 skips none. An id at or
  // past the last skips everything.
  const std::size_t skip = after < first ? 0 : static_cast<std::size_t>(after - first + 1);
  for (std::size_t i = skip; i < entries_.size(); ++i) {
    const RecordedRequest& kept = entries_[i];
    RecordedRequest summary;
    summary.id = kept.id;
    summary.unixMillis = kept.unixMillis;
    summary.method = kept.method;
    summary.path = kept.path;
    summary.owner = kept.owner;
    summary.httpStatus = kept.httpStatus;
    summary.code = kept.code;
    summary.duration = kept.duration;
    summary.bytesIn = kept.bytesIn;
    summary.bytesOut = kept.bytesOut;
    entries->push_back(std::move(summary));
  }
  // Read under the same lock as the entries, so passing it as the next `after` misses no request.
  return lastId_;
}

bool RequestLog::find(std::uint64_t id, RecordedRequest* entry) const {
  sync::MutexLock lock(mutex_);
  if (entries_.empty() || id < entries_.front().id || id > entries_.back().id) return false;
  *entry = entries_[static_cast<std::size_t>(id - entries_.front().id)];
  return true;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
