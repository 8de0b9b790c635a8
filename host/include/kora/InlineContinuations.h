/// Runs the dependency's task continuations on the thread that is about to wait for them.
///
/// cpprestsdk (pplx) hands every continuation, the extraction of an answer's body among them,
/// to its ambient scheduler, whose default runs it on the dependency's thread pool; a thread
/// that then waits for the result with get() is parked until a pool thread is free. When the
/// waiting thread is itself a pool thread, and every pool thread waits the same way, nothing
/// ever runs it.
///
/// The host installs, when its library is loaded, an ambient scheduler of its own. While an
/// InlineContinuations object lives on a thread, every piece of work that pplx schedules from
/// that thread runs at once on it, inside the call that scheduled it; any other work goes to
/// the scheduler cpprestsdk would have used (its thread pool), as before. (The table store's
/// operations read their answers with kora/AnswerJson.h instead, which needs no scheduler.)
///
///   {
///     kora::InlineContinuations here;
///     web::json::value body = response.extract_json(false).get();   // read on this thread
///   }
///
/// The scheduler can only be installed when nothing in the process asked pplx for its ambient
/// scheduler before the host library was loaded (another library's static initialisation,
/// say), and an application cannot install an ambient scheduler of its own afterwards
/// (pplx::set_ambient_scheduler then throws). When it could not be installed, installed()
/// is false and an InlineContinuations object changes nothing: work goes to the pool.
///
/// Thread safety: an object belongs to the thread that made it and must be destroyed on it;
/// objects may nest.
/// \file
#ifndef KORA_INLINECONTINUATIONS_H_
#define KORA_INLINECONTINUATIONS_H_

#include "kora/PlatformExport.h"

namespace kora {

class KORA_PLATFORM_API InlineContinuations {
 public:
  InlineContinuations();
  ~InlineContinuations();
  InlineContinuations(const InlineContinuations&) = delete;
  InlineContinuations& operator=(const InlineContinuations&) = delete;

  /// Whether the host's scheduler is pplx's ambient scheduler, so that objects of this class
  /// take effect.
  static bool installed();
};

}  // namespace kora

#endif  // KORA_INLINECONTINUATIONS_H_
