// Staged faults: what a fault's match names (an operation of the route table or a
// "METHOD /path"), and which request takes which fault, in the order they were staged.
#include "FaultPlan.h"

#include "Routes.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// The segments of a path as sent (not decoded: "%2F" stays inside its segment), without
// the query; the first one is what follows the leading '/'.
std::vector<std::string> pathSegments(std::string_view path) {
  path = path.substr(0, path.find('?'));
  std::vector<std::string> segments;
  if (path.empty() || path.front() != '/') return segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.emplace_back(
        path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

bool isWildcard(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

bool pathFits(const std::vector<std::string>& pattern, const std::vector<std::string>& segments) {
  if (pattern.size() != segments.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (isWildcard(pattern[i]) ? segments[i].empty() : pattern[i] != segments[i]) return false;
  }
  return true;
}

}  // namespace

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
  Staged staged{fault, {}, {}};
  if (!fault.match.empty()) {
    const std::size_t space = fault.match.find(' ');
    if (space != std::string::npos) {
      staged.method = fault.match.substr(0, space);
      staged.segments = pathSegments(std::string_view(fault.match).substr(space + 1));
      if (staged.method.empty() || staged.segments.empty()) {
        return fail("the fault's match \"" + fault.match + "\" is no \"METHOD /path\"");
      }
    } else {
      const Route* found = nullptr;
      for (const Route& route : kRoutes) {
        if (fault.match == route.operation) found = &route;
      }
      if (found == nullptr) {
        return fail("the fault's match \"" + fault.match +
                    "\" names no operation (createNamespace, addRows, scanRows, ...) and is no "
                    "\"METHOD /path\"");
      }
      staged.method = found->method;
      staged.segments = pathSegments(found->path);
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
  const std::vector<std::string> segments = pathSegments(target);
  for (auto it = staged_.begin(); it != staged_.end(); ++it) {
    const bool fits =
        it->method.empty() || (method == it->method && pathFits(it->segments, segments));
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
