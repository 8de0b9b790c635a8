// The configuration watch: a generation number that moves when the host configuration may
// have changed. Changes made through the host's objects move it at once; the file and the
// environment are fingerprinted at most once a second, by whichever caller finds the
// interval over, while the others go on with the generation they have.
#include "kora/ConfigChanges.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "ConfigGeneration.h"
#include "kora/ConfigManager.h"
#include "sync/Mutex.h"

extern char** environ;

namespace kora {

namespace {

constexpr std::chrono::nanoseconds kLookInterval = std::chrono::seconds(1);

std::atomic<std::uint64_t> gGeneration{1};
// When the file and the environment are next looked at, as steady-clock nanoseconds.
std::atomic<std::int64_t> gNextLook{0};

// What the file and the environment were when last looked at; only the one caller that
// holds `gLooking` reads or writes it.
sync::Mutex gLooking;
std::uint64_t gFingerprint LTS_GUARDED_BY(gLooking) = 0;

void mix(std::uint64_t& hash, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ULL;  // FNV-1a
  }
}

// A hash of every environment variable and of the configuration file's name, time and size.
std::uint64_t fingerprint() {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    mix(hash, *entry, std::strlen(*entry) + 1);
  }
  const char* path = std::getenv("KORA_CONFIG");
  if (path != nullptr && *path != '\0') {
    struct stat info {};
    if (::stat(path, &info) == 0) {
      mix(hash, &info.st_mtim.tv_sec, sizeof info.st_mtim.tv_sec);
      mix(hash, &info.st_mtim.tv_nsec, sizeof info.st_mtim.tv_nsec);
      mix(hash, &info.st_size, sizeof info.st_size);
      mix(hash, &info.st_ino, sizeof info.st_ino);
    } else {
      mix(hash, "missing", 7);
    }
  }
  return hash;
}

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void lookAtFileAndEnvironment() {
  const std::int64_t now = steadyNanoseconds();
  std::int64_t due = gNextLook.load(std::memory_order_relaxed);
  if (now < due) return;
  if (!gNextLook.compare_exchange_strong(due, now + kLookInterval.count(),
                                         std::memory_order_relaxed)) {
    return;  // another caller looks this time
  }
  if (!gLooking.tryLock()) return;  // another caller is looking
  const std::uint64_t seen = fingerprint();
  if (seen != gFingerprint) {
    gFingerprint = seen;
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  gLooking.unlock();
}

}  // namespace

namespace internal {

void noteConfigurationChanged() { gGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace internal

std::uint64_t ConfigurationGeneration() {
  LumoConfigManager* configuration = LumoConfigManager::Get();
  if (typeid(*configuration) != typeid(LumoConfigManager)) return 0;
  lookAtFileAndEnvironment();
  return gGeneration.load(std::memory_order_acquire);
}

}  // namespace kora
