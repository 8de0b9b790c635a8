// Row classes as applications write them, for the wire tests of the row operations, and a
// row factory that counts and remembers the rows it makes.
#ifndef LTS_TESTS_ROWS_TESTROWS_H_
#define LTS_TESTS_ROWS_TESTROWS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"

namespace kora {
namespace test {

// An application's row: one field of each value type.
class PlayerRow final : public TableRow {
 public:
  std::wstring nickname;
  int64_t score = 0;
  double rating = 0.0;
  bool active = false;

  void serialize(ITableRowSerializeContext* context) override;
  void deserialize(ITableRowSerializeContext* context) override;
};

// One column as a row saw it.
struct SeenColumn {
  std::wstring name;
  int type = 0;
  std::wstring value;
};
bool operator==(const SeenColumn& a, const SeenColumn& b);
void PrintTo(const SeenColumn& column, std::ostream* out);

// A row that writes exactly the columns in `toSend` and records every column the decoder
// hands it. Either hook, when set, runs first in serialize or deserialize (to throw, for
// example).
class RecordingRow final : public TableRow {
 public:
  RecordingRow() = default;
  RecordingRow(const std::wstring& partitionKey, const std::wstring& rowKey,
               const std::wstring& eTag = L"");

  std::vector<std::shared_ptr<ITableColumn>> toSend;
  std::function<void(ITableRowSerializeContext*)> onSerialize;
  std::function<void(const RecordingRow&)> onDeserialize;

  // Every column of the context, in its order, as deserialize found it.
  std::vector<SeenColumn> received;
  int deserializeCalls = 0;

  void serialize(ITableRowSerializeContext* context) override;
  void deserialize(ITableRowSerializeContext* context) override;
};

// A row factory of RecordingRows. It counts its calls and keeps a weak pointer to every
// row it made, so that a test can tell whether the operation released them.
class RowMaker {
 public:
  // `configure`, when set, is applied to every new row before it is handed out.
  explicit RowMaker(std::function<void(RecordingRow&)> configure = nullptr);

  kora::HttpClient::TableStore::RowFactory factory();

  int calls() const { return static_cast<int>(made_.size()); }
  // The rows made so far that are still alive somewhere.
  int alive() const;
  // The i-th row made, while it is alive.
  std::shared_ptr<RecordingRow> made(std::size_t i) const { return made_.at(i).lock(); }

 private:
  std::function<void(RecordingRow&)> configure_;
  std::vector<std::weak_ptr<RecordingRow>> made_;
};

// The row a read operation gave back, as a RecordingRow (null when it is none).
RecordingRow* asRecording(const std::shared_ptr<ITableRow>& row);

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_ROWS_TESTROWS_H_
