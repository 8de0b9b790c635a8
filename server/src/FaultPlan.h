// The faults a test has staged on the local table service, and which request takes which.
// The embedding API adds faults from any thread; the I/O thread takes them as request
// heads arrive.
#ifndef KORA_LOCAL_FAULTPLAN_H_
#define KORA_LOCAL_FAULTPLAN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora/local/LocalTableService.h"
#include "sync/Mutex.h"

namespace kora {
namespace local {
namespace internal {

struct Route;

class FaultPlan {
 public:
  // Adds `fault`. False with *error set when its match names no operation and is no
  // "METHOD /path", its count is below 1, or it answers with a status outside 100 to 599.
  bool add(const Fault& fault, std::string* error);
  void clear();
  int pending() const;
  // The faults staged now, in the order they were staged, each with the count it has
  // left.
  std::vector<Fault> staged() const;

  // The fault that the request `method` `target` takes, counted off its staged number;
  // none when no staged fault matches it.
  std::optional<Fault> take(std::string_view method, std::string_view target);

 private:
  // One of three: a fault for an operation's requests (`route`), for a method and path
  // (`method`, `segments`), or for any request (neither).
  struct Staged {
    Fault fault;
    const Route* route;                 // the operation, or nullptr
    std::string method;                 // "METHOD /path": the method
    std::vector<std::string> segments;  // "METHOD /path": the path's decoded segments
  };

  mutable sync::Mutex mutex_;
  std::vector<Staged> staged_ LTS_GUARDED_BY(mutex_);
  int pending_ LTS_GUARDED_BY(mutex_) = 0;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_FAULTPLAN_H_
