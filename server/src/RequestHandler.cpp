// Routing of the twelve operations of the table protocol onto the storage, and the
// answers they give.
#include "kora/local/RequestHandler.h"

#include <new>
#include <utility>

#include "RequestJson.h"
#include "RequestTarget.h"
#include "ResponseJson.h"
#include "RowBatchReader.h"
#include "RowFilter.h"
#include "TableStorage.h"
#include "Text.h"

namespace kora {
namespace local {

using internal::JsonWriter;
using internal::MakeResponse;

int HttpStatusFor(ServiceCode code) {
  switch (code) {
    case ServiceCode::kBadRequest:
      return 400;
    case ServiceCode::kTooLarge:
      return 413;
    case ServiceCode::kInternalError:
      return 500;
    default:
      return 200;
  }
}

Response ErrorResponse(int httpStatus, ServiceCode code, std::string_view message) {
  return MakeResponse(httpStatus, code, message, nullptr);
}

namespace {

constexpr std::int64_t kMaxPageSize = 1000;
// The most keys one getRow or deleteRows may name, and the most conditions of one scan
// filter.
constexpr std::size_t kMaxRowKeys = 1000;
constexpr std::size_t kMaxFilterConditions = 1000;

using internal::BodyShape;

// The members that the bodies of getRow, deleteRows and scanRows are read for.
struct BodyShapes {
  BodyShape value;
  BodyShape rowKeys;
  BodyShape keysBody;
  BodyShape field;
  BodyShape fieldFilter;
  BodyShape fieldFilters;
  BodyShape filter;
  BodyShape scanBody;

  BodyShapes() {
    rowKeys.kind = BodyShape::Kind::kArray;
    rowKeys.element = &value;
    rowKeys.maxElements = kMaxRowKeys;
    rowKeys.tooMany = "member rowKeys holds more than " + std::to_string(kMaxRowKeys) + " keys";
    keysBody.kind = BodyShape::Kind::kObject;
    keysBody.members = {{"owner", &value}, {"partition", &value}, {"rowKeys", &rowKeys}};
    field.kind = BodyShape::Kind::kObject;
    field.members = {{"name", &value}, {"type", &value}, {"value", &value}};
    fieldFilter.kind = BodyShape::Kind::kObject;
    fieldFilter.members = {{"compareOp", &value}, {"field", &field}};
    fieldFilters.kind = BodyShape::Kind::kArray;
    fieldFilters.element = &fieldFilter;
    fieldFilters.maxElements = kMaxFilterConditions;
    fieldFilters.tooMany = "member filterConditionList.fieldFilters holds more than " +
                           std::to_string(kMaxFilterConditions) + " conditions";
    filter.kind = BodyShape::Kind::kObject;
    filter.members = {{"condition", &value}, {"fieldFilters", &fieldFilters}};
    scanBody.kind = BodyShape::Kind::kObject;
    scanBody.members = {{"owner", &value},
                        {"partition", &value},
                        {"page", &value},
                        {"pageSize", &value},
                        {"filterConditionList", &filter}};
  }
};

const BodyShapes& Shapes() {
  static const BodyShapes shapes;
  return shapes;
}

Response BadRequest(std::string_view message) {
  return ErrorResponse(400, ServiceCode::kBadRequest, message);
}

Response FromOutcome(const Outcome& outcome,
                     const std::function<void(JsonWriter&)>& writeData = nullptr) {
  if (!outcome.ok()) {
    return ErrorResponse(HttpStatusFor(outcome.code), outcome.code, outcome.message);
  }
  return MakeResponse(200, ServiceCode::kOk, "ok", writeData);
}

Response BooleanAnswer(const Outcome& outcome, bool value) {
  return FromOutcome(outcome, [value](JsonWriter& writer) { writer.Bool(value); });
}

// The answer to getRow and scanRows: {"rows": [...]} plus what `writeMore` adds.
Response RowsAnswer(const Outcome& outcome, const std::vector<StoredRow>& rows,
                    const std::function<void(JsonWriter&)>& writeMore) {
  if (!outcome.ok()) return FromOutcome(outcome);
  bool damaged = false;
  Response response = FromOutcome(outcome, [&](JsonWriter& writer) {
    writer.StartObject();
    writer.Key("rows");
    writer.StartArray();
    for (const StoredRow& row : rows) {
      if (!internal::WriteRow(writer, row)) damaged = true;
    }
    writer.EndArray();
    if (writeMore) writeMore(writer);
    writer.EndObject();
  });
  if (damaged) {
    return ErrorResponse(500, ServiceCode::kInternalError, "a stored row record is damaged");
  }
  return response;
}

// Everything a route needs from the request, decoded once.
struct Call {
  std::string_view method;
  internal::RequestTarget target;
  std::string body;
};

// The owner from the query, which the namespace and table routes require.
bool QueryOwner(const Call& call, std::string_view* owner, Response* refusal) {
  const std::string* value = call.target.queryValue("owner");
  if (value == nullptr) {
    *refusal = BadRequest("the query parameter owner is missing");
    return false;
  }
  if (value->empty()) {
    *refusal = BadRequest("the query parameter owner is empty");
    return false;
  }
  *owner = *value;
  return true;
}

bool BodyOwner(const rapidjson::Value& body, std::string_view* owner, Response* refusal) {
  std::string error;
  if (!internal::GetString(body, "owner", owner, &error)) {
    *refusal = BadRequest(error);
    return false;
  }
  if (owner->empty()) {
    *refusal = BadRequest("member owner is empty");
    return false;
  }
  return true;
}

// A key or name holding CR, LF or NUL is refused: `what` names it in the message.
bool PlainName(std::string_view name, const std::string& what, Response* refusal) {
  if (internal::HasLineBreakOrNul(name)) {
    *refusal = BadRequest(what + " holds a CR, LF or NUL character");
    return false;
  }
  return true;
}

bool NonEmptyNames(std::string_view ns, std::string_view table, Response* refusal) {
  if (ns.empty()) {
    *refusal = BadRequest("the namespace name is empty");
    return false;
  }
  if (table.empty()) {
    *refusal = BadRequest("the table name is empty");
    return false;
  }
  return true;
}

class Router {
 public:
  explicit Router(TableStorage* storage) : storage_(storage) {}

  // A route that names a namespace or table refuses names with CR, LF or NUL before it
  // does anything; a path that is no route stays a 404.
  Response route(Call& call) {
    const auto& s = call.target.segments;
    const std::string_view m = call.method;
    Response refusal;
    if (s.size() >= 3 && s[0] == "thirdtable" && s[1] == "namespace" && isNamespaceRoute(call)) {
      const std::string& ns = s[2];
      if (!PlainName(ns, "the namespace name", &refusal) ||
          (s.size() == 5 && !PlainName(s[4], "the table name", &refusal))) {
        return refusal;
      }
      if (s.size() == 3 && m == "POST") return namespaceWrite(call, ns, true);
      if (s.size() == 3 && m == "DELETE") return namespaceWrite(call, ns, false);
      if (s.size() == 4 && s[3] == "exist" && m == "GET") return existNamespace(ns);
      if (s.size() == 4 && s[3] == "tables" && m == "GET") return listTables(call, ns);
      if (s.size() == 5 && s[3] == "table" && m == "GET") return existTable(ns, s[4]);
    }
    if (s.size() >= 4 && s[0] == "thirdtable" && s[1] == "table" && isTableRoute(call)) {
      const std::string& ns = s[2];
      const std::string& table = s[3];
      if (!PlainName(ns, "the namespace name", &refusal) ||
          !PlainName(table, "the table name", &refusal)) {
        return refusal;
      }
      if (s.size() == 4 && m == "POST") return tableWrite(call, ns, table, true);
      if (s.size() == 4 && m == "DELETE") return tableWrite(call, ns, table, false);
      if (s.size() == 6 && s[4] == "row" && s[5] == "batch" && m == "POST") {
        return addRows(call, ns, table);
      }
      if (s.size() == 6 && s[4] == "data" && s[5] == "batch" && m == "PUT") {
        return updateRows(call, ns, table);
      }
      if (s.size() == 5 && s[4] == "row" && m == "DELETE") return deleteRows(call, ns, table);
      if (s.size() == 5 && s[4] == "rowkeys" && m == "POST") return getRow(call, ns, table);
      if (s.size() == 5 && s[4] == "data" && m == "POST") return scanRows(call, ns, table);
    }
    return ErrorResponse(404, ServiceCode::kNotFound, "no operation answers this method and path");
  }

 private:
  static bool isNamespaceRoute(const Call& call) {
    const auto& s = call.target.segments;
    const std::string_view m = call.method;
    return (s.size() == 3 && (m == "POST" || m == "DELETE")) ||
           (s.size() == 4 && (s[3] == "exist" || s[3] == "tables") && m == "GET") ||
           (s.size() == 5 && s[3] == "table" && m == "GET");
  }

  static bool isTableRoute(const Call& call) {
    const auto& s = call.target.segments;
    const std::string_view m = call.method;
    return (s.size() == 4 && (m == "POST" || m == "DELETE")) ||
           (s.size() == 6 && s[4] == "row" && s[5] == "batch" && m == "POST") ||
           (s.size() == 6 && s[4] == "data" && s[5] == "batch" && m == "PUT") ||
           (s.size() == 5 && s[4] == "row" && m == "DELETE") ||
           (s.size() == 5 && (s[4] == "rowkeys" || s[4] == "data") && m == "POST");
  }

  Response namespaceWrite(const Call& call, const std::string& ns, bool create) {
    Response refusal;
    std::string_view owner;
    if (!QueryOwner(call, &owner, &refusal)) return refusal;
    if (ns.empty()) return BadRequest("the namespace name is empty");
    return FromOutcome(create ? storage_->createNamespace(ns, owner)
                              : storage_->deleteNamespace(ns, owner));
  }

  Response existNamespace(const std::string& ns) {
    bool exists = false;
    Outcome outcome = storage_->existNamespace(ns, &exists);
    return BooleanAnswer(outcome, exists);
  }

  Response listTables(const Call& call, const std::string& ns) {
    Response refusal;
    std::string_view owner;
    if (!QueryOwner(call, &owner, &refusal)) return refusal;
    std::vector<std::string> tables;
    Outcome outcome = storage_->listTables(ns, owner, &tables);
    return FromOutcome(outcome, [&tables](JsonWriter& writer) {
      writer.StartArray();
      for (const std::string& name : tables) {
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
      }
      writer.EndArray();
    });
  }

  Response existTable(const std::string& ns, const std::string& table) {
    bool exists = false;
    Outcome outcome = storage_->existTable(ns, table, &exists);
    return BooleanAnswer(outcome, exists);
  }

  Response tableWrite(const Call& call, const std::string& ns, const std::string& table,
                      bool create) {
    Response refusal;
    std::string_view owner;
    if (!QueryOwner(call, &owner, &refusal)) return refusal;
    if (!NonEmptyNames(ns, table, &refusal)) return refusal;
    return FromOutcome(create ? storage_->createTable(ns, table, owner)
                              : storage_->deleteTable(ns, table, owner));
  }

  Response addRows(Call& call, const std::string& ns, const std::string& table) {
    Response refusal;
    internal::RowBatch batch;
    if (!readBatch(call, "rows", true, &batch, &refusal)) return refusal;
    return FromOutcome(storage_->addRows(ns, table, batch.owner, batch.rows));
  }

  Response updateRows(Call& call, const std::string& ns, const std::string& table) {
    Response refusal;
    internal::RowBatch batch;
    if (!readBatch(call, "condition", false, &batch, &refusal)) return refusal;
    std::string_view queryOwner;
    if (!QueryOwner(call, &queryOwner, &refusal)) return refusal;
    if (queryOwner != batch.owner) {
      return BadRequest("the owners of the query and the body differ");
    }
    return FromOutcome(storage_->updateRows(ns, table, batch.owner, batch.rows));
  }

  // The body of deleteRows and getRow: {"owner", "partition", "rowKeys"}.
  struct KeysBody {
    rapidjson::Document document;
    std::string_view owner;
    std::string_view partition;
    std::vector<std::string_view> rowKeys;
  };

  static bool readKeys(Call& call, KeysBody* body, Response* refusal) {
    if (!parse(call, Shapes().keysBody, &body->document, &body->owner, refusal)) return false;
    std::string error;
    if (!internal::GetString(body->document, "partition", &body->partition, &error) ||
        !internal::GetStringArray(body->document, "rowKeys", &body->rowKeys, &error)) {
      *refusal = BadRequest(error);
      return false;
    }
    if (!PlainName(body->partition, "member partition", refusal)) return false;
    for (std::size_t i = 0; i < body->rowKeys.size(); ++i) {
      if (!PlainName(body->rowKeys[i], "rowKeys[" + std::to_string(i) + "]", refusal)) {
        return false;
      }
    }
    return true;
  }

  Response deleteRows(Call& call, const std::string& ns, const std::string& table) {
    Response refusal;
    KeysBody body;
    if (!readKeys(call, &body, &refusal)) return refusal;
    return FromOutcome(storage_->deleteRows(ns, table, body.owner, body.partition, body.rowKeys));
  }

  Response getRow(Call& call, const std::string& ns, const std::string& table) {
    Response refusal;
    KeysBody body;
    if (!readKeys(call, &body, &refusal)) return refusal;
    std::vector<StoredRow> rows;
    Outcome outcome = storage_->getRows(ns, table, body.owner, body.partition, body.rowKeys, &rows);
    return RowsAnswer(outcome, rows, nullptr);
  }

  Response scanRows(Call& call, const std::string& ns, const std::string& table) {
    Response refusal;
    rapidjson::Document body;
    std::string_view owner;
    if (!parse(call, Shapes().scanBody, &body, &owner, &refusal)) return refusal;
    std::string error;
    ScanRequest request;
    const rapidjson::Value* filterObject;
    internal::RowFilter filter;
    if (!internal::GetString(body, "partition", &request.partition, &error) ||
        !internal::GetInteger(body, "page", &request.page, &error) ||
        !internal::GetInteger(body, "pageSize", &request.pageSize, &error) ||
        !internal::GetObject(body, "filterConditionList", &filterObject, &error) ||
        !internal::ReadFilter(*filterObject, &filter, &error)) {
      return BadRequest(error);
    }
    if (!PlainName(request.partition, "member partition", &refusal)) return refusal;
    if (request.page < 1) return BadRequest("member page must be 1 or more");
    if (request.pageSize < 1 || request.pageSize > kMaxPageSize) {
      return BadRequest("member pageSize must be between 1 and 1000");
    }
    request.filter = &filter;
    std::vector<StoredRow> rows;
    std::int64_t total = 0;
    Outcome outcome = storage_->scanRows(ns, table, owner, request, &rows, &total);
    return RowsAnswer(outcome, rows, [&](JsonWriter& writer) {
      writer.Key("page");
      writer.Int64(request.page);
      writer.Key("pageSize");
      writer.Int64(request.pageSize);
      writer.Key("total");
      writer.Int64(total);
    });
  }

  // The body of a row write batch, on a table whose names are not empty.
  static bool readBatch(Call& call, const char* rowsMember, bool wantSchemaVersion,
                        internal::RowBatch* batch, Response* refusal) {
    std::string error;
    const auto& s = call.target.segments;
    if (!NonEmptyNames(s[2], s[3], refusal)) return false;
    if (!internal::ReadRowBatch(std::move(call.body), rowsMember, wantSchemaVersion, batch,
                                &error)) {
      *refusal = BadRequest(error);
      return false;
    }
    if (batch->owner.empty()) {
      *refusal = BadRequest("member owner is empty");
      return false;
    }
    return true;
  }

  // The body of a row route: a JSON object with a non-empty "owner", on a table whose
  // names are not empty. The document's texts point into `call.body`.
  static bool parse(Call& call, const BodyShape& shape, rapidjson::Document* body,
                    std::string_view* owner, Response* refusal) {
    std::string error;
    const auto& s = call.target.segments;
    if (!NonEmptyNames(s[2], s[3], refusal)) return false;
    if (!internal::ParseBody(&call.body, shape, body, &error)) {
      *refusal = BadRequest(error);
      return false;
    }
    return BodyOwner(*body, owner, refusal);
  }

  TableStorage* storage_;
};

}  // namespace

std::unique_ptr<RequestHandler> RequestHandler::Open(const StorageOptions& options,
                                                     std::string* error) {
  std::string message;
  std::unique_ptr<TableStorage> storage = TableStorage::Open(options, &message);
  if (!storage) {
    if (error != nullptr) *error = message;
    return nullptr;
  }
  return std::unique_ptr<RequestHandler>(
      new RequestHandler(std::move(storage), options.maxBodyBytes));
}

RequestHandler::RequestHandler(std::unique_ptr<TableStorage> storage, std::size_t maxBodyBytes)
    : storage_(std::move(storage)), maxBodyBytes_(maxBodyBytes) {}

RequestHandler::~RequestHandler() = default;

bool RequestHandler::clear(std::string* error) {
  const Outcome outcome = storage_->clear();
  if (!outcome.ok() && error != nullptr) *error = outcome.message;
  return outcome.ok();
}

Response RequestHandler::handle(std::string_view method, std::string_view target,
                                std::string body) {
  try {
    if (body.size() > maxBodyBytes_) {
      return ErrorResponse(413, ServiceCode::kTooLarge,
                           "the request body exceeds " + std::to_string(maxBodyBytes_) + " bytes");
    }
    Call call{method, {}, std::move(body)};
    if (!internal::ParseRequestTarget(target, &call.target)) {
      return BadRequest("the request path is not valid percent-encoded UTF-8");
    }
    return Router(storage_.get()).route(call);
  } catch (const std::bad_alloc&) {
    return ErrorResponse(500, ServiceCode::kInternalError, "out of memory");
  } catch (const std::exception& e) {
    return ErrorResponse(500, ServiceCode::kInternalError, e.what());
  } catch (...) {
    return ErrorResponse(500, ServiceCode::kInternalError, "unexpected failure");
  }
}

}  // namespace local
}  // namespace kora
