// What the service remembers of recent partition scans, so that reading a partition page
// after page, or coming back to a page, costs each page its own rows and not a walk over
// the pages before it: for each (partition, filter, page size) a few row keys and, for
// each, the number of rows that pass the filter and come before it in the partition, and
// for a filtered scan the number of rows that pass.
//
// What is remembered describes one version of the partition, which changes with every
// write to its rows. A write tells the cache what it did (the keys it added and removed)
// once it has committed: the boundaries of the partition's unfiltered scans are moved to
// the new version rather than forgotten, while its filtered scans are forgotten (whether a
// changed row passes a filter is not known here). Bounded: a few hundred scans, a few
// boundaries each, keys of a few KiB at most. Safe to call from many threads.
#ifndef KORA_LOCAL_PAGECACHE_H_
#define KORA_LOCAL_PAGECACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/Mutex.h"

namespace kora {
namespace local {
namespace internal {

struct PageKey {
  std::int64_t tableId = 0;
  std::int64_t version = 0;  // the partition's version the reader sees
  std::string_view partition;
  std::string_view filter;  // the filter's signature, RowFilter::signature(); empty: none
  std::int64_t pageSize = 0;
};

// A boundary nearest to a row position: `before` rows that pass the filter come before
// the row key `key` (which need not exist).
struct PageMark {
  bool known = false;  // false: nothing remembered; read from the partition's start
  std::string key;
  std::int64_t before = 0;
};

// A write's change to one row of a partition: +1 added, -1 removed.
struct RowChange {
  std::string_view rowKey;
  int delta = 0;
};

class PageCache {
 public:
  static constexpr std::size_t kScans = 256;
  static constexpr std::size_t kMarksPerScan = 16;
  static constexpr std::size_t kMaxKeyBytes = 4096;

  // The remembered boundary whose position is nearest to `position` (the rows that pass
  // before the page's first row), and the total of a filtered scan (-1 when not known).
  PageMark find(const PageKey& key, std::int64_t position, std::int64_t* total);

  // Remembers that `before` rows pass before `rowKey` (`before` -1: no boundary), and the
  // total of a filtered scan (-1: not known). What a reader of an older version than the
  // one remembered saw is dropped; a newer version replaces what is remembered.
  void remember(const PageKey& key, std::int64_t total, std::string_view rowKey,
                std::int64_t before);

  // A committed write took the partition from version `from` to version `to` with these
  // changes (a row both added and removed by it may be left out).
  void changed(std::int64_t tableId, std::string_view partition, std::int64_t from, std::int64_t to,
               const std::vector<RowChange>& changes);

  // Forgets every scan of the table; `tableId` 0 forgets all.
  void forget(std::int64_t tableId);

  std::size_t size() const;

 private:
  struct Mark {
    bool used = false;
    std::string key;
    std::int64_t before = 0;
  };
  struct Entry {
    std::string id;
    std::int64_t tableId = 0;
    std::int64_t version = 0;
    std::string partition;
    bool filtered = false;
    std::int64_t total = -1;
    Mark marks[kMarksPerScan];
    std::size_t nextMark = 0;  // the mark to replace next
  };

  static std::string IdOf(const PageKey& key);
  // Drops the entry `it` points at; returns the next.
  std::list<Entry>::iterator erase(std::list<Entry>::iterator it) LTS_REQUIRES(mutex_);

  mutable sync::Mutex mutex_;
  std::list<Entry> entries_ LTS_GUARDED_BY(mutex_);  // the most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_ LTS_GUARDED_BY(mutex_);
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_PAGECACHE_H_
