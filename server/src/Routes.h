// The routes of the table protocol: for each of its twelve operations the method and the
// shape of the path that ask for it, whether its answer reads stored rows or names, and
// the function that answers it; and the one matcher that says which route a request asks
// for. The request handler answers by it, a staged fault names its operation and matches
// its path by it, and the server asks it which requests read rows.
#ifndef KORA_LOCAL_ROUTES_H_
#define KORA_LOCAL_ROUTES_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

// A request as the handler has decoded it (see RequestHandler.cpp).
struct Call;

// The names that a route's path carries, percent-decoded; `table` is empty on the routes
// of a namespace alone.
struct RouteNames {
  std::string_view ns;
  std::string_view table;
};

struct Route {
  const char* operation;  // as the client names it: "createNamespace", "addRows", ...
  const char* method;
  // The path; "{ns}" stands for the segment of the namespace name, "{table}" for the one
  // of the table name.
  const char* path;
  // Whether the answer carries stored data, as much as is stored (getRow and scanRows
  // read rows, listTables the table names): such a request is refused while the answers
  // the service holds are at their bound. Every other answer is small.
  bool readsRows;
  // Answers the request, once its names are known to hold no CR, LF or NUL.
  Response (*answer)(TableStorage& storage, Call& call, const RouteNames& names);
};

extern const std::array<Route, 12> kRoutes;

// Whether the percent-decoded path `segments` (see RequestTarget.h) have the shape of the
// decoded `pattern`: as many segments, each equal, except that a pattern segment in braces
// stands for any one segment (an empty one too). The segments that "{ns}" and "{table}"
// stand for go to *names when `names` is not null, pointing into `segments`.
bool fitsPath(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
              RouteNames* names);

// The route that answers `method` on the decoded path `segments`, its names in *names
// (pointing into `segments`); nullptr when no route does.
const Route* matchRoute(std::string_view method, const std::vector<std::string>& segments,
                        RouteNames* names);

// The same for a request target as sent ("/path?query"); nullptr also when the target is
// no valid percent-encoded UTF-8 path.
const Route* matchRoute(std::string_view method, std::string_view target);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ROUTES_H_
