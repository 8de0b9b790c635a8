/// Counts the requests that the host's transport sends again on its own, so that a caller
/// can tell how many requests the service may have received.
///
/// ExecuteRequest (kora/KoraWebService.h) sends a request once, and once more on a new
/// connection when a kept connection turns out to have been closed by the service (a write
/// that failed, a reset before any byte of the answer, or a lost answer to a request that is
/// safe to repeat). An object of this class counts those second sends for the calls made on
/// its thread while it lives, whether they succeed or throw:
///
///   kora::KoraWebService::TransportResends resends;
///   web::http::http_response answer =
///       kora::KoraWebService::ExecuteRequest(*client, request, error);
///   const int requests = 1 + resends.count();   // what the service may have received
///
/// Thread safety: an object belongs to the thread that made it and counts that thread's
/// calls alone; objects may nest, each counting from when it was made.
/// \file
#ifndef KORA_TRANSPORTRESENDS_H_
#define KORA_TRANSPORTRESENDS_H_

#include <cstdint>

#include "kora/PlatformExport.h"

namespace kora {
namespace KoraWebService {

class KORA_PLATFORM_API TransportResends {
 public:
  TransportResends();
  TransportResends(const TransportResends&) = delete;
  TransportResends& operator=(const TransportResends&) = delete;

  /// The requests that ExecuteRequest sent again on this thread since this object was made.
  int count() const;

 private:
  const std::int64_t start_;
};

}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_TRANSPORTRESENDS_H_
