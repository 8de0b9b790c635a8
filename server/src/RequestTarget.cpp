// Splitting and decoding of request targets.
#include "RequestTarget.h"

#include "Text.h"

namespace kora {
namespace local {
namespace internal {

// Compares decoded names exactly, case included. A parameter without a value gives a pointer to an
// empty string, not nullptr. The pointer leads into `query` and does not outlast a change to it.
const std::string* RequestTarget::queryValue(std::string_view name) const {
  for (const auto& parameter : query) {
    if (parameter.first == name) return &parameter.second;
  }
  return nullptr;
}

bool parseRequestTarget(std::string_view target, RequestTarget* parsed) {
  parsed->segments.clear();
  parsed->query.clear();
  const std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  std::string decoded;
  // Adds a segment even when it is empty: "/" gives {""} and "/a/" gives {"a", ""}. On a bad
  // escape the segments before it stay in `parsed`.
  while (true) {
    const std::size_t slash = path.find('/');
    if (!percentDecode(path.substr(0, slash), &decoded)) return false;
    parsed->segments.push_back(decoded);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view parameter = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Stray separators add no parameter: "a=1&&b=2&" gives two.
    if (parameter.empty()) continue;
    // Splits at the first '=' only, so "a=b=c" is "a" with "b=c".
    const std::size_t equals = parameter.find('=');
    std::string name;
    std::string value;
    if (!percentDecode(parameter.substr(0, equals), &name)) return false;
    if (equals != std::string_view::npos && !percentDecode(parameter.substr(equals + 1), &value)) {
      return false;
    }
    parsed->query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
