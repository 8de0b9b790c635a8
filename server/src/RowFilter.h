// A scan filter as the service evaluates it: column conditions combined by
// MUST_PASS_ALL or MUST_PASS_ONE, tested against a row record.
#ifndef KORA_LOCAL_ROWFILTER_H_
#define KORA_LOCAL_ROWFILTER_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ColumnValue.h"
#include "RowRecord.h"

namespace kora {
namespace local {
namespace internal {

enum class CompareOp { kLess, kLessOrEqual, kEqual, kGreaterOrEqual, kGreater };

// Reads the wire names "LESS", "LESS_OR_EQUAL", "EQUAL", "GREATER_OR_EQUAL", "GREATER".
bool parseCompareOp(std::string_view name, CompareOp* op);

class RowFilter {
 public:
  // A filter that passes every row.
  RowFilter() = default;

  // `mustPassAll` false means MUST_PASS_ONE.
  void setMustPassAll(bool mustPassAll) { mustPassAll_ = mustPassAll; }

  // Adds the condition "column `name` `op` `value` read as `type`". Returns false when
  // `value` does not read as `type`. The filter keeps copies of the texts.
  bool addCondition(std::string_view name, ValueType type, std::string_view value, CompareOp op);

  bool empty() const { return conditions_.empty(); }

  // A text that two filters share exactly when they hold the same conditions in the same
  // order under the same combination (empty for a filter without conditions, which
  // passes every row): what a scan is remembered by.
  std::string signature() const {
    return conditions_.empty() ? std::string() : (mustPassAll_ ? "all;" : "one;") + signature_;
  }

  // Whether a row with these columns (normalized) passes. A row without a condition's
  // column, or whose column does not read as the condition's type, fails that
  // condition. With no conditions every row passes.
  bool passes(const std::vector<ColumnView>& columns) const;

 private:
  struct Condition {
    std::string name;
    std::string text;
    TypedValue value;  // its text points into `text`
    CompareOp op;
  };
  bool passesOne(const Condition& condition, const std::vector<ColumnView>& columns) const;

  bool mustPassAll_ = true;
  std::string signature_;             // the conditions'; signature() adds the combination
  std::deque<Condition> conditions_;  // a deque: `value.text` needs stable addresses
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ROWFILTER_H_
