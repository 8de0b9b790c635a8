// The routes of the table protocol: for each of its twelve operations the method and the
// shape of the path that ask for it, and the function that answers it. The request
// handler answers by this table; a staged fault names its operation from it.
#ifndef KORA_LOCAL_ROUTES_H_
#define KORA_LOCAL_ROUTES_H_

#include <array>
#include <string_view>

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
  // Answers the request, once its names are known to hold no CR, LF or NUL.
  Response (*answer)(TableStorage& storage, Call& call, const RouteNames& names);
};

extern const std::array<Route, 12> kRoutes;

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ROUTES_H_
