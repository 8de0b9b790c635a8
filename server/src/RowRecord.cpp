// Encoding, decoding and merging of row records.
#include "RowRecord.h"

#include <algorithm>
#include <cstdint>

namespace kora {
namespace local {
namespace internal {
namespace {

constexpr char kRecordVersion = 1;

void putVarint(std::uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

bool getVarint(std::string_view* in, std::uint64_t* value) {
  std::uint64_t result = 0;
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
  if (!getVarint(in, &length) || length > in->size()) return false;
  *bytes = in->substr(0, static_cast<std::size_t>(length));
  in->remove_prefix(static_cast<std::size_t>(length));
  return true;
}

bool byName(const ColumnView& a, const ColumnView& b) { return a.name < b.name; }

}  // namespace

void normalizeColumns(std::vector<ColumnView>* columns) {
  // Rows hold a few columns: an insertion sort (stable, no allocation) serves them best.
  if (columns->size() <= 32) {
    for (std::size_t i = 1; i < columns->size(); ++i) {
      ColumnView moving = (*columns)[i];
      std::size_t j = i;
      for (; j > 0 && byName(moving, (*columns)[j - 1]); --j) (*columns)[j] = (*columns)[j - 1];
      (*columns)[j] = moving;
    }
  } else {
    std::stable_sort(columns->begin(), columns->end(), byName);
  }
  // Among equal names the last one given wins.
  auto out = columns->begin();
  for (auto it = columns->begin(); it != columns->end(); ++it) {
    auto next = it + 1;
    if (next != columns->end() && next->name == it->name) continue;
    *out++ = *it;
  }
  columns->erase(out, columns->end());
}

void encodeRecord(const std::vector<ColumnView>& columns, std::string* record) {
  record->clear();
  std::size_t size = 1;
  for (const ColumnView& column : columns) size += column.name.size() + column.value.size() + 5;
  record->reserve(size);
  record->push_back(kRecordVersion);
  for (const ColumnView& column : columns) {
    putVarint(column.name.size(), record);
    record->append(column.name);
    record->push_back(static_cast<char>(column.type));
    putVarint(column.value.size(), record);
    record->append(column.value);
  }
}

bool decodeRecord(std::string_view record, std::vector<ColumnView>* columns) {
  columns->clear();
  if (record.empty() || record.front() != kRecordVersion) return false;
  record.remove_prefix(1);
  while (!record.empty()) {
    ColumnView column;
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

void mergeColumns(const std::vector<ColumnView>& base, const std::vector<ColumnView>& changes,
                  std::vector<ColumnView>* merged) {
  merged->clear();
  merged->reserve(base.size() + changes.size());
  auto b = base.begin();
  auto c = changes.begin();
  while (b != base.end() || c != changes.end()) {
    if (c == changes.end() || (b != base.end() && b->name < c->name)) {
      merged->push_back(*b++);
    } else {
      if (b != base.end() && b->name == c->name) ++b;
      merged->push_back(*c++);
    }
  }
}

}  // namespace internal
}  // namespace local
}  // namespace kora
