/// The host configuration: text values under text keys.
///
/// The built-in configuration looks a key up, in this order, among the values given to
/// SetConfigValue, the environment, and the configuration file:
///   - environment: the key upper-cased, with every character other than a letter or a
///     digit turned into '_', behind the prefix "KORA_": "tablestore" is read from
///     KORA_TABLESTORE, "tablestore.owner" from KORA_TABLESTORE_OWNER;
///   - file: the file named by the environment variable KORA_CONFIG, UTF-8 lines of
///     "key = value"; blank lines and lines starting with '#' are skipped. The file is
///     read again when it changes. Each time it is read, a line of another form is
///     reported to the log as a warning naming the file and the line; a file that cannot
///     be read is reported once.
/// A key found nowhere gives the empty text.
///
/// Keys the table store uses: "tablestore" (the service's base URL), "tablestore.owner"
/// (the owner id of all data), "tablestore.timeout_ms" (the deadline of one exchange),
/// "tablestore.ca_file" (a PEM file of certificate authorities that https connections
/// trust besides the system's), "tablestore.max_answer_mib" (the largest answer body, in
/// MiB), "tablestore.proxy" (the HTTP proxy of every request; see
/// kora/KoraWebService.h), "tablestore.transport_threads" (the threads of
/// cpprestsdk's process-wide pool: read when the process's first client is made, and
/// applied only if nothing has set the pool up before; the table store's calls never use
/// the pool; default 0, which leaves the pool to cpprestsdk), "tablestore.retry.max_attempts",
/// "tablestore.retry.initial_backoff_ms", "tablestore.retry.max_backoff_ms" and
/// "tablestore.retry.deadline_ms" (the retry policy of kora/TableStore.h),
/// "tablestore.log_level" (what the built-in log writes: "off", "error", "warning", the
/// default, or "info"; see kora/LogManager.h).
///
/// Thread safety: every call may be made from any thread.
/// \file
#ifndef KORA_CONFIGMANAGER_H_
#define KORA_CONFIGMANAGER_H_

#include <string>

#include "kora/PlatformExport.h"

namespace kora {

class KORA_PLATFORM_API LumoConfigManager {
 public:
  /// The process-wide configuration: the replacement given to Set(), or the built-in one.
  static LumoConfigManager* Get();
  /// Installs `replacement` as the process-wide configuration; nullptr restores the
  /// built-in one. The object is not owned and must outlive its use.
  static void Set(LumoConfigManager* replacement);

  LumoConfigManager();
  LumoConfigManager(const LumoConfigManager&) = delete;
  LumoConfigManager& operator=(const LumoConfigManager&) = delete;
  virtual ~LumoConfigManager();

  /// The value of `key`, or the empty text.
  virtual std::wstring GetConfigValue(const std::wstring& key);

  /// Sets `key` to `value` in this object, ahead of the environment and the file. An
  /// empty value is a value too; it hides the environment and the file.
  void SetConfigValue(const std::wstring& key, const std::wstring& value);
  /// Forgets a value given to SetConfigValue, so that the environment and the file
  /// count again.
  void ClearConfigValue(const std::wstring& key);

 private:
  struct State;
  State* state_;
};

/// The configuration value `key` of the process-wide configuration as a whole decimal
/// number; `fallback` when the value is empty. Accepted is what strtol reads whole (leading
/// white space and a sign allowed, nothing after the digits) from `lowest` to `highest`.
/// Anything else throws std::invalid_argument with the message
///   configuration value "<key>" must be <expected>, not "<value>"
KORA_PLATFORM_API long GetConfigNumber(const std::wstring& key, long fallback, long lowest,
                                       long highest, const std::string& expected);

}  // namespace kora

#endif  // KORA_CONFIGMANAGER_H_
