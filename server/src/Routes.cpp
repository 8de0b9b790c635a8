// The route matcher: which route of kRoutes a request's method and path ask for.
#include "Routes.h"

#include "RequestTarget.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// The size check keeps front() and back() off an empty segment.
bool inBraces(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// The decoded segments of each route's path, in the order of kRoutes.
const std::array<std::vector<std::string>, kRoutes.size()>& routePatterns() {
  // Built on the first call, once even if threads race for it, and then only read.
  static const std::array<std::vector<std::string>, kRoutes.size()> patterns = [] {
    std::array<std::vector<std::string>, kRoutes.size()> split;
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
      RequestTarget target;
      parseRequestTarget(kRoutes[i].path, &target);
      split[i] = std::move(target.segments);
    }
    return split;
  }();
  return patterns;
}

}  // namespace

bool fitsPath(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
              RouteNames* names) {
  // Equal lengths also keep segments[i] in range below.
  if (pattern.size() != segments.size()) return false;
  // Gathered apart, so *names stays untouched when a later segment fails to match.
  RouteNames found;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only the pattern's braces count; a request segment spelled "{ns}" is plain text.
    if (!inBraces(pattern[i])) {
      if (pattern[i] != segments[i]) return false;
    } else if (pattern[i] == "{ns}") {
      found.ns = segments[i];
    } else if (pattern[i] == "{table}") {
      found.table = segments[i];
    }
  }
  if (names != nullptr) *names = found;
  return true;
}

// The first fitting route in table order wins, and the comparison of methods is case-sensitive.
const Route* matchRoute(std::string_view method, const std::vector<std::string>& segments,
                        RouteNames* names) {
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    if (method == kRoutes[i].method && fitsPath(routePatterns()[i], segments, names)) {
      return &kRoutes[i];
    }
  }
  return nullptr;
}

const Route* matchRoute(std::string_view method, std::string_view target) {
  RequestTarget parsed;
  if (!parseRequestTarget(target, &parsed)) return nullptr;
  // No names are asked for: they would point into `parsed`, which dies on return, while the route
  // returned lives in kRoutes.
  return matchRoute(method, parsed.segments, nullptr);
}

}  // namespace internal
}  // namespace local
}  // namespace kora
