// One HTTP request as the scripted server received it, byte for byte.
#ifndef LTS_TESTS_SUPPORT_RECORDEDREQUEST_H_
#define LTS_TESTS_SUPPORT_RECORDEDREQUEST_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kora {
namespace test {

struct RecordedRequest {
  std::string method;   // "GET", "POST", ...
  std::string target;   // the request line's target as sent: percent-encoding and query intact
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // exactly Content-Length bytes
  int connectionId = 0;  // 1, 2, ... in the order the server accepted the connections
  int peerPort = 0;      // the client's port on that connection

  // The value of the first header named `name` (compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_RECORDEDREQUEST_H_
