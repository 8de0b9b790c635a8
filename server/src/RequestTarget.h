// A request target split into its decoded path segments and query parameters.
#ifndef KORA_LOCAL_REQUESTTARGET_H_
#define KORA_LOCAL_REQUESTTARGET_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kora {
namespace local {
namespace internal {

struct RequestTarget {
  std::vector<std::string> segments;                       // decoded, split on '/' before decoding
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values

  // The value of the first query parameter named `name`, or nullptr.
  const std::string* queryValue(std::string_view name) const;
};

// Parses "/a/b%2Fc?x=1&y=%20" into {"a", "b/c"} and {("x","1"), ("y"," ")}. The path
// must start with '/'; each segment is percent-decoded after splitting, so "%2F" stays
// inside its segment. Returns false on a target that does not start with '/', a bad
// escape or text that is not UTF-8 once decoded.
bool parseRequestTarget(std::string_view target, RequestTarget* parsed);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTTARGET_H_
