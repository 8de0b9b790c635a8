// Installs a test's own object as one of the host's process-wide objects for a scope.
//
//   kora::test::RecordingLog log;
//   kora::test::ScopedInstall<kora::ILogManager> installed(log);   // ILogManager::Set(&log)
//   // at the end of the scope: ILogManager::Set(nullptr), the built-in one again
//
// Works for every host interface with a static Set(Interface*) where nullptr restores the
// built-in object: ILogManager, LumoConfigManager, IApplication. The object is borrowed
// and must outlive the installer. Installers do not nest: the end of any scope restores
// the built-in object.
#ifndef LTS_TESTS_SUPPORT_SCOPEDINSTALL_H_
#define LTS_TESTS_SUPPORT_SCOPEDINSTALL_H_

namespace kora {
namespace test {

template <typename Interface>
class ScopedInstall {
 public:
  explicit ScopedInstall(Interface& replacement) { Interface::Set(&replacement); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;
  ~ScopedInstall() { Interface::Set(nullptr); }
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_SCOPEDINSTALL_H_
