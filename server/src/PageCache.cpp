// The bounded memory of recent scans.
#include "PageCache.h"

#include <cstdlib>

namespace kora {
namespace local {
namespace internal {

// Keeps row positions of recent scans in a list ordered by use, with a map from a scan's id to its
// list node, both under one mutex. find() and remember() move the scan they touch to the front,
// and a full cache drops the one at the back. The id leaves out the version, so a scan of a newer
// version meets the older entry and replaces it instead of standing beside it. changed() carries
// entries over to a new version after a write.
std::string PageCache::IdOf(const PageKey& key) {
  std::string id;
  id.reserve(40 + key.partition.size() + key.filter.size());
  id.append(std::to_string(key.tableId)).push_back(':');
  id.append(std::to_string(key.pageSize)).push_back(':');
  // The length keeps partition and filter apart: "ab" with "c" ends in "2:abc", "a" with "bc" in
  // "1:abc".
  id.append(std::to_string(key.partition.size())).push_back(':');
  id.append(key.partition);
  id.append(key.filter);
  return id;
}

PageMark PageCache::find(const PageKey& key, std::int64_t position, std::int64_t* total) {
  PageMark nearest;
  *total = -1;
  if (key.partition.size() + key.filter.size() > kMaxKeyBytes) return nearest;
  const std::string id = IdOf(key);
  sync::MutexLock lock(mutex_);
  auto found = index_.find(id);
  if (found == index_.end() || found->second->version != key.version) return nearest;
  // Splicing relinks the node without moving it, so the iterator held in index_ stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  const Entry& entry = *found->second;
  *total = entry.total;
  // Reading from the partition's start is as if from a mark with no rows before it.
  std::int64_t distance = position;
  // A mark must be strictly nearer than the start: for position 100, one at 40 is 60 away and is
  // taken, one at 250 is 150 away and is not.
  for (const Mark& mark : entry.marks) {
    if (!mark.used) continue;
    const std::int64_t away =
        mark.before > position ? mark.before - position : position - mark.before;
    if (away < distance) {
      distance = away;
      nearest.known = true;
      nearest.key = mark.key;
      nearest.before = mark.before;
    }
  }
  return nearest;
}

void PageCache::remember(const PageKey& key, std::int64_t total, std::string_view rowKey,
                         std::int64_t before) {
  if (key.partition.size() + key.filter.size() > kMaxKeyBytes) return;
  std::string id = IdOf(key);
  sync::MutexLock lock(mutex_);
  auto found = index_.find(id);
  if (found != index_.end() && found->second->version > key.version) return;  // a newer one
  if (found != index_.end() && found->second->version < key.version) {
    erase(found->second);
    found = index_.end();
  }
  if (found == index_.end()) {
    if (entries_.size() >= kScans) erase(std::prev(entries_.end()));
    entries_.emplace_front();
    Entry& entry = entries_.front();
    // The entry keeps its own copy of the id, because erase() needs it to find the map's key.
    entry.id = id;
    entry.tableId = key.tableId;
    entry.version = key.version;
    entry.partition.assign(key.partition);
    entry.filtered = !key.filter.empty();
    found = index_.emplace(std::move(id), entries_.begin()).first;
  } else {
    entries_.splice(entries_.begin(), entries_, found->second);
  }
  Entry& entry = *found->second;
  if (total >= 0) entry.total = total;
  if (before < 0 || rowKey.size() > kMaxKeyBytes) return;
  for (const Mark& mark : entry.marks) {
    if (mark.used && mark.key == rowKey) return;  // the same rows come before it
  }
  // The marks form a ring: once all 16 are used, the next one overwrites the oldest.
  Mark& mark = entry.marks[entry.nextMark];
  entry.nextMark = (entry.nextMark + 1) % kMarksPerScan;
  mark.used = true;
  mark.key.assign(rowKey);
  mark.before = before;
}

void PageCache::changed(std::int64_t tableId, std::string_view partition, std::int64_t from,
                        std::int64_t to, const std::vector<RowChange>& changes) {
  sync::MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = *it;
    if (entry.tableId != tableId || entry.partition != partition) {
      ++it;
      continue;
    }
    if (entry.filtered || entry.version != from) {
      it = erase(it);
      continue;
    }
    for (Mark& mark : entry.marks) {
      if (!mark.used) continue;
      // Only marks after the changed row move: adding "b" takes a mark at "c" from 5 to 6, while a
      // mark at "b" stays.
      for (const RowChange& change : changes) {
        if (change.rowKey < mark.key) mark.before += change.delta;
      }
    }
    entry.version = to;
    ++it;
  }
}

std::list<PageCache::Entry>::iterator PageCache::erase(std::list<Entry>::iterator it) {
  // The map goes first, since the id is stored in the node that the next line frees.
  index_.erase(it->id);
  return entries_.erase(it);
}

void PageCache::forget(std::int64_t tableId) {
  sync::MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = tableId == 0 || it->tableId == tableId ? erase(it) : std::next(it);
  }
}

std::size_t PageCache::size() const {
  sync::MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace internal
}  // namespace local
}  // namespace kora
