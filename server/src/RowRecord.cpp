// Encoding, decoding and merging of row records.
#include "RowRecord.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kora {
namespace local {
namespace internal {
namespace {

// Turns a row's columns into one byte string and back, and keeps column lists sorted by name so
// that two of them can be merged in a single pass. Columns pass through normalizeColumns or
// ColumnNormalizer first, since encodeRecord writes them in the order given and decodeRecord
// returns that order without checking it. The put helpers write into space that encodeRecord has
// sized beforehand, while the get helpers consume a view from the front and test its bounds.
// Decoded and merged columns are views, so the bytes beneath them must outlive them.
constexpr char kRecordVersion = 1;

// Must agree with putVarint byte for byte, because encodeRecord sizes its buffer with it: 127
// takes one byte, 128 takes two.
std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// Low seven bits go first, and the high bit marks that more follow: 300 becomes 0xAC 0x02.
char* putVarint(std::uint64_t value, char* out) {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

char* putBytes(std::string_view bytes, char* out) {
  out = putVarint(bytes.size(), out);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

bool getVarint(std::string_view* in, std::uint64_t* value) {
  std::uint64_t result = 0;
  // Stops after ten bytes, enough for 64 bits. On failure the bytes read so far are already gone
  // from *in.
  for (int shift = 0; shift <= 63 && !in->empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in->front());
    in->remove_prefix(1);
    result |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool getBytes(std::string_view* in, std::string_view* bytes) {
  std::uint64_t length;
  // The length is compared as 64 bits before the casts below, so they cannot truncate it.
  if (!getVarint(in, &length) || length > in->size()) return false;
  *bytes = in->substr(0, static_cast<std::size_t>(length));
  in->remove_prefix(static_cast<std::size_t>(length));
  return true;
}

// Names are short: compared byte by byte in place, not through a call of memcmp.
bool byName(const ColumnView& a, const ColumnView& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Unsigned, to give the same order as the string_view comparison in mergeColumns, also for
    // bytes from 0x80 up.
    const auto x = static_cast<unsigned char>(a.name[i]);
    const auto y = static_cast<unsigned char>(b.name[i]);
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Sorts *items stably by `before`. Rows hold a few columns: an insertion sort (stable, no
// allocation) serves them best.
template <class T, class Before>
void sortStably(std::vector<T>* items, Before before) {
  std::vector<T>& v = *items;
  if (v.size() > 32) {
    std::stable_sort(v.begin(), v.end(), before);
    return;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    const T moving = v[i];
    std::size_t j = i;
    // `before` must be strict: an equal item then stops the shift, which keeps the sort stable.
    for (; j > 0 && before(moving, v[j - 1]); --j) v[j] = v[j - 1];
    v[j] = moving;
  }
}

}  // namespace

void normalizeColumns(std::vector<ColumnView>* columns) {
  sortStably(columns, byName);
  // Among equal names the last one given wins.
  auto out = columns->begin();
  for (auto it = columns->begin(); it != columns->end(); ++it) {
    auto next = it + 1;
    // Stable sorting left equal names in given order, so skipping all but the last turns a=1, b=2,
    // a=3 into a=3, b=2.
    if (next != columns->end() && sameName(next->name, it->name)) continue;
    *out++ = *it;
  }
  columns->erase(out, columns->end());
}

bool ColumnNormalizer::appendNormalized(const std::vector<ColumnView>& columns,
                                        std::vector<ColumnView>* out, std::string_view* repeated) {
  bool same = columns.size() == names_.size();
  for (std::size_t i = 0; same && i < columns.size(); ++i) {
    same = sameName(columns[i].name, names_[i]);
  }
  if (!same) {
    // Names are stored only when a row is sorted; while later rows match, the views still point at
    // that earlier row's names.
    names_.clear();
    for (const ColumnView& column : columns) names_.push_back(column.name);
    order_.resize(columns.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    // Sorts positions, not columns, so the order can be reused: names c, a, b give 1, 2, 0.
    sortStably(&order_, [&columns](std::uint32_t a, std::uint32_t b) {
      return byName(columns[a], columns[b]);
    });
    // Equal names stand together once sorted. A row that repeats the names of the row
    // before, which held none twice, holds none twice either.
    for (std::size_t i = 0; i + 1 < order_.size(); ++i) {
      if (sameName(columns[order_[i + 1]].name, columns[order_[i]].name)) {
        *repeated = columns[order_[i]].name;
        names_.clear();  // the next row is sorted afresh
        return false;
      }
    }
  }
  for (const std::uint32_t position : order_) out->push_back(columns[position]);
  return true;
}

void encodeRecord(ColumnSpan columns, std::string* record) {
  // Starts at 1 for the version byte, which a record without columns still has. The sum must be
  // exact, as the writes below check no bounds.
  std::size_t size = 1;
  for (const ColumnView& column : columns) {
    size += varintSize(column.name.size()) + column.name.size() + 1 +
            varintSize(column.value.size()) + column.value.size();
  }
  // May move or overwrite the old bytes, so `columns` must not view into *record.
  record->resize(size);
  char* out = &(*record)[0];
  *out++ = kRecordVersion;
  for (const ColumnView& column : columns) {
    out = putBytes(column.name, out);
    *out++ = static_cast<char>(column.type);
    out = putBytes(column.value, out);
  }
}

bool decodeRecord(std::string_view record, std::vector<ColumnView>* columns) {
  columns->clear();
  if (record.empty() || record.front() != kRecordVersion) return false;
  record.remove_prefix(1);
  while (!record.empty()) {
    ColumnView column;
    // A name that ends the record lacks its type byte, and front() below needs at least one byte.
    if (!getBytes(&record, &column.name) || record.empty()) return false;
    const auto type = static_cast<unsigned char>(record.front());
    if (!isValueType(type)) return false;
    column.type = static_cast<ValueType>(type);
    record.remove_prefix(1);
    if (!getBytes(&record, &column.value)) return false;
    columns->push_back(column);
  }
  return true;
}

void mergeColumns(ColumnSpan base, ColumnSpan changes, std::vector<ColumnView>* merged) {
  // `merged` must not be the vector behind `base` or `changes`, as it is emptied before they are
  // read.
  merged->clear();
  merged->reserve(base.size() + changes.size());
  auto b = base.begin();
  auto c = changes.begin();
  while (b != base.end() || c != changes.end()) {
    if (c == changes.end() || (b != base.end() && b->name < c->name)) {
      merged->push_back(*b++);
    } else {
      // On equal names the base column is dropped and the change taken whole, type included: base
      // a, c with changes b, c gives a from the base, then b and c from the changes.
      if (b != base.end() && b->name == c->name) ++b;
      merged->push_back(*c++);
    }
  }
}

}  // namespace internal
}  // namespace local
}  // namespace kora
