// The asynchronous channel to one web service (kora/ServiceChannel.h): opening a channel.
// A first stub, so that users can build against the interface; the engine follows.
#include "kora/ServiceChannel.h"

#include <stdexcept>

namespace kora {
namespace KoraWebService {

ServiceChannel::~ServiceChannel() = default;

std::shared_ptr<ServiceChannel> ServiceChannel::open(const ChannelOptions& /*options*/) {
  throw std::invalid_argument("the service channel is not available yet");
}

}  // namespace KoraWebService
}  // namespace kora
