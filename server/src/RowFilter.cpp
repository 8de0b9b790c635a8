// Evaluation of scan filters against row records.
#include "RowFilter.h"

#include <algorithm>

namespace kora {
namespace local {
namespace internal {

// Keeps comparison conditions in a form ready to test and decides whether a row's columns meet
// them. addCondition reads each comparison value once as its type, so that testing a row takes
// only a lookup and a comparison per condition. passes asks passesOne about the conditions in the
// order they were added and stops at the first that settles the result. The lookup is a binary
// search, so the columns must be sorted by name, as normalizeColumns leaves them.
bool parseCompareOp(std::string_view name, CompareOp* op) {
  static constexpr struct {
    std::string_view name;
    CompareOp op;
  } kNames[] = {{"LESS", CompareOp::kLess},
                {"LESS_OR_EQUAL", CompareOp::kLessOrEqual},
                {"EQUAL", CompareOp::kEqual},
                {"GREATER_OR_EQUAL", CompareOp::kGreaterOrEqual},
                {"GREATER", CompareOp::kGreater}};
  for (const auto& entry : kNames) {
    if (entry.name == name) {
      *op = entry.op;
      return true;
    }
  }
  return false;
}

bool RowFilter::addCondition(std::string_view name, ValueType type, std::string_view value,
                             CompareOp op) {
  conditions_.push_back(Condition{std::string(name), std::string(value), TypedValue(), op});
  // The value is read from the stored copy because the typed value points into that text. The
  // condition therefore enters the deque first and is taken out again if reading fails, before the
  // signature has changed.
  Condition& condition = conditions_.back();
  if (!readTyped(type, condition.text, &condition.value)) {
    conditions_.pop_back();
    return false;
  }
  // Each text behind its length, so that no two lists of conditions read the same.
  signature_ += std::to_string(name.size()) + ":" + std::string(name) +
                std::to_string(static_cast<int>(type)) + std::to_string(static_cast<int>(op)) +
                std::to_string(value.size()) + ":" + std::string(value);
  return true;
}

bool RowFilter::passesOne(const Condition& condition,
                          const std::vector<ColumnView>& columns) const {
  auto it = std::lower_bound(
      columns.begin(), columns.end(), condition.name,
      [](const ColumnView& column, const std::string& name) { return column.name < name; });
  if (it == columns.end() || it->name != condition.name) return false;
  int order;
  if (!compareWith(it->value, condition.value, &order)) return false;
  switch (condition.op) {
    case CompareOp::kLess:
      return order < 0;
    case CompareOp::kLessOrEqual:
      return order <= 0;
    case CompareOp::kEqual:
      return order == 0;
    case CompareOp::kGreaterOrEqual:
      return order >= 0;
    case CompareOp::kGreater:
      return order > 0;
  }
  return false;
}

bool RowFilter::passes(const std::vector<ColumnView>& columns) const {
  if (conditions_.empty()) return true;
  for (const Condition& condition : conditions_) {
    const bool pass = passesOne(condition, columns);
    if (mustPassAll_ && !pass) return false;
    if (!mustPassAll_ && pass) return true;
  }
  // Reached only if no condition settled the result: under "all" none failed, under "one" none
  // passed.
  return mustPassAll_;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
