// The stored form of a row's columns: one compact record per row, kept in the rows
// table as a BLOB. A record holds the columns sorted by name, each name once:
//
//   record  := version(1 byte = 1) column*
//   column  := varint(name length) name type(1 byte) varint(value length) value
//
// Values are kept as the texts the client sent; their types say how to read them.
#ifndef KORA_LOCAL_ROWRECORD_H_
#define KORA_LOCAL_ROWRECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ColumnValue.h"

namespace kora {
namespace local {
namespace internal {

// One column. The views point into memory that the holder keeps alive: a request's
// JSON document or a record's bytes.
struct ColumnView {
  std::string_view name;
  ValueType type = ValueType::kString;
  std::string_view value;
};

// Columns that are held elsewhere, in order: a vector's, or a row's share of the columns
// of its batch.
class ColumnSpan {
 public:
  ColumnSpan() = default;
  ColumnSpan(const ColumnView* first, std::size_t count) : first_(first), count_(count) {}
  ColumnSpan(const std::vector<ColumnView>& columns)  // NOLINT: a vector is a span
      : first_(columns.data()), count_(columns.size()) {}

  const ColumnView* begin() const { return first_; }
  const ColumnView* end() const { return first_ + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const ColumnView& operator[](std::size_t i) const { return first_[i]; }

 private:
  const ColumnView* first_ = nullptr;
  std::size_t count_ = 0;
};

// Sorts `columns` by name and keeps, for each name, the last column given with it.
void normalizeColumns(std::vector<ColumnView>* columns);

// Normalizes the columns of one row after another, as normalizeColumns does. The rows of
// a batch mostly name the same columns in the same order: a row whose names are those of
// the row before, in the same order, takes that row's order without sorting again.
class ColumnNormalizer {
 public:
  // Appends `columns`, normalized, to *out; false, appending nothing, when two of them
  // have one name, which goes to *repeated. The normalizer keeps views of the names until
  // the next call: they must stay alive until then.
  bool appendNormalized(const std::vector<ColumnView>& columns, std::vector<ColumnView>* out,
                        std::string_view* repeated);

 private:
  std::vector<std::string_view> names_;  // the names of the last row, as given
  std::vector<std::uint32_t> order_;     // its normalized columns, as positions among them
};

// Writes the record of `columns`, which must be normalized, into *record.
void encodeRecord(ColumnSpan columns, std::string* record);

// Reads a record into *columns (views into `record`), in name order. Returns false on
// bytes that are not a record; *columns is then unspecified.
bool decodeRecord(std::string_view record, std::vector<ColumnView>* columns);

// Replaces or adds the columns of `changes` (normalized) in `base` (normalized); the
// result is normalized. Views keep pointing where they pointed.
void mergeColumns(ColumnSpan base, ColumnSpan changes, std::vector<ColumnView>* merged);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ROWRECORD_H_
