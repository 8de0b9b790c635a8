/// Whether the host configuration may have changed: for callers that keep what they read of
/// it (the table store's free functions keep their service client, retry policy and owner)
/// and read it again only when it may have changed.
///
///   std::uint64_t seen = 0;
///   ...
///   const std::uint64_t now = kora::ConfigurationGeneration();
///   if (now == 0 || now != seen) { reread(); seen = now; }
///
/// The generation changes when SetConfigValue or ClearConfigValue is called on any
/// configuration object, when a configuration or application object is installed or
/// removed (LumoConfigManager::Set, IApplication::Set), and when the configuration file
/// (its name, time or size) or the process's environment has changed. The file and the
/// environment are looked at no more than once a second, by one caller, without a lock
/// that others wait for; a change there is seen by the calls after it has been noticed.
///
/// It is 0 when the process-wide configuration cannot be watched: a replacement whose class
/// is not LumoConfigManager itself may answer anything at any time, so everything read of
/// it must be read afresh.
///
/// Thread safety: may be called from any thread; it costs a clock read and a few atomic
/// loads.
/// \file
#ifndef KORA_CONFIGCHANGES_H_
#define KORA_CONFIGCHANGES_H_

#include <cstdint>

#include "kora/PlatformExport.h"

namespace kora {

KORA_PLATFORM_API std::uint64_t ConfigurationGeneration();

}  // namespace kora

#endif  // KORA_CONFIGCHANGES_H_
