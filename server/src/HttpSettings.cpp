// The HTTP server's settings taken from the service's options.
#include "HttpSettings.h"

#include <algorithm>
#include <thread>

namespace kora {
namespace local {
namespace internal {

// Copies the service's options field by field into the settings that HttpServer is built with, and
// settles the number of worker threads. maxHeadBytes is not set here, so it keeps the default of
// its struct.
HttpSettings httpSettingsFor(const ServiceOptions& options) {
  HttpSettings settings;
  settings.bindAddress = options.bindAddress;
  settings.port = options.port;
  settings.maxBodyBytes = options.maxBodyBytes;
  settings.maxBodyBytesInFlight = options.maxBodyBytesInFlight;
  settings.maxAnswerBytes = options.maxAnswerBytes;
  settings.maxConnections = options.maxConnections;
  // hardware_concurrency may return 0 when the count is not known, and the floor of 4 covers that
  // too. With the option at 0, 16 hardware threads give 16 workers and 2 give 4.
  settings.workerThreads = options.workerThreads > 0
                               ? options.workerThreads
                               : std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
  settings.idleTimeout = options.idleTimeout;
  settings.headTimeout = options.requestHeadTimeout;
  settings.stallTimeout = options.stallTimeout;
  settings.minBodyBytesPerSecond = options.minBodyBytesPerSecond;
  settings.bodyGraceTime = options.bodyGraceTime;
  settings.tlsCertificateFile = options.tlsCertificateFile;
  settings.tlsKeyFile = options.tlsKeyFile;
  return settings;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
