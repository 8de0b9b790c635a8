// Internal: how the host's own objects tell the configuration watch of a change they made
// (kora/ConfigChanges.h).
#ifndef KORA_HOST_CONFIGGENERATION_H_
#define KORA_HOST_CONFIGGENERATION_H_

namespace kora {
namespace internal {

// A value, a configuration object or an application object has changed.
void noteConfigurationChanged();

}  // namespace internal
}  // namespace kora

#endif  // KORA_HOST_CONFIGGENERATION_H_
