// What the service remembers of recent partition scans, so that reading a partition page
// after page costs each page its own rows and not a walk over the pages before it, nor a
// count of the whole partition: for each (table version, partition, filter, page size)
// the number of rows that pass the filter and the row key at which each of a few recent
// pages ended. A table's version changes with every write to it, so nothing remembered
// outlives the rows it describes; the writer also forgets a table's entries when it
// writes. Bounded: a few hundred scans, a few pages each, keys of a few KiB at most.
// Safe to call from many threads.
#ifndef KORA_LOCAL_PAGECACHE_H_
#define KORA_LOCAL_PAGECACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/Mutex.h"

namespace kora {
namespace local {
namespace internal {

struct PageKey {
  std::int64_t tableId = 0;
  std::int64_t tableVersion = 0;
  std::string_view partition;
  std::string_view filter;  // the filter's signature, RowFilter::signature()
  std::int64_t pageSize = 0;
};

// Where to start reading a page.
struct PageStart {
  std::int64_t total = -1;     // the rows that pass the filter, or -1 when not known
  std::int64_t afterPage = 0;  // 0: from the first row; else after the end of this page
  std::string afterKey;        // the last row key of page `afterPage`
};

class PageCache {
 public:
  static constexpr std::size_t kScans = 256;
  static constexpr std::size_t kPagesPerScan = 8;
  static constexpr std::size_t kMaxKeyBytes = 4096;

  // The nearest remembered page end before `page`, and the total if it is known.
  PageStart find(const PageKey& key, std::int64_t page);

  // Remembers the total and, when `page` is not 0, that page `page` ended at `lastKey`.
  void remember(const PageKey& key, std::int64_t total, std::int64_t page,
                std::string_view lastKey);

  // Forgets every scan of the table; `tableId` 0 forgets all.
  void forget(std::int64_t tableId);

  std::size_t size() const;

 private:
  struct Mark {
    std::int64_t page = 0;
    std::string lastKey;
  };
  struct Entry {
    std::string id;
    std::int64_t tableId = 0;
    std::int64_t total = -1;
    Mark marks[kPagesPerScan];
    std::size_t nextMark = 0;  // the mark to replace next
  };

  static std::string IdOf(const PageKey& key);

  mutable sync::Mutex mutex_;
  std::list<Entry> entries_ LTS_GUARDED_BY(mutex_);  // the most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_ LTS_GUARDED_BY(mutex_);
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_PAGECACHE_H_
