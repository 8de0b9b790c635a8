// Runs a scope under a named locale (all categories), as an application that calls
// setlocale(LC_ALL, "") under that locale does.
//
//   kora::test::ScopedLocale locale("de_DE.UTF-8");
//   if (!locale.active()) GTEST_SKIP() << locale.why();
//
// A locale the system does not have is made with localedef into a temporary folder that
// LOCPATH then names (for the rest of the process). The destructor sets the "C" locale
// again. setlocale is process-wide: make and end the scope while no other thread of the
// test is at work (a local service's threads waiting for requests are fine).
#ifndef LTS_TESTS_SUPPORT_SCOPEDLOCALE_H_
#define LTS_TESTS_SUPPORT_SCOPEDLOCALE_H_

#include <string>

namespace kora {
namespace test {

class ScopedLocale {
 public:
  /// `name` is language_TERRITORY.CHARMAP, such as "de_DE.UTF-8", or "C".
  explicit ScopedLocale(const std::string& name);
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale();

  /// Whether the locale is in effect.
  bool active() const { return active_; }
  /// Why it is not: neither installed nor made by localedef.
  const std::string& why() const { return why_; }

 private:
  bool active_ = false;
  std::string why_;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_SCOPEDLOCALE_H_
