// What the HTTP server enforces and where it listens (see HttpServer.h for what each bound
// does), made from the service's options in one place: httpSettingsFor.
#ifndef KORA_LOCAL_HTTPSETTINGS_H_
#define KORA_LOCAL_HTTPSETTINGS_H_

#include <chrono>
#include <cstddef>
#include <string>

#include "kora/local/LocalTableService.h"

namespace kora {
namespace local {
namespace internal {

struct HttpSettings {
  std::string bindAddress;
  int port = 0;
  std::size_t maxBodyBytes = 0;
  std::size_t maxBodyBytesInFlight = 0;
  // The answers held at once: those made and not yet written, and those being made.
  std::size_t maxAnswerBytes = 0;
  // Not an option of the service: a head this long is far beyond any the protocol sends.
  std::size_t maxHeadBytes = std::size_t{64} << 10;
  int maxConnections = 0;
  int workerThreads = 0;
  std::chrono::milliseconds idleTimeout{0};
  std::chrono::milliseconds headTimeout{0};
  std::chrono::milliseconds stallTimeout{0};
  // A body must bring this many bytes a second on average, counted from the end of its
  // head once bodyGraceTime has passed; 0 asks for no rate.
  std::size_t minBodyBytesPerSecond = 0;
  std::chrono::milliseconds bodyGraceTime{0};
  // PEM files of the certificate (chain) and its private key: both set, the server
  // speaks HTTPS; both empty, plain HTTP.
  std::string tlsCertificateFile;
  std::string tlsKeyFile;
};

// The settings of the server of a service with `options`; `workerThreads` of 0 or less
// becomes max(4, hardware threads).
HttpSettings httpSettingsFor(const ServiceOptions& options);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_HTTPSETTINGS_H_
