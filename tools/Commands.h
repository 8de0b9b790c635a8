// The commands of the tablestore tool, each one function that runs against the configured
// table service, prints its result and returns an exit code (ExitCodes.h). main.cpp parses
// the command line and calls them.
//
// Results go to `out`: aligned tables (kTable) or JSON Lines (kJson, rows as RowLines.h
// writes them). Errors go to `err` as one line "tablestore: ..." saying what failed and why:
// for a refusal, its kind, the service's message and its code; for a call that got no
// answer, the ErrorCode text the library recorded. The exit code tells the kinds apart.
#ifndef TABLESTORE_TOOL_COMMANDS_H_
#define TABLESTORE_TOOL_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tablestore {

enum class OutputFormat { kTable, kJson };

struct ToolContext {
  OutputFormat format = OutputFormat::kTable;
  bool progress = false;  // draw the progress of `rows put` and `rows scan --all` on `err`
  size_t width = 0;       // terminal cells a table may take; 0 for no limit
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Where `ns delete` asks before it deletes; null when standard input is not a terminal,
  // and then it does not ask.
  std::istream* answers = nullptr;
};

// Whether a service URL is configured; if not, explains how to set one and returns
// kExitNoAnswer, else kExitOk.
int requireService(const ToolContext& context);

int namespaceCreate(const ToolContext& context, const std::string& ns);
int namespaceExists(const ToolContext& context, const std::string& ns);
// With `context.answers` and not `yes`, first asks on `err` whether to delete the
// namespace and the tables it holds; anything but y or yes keeps it (kExitFailed).
int namespaceDelete(const ToolContext& context, const std::string& ns, bool yes);
int namespaceTables(const ToolContext& context, const std::string& ns);

int tableCreate(const ToolContext& context, const std::string& ns, const std::string& table);
int tableExists(const ToolContext& context, const std::string& ns, const std::string& table);
int tableDelete(const ToolContext& context, const std::string& ns, const std::string& table);

// How `rows put` treats rows that exist.
enum class PutMode {
  kAdd,           // adds new rows; a batch with a row that exists is refused (10409)
  kUpdate,        // merges into existing rows; a batch with a new row is refused (10404)
  kUpsert,        // adds the new rows and updates (merges into) the existing ones
  kSkipExisting,  // adds the new rows and leaves the existing ones as they are
};

struct PutOptions {
  std::string ns;
  std::string table;
  int batch = 100;  // rows per request
  PutMode mode = PutMode::kAdd;
  int schemaVersion = 1;  // sent with added rows
  int maxLineMiB = 128;   // the longest line read, in MiB: the largest body the service takes
};

// Reads JSON Lines rows from `input` and writes them in batches. When `rewindable`, the
// whole input is checked first and nothing is written if any line is bad or names a row
// an earlier line names; otherwise lines are checked batch by batch and such a line stops
// the import before its batch. With kUpsert and kSkipExisting a batch is first sent to
// addRows; when the service refuses it because rows of it exist, each of its rows is
// looked up with getRow, and the new ones are added, the existing ones updated or
// skipped. The confirmation counts the rows added, updated and skipped. `totalBytes` (0 if
// unknown) scales the progress bar; `inputName` names the input in messages.
//
// A batch whose outcome is unknown (sent whole, no answer that could be read) ends the
// import with kExitUnknown: the message names its lines, counts the lines written, of
// unknown outcome and not written, and says how to finish without writing a row twice. A
// row given twice is found among at least the 524288 rows before it; a line longer than
// options.maxLineMiB is refused once that much of it is read; the lines whose Doubles lose
// digits in the wire's six-digit form are counted, and the first named, on `err`.
int rowsPut(const ToolContext& context, const PutOptions& options, std::istream& input,
            bool rewindable, uint64_t totalBytes, const std::string& inputName);

int rowsGet(const ToolContext& context, const std::string& ns, const std::string& table,
            const std::string& partition, const std::string& rowKey);

struct ScanOptions {
  std::string ns;
  std::string table;
  std::string partition;
  std::vector<std::string> where;  // conditions as WhereClause.h parses them
  bool any = false;                // a row passes when one condition holds (else all)
  int page = 1;                    // first page to fetch; the service counts from 1
  int size = 100;                  // rows per page
  bool all = false;                // fetch every page from `page` on
};

int rowsScan(const ToolContext& context, const ScanOptions& options);

int rowsDelete(const ToolContext& context, const std::string& ns, const std::string& table,
               const std::string& partition, const std::vector<std::string>& rowKeys);

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_COMMANDS_H_
