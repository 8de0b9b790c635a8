/// The table service operations: namespaces, tables, row writes and row reads.
///
/// Every operation makes one HTTP request to the table service whose base URL is the host
/// configuration's "tablestore" value, with the owner id of the host application (asked on
/// every call), sends it again as the retry policy below allows, and turns the
/// service's final answer into a result:
///   - success needs HTTP status 200 and a JSON answer whose "code" is the integer 10000;
///   - on failure the result is false, an empty vector or an empty pointer.
///
/// No operation throws. Each has three overloads: the full one takes a trailing ErrorCode&,
/// into which an exception caught during the call is recorded (value 0xE8000002 with an
/// HttpError of code 5555 for a standard exception, 5556 for anything else) and logged;
/// the short one discards that detail; the answer overload takes a ServiceAnswer& after
/// the ErrorCode& and also reports what the service answered (see ServiceAnswer). A status
/// other than 200 is logged, not recorded. An ErrorCode that already holds an error when
/// passed in is logged, kept and not cleared; the call still runs.
///
/// The answer overload sends exactly what the other two send, returns the same result and
/// leaves the same ErrorCode and log entries; only `answer` is added.
///
/// What a call reads of the host configuration (the service's address and the settings of
/// its client, the retry policy) is kept for the calling thread and read again when the
/// configuration may have changed (kora/ConfigChanges.h): a value set in the process counts
/// from the next call, a changed file or environment within about a second.
///
/// Retries. The policy comes from the host configuration:
///   - "tablestore.retry.max_attempts": the attempts a call may make in all; default 1, so
///     that a call makes one attempt unless the application asks for more (at most 100).
///     The transport may send an attempt's request once more, on a new connection, when a
///     kept connection that the service had closed met it; that is no attempt;
///   - "tablestore.retry.initial_backoff_ms" (default 100) and "tablestore.retry.max_backoff_ms"
///     (default 10000): the wait before attempt n+1 is uniform in
///     [0, min(max_backoff, initial_backoff * 2^(n-1))] (full jitter); an answer's Retry-After
///     (delta-seconds or an HTTP-date) makes it at least that long, and one past max_backoff
///     ends the call with that answer;
///   - "tablestore.retry.deadline_ms" (default 0, none): no attempt starts later than this
///     after the call began; a wait that would pass it ends the call with the last answer.
/// Reads (existNamespace, existTable, listTables, getRow, scanRows and each page of
/// scanAllRows) are sent again when no answer came (refused, reset, closed, timed out) and
/// after 408, 429, 500, 502, 503 and 504. Writes (the other seven) are sent again only when
/// they are known not to have been carried out: the request could not be sent whole, or the
/// answer is the service's own refusal, 429, or 503 carrying the service's envelope with a
/// refusal code (an integer "code" from 10001 to 10999; the local service answers its
/// refusals that way). After a bare 500, 502, 503 or 504 (an error page of a gateway, say,
/// or a gateway's own JSON) or a lost answer, a write's outcome is unknown: it is not sent
/// again, and the log ("not retried: a write answered code:N may have been carried out") or
/// the failure's message ("... the request was sent whole and its outcome is unknown", a
/// time-out too) says so. Nothing else is retried: other statuses, a refusal inside a 200
/// answer, an answer that cannot be read.
///
/// Outcomes. Every call says in ServiceAnswer::outcome (and in a listener's records) what
/// became of it (kora/CallOutcome.h), by the same rules for reads and writes:
///   - Done: 200, the envelope's "code" 10000, and the result read;
///   - Refused: 200 with another integer "code"; any other status whose body is the
///     service's envelope with a refusal code; 429; and the other statuses below 500 but the
///     2xx (3xx, 400, 404, 408, 413, ...): the service, or a proxy before it, did not do it;
///   - NotSent: nothing reached the service whole (no connection, a TLS failure, a proxy's
///     refusal, input, names or settings refused before sending);
///   - Unknown: sent whole and no readable answer: a time-out, a lost connection, an answer
///     that cannot be read (not JSON, no integer "code", "data" that cannot be decoded, an
///     answer past the bounds below), a 2xx other than 200, and a status of 500 or more
///     without the service's refusal envelope.
/// For a read, Unknown and Refused differ only in what they tell; a read changes nothing.
///
/// Bounds. Besides the transport's byte limit ("tablestore.max_answer_mib"), an answer whose
/// body could decode to more than 4,194,304 JSON values (counted, before it is parsed, as
/// one value after each '[', ',' and ':' outside strings) fails the call through the
/// standard-exception path, saying so, and so does a scanRows answer with more rows than
/// the page size asked for: a body of tiny rows within the byte limit would otherwise take
/// many times its size.
/// A failed attempt that is followed by another leaves one log line naming the attempt and
/// the wait, and nothing else; the last attempt's answer is logged, recorded and returned as
/// a call of one attempt is. A call waits on its own thread between attempts.
///
/// A namespace or table name that is empty, "." or ".." fails before anything is sent,
/// through the standard-exception path: such a name would address another path.
/// Text that is not Unicode (a lone surrogate, a number past U+10FFFF) in a namespace or
/// table name, a partition or row key, an ETag, a column name or value, a scan filter's
/// partition key or column, or the owner id fails the same way, before anything is sent,
/// with a message naming the member and the position ("the row key of row 2 of 5 is not
/// Unicode: its wide character at index 3 is 0xD800, a lone surrogate"): sent as U+FFFD,
/// two names would address one thing and a stored value would differ from the one given.
///
/// Ownership: rows, filters and factories passed in are borrowed for the call only. Rows
/// handed back are made by the caller's factory and owned by the caller.
///
/// Threads: every call blocks its calling thread until the answer has been read, and reads
/// the answer on that thread: a call never waits for cpprestsdk's thread pool, so calls may
/// be made from the pool's own tasks too, whatever its size. Calls share no state and may be
/// made from any number of threads at once; the rows, filters and factory of one call are
/// used only on the calling thread.
/// \file
#ifndef KORA_TABLESTORE_H_
#define KORA_TABLESTORE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kora/CallOutcome.h"
#include "kora/ErrorCode.h"
#include "kora/Export.h"
#include "kora/RowScanFilter.h"
#include "kora/ServiceCode.h"
#include "kora/TableRow.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

/// Makes one empty row of the application's row class for a read operation to fill. It
/// must return a row; an empty pointer fails the call.
using RowFactory = std::function<std::shared_ptr<ITableRow>()>;

/// Sees one row of a whole-partition read (scanAllRows); returns false to end the read.
using RowVisitor = std::function<bool(const std::shared_ptr<ITableRow>& row)>;

/// What the service answered to one call, filled by the answer overloads. Every call
/// first resets it to its default state, so one object can be reused for many calls.
///
/// When the call failed before any answer arrived (a name that cannot be sent, a row that
/// cannot be encoded, a transport failure such as a refused connection or a lost answer),
/// it holds only `attempts` and `outcome`: `httpStatus` is 0 and the ErrorCode and log tell
/// what happened. For an answer whose status is not 200 the body is read for `code` and
/// `message` when it is declared and parsed as JSON; any other body (an HTML error page, say)
/// leaves them empty and is neither logged nor recorded.
///
/// The codes the service answers are listed in kora/ServiceCode.h (`ServiceCode`): 10000
/// success, 10400 bad request, 10403 owned by another owner, 10404 not found, 10409
/// already exists, 10412 ETag conflict, 10413 request body too large, 10500 internal
/// failure. `isCode(answer.code, ServiceCode::kAlreadyExists)` compares one.
///
/// A plain value: no global or thread-local state is involved; one object belongs to the
/// thread that passes it.
struct ServiceAnswer {
  /// The HTTP status of the final answer; 0 when none arrived.
  int httpStatus = 0;
  /// The envelope's "code", when it is a JSON integer that fits in 64 bits.
  std::optional<int64_t> code;
  /// The envelope's "message", when it is a JSON string; empty otherwise.
  std::wstring message;
  /// scanRows only: "data"."total", when the service sends it as a JSON integer (the
  /// number of the partition's rows that pass the filter, on every page).
  std::optional<int64_t> total;
  /// The requests of this call: those the library handed to the transport, retries
  /// included, and those the transport sent again on its own on a new connection (after a
  /// kept connection the service had closed); 0 when none was sent (a name or row refused
  /// before sending, say).
  int attempts = 0;
  /// The final answer's Retry-After, as the time to wait from when it arrived, when it is
  /// valid (delta-seconds or an HTTP-date; a date that has passed gives zero).
  std::optional<std::chrono::milliseconds> retryAfter;
  /// What became of the call, by the rules of "Outcomes" above (kora/CallOutcome.h): that
  /// of its last attempt; NotSent when nothing was sent whole.
  CallOutcome outcome = CallOutcome::NotSent;
};

/// \name Namespaces
///@{

/// Creates the namespace, owned by the application's owner.
KORA_TABLESTORE_API bool createNamespace(const std::wstring& namespaceName, ErrorCode& error);
KORA_TABLESTORE_API bool createNamespace(const std::wstring& namespaceName, ErrorCode& error,
                                         ServiceAnswer& answer);
KORA_TABLESTORE_API bool createNamespace(const std::wstring& namespaceName);

/// Whether the namespace exists. False also when the call failed: the answer overload's
/// ServiceAnswer, the ErrorCode and the log tell the two apart.
KORA_TABLESTORE_API bool existNamespace(const std::wstring& namespaceName, ErrorCode& error);
KORA_TABLESTORE_API bool existNamespace(const std::wstring& namespaceName, ErrorCode& error,
                                        ServiceAnswer& answer);
KORA_TABLESTORE_API bool existNamespace(const std::wstring& namespaceName);

/// Deletes the namespace and everything in it.
KORA_TABLESTORE_API bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error);
KORA_TABLESTORE_API bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error,
                                         ServiceAnswer& answer);
KORA_TABLESTORE_API bool deleteNamespace(const std::wstring& namespaceName);

/// The names of the namespace's tables, in the service's order; empty on failure.
KORA_TABLESTORE_API std::vector<std::wstring> listTables(const std::wstring& namespaceName,
                                                         ErrorCode& error);
KORA_TABLESTORE_API std::vector<std::wstring> listTables(const std::wstring& namespaceName,
                                                         ErrorCode& error, ServiceAnswer& answer);
KORA_TABLESTORE_API std::vector<std::wstring> listTables(const std::wstring& namespaceName);

///@}

/// \name Tables
///@{

KORA_TABLESTORE_API bool createTable(const std::wstring& namespaceName,
                                     const std::wstring& tableName, ErrorCode& error);
KORA_TABLESTORE_API bool createTable(const std::wstring& namespaceName,
                                     const std::wstring& tableName, ErrorCode& error,
                                     ServiceAnswer& answer);
KORA_TABLESTORE_API bool createTable(const std::wstring& namespaceName,
                                     const std::wstring& tableName);

/// Whether the table exists. False also when the call failed.
KORA_TABLESTORE_API bool existTable(const std::wstring& namespaceName,
                                    const std::wstring& tableName, ErrorCode& error);
KORA_TABLESTORE_API bool existTable(const std::wstring& namespaceName,
                                    const std::wstring& tableName, ErrorCode& error,
                                    ServiceAnswer& answer);
KORA_TABLESTORE_API bool existTable(const std::wstring& namespaceName,
                                    const std::wstring& tableName);

KORA_TABLESTORE_API bool deleteTable(const std::wstring& namespaceName,
                                     const std::wstring& tableName, ErrorCode& error);
KORA_TABLESTORE_API bool deleteTable(const std::wstring& namespaceName,
                                     const std::wstring& tableName, ErrorCode& error,
                                     ServiceAnswer& answer);
KORA_TABLESTORE_API bool deleteTable(const std::wstring& namespaceName,
                                     const std::wstring& tableName);

///@}

/// \name Row writes
/// Row writes. The rows of a batch travel in one request; the service applies the whole
/// batch or none of it. A null pointer, or a row whose partition key or row key is empty,
/// anywhere in `rows` makes the call return false at once: nothing is sent, nothing is
/// logged and `error` is left as it was. A row whose ETag is "*" is written whatever the
/// service holds.
///@{

/// Adds new rows.
KORA_TABLESTORE_API bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
                                 const std::vector<ITableRow*>& rows, int schemaVersion,
                                 ErrorCode& error);
KORA_TABLESTORE_API bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
                                 const std::vector<ITableRow*>& rows, int schemaVersion,
                                 ErrorCode& error, ServiceAnswer& answer);
KORA_TABLESTORE_API bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
                                 const std::vector<ITableRow*>& rows, int schemaVersion);

/// Merges the rows' columns into existing rows; a non-empty ETag must match the stored one.
KORA_TABLESTORE_API bool updateRows(const std::wstring& namespaceName,
                                    const std::wstring& tableName,
                                    const std::vector<ITableRow*>& rows, ErrorCode& error);
KORA_TABLESTORE_API bool updateRows(const std::wstring& namespaceName,
                                    const std::wstring& tableName,
                                    const std::vector<ITableRow*>& rows, ErrorCode& error,
                                    ServiceAnswer& answer);
KORA_TABLESTORE_API bool updateRows(const std::wstring& namespaceName,
                                    const std::wstring& tableName,
                                    const std::vector<ITableRow*>& rows);

/// Deletes the rows of one partition by their row keys; keys are sent as given.
KORA_TABLESTORE_API bool deleteRows(const std::wstring& namespaceName,
                                    const std::wstring& tableName, const std::wstring& partitionKey,
                                    const std::vector<std::wstring>& rowKeys, ErrorCode& error);
KORA_TABLESTORE_API bool deleteRows(const std::wstring& namespaceName,
                                    const std::wstring& tableName, const std::wstring& partitionKey,
                                    const std::vector<std::wstring>& rowKeys, ErrorCode& error,
                                    ServiceAnswer& answer);
KORA_TABLESTORE_API bool deleteRows(const std::wstring& namespaceName,
                                    const std::wstring& tableName, const std::wstring& partitionKey,
                                    const std::vector<std::wstring>& rowKeys);

///@}

/// \name Row reads
/// Row reads. Every returned row is made by one call of `factory` and filled from the
/// answer; the factory is called only once the answer was accepted, and only for rows
/// that are returned.
///@{

/// The row with the given keys, or an empty pointer when the service has none or the call
/// failed.
KORA_TABLESTORE_API std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName,
                                                      const std::wstring& tableName,
                                                      const std::wstring& partitionKey,
                                                      const std::wstring& rowKey,
                                                      const RowFactory& factory, ErrorCode& error);
KORA_TABLESTORE_API std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName,
                                                      const std::wstring& tableName,
                                                      const std::wstring& partitionKey,
                                                      const std::wstring& rowKey,
                                                      const RowFactory& factory, ErrorCode& error,
                                                      ServiceAnswer& answer);
KORA_TABLESTORE_API std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName,
                                                      const std::wstring& tableName,
                                                      const std::wstring& partitionKey,
                                                      const std::wstring& rowKey,
                                                      const RowFactory& factory);

/// One page of the rows of the filter's partition that pass its column filters, in the
/// service's order: the page number and size the filter holds. All or nothing: a row that
/// cannot be decoded fails the whole call with an empty vector. `filter` must not be null
/// (a null filter fails the call through the standard-exception path).
KORA_TABLESTORE_API std::vector<std::shared_ptr<ITableRow>> scanRows(
    const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
    const RowFactory& factory, ErrorCode& error);
KORA_TABLESTORE_API std::vector<std::shared_ptr<ITableRow>> scanRows(
    const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
    const RowFactory& factory, ErrorCode& error, ServiceAnswer& answer);
KORA_TABLESTORE_API std::vector<std::shared_ptr<ITableRow>> scanRows(
    const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
    const RowFactory& factory);

/// Every row of the filter's partition that passes its column filters, page after page,
/// handed to `visit` in the service's order. The walk starts at the filter's page number and
/// asks for pages of its page size, one call of scanRows (with its retries) a page, until a
/// page holds fewer rows than the page size or `visit` returns false: both are success
/// (true). A page that fails ends the walk with false; `error` and `answer` then describe
/// that page (on success, the last page read). The rows of earlier pages have been visited.
/// The filter is left as it was found, its page number included. A null filter or visitor
/// fails through the standard-exception path.
///
/// A service that ignored the page number would make the walk endless: it ends with false, a
/// standard-exception failure in `error` naming the page, and `answer.outcome` Unknown, when
/// a page holds the same row keys as the page before it, or when the rows read pass the
/// largest "total" the pages gave; that page's rows are not visited.
///
/// Pages are numbered, not anchored: when rows of the partition are added or deleted during
/// the walk, rows can be skipped or seen twice. Only the rows of one page are held at a time.
/// A remote service may take longer for every deeper page (it counts its way to the page's
/// first row): a large page size, up to the service's limit (1000 for the local service),
/// makes fewer and cheaper pages.
KORA_TABLESTORE_API bool scanAllRows(const std::wstring& namespaceName,
                                     const std::wstring& tableName, IRowScanFilter* filter,
                                     const RowFactory& factory, const RowVisitor& visit,
                                     ErrorCode& error, ServiceAnswer& answer);
KORA_TABLESTORE_API bool scanAllRows(const std::wstring& namespaceName,
                                     const std::wstring& tableName, IRowScanFilter* filter,
                                     const RowFactory& factory, const RowVisitor& visit,
                                     ErrorCode& error);
KORA_TABLESTORE_API bool scanAllRows(const std::wstring& namespaceName,
                                     const std::wstring& tableName, IRowScanFilter* filter,
                                     const RowFactory& factory, const RowVisitor& visit);

///@}

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_TABLESTORE_H_
