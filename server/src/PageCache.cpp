// The bounded memory of recent scans.
#include "PageCache.h"

namespace kora {
namespace local {
namespace internal {

// Keeps recent scans in a list ordered by last use, with a hash index from a scan's id text to its
// place in the list; one mutex guards both, and they must change together. remember() adds or
// refreshes an entry, and find() looks in it for the nearest page end before the wanted page.
// Moving an entry with splice leaves list iterators valid, so the index needs no update then.
std::string PageCache::IdOf(const PageKey& key) {
  std::string id;
  id.reserve(48 + key.partition.size() + key.filter.size());
  id.append(std::to_string(key.tableId)).push_back(':');
  id.append(std::to_string(key.tableVersion)).push_back(':');
  id.append(std::to_string(key.pageSize)).push_back(':');
  // The length keeps partition and filter apart: partition "ab" with filter "c" ends in 2:abc, but
  // "a" with "bc" in 1:abc.
  id.append(std::to_string(key.partition.size())).push_back(':');
  id.append(key.partition);
  id.append(key.filter);
  return id;
}

PageStart PageCache::find(const PageKey& key, std::int64_t page) {
  PageStart start;
  if (key.partition.size() + key.filter.size() > kMaxKeyBytes) return start;
  const std::string id = IdOf(key);
  sync::MutexLock lock(mutex_);
  auto found = index_.find(id);
  if (found == index_.end()) return start;
  entries_.splice(entries_.begin(), entries_, found->second);
  const Entry& entry = *found->second;
  start.total = entry.total;
  const Mark* best = nullptr;
  // A mark with page 0 is an unused slot. With marks for pages 3, 5 and 9, a search for page 7
  // starts after 5.
  for (const Mark& mark : entry.marks) {
    if (mark.page > 0 && mark.page < page && (best == nullptr || mark.page > best->page)) {
      best = &mark;
    }
  }
  if (best != nullptr) {
    start.afterPage = best->page;
    start.afterKey = best->lastKey;
  }
  return start;
}

void PageCache::remember(const PageKey& key, std::int64_t total, std::int64_t page,
                         std::string_view lastKey) {
  if (key.partition.size() + key.filter.size() > kMaxKeyBytes) return;
  // A key too long to keep costs only the mark: page 0 still lets the total be stored below.
  if (lastKey.size() > kMaxKeyBytes) page = 0;
  std::string id = IdOf(key);
  sync::MutexLock lock(mutex_);
  auto found = index_.find(id);
  if (found == index_.end()) {
    if (entries_.size() >= kScans) {
      index_.erase(entries_.back().id);
      entries_.pop_back();
    }
    entries_.emplace_front();
    entries_.front().id = id;
    entries_.front().tableId = key.tableId;
    found = index_.emplace(std::move(id), entries_.begin()).first;
  } else {
    entries_.splice(entries_.begin(), entries_, found->second);
  }
  Entry& entry = *found->second;
  entry.total = total;
  if (page == 0) return;
  for (const Mark& mark : entry.marks) {
    if (mark.page == page) return;  // the same rows end the same page
  }
  Mark& mark = entry.marks[entry.nextMark];
  // The slots form a ring: after slot 7 comes (7 + 1) % 8 = 0, so a ninth page replaces the oldest
  // mark.
  entry.nextMark = (entry.nextMark + 1) % kPagesPerScan;
  mark.page = page;
  mark.lastKey.assign(lastKey);
}

void PageCache::forget(std::int64_t tableId) {
  sync::MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (tableId == 0 || it->tableId == tableId) {
      // The id is read from the list entry, so the index must let go before the entry is erased.
      index_.erase(it->id);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t PageCache::size() const {
  sync::MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace internal
}  // namespace local
}  // namespace kora
