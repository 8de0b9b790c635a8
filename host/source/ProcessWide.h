// Internal: one process-wide host object, either the replacement an application installed
// or a built-in one made on first use.
#ifndef KORA_HOST_PROCESSWIDE_H_
#define KORA_HOST_PROCESSWIDE_H_

#include <atomic>

namespace kora {
namespace internal {

template <typename Interface, typename BuiltIn>
class ProcessWide {
 public:
  constexpr ProcessWide() = default;
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;

  // The replacement, or the built-in object.
  Interface* get() const {
    Interface* replacement = replacement_.load(std::memory_order_acquire);
    return replacement != nullptr ? replacement : builtIn();
  }

  // Installs `replacement` (not owned); nullptr restores the built-in object.
  void set(Interface* replacement) { replacement_.store(replacement, std::memory_order_release); }

 private:
  static Interface* builtIn() {
    // Never destroyed: components may use it while the process exits.
    static Interface* const object = new BuiltIn;
    return object;
  }

  std::atomic<Interface*> replacement_{nullptr};
};

}  // namespace internal
}  // namespace kora

#endif  // KORA_HOST_PROCESSWIDE_H_
