// Staged faults: what a fault's match names (an operation of the route table or a
// "METHOD /path"), and which request takes which fault, in the order they were staged.
#include "FaultPlan.h"

#include "RequestTarget.h"
#include "Routes.h"

namespace kora {
namespace local {
namespace internal {
bool FaultPlan::add(const Fault& fault, std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (fault.count < 1) return fail("a fault must fail at least one request");
  // The answer's status line carries three digits, and HTTP's statuses run from 100 to 599.
  if (fault.kind == Fault::Kind::kAnswer && (fault.httpStatus < 100 || fault.httpStatus > 599)) {
    return fail("the fault's answer has the status " + std::to_string(fault.httpStatus) +
                ", which is no HTTP status (100 to 599)");
  }
  if (fault.retryAfter && fault.retryAfter->count() < 0) {
    return fail("the fault's Retry-After is " + std::to_string(fault.retryAfter->count()) +
                " s; it must be 0 or more");
  }
  Staged staged{fault, nullptr, {}, {}};
  if (!fault.match.empty()) {
    const std::size_t space = fault.match.find(' ');
    if (space != std::string::npos) {
      staged.method = fault.match.substr(0, space);
      RequestTarget path;
      if (staged.method.empty() ||
          !parseRequestTarget(std::string_view(fault.match).substr(space + 1), &path)) {
        return fail("the fault's match \"" + fault.match + "\" is no \"METHOD /path\"");
      }
      staged.segments = std::move(path.segments);
    } else {
      for (const Route& route : kRoutes) {
        if (fault.match == route.operation) staged.route = &route;
      }
      if (staged.route == nullptr) {
        return fail("the fault's match \"" + fault.match +
                    "\" names no operation (createNamespace, addRows, scanRows, ...) and is no "
                    "\"METHOD /path\"");
      }
    }
  }
  sync::MutexLock lock(mutex_);
  staged_.push_back(std::move(staged));
  pending_ += fault.count;
  return true;
}

void FaultPlan::clear() {
  sync::MutexLock lock(mutex_);
  staged_.clear();
  pending_ = 0;
}

int FaultPlan::pending() const {
  sync::MutexLock lock(mutex_);
  return pending_;
}

std::vector<Fault> FaultPlan::staged() const {
  sync::MutexLock lock(mutex_);
  std::vector<Fault> faults;
  faults.reserve(staged_.size());
  for (const Staged& staged : staged_) faults.push_back(staged.fault);
  return faults;
}

std::optional<Fault> FaultPlan::take(std::string_view method, std::string_view target) {
  sync::MutexLock lock(mutex_);
  if (staged_.empty()) return std::nullopt;
  // A target that is no valid path fits no operation and no path, only the empty match.
  RequestTarget parsed;
  const bool valid = parseRequestTarget(target, &parsed);
  const Route* route = valid ? matchRoute(method, parsed.segments, nullptr) : nullptr;
  for (auto it = staged_.begin(); it != staged_.end(); ++it) {
    const bool fits = it->route != nullptr ? it->route == route
                      : it->method.empty() ? true
                                           : valid && method == it->method &&
                                                 fitsPath(it->segments, parsed.segments, nullptr);
    if (!fits) continue;
    Fault fault = it->fault;
    --pending_;
    if (--it->fault.count == 0) staged_.erase(it);
    return fault;
  }
  return std::nullopt;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
