// The refusals of a row write batch and the names of its members in their messages: the
// cold half of BatchRules, kept out of the readers' loops.
#include "BatchRules.h"

#include <string>
#include <utility>

namespace kora {
namespace local {
namespace internal {
namespace batch {

bool BatchRules::refusePlace(Container place) {
  if (place == Container::kNone) return fail("the body must be a JSON object");
  // No row was opened for the refused element, so its index is the number of rows so far: after
  // two rows it is [2], where rowName() would say [1].
  if (place == Container::kRows) return fail(rowName(batch_->rows.size()) + " must be an object");
  return fail(fieldName() + " must be an object");
}

bool BatchRules::unexpected(Slot slot, const char* got) {
  // Indexed by Want, so the order must follow that enum. The slot must have an entry in kSlots,
  // which kIgnore and kRepeated do not.
  static constexpr const char* kWanted[] = {"a string", "an integer", "an array"};
  return fail(describe(slot) + " must be " + kWanted[static_cast<std::size_t>(info(slot).want)] +
              ", not " + got);
}

bool BatchRules::notUtf8(Slot slot) { return fail(describe(slot) + " is not valid UTF-8"); }

bool BatchRules::badType(Slot slot) { return fail(valueTypeRefusal(describe(slot))); }

bool BatchRules::tooManyRows() {
  return fail("member " + std::string(rowsMember_) + " holds more than " +
              std::to_string(kMaxBatchRows) + " rows");
}

bool BatchRules::reservedName() {
  return fail("column name " + quoted(column_.name) + " in " + fieldName() +
              " is reserved for the row's keys");
}

bool BatchRules::outOfRange() {
  // Judged when the field ends, because the value may come before the type in the body.
  return fail(valueRangeRefusal(describe(Slot::kValue), column_.type));
}

bool BatchRules::emptyKey() { return fail(rowName() + " needs a non-empty partition and row key"); }

bool BatchRules::keyWithBreak() {
  return fail(rowName() + " has a partition or row key that holds a CR, LF or NUL character");
}

bool BatchRules::tooLong(Slot slot) { return fail(nameTooLong(describe(slot), maxNameBytes_)); }

// Names repeated_, which sight() recorded, since kRepeated itself has no key to describe.
bool BatchRules::repeated() { return fail(describe(repeated_) + " appears more than once"); }

bool BatchRules::columnTwice(std::string_view name) {
  // Found only when the row ends and its columns are normalized together, so the message names the
  // row and not a field.
  return fail(rowName() + " has two columns named " + quoted(name));
}

bool BatchRules::missingMember(Slot slot) { return fail(describe(slot) + " is missing"); }

// Needs at least one row in the batch; with none the index would wrap around.
std::string BatchRules::rowName() const { return rowName(batch_->rows.size() - 1); }

std::string BatchRules::rowName(std::size_t index) const {
  return std::string(rowsMember_) + "[" + std::to_string(index) + "]";
}

std::string BatchRules::fieldName() const {
  // columns_ holds the finished fields of the row, so its size is the index of the one being read:
  // after two fields, fields[2].
  return rowName() + ".fields[" + std::to_string(columns_.size()) + "]";
}

std::string BatchRules::describe(Slot slot) const {
  // Answered before info(), which would read past kSlots; text() comes here when an unkept string
  // is not valid UTF-8.
  if (slot == Slot::kIgnore) return "a member";
  switch (info(slot).object) {
    case Container::kRoot:
      return "member " + std::string(key(slot));
    case Container::kRow:
      return "member " + rowName() + "." + std::string(key(slot));
    default:
      return "member " + fieldName() + "." + std::string(key(slot));
  }
}

// Returns false so that each refusal can set its message and return in one statement.
bool BatchRules::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

}  // namespace batch
}  // namespace internal
}  // namespace local
}  // namespace kora
