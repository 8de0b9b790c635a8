// An answer's body read as JSON on the calling thread (kora/AnswerJson.h): the dependency's
// own extraction, called directly instead of as a continuation on its scheduler.
#include "kora/AnswerJson.h"

#include <pplx/pplxtasks.h>

#include "kora/InlineContinuations.h"

namespace kora {
namespace KoraWebService {

web::json::value ExtractJson(const web::http::http_response& answer, bool ignoreContentType) {
  const std::shared_ptr<web::http::details::_http_response> impl = answer._get_impl();
  // A task of an event already set is complete when made: nothing is scheduled.
  const pplx::task<utility::size64_t> arrived = pplx::create_task(impl->_get_data_available());
  if (!arrived.is_done()) {
    // Still arriving: the dependency's own way, inline where the host's scheduler is.
    InlineContinuations here;
    return answer.extract_json(ignoreContentType).get();
  }
  // What extract_json's continuation does once the body has arrived: the body's failure
  // rethrown, else the body read and parsed under the content-type rule.
  arrived.get();
  return impl->_extract_json(ignoreContentType);
}

}  // namespace KoraWebService
}  // namespace kora
