// The commands of the tablestore tool.
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <kora/ConfigManager.h>
#include <kora/LumoTableStore.h>
#include <kora/StringUtils.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ExitCodes.h"
#include "GenericRow.h"
#include "Progress.h"
#include "RowLines.h"
#include "TablePrinter.h"
#include "WhereClause.h"

namespace tablestore {
namespace {

namespace ts = kora::HttpClient::TableStore;
using kora::utils::fromUtf8;
using kora::utils::toUtf8;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The rows a repeated row is looked for among, at least (KeyLines).
constexpr size_t kRepeatWindow = size_t{1} << 19;

using ts::isCode;
using ts::ServiceCode;
using ts::toNumber;

// What one library call came to: the service's answer and, when the call failed, the exit
// code of its kind of failure and the words that say why.
struct Outcome {
  ts::ServiceAnswer answer;
  int exitCode = kExitOk;
  // Empty while the call is good; fail() prints it as it stands, so whoever adds a hint appends to
  // it.
  std::string why;

  bool failed() const { return exitCode != kExitOk; }
  // The request was sent whole and no answer that could be read came: a write may have
  // been carried out.
  bool unknown() const { return answer.outcome == ts::CallOutcome::Unknown; }
};

// The exit code and the words for a refusal with this service code.
std::pair<int, const char*> refusalKind(int64_t code) {
  switch (code) {
    case toNumber(ServiceCode::kBadRequest):
      return {kExitBadRequest, "bad request"};
    case toNumber(ServiceCode::kOwnerRefused):
      return {kExitOwnerRefused, "owner refused"};
    case toNumber(ServiceCode::kNotFound):
      return {kExitNotFound, "not found"};
    case toNumber(ServiceCode::kAlreadyExists):
      return {kExitExists, "already exists"};
    case toNumber(ServiceCode::kEtagMismatch):
      return {kExitEtagConflict, "ETag conflict"};
    case toNumber(ServiceCode::kTooLarge):
      return {kExitFailed, "request too large"};
    case toNumber(ServiceCode::kInternalError):
      return {kExitFailed, "the service failed"};
    default:
      return {kExitFailed, "refused"};
  }
}

// Sorts the call into success or a kind of failure, from what the service answered and
// what the library recorded.
void judge(const kora::ErrorCode& error, Outcome* outcome) {
  const ts::ServiceAnswer& answer = outcome->answer;
  // The failure's own message, without the error code's "error 0xE8000002: HttpError
  // (code 5555, subcode 0): " before it.
  const std::string recorded =
      error.GetCategory() ? toUtf8(error.GetCategory()->GetErrorMessage()) : "";
  if (answer.httpStatus == 0) {
    // No answer arrived: the service was not reached, or the request was never sent.
    outcome->exitCode = kExitNoAnswer;
    outcome->why = recorded.empty() ? "no answer came from the service" : recorded;
  } else if (answer.code && !isCode(answer.code, ServiceCode::kOk)) {
    const auto [exitCode, kind] = refusalKind(*answer.code);
    const std::string message =
        answer.message.empty() ? "the service answered HTTP " + std::to_string(answer.httpStatus)
                               : toUtf8(answer.message);
    outcome->exitCode = exitCode;
    outcome->why =
        std::string(kind) + ": " + message + " (service code " + std::to_string(*answer.code) + ")";
  } else if (answer.httpStatus != 200) {
    outcome->exitCode = kExitFailed;
    outcome->why = "the service answered HTTP " + std::to_string(answer.httpStatus);
  } else if (!recorded.empty()) {
    outcome->exitCode = kExitFailed;
    outcome->why = "the service's answer cannot be read: " + recorded;
  } else if (!answer.code) {
    outcome->exitCode = kExitFailed;
    outcome->why = "the service's answer carries no code";
  } else {
    outcome->exitCode = kExitOk;
    outcome->why.clear();
    return;
  }
  if (answer.httpStatus == 400 &&
      kora::LumoConfigManager::Get()->GetConfigValue(L"tablestore.owner").empty()) {
    outcome->why += " (no owner id is configured: pass --owner, or set KORA_TABLESTORE_OWNER)";
  }
}

// Runs one library call, given a fresh ErrorCode and `outcome`'s answer, and judges it.
template <typename Call>
auto run(Outcome* outcome, Call call) {
  // A fresh ErrorCode for each call keeps what an earlier call recorded from being judged as this
  // one's failure. The callable has to pass both arguments on to the library, since judge() knows
  // nothing but what they hold.
  kora::ErrorCode error;
  auto result = call(error, outcome->answer);
  judge(error, outcome);
  // The result is returned even after a failure, so callers test outcome.failed() before they rely
  // on it.
  return result;
}

// Prints "tablestore: WHAT: WHY" and returns the failure's exit code.
int fail(const ToolContext& context, const std::string& what, const Outcome& outcome) {
  *context.err << "tablestore: " << what << ": " << outcome.why << '\n';
  return outcome.exitCode;
}

void printJson(const ToolContext& context,
               const std::function<void(rapidjson::Writer<rapidjson::StringBuffer>&)>& body) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  body(writer);
  writer.EndObject();
  *context.out << buffer.GetString() << '\n';
}

// Prints a confirmation in table mode; JSON Lines output carries only data.
void confirm(const ToolContext& context, const std::string& text) {
  if (context.format == OutputFormat::kTable) *context.out << text << '\n';
}

// Reports a write whose outcome is unknown: "tablestore: the outcome is unknown: WHAT may
// have been carried out: WHY", and returns kExitUnknown.
int failUnknown(const ToolContext& context, const std::string& what, const Outcome& outcome) {
  *context.err << "tablestore: the outcome is unknown: " << what << ": " << outcome.why << '\n';
  return kExitUnknown;
}

// Runs a library call that changes something: a failure is reported as `cannot` (or, when
// the outcome is unknown, as `perhaps`), success confirmed with `done`.
template <typename Call>
int change(const ToolContext& context, Call call, const std::string& cannot,
           const std::string& perhaps, const std::string& done) {
  Outcome outcome;
  run(&outcome, call);
  if (outcome.failed() && outcome.unknown()) return failUnknown(context, perhaps, outcome);
  if (outcome.failed()) return fail(context, cannot, outcome);
  confirm(context, done);
  return kExitOk;
}

// An empty table name means that the question is about the namespace. A test that worked but found
// nothing gives kExitNotFound, so a script can branch on the exit code without reading the output.
int reportExists(const ToolContext& context, bool exists, const Outcome& outcome,
                 const std::string& ns, const std::string& table) {
  const std::string what = table.empty() ? "namespace " + quoted(ns)
                                         : "table " + quoted(table) + " in namespace " + quoted(ns);
  if (outcome.failed()) return fail(context, "cannot test for " + what, outcome);
  if (context.format == OutputFormat::kJson) {
    printJson(context, [&](auto& writer) {
      writer.Key("namespace");
      writer.String(ns.c_str());
      if (!table.empty()) {
        writer.Key("table");
        writer.String(table.c_str());
      }
      writer.Key("exists");
      writer.Bool(exists);
    });
  } else {
    *context.out << what << (exists ? " exists" : " does not exist") << '\n';
  }
  return exists ? kExitOk : kExitNotFound;
}

// Rows for output: streamed as JSON Lines, or gathered into one table printed at the end,
// with the columns in the order first seen and the ETag last.
class RowOutput {
 public:
  explicit RowOutput(const ToolContext& context) : context_(context) {}

  void add(const std::shared_ptr<kora::ITableRow>& row) {
    // The cast is unchecked: rows must come from GenericRow::make, as they do from both commands
    // that feed this class.
    auto* generic = static_cast<GenericRow*>(row.get());
    ++count_;
    if (context_.format == OutputFormat::kJson) {
      *context_.out << rowToJsonLine(*generic) << '\n';
      return;
    }
    // Table mode has to keep the rows, because the columns are not known until the last row is in.
    rows_.push_back(row);
    for (const auto& column : generic->columns()) {
      std::string name = toUtf8(column->getColumnName());
      const bool number = column->getValueType() == kora::TableValueType::Long ||
                          column->getValueType() == kora::TableValueType::Double;
      // A column takes the next free index when first seen. One value that is not a Long or a
      // Double ends its right alignment for good: after 1, 2 and "x" its flag is false, and a
      // later 3 does not set it again.
      auto [at, added] = columnIndex_.emplace(name, columnNames_.size());
      if (added) {
        columnNames_.push_back(name);
        numbers_.push_back(number);
      } else if (!number) {
        numbers_[at->second] = false;
      }
    }
  }

  size_t count() const { return count_; }

  // Call it once, after the last add(): in table mode it prints everything gathered, and a second
  // call would print it again.
  void finish() {
    if (context_.format == OutputFormat::kJson) {
      context_.out->flush();
      return;
    }
    if (rows_.empty()) {
      *context_.out << "(no rows)\n";
      return;
    }
    std::vector<std::string> headers = {"partition", "rowKey"};
    headers.insert(headers.end(), columnNames_.begin(), columnNames_.end());
    headers.push_back("etag");
    TablePrinter printer(headers);
    printer.keepWhole(headers.size() - 1);  // the ETag is copied, never cut
    for (size_t i = 0; i < numbers_.size(); ++i) {
      if (numbers_[i]) printer.alignRight(2 + i);
    }
    for (const auto& row : rows_) {
      auto* generic = static_cast<GenericRow*>(row.get());
      // Cells start empty, so a row without some column shows a blank there. With columns a and b,
      // a row holding just b fills cell 2 + 1 = 3 and leaves cell 2 blank.
      std::vector<std::string> cells(headers.size());
      cells[0] = toUtf8(row->getPartitionKey());
      cells[1] = toUtf8(row->getRowKey());
      for (const auto& column : generic->columns()) {
        cells[2 + columnIndex_[toUtf8(column->getColumnName())]] = displayValue(*column);
      }
      cells.back() = toUtf8(row->getETag());
      printer.addRecord(std::move(cells));
    }
    printer.print(*context_.out, context_.width);
  }

 private:
  const ToolContext& context_;
  size_t count_ = 0;
  std::vector<std::shared_ptr<kora::ITableRow>> rows_;
  std::vector<std::string> columnNames_;
  std::vector<bool> numbers_;  // per column: every value is a Long or a Double
  std::map<std::string, size_t> columnIndex_;
};

}  // namespace

// Looks at the configuration and sends nothing. A missing address shares the exit code of a
// service that does not answer, since the tool has no answer to work with in both cases.
int requireService(const ToolContext& context) {
  if (!kora::LumoConfigManager::Get()->GetConfigValue(L"tablestore").empty()) return kExitOk;
  *context.err << "tablestore: no table service is configured: pass --service URL, set "
                  "KORA_TABLESTORE, or put \"tablestore = URL\" in the file named by "
                  "KORA_CONFIG (or --config)\n";
  return kExitNoAnswer;
}

int namespaceCreate(const ToolContext& context, const std::string& ns) {
  return change(
      context,
      [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
        return ts::createNamespace(fromUtf8(ns), e, a);
      },
      "cannot create namespace " + quoted(ns), "namespace " + quoted(ns) + " may have been created",
      "created namespace " + quoted(ns));
}

int namespaceExists(const ToolContext& context, const std::string& ns) {
  Outcome outcome;
  bool exists = run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
    return ts::existNamespace(fromUtf8(ns), e, a);
  });
  return reportExists(context, exists, outcome, ns, "");
}

int namespaceDelete(const ToolContext& context, const std::string& ns, bool yes) {
  if (context.answers && !yes) {
    Outcome listing;
    auto tables = run(&listing, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
      return ts::listTables(fromUtf8(ns), e, a);
    });
    if (listing.failed()) return fail(context, "cannot delete namespace " + quoted(ns), listing);
    *context.err << "Delete namespace " << quoted(ns) << " and the " << tables.size()
                 << (tables.size() == 1 ? " table" : " tables")
                 << " in it, with all their rows? [y/N] " << std::flush;
    std::string answer;
    std::getline(*context.answers, answer);
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (answer != "y" && answer != "yes") {
      *context.err << "tablestore: namespace " << quoted(ns) << " was not deleted\n";
      return kExitFailed;
    }
  }
  return change(
      context,
      [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
        return ts::deleteNamespace(fromUtf8(ns), e, a);
      },
      "cannot delete namespace " + quoted(ns), "namespace " + quoted(ns) + " may have been deleted",
      "deleted namespace " + quoted(ns));
}

int namespaceTables(const ToolContext& context, const std::string& ns) {
  Outcome outcome;
  auto tables = run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
    return ts::listTables(fromUtf8(ns), e, a);
  });
  if (outcome.failed())
    return fail(context, "cannot list the tables of namespace " + quoted(ns), outcome);
  if (context.format == OutputFormat::kJson) {
    // JSON Lines output has one object per table, so an empty namespace prints nothing at all.
    for (const auto& table : tables) {
      std::string name = toUtf8(table);
      printJson(context, [&](auto& writer) {
        writer.Key("table");
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
      });
    }
  } else if (tables.empty()) {
    *context.out << "(no tables)\n";
  } else {
    TablePrinter printer({"table"});
    for (const auto& table : tables) printer.addRecord({toUtf8(table)});
    printer.print(*context.out, context.width);
  }
  return kExitOk;
}

int tableCreate(const ToolContext& context, const std::string& ns, const std::string& table) {
  Outcome outcome;
  run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
    return ts::createTable(fromUtf8(ns), fromUtf8(table), e, a);
  });
  if (outcome.failed() && outcome.unknown()) {
    return failUnknown(
        context,
        "table " + quoted(table) + " in namespace " + quoted(ns) + " may have been created",
        outcome);
  }
  if (outcome.failed()) {
    // What is not found here is the namespace.
    if (outcome.exitCode == kExitNotFound) {
      outcome.why += "; create the namespace with: tablestore ns create " + ns;
    }
    return fail(context, "cannot create table " + quoted(table) + " in namespace " + quoted(ns),
                outcome);
  }
  confirm(context, "created table " + quoted(table) + " in namespace " + quoted(ns));
  return kExitOk;
}

int tableExists(const ToolContext& context, const std::string& ns, const std::string& table) {
  Outcome outcome;
  bool exists = run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
    return ts::existTable(fromUtf8(ns), fromUtf8(table), e, a);
  });
  return reportExists(context, exists, outcome, ns, table);
}

int tableDelete(const ToolContext& context, const std::string& ns, const std::string& table) {
  const std::string what = "table " + quoted(table) + " in namespace " + quoted(ns);
  return change(
      context,
      [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
        return ts::deleteTable(fromUtf8(ns), fromUtf8(table), e, a);
      },
      "cannot delete " + what, what + " may have been deleted", "deleted " + what);
}

namespace {

// Called for each row read, with its line number and the bytes consumed so far; returns
// false to stop reading, after setting *reason when the row is refused.
using TakeRow = std::function<bool(std::unique_ptr<GenericRow>, uint64_t line, uint64_t bytes,
                                   std::string* reason)>;

// Reads one line of `input` into `text`, without its line break; false at the end of the
// input. A line longer than `limit` bytes is read no further than limit + 1 bytes, and
// *tooLong set.
bool readLine(std::istream& input, std::string& text, size_t limit, bool* tooLong) {
  text.clear();
  *tooLong = false;
  std::streambuf* const buffer = input.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      input.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (text.size() == limit) {
      *tooLong = true;
      return true;
    }
    text.push_back(static_cast<char>(c));
  }
}

// What `rows put` noticed about the Doubles of its input: how many lines hold one that the
// wire's six-digit text form does not keep, and the first of them.
struct LossyLines {
  uint64_t count = 0;
  uint64_t firstLine = 0;
  LossyDouble first;

  // "note: 2 lines hold a Double with more digits than the service keeps ..."
  void report(const ToolContext& context) const {
    if (count == 0) return;
    *context.err << "tablestore: note: " << count << (count == 1 ? " line holds" : " lines hold")
                 << " a Double with more digits than the service keeps (six after the point), "
                    "the first on line "
                 << firstLine << ": \"" << first.column << "\": " << first.given << " is stored as "
                 << first.stored
                 << "; a number given as a JSON string is stored exactly, as a String\n";
  }
};

// Reads the input line by line and hands each row to `take`. Returns kExitOk, or
// kExitBadInput with *error set to the reason (the caller prints it). A line longer than
// `maxLineMiB` is refused as soon as that much of it is read: no request could carry it.
int readRows(std::istream& input, const std::string& inputName, int maxLineMiB, const TakeRow& take,
             LossyLines* lossy, std::string* error) {
  const size_t maxLineBytes = static_cast<size_t>(maxLineMiB) << 20;
  std::string text;
  uint64_t lineNumber = 0;
  uint64_t bytes = 0;
  bool tooLong = false;
  while (readLine(input, text, maxLineBytes, &tooLong)) {
    ++lineNumber;
    if (tooLong) {
      *error = inputName + ", line " + std::to_string(lineNumber) + ": the line is longer than " +
               std::to_string(maxLineMiB) +
               " MiB, more than the service takes in one request (--max-line-mib)";
      return kExitBadInput;
    }
    bytes += text.size() + 1;
    if (lineNumber == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    auto row = std::make_unique<GenericRow>();
    std::string reason;
    LossyDouble loss;
    if (parseRowLine(text, row.get(), &reason, &loss)) {
      if (!loss.column.empty() && lossy != nullptr) {
        if (lossy->count++ == 0) {
          lossy->firstLine = lineNumber;
          lossy->first = std::move(loss);
        }
      }
      if (take(std::move(row), lineNumber, bytes, &reason)) continue;
    }
    if (reason.empty()) return kExitOk;
    *error = inputName + ", line " + std::to_string(lineNumber) + ": " + reason;
    return kExitBadInput;
  }
  if (input.bad()) {
    *error = "cannot read " + inputName;
    return kExitBadInput;
  }
  return kExitOk;
}

std::string rowName(const kora::ITableRow& row) {
  return "row " + quoted(toUtf8(row.getRowKey())) + " of partition " +
         quoted(toUtf8(row.getPartitionKey()));
}

// The lines recent rows are on, so that a row given twice is named with both lines: the
// service would take the second for a row that exists already. Memory stays bounded: each
// row is checked against at least the kRepeatWindow rows before it (and at most twice as
// many), by a 64-bit fingerprint of its keys. A repeat further back is not found here; the
// service then treats the later line as it treats any row that exists already.
class KeyLines {
 public:
  // False, with *reason set, when the row's keys were on a recent earlier line.
  bool note(const kora::ITableRow& row, uint64_t line, std::string* reason) {
    const uint64_t print = fingerprint(row);
    uint64_t earlier = 0;
    if (current_.find(print, &earlier) || previous_.find(print, &earlier)) {
      *reason = rowName(row) + " is given twice, on line " + std::to_string(earlier) +
                " and on this line; a row is written once per import";
      return false;
    }
    if (current_.size() == kRepeatWindow) {
      std::swap(current_, previous_);
      current_.clear();
    }
    current_.insert(print, line);
    return true;
  }
  void clear() {
    current_.clear();
    previous_.clear();
  }

 private:
  // Open addressing, at most half full, growing to twice the window: a fingerprint (never
  // 0, the free slot) and its line.
  class Table {
   public:
    size_t size() const { return size_; }
    bool find(uint64_t print, uint64_t* line) const {
      if (slots_.empty()) return false;
      const size_t mask = slots_.size() - 1;
      for (size_t at = print & mask; slots_[at].first != 0; at = (at + 1) & mask) {
        if (slots_[at].first == print) {
          *line = slots_[at].second;
          return true;
        }
      }
      return false;
    }
    void insert(uint64_t print, uint64_t line) {
      if (2 * (size_ + 1) > slots_.size()) grow();
      place(print, line);
      ++size_;
    }
    void clear() {
      std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
      size_ = 0;
    }

   private:
    using Slot = std::pair<uint64_t, uint64_t>;
    void place(uint64_t print, uint64_t line) {
      const size_t mask = slots_.size() - 1;
      size_t at = print & mask;
      while (slots_[at].first != 0) at = (at + 1) & mask;
      slots_[at] = {print, line};
    }
    void grow() {
      std::vector<Slot> old(slots_.empty() ? 1024 : 2 * slots_.size(), Slot{0, 0});
      old.swap(slots_);
      for (const Slot& slot : old) {
        if (slot.first != 0) place(slot.first, slot.second);
      }
    }
    std::vector<Slot> slots_;
    size_t size_ = 0;
  };

  // FNV-1a over the UTF-8 keys with a separator, mixed so that the low bits spread.
  static uint64_t fingerprint(const kora::ITableRow& row) {
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](const std::string& text) {
      for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
      hash = (hash ^ 0xFFu) * 1099511628211ull;
    };
    add(toUtf8(row.getPartitionKey()));
    add(toUtf8(row.getRowKey()));
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash == 0 ? 1 : hash;
  }

  Table current_;
  Table previous_;
};

std::string rowsText(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

std::string linesText(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// What the rows of an import came to so far.
struct PutCounts {
  uint64_t added = 0;
  uint64_t updated = 0;
  uint64_t skipped = 0;
  uint64_t unknown = 0;  // sent whole, no answer that could be read: perhaps written
  uint64_t refused = 0;  // refused by the service, or not sent
  uint64_t written() const { return added + updated; }
  // "2 added, 1 updated, 0 skipped" (rows that existed were updated or skipped).
  std::string text(PutMode mode) const {
    if (mode == PutMode::kUpdate) return std::to_string(updated) + " updated";
    std::string text = std::to_string(added) + " added";
    if (mode == PutMode::kUpsert) text += ", " + std::to_string(updated) + " updated";
    if (mode == PutMode::kSkipExisting) text += ", " + std::to_string(skipped) + " skipped";
    return text;
  }
};

// How to finish an import of which some lines have an unknown outcome, without writing a
// row twice.
std::string finishWithoutDuplicates(PutMode mode) {
  switch (mode) {
    case PutMode::kAdd:
      return "run the same import again with --skip-existing (rows already stored stay as they "
             "are) or --upsert (they are updated with the same values)";
    case PutMode::kUpsert:
      return "run the same import again with --upsert";
    case PutMode::kSkipExisting:
      return "run the same import again with --skip-existing";
    case PutMode::kUpdate:
      break;
  }
  return "run the same import again with --update (it merges the same values again; a row "
         "given with an ETag is then refused as changed, and \"etag\":\"*\" writes it)";
}

// Writes one batch and counts its rows in `counts`. With kUpsert and kSkipExisting, a
// batch the service refuses whole because rows of it exist (10409) is split: each row is
// looked up, the new ones are added and the existing ones updated or skipped. On failure
// prints why, naming the batch's lines, and returns the exit code: kExitUnknown when a
// write of the batch may have been carried out.
class BatchWriter {
 public:
  // Keeps references to the context and the options, so both must outlive the writer; the names
  // are converted to wide strings once for all batches.
  BatchWriter(const ToolContext& context, const PutOptions& options)
      : context_(context),
        options_(options),
        ns_(fromUtf8(options.ns)),
        table_(fromUtf8(options.table)) {}

  int write(const std::vector<kora::ITableRow*>& rows, uint64_t firstLine, uint64_t lastLine,
            PutCounts* counts) {
    lines_ = "lines " + std::to_string(firstLine) + "-" + std::to_string(lastLine);
    counts_ = counts;
    const PutMode mode = options_.mode;
    Outcome outcome;
    if (mode == PutMode::kUpdate) {
      run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
        return ts::updateRows(ns_, table_, rows, e, a);
      });
      if (outcome.failed()) return failed(outcome, rows.size(), "the batch of " + lines_);
      counts->updated += rows.size();
      return kExitOk;
    }
    add(rows, &outcome);
    if (!outcome.failed()) {
      counts->added += rows.size();
      return kExitOk;
    }
    if (mode == PutMode::kAdd || !isCode(outcome.answer.code, ServiceCode::kAlreadyExists)) {
      return failed(outcome, rows.size(), "the batch of " + lines_);
    }

    // Some rows exist. A row whose ETag is "*" is written by addRows whatever is stored.
    std::vector<kora::ITableRow*> fresh;
    std::vector<kora::ITableRow*> existing;
    for (kora::ITableRow* row : rows) {
      if (row->getETag() == L"*") {
        fresh.push_back(row);
        continue;
      }
      Outcome lookup;
      auto stored = run(&lookup, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
        return ts::getRow(ns_, table_, row->getPartitionKey(), row->getRowKey(), &GenericRow::make,
                          e, a);
      });
      if (lookup.failed()) {
        counts->refused += rows.size();
        return refused(lookup, "the batch of " + lines_ + " was not written: cannot tell whether " +
                                   rowName(*row) + " exists");
      }
      (stored ? existing : fresh).push_back(row);
    }
    if (!fresh.empty()) {
      add(fresh, &outcome);
      if (outcome.failed()) {
        counts->refused += existing.size();  // never sent
        return failed(
            outcome, fresh.size(),
            "the rows of " + lines_ + " that did not exist (" + rowsText(fresh.size()) + ")",
            " added");
      }
      counts->added += fresh.size();
    }
    if (mode == PutMode::kSkipExisting) {
      counts->skipped += existing.size();
      return kExitOk;
    }
    if (!existing.empty()) {
      run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
        return ts::updateRows(ns_, table_, existing, e, a);
      });
      if (outcome.failed()) {
        return failed(outcome, existing.size(),
                      "the rows of " + lines_ + " that existed (" + rowsText(existing.size()) + ")",
                      " updated");
      }
      counts->updated += existing.size();
    }
    return kExitOk;
  }

 private:
  void add(const std::vector<kora::ITableRow*>& rows, Outcome* outcome) {
    run(outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
      return ts::addRows(ns_, table_, rows, options_.schemaVersion, e, a);
    });
  }

  // A write of `rows` rows (`what`: "the batch of lines 1-100") failed: its outcome is
  // unknown, or it was refused ("... was not written", or "were not" + `refusedVerb`).
  int failed(const Outcome& outcome, uint64_t rows, const std::string& what,
             const std::string& refusedVerb = "") {
    if (outcome.unknown()) {
      counts_->unknown += rows;
      *context_.err << "tablestore: the outcome of " << what
                    << " is unknown: " << (what.rfind("the batch", 0) == 0 ? "it" : "they")
                    << " may have been written: " << outcome.why << '\n';
      return kExitUnknown;
    }
    counts_->refused += rows;
    return refused(outcome,
                   what + (refusedVerb.empty() ? " was not written" : " were not" + refusedVerb));
  }

  int refused(Outcome outcome, const std::string& what) {
    if (outcome.exitCode == kExitEtagConflict) {
      outcome.why += "; \"etag\":\"*\" overwrites whatever is stored";
    } else if (outcome.exitCode == kExitExists && options_.mode == PutMode::kAdd) {
      outcome.why +=
          "; --update changes existing rows, --upsert adds or updates, --skip-existing leaves "
          "them";
    } else if (isCode(outcome.answer.code, ServiceCode::kTooLarge)) {
      outcome.why += "; a smaller --batch sends fewer rows per request";
    }
    return fail(context_, what, outcome);
  }

  const ToolContext& context_;
  const PutOptions& options_;
  const std::wstring ns_;
  const std::wstring table_;
  std::string lines_;
  PutCounts* counts_ = nullptr;
};

}  // namespace

int rowsPut(const ToolContext& context, const PutOptions& options, std::istream& input,
            bool rewindable, uint64_t totalBytes, const std::string& inputName) {
  KeyLines seen;
  LossyLines lossy;
  if (rewindable) {
    // Check every line before anything is written, so that a bad line costs no half import.
    std::string error;
    int checked = readRows(
        input, inputName, options.maxLineMiB,
        [&](std::unique_ptr<GenericRow> row, uint64_t line, uint64_t, std::string* reason) {
          return seen.note(*row, line, reason);
        },
        nullptr, &error);
    if (checked != kExitOk) {
      *context.err << "tablestore: " << error << "\ntablestore: nothing was written\n";
      return checked;
    }
    seen.clear();
    input.clear();
    input.seekg(0);
  }

  Progress progress(*context.err, context.progress, totalBytes);
  BatchWriter writer(context, options);
  std::vector<std::unique_ptr<GenericRow>> batch;
  PutCounts counts;
  uint64_t batches = 0;
  uint64_t firstLine = 0;
  uint64_t lastLine = 0;
  uint64_t lastDoneLine = 0;
  uint64_t bytesRead = 0;
  int failure = kExitOk;

  auto send = [&]() -> bool {
    if (batch.empty()) return true;
    std::vector<kora::ITableRow*> rows;
    rows.reserve(batch.size());
    for (const auto& row : batch) rows.push_back(row.get());
    failure = writer.write(rows, firstLine, lastLine, &counts);
    if (failure != kExitOk) {
      progress.finish();
      return false;
    }
    ++batches;
    lastDoneLine = lastLine;
    batch.clear();
    progress.update(counts.written() + counts.skipped, bytesRead);
    return true;
  };

  std::string readError;
  int read = readRows(
      input, inputName, options.maxLineMiB,
      [&](std::unique_ptr<GenericRow> row, uint64_t line, uint64_t bytes, std::string* reason) {
        if (!seen.note(*row, line, reason)) return false;
        if (batch.empty()) firstLine = line;
        lastLine = line;
        bytesRead = bytes;
        batch.push_back(std::move(row));
        if (batch.size() < static_cast<size_t>(options.batch)) return true;
        return send();
      },
      &lossy, &readError);
  if (read == kExitOk && failure == kExitOk) send();
  progress.finish();
  lossy.report(context);

  const PutMode mode = options.mode;
  if (read != kExitOk) *context.err << "tablestore: " << readError << '\n';
  if (read != kExitOk || failure != kExitOk) {
    if (counts.unknown > 0) {
      // Some rows may be stored: never "nothing was written".
      *context.err << "tablestore: " << linesText(counts.written()) << " written ("
                   << counts.text(mode) << "), " << linesText(counts.unknown)
                   << " with an unknown outcome, " << linesText(counts.refused)
                   << " not written (refused, or not sent)"
                   << "; the import stopped after line " << lastLine
                   << "\ntablestore: to finish without duplicates, "
                   << finishWithoutDuplicates(mode) << '\n';
      return failure;
    }
    if ((mode == PutMode::kUpsert || mode == PutMode::kSkipExisting) &&
        counts.written() + counts.skipped > 0) {
      *context.err << "tablestore: before that: " << counts.text(mode)
                   << (lastDoneLine > 0
                           ? "; the lines up to " + std::to_string(lastDoneLine) + " are done"
                           : std::string())
                   << '\n';
    } else if (counts.written() > 0) {
      const uint64_t written = counts.written();
      *context.err << "tablestore: " << rowsText(written) << " (lines up to " << lastDoneLine
                   << ") " << (written == 1 ? "was " : "were ")
                   << (mode == PutMode::kUpdate
                           ? "updated before that\n"
                           : "added before that; --skip-existing or --upsert resumes the import\n");
    } else {
      *context.err << "tablestore: nothing was written\n";
    }
    if (failure != kExitOk) {
      *context.err << "tablestore: " << linesText(counts.written())
                   << " written, 0 lines with an unknown outcome, " << linesText(counts.refused)
                   << " not written (refused, or not sent)\n";
    }
    return read != kExitOk ? read : failure;
  }
  const std::string inBatches =
      " in " + std::to_string(batches) + (batches == 1 ? " batch" : " batches");
  switch (mode) {
    case PutMode::kAdd:
      confirm(context, "added " + rowsText(counts.added) + inBatches);
      break;
    case PutMode::kUpdate:
      confirm(context, "updated " + rowsText(counts.updated) + inBatches);
      break;
    case PutMode::kUpsert:
    case PutMode::kSkipExisting:
      confirm(context,
              rowsText(counts.written() + counts.skipped) + inBatches + ": " + counts.text(mode));
      break;
  }
  return kExitOk;
}

int rowsGet(const ToolContext& context, const std::string& ns, const std::string& table,
            const std::string& partition, const std::string& rowKey) {
  Outcome outcome;
  auto row = run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
    return ts::getRow(fromUtf8(ns), fromUtf8(table), fromUtf8(partition), fromUtf8(rowKey),
                      &GenericRow::make, e, a);
  });
  if (outcome.failed()) {
    return fail(context, "cannot get row " + quoted(rowKey) + " of partition " + quoted(partition),
                outcome);
  }
  // The lookup itself worked here, so this is an absence and not a failure of the call.
  if (!row) {
    *context.err << "tablestore: there is no row " << quoted(rowKey) << " in partition "
                 << quoted(partition) << '\n';
    return kExitNotFound;
  }
  RowOutput output(context);
  output.add(row);
  output.finish();
  return kExitOk;
}

namespace {

// After one page of a scan: when the page is full, or the service's total says that rows
// pass the filter beyond it, tells on `err` how to fetch the rest.
void sayWhereTheRestIs(const ToolContext& context, const ScanOptions& options,
                       const ts::ServiceAnswer& answer, size_t shown) {
  // Positions count from the first row of page 1. Page 3 of size 50 has before = 100; with 50 rows
  // shown, through = 150. A total of 180 prints "rows 101-150 of 180", a total of 150 prints
  // nothing. The cast keeps the product in 64 bits.
  const int64_t before = static_cast<int64_t>(options.page - 1) * options.size;
  const int64_t through = before + static_cast<int64_t>(shown);
  const bool full = shown == static_cast<size_t>(options.size);
  // An empty page gives no range of rows to report, and page + 1 would overflow an int at INT_MAX.
  if (shown == 0 || options.page == INT_MAX) return;
  // The total settles it when given; without one, a full page is the sign that more may follow.
  if (answer.total ? *answer.total <= through : !full) return;
  const std::string next = "--page " + std::to_string(options.page + 1);
  if (answer.total) {
    *context.err << "tablestore: more rows: rows " << before + 1 << "-" << through << " of "
                 << *answer.total << " shown";
  } else {
    *context.err << "tablestore: more rows may follow: the page is full (" << shown << " rows)";
  }
  *context.err << "; next page: " << next << ", or every page from it on: " << next << " --all\n";
}

}  // namespace

int rowsScan(const ToolContext& context, const ScanOptions& options) {
  auto filter = kora::IRowScanFilter::create();
  filter->setPartitionKey(fromUtf8(options.partition));
  filter->setPageSize(options.size);
  filter->setFilterCondition(options.any ? kora::MUST_PASS_ONE : kora::MUST_PASS_ALL);
  for (const auto& condition : options.where) {
    std::string error;
    std::string note;
    auto columnFilter = parseWhere(condition, &error, &note);
    if (!columnFilter) {
      *context.err << "tablestore: --where " << error << '\n';
      return kExitUsage;
    }
    if (!note.empty()) *context.err << "tablestore: note: --where " << note << '\n';
    filter->ColumnFilters().push_back(columnFilter);
  }

  RowOutput output(context);
  // Only --all fetches for long; the bar counts the rows that pass, out of the service's
  // total when it gives one.
  Progress progress(*context.err, context.progress && options.all, 0);
  // Rows on the pages before the starting one, so that progress through the scan starts at the
  // right place: from page 3 of size 100 it is 200.
  const uint64_t before = static_cast<uint64_t>(options.page - 1) * options.size;
  // The keys of the first row of the page before, to notice a service that gives the same page
  // again; --all could otherwise keep fetching full pages and add the same rows each time.
  std::pair<std::wstring, std::wstring> previousFirst;
  for (int page = options.page;; ++page) {
    filter->setPageNumber(page);
    Outcome outcome;
    auto rows = run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
      return ts::scanRows(fromUtf8(options.ns), fromUtf8(options.table), filter.get(),
                          &GenericRow::make, e, a);
    });
    if (outcome.failed()) {
      progress.finish();
      // The rows of the pages before stay shown; a first page that failed shows none.
      if (output.count() > 0) output.finish();
      return fail(
          context,
          "cannot scan page " + std::to_string(page) + " of partition " + quoted(options.partition),
          outcome);
    }
    // Also the way out when the starting page is empty and --all was not given; in table mode
    // finish() then says that there are no rows.
    if (rows.empty()) break;
    std::pair<std::wstring, std::wstring> first(rows.front()->getPartitionKey(),
                                                rows.front()->getRowKey());
    if (page != options.page && first == previousFirst) {
      progress.finish();
      output.finish();
      outcome.exitCode = kExitFailed;
      outcome.why = "the service answered page " + std::to_string(page) +
                    " with the rows of the page before it";
      return fail(context, "cannot scan partition " + quoted(options.partition), outcome);
    }
    previousFirst = first;
    for (const auto& row : rows) output.add(row);
    if (!options.all) {
      output.finish();
      sayWhereTheRestIs(context, options, outcome.answer, rows.size());
      return kExitOk;
    }
    if (outcome.answer.total && *outcome.answer.total > 0) {
      progress.setTotal(static_cast<uint64_t>(*outcome.answer.total));
    }
    progress.update(output.count(), before + output.count());
    // The last page is short, or reaches the total that passes the filter.
    const int64_t through = static_cast<int64_t>(page) * options.size;
    // With pages of 100 and a total of 200, page 2 is full but reaches the total, so no third
    // request is made; without a total it takes a short or empty page to stop. The INT_MAX test
    // keeps ++page from overflowing.
    if (rows.size() < static_cast<size_t>(options.size) || page == INT_MAX ||
        (outcome.answer.total && *outcome.answer.total <= through)) {
      break;
    }
  }
  progress.finish();
  output.finish();
  return kExitOk;
}

int rowsDelete(const ToolContext& context, const std::string& ns, const std::string& table,
               const std::string& partition, const std::vector<std::string>& rowKeys) {
  std::vector<std::wstring> keys;
  for (const auto& key : rowKeys) keys.push_back(fromUtf8(key));
  Outcome outcome;
  run(&outcome, [&](kora::ErrorCode& e, ts::ServiceAnswer& a) {
    return ts::deleteRows(fromUtf8(ns), fromUtf8(table), fromUtf8(partition), keys, e, a);
  });
  if (outcome.failed() && outcome.unknown()) {
    return failUnknown(context, "rows of partition " + quoted(partition) + " may have been deleted",
                       outcome);
  }
  if (outcome.failed()) {
    return fail(context, "cannot delete rows of partition " + quoted(partition), outcome);
  }
  // The service passes over keys that have no row and does not say which rows it removed.
  confirm(context, "asked to delete " + std::to_string(keys.size()) +
                       (keys.size() == 1 ? " row" : " rows") + " of partition " +
                       quoted(partition) + " (keys that have no row are passed over)");
  return kExitOk;
}

}  // namespace tablestore
