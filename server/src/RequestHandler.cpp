// The twelve operations of the table protocol: the table of their routes, each step of
// their requests reporting an Outcome, and the answers they give.
#include "kora/local/RequestHandler.h"

#include <array>
#include <new>
#include <utility>

#include "BodyBound.h"
#include "Cancellation.h"
#include "Outcome.h"
#include "RequestJson.h"
#include "RequestTarget.h"
#include "ResponseJson.h"
#include "Routes.h"
#include "RowBatchReader.h"
#include "RowFilter.h"
#include "StatusTable.h"
#include "TableStorage.h"
#include "Text.h"

namespace kora {
namespace local {

using internal::JsonWriter;
using internal::makeResponse;

// Turns a method, a target and a body into one Response from the table storage. handle() sets the
// time bound, handleRequest() checks the body's size, decodes the target and turns exceptions into
// answers, and route() picks an entry of kRoutes and calls its function. That function runs its
// steps in order, each only while the Outcome so far is a success, so the first refusal decides
// the answer and the storage call comes last. Names, owners and keys are largely passed as views,
// so the Call must live until the storage call returns. listNamespaces() and listPartitions() go
// to the storage without this path.
int HttpStatusFor(ServiceCode code) { return internal::statusForCode(code); }

Response ErrorResponse(int httpStatus, ServiceCode code, std::string_view message) {
  return makeResponse(httpStatus, code, message, nullptr);
}

namespace internal {

// Everything a route needs from the request, decoded once.
struct Call {
  // A view of the caller's text, unlike the body, which the call owns.
  std::string_view method;
  RequestTarget target;
  // Owned and open to change, since parse() gives the JSON reader a pointer to it and readBatch()
  // moves it away. Views read from a parsed body point in here, so it must stay unchanged while
  // they are in use.
  std::string body;
  std::size_t maxNameBytes;  // of a namespace, table, partition or row key, or column name
};

}  // namespace internal

namespace {

// scanRows() spells this number out in its refusal message, so the two must be changed together.
constexpr std::int64_t kMaxPageSize = 1000;
// The most keys one getRow or deleteRows may name, and the most conditions of one scan
// filter.
constexpr std::size_t kMaxRowKeys = 1000;
constexpr std::size_t kMaxFilterConditions = 1000;

using internal::BodyShape;

// The members that the bodies of getRow, deleteRows and scanRows are read for.
struct BodyShapes {
  // The shapes point at one another within this object, so it must stay where it was built: a copy
  // would still point into the original. This one stands for a member without structure of its own
  // and is shared by all the shapes that need such a member.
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
    // The limit is written into the message from the constant, so the two cannot drift apart.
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

// Built on the first call and then shared by all requests. The language makes the first
// construction happen once even when several threads arrive together, and later calls only read
// it.
const BodyShapes& shapes() {
  static const BodyShapes shapes;
  return shapes;
}

// The answer to a request whose steps came to `outcome`: on success the envelope whose
// "data" `writeData` writes (null when it is empty), else the refusal.
Response answer(const Outcome& outcome,
                const std::function<void(JsonWriter&)>& writeData = nullptr) {
  // On a refusal `writeData` is never called, so callers may pass a writer over results that were
  // not filled in.
  if (!outcome.ok()) {
    return ErrorResponse(HttpStatusFor(outcome.code), outcome.code, outcome.message);
  }
  return makeResponse(200, ServiceCode::kOk, "ok", writeData);
}

// The value counts only on success: a failed lookup gives the refusal, not "false".
Response booleanAnswer(const Outcome& outcome, bool value) {
  return answer(outcome, [value](JsonWriter& writer) { writer.Bool(value); });
}

// The answer to getRow and scanRows: {"rows": [...]} plus what `writeMore` adds.
Response rowsAnswer(const Outcome& outcome, const std::vector<StoredRow>& rows,
                    const std::function<void(JsonWriter&)>& writeMore) {
  if (!outcome.ok()) return answer(outcome);
  // The writer callback has no way to report a failure, so it sets this flag instead. The finished
  // response is then dropped whole, so that one damaged record among 1000 gives an error and not a
  // list with a gap or a broken row.
  bool damaged = false;
  Response response = answer(outcome, [&](JsonWriter& writer) {
    writer.StartObject();
    writer.Key("rows");
    writer.StartArray();
    for (const StoredRow& row : rows) {
      if (!internal::writeRow(writer, row)) damaged = true;
    }
    writer.EndArray();
    if (writeMore) writeMore(writer);
    writer.EndObject();
  });
  if (damaged) return answer(fail(ServiceCode::kInternalError, "a stored row record is damaged"));
  return response;
}

using internal::Call;
using internal::RouteNames;

// The owner from the query, which the namespace and table routes require.
Outcome queryOwner(const Call& call, std::string_view* owner) {
  // A missing parameter is null here and one given without a value is an empty string; each has
  // its own message. The view handed out points into the call's target and lives as long as the
  // call.
  const std::string* value = call.target.queryValue("owner");
  if (value == nullptr) return badRequest("the query parameter owner is missing");
  if (value->empty()) return badRequest("the query parameter owner is empty");
  *owner = *value;
  return Outcome();
}

// The owner is read before it is tested for being empty, so a member that getString() refuses
// keeps the message from there.
Outcome bodyOwner(const rapidjson::Value& body, std::string_view* owner) {
  Outcome outcome = internal::getString(body, "owner", owner);
  if (outcome.ok() && owner->empty()) return badRequest("member owner is empty");
  return outcome;
}

// A key or name holding CR, LF or NUL, or longer than the service takes, is refused:
// `what` names it in the message.
Outcome plainName(std::string_view name, std::string_view what, const Call& call) {
  // An empty name passes: the routes that need a name test that on their own. The length is
  // counted in bytes, so a two-byte UTF-8 letter counts as two, and a name of exactly maxNameBytes
  // is taken.
  if (internal::hasLineBreakOrNul(name)) {
    return badRequest(std::string(what) + " holds a CR, LF or NUL character");
  }
  if (name.size() > call.maxNameBytes) {
    return badRequest(internal::nameTooLong(what, call.maxNameBytes));
  }
  return Outcome();
}

// Kept apart from plainName(), which route() also applies to names that the matched path does not
// have and that are therefore empty.
Outcome nonEmptyNames(const RouteNames& names) {
  if (names.ns.empty()) return badRequest("the namespace name is empty");
  if (names.table.empty()) return badRequest("the table name is empty");
  return Outcome();
}

// The owner of a namespace or table write, from the query, on names that are not empty.
Outcome namespaceOwner(const Call& call, const RouteNames& names, std::string_view* owner) {
  // The owner is tested before the name, so a request that lacks both is told about the owner.
  Outcome outcome = queryOwner(call, owner);
  if (outcome.ok() && names.ns.empty()) return badRequest("the namespace name is empty");
  return outcome;
}

Outcome tableOwner(const Call& call, const RouteNames& names, std::string_view* owner) {
  Outcome outcome = queryOwner(call, owner);
  if (outcome.ok()) outcome = nonEmptyNames(names);
  return outcome;
}

// The body of a row write batch, on a table whose names are not empty.
Outcome readBatch(Call& call, const RouteNames& names, const char* rowsMember,
                  bool wantSchemaVersion, internal::RowBatch* batch) {
  // The names are tested before the body is read, so a request without a table name is refused at
  // no cost for parsing.
  Outcome outcome = nonEmptyNames(names);
  if (outcome.ok()) {
    // The body is moved away here, so call.body must not be read afterwards. The batch is what the
    // caller works with from now on, and it must live through the storage call.
    outcome = internal::readRowBatch(std::move(call.body), rowsMember, wantSchemaVersion,
                                     call.maxNameBytes, batch);
  }
  if (outcome.ok() && batch->owner.empty()) return badRequest("member owner is empty");
  return outcome;
}

// The body of a row route: a JSON object with a non-empty "owner", on a table whose
// names are not empty. The document's texts point into `call.body`.
Outcome parse(Call& call, const RouteNames& names, const BodyShape& shape,
              rapidjson::Document* body, std::string_view* owner) {
  // The order matters: the owner can be read only from a body that was parsed, and `owner` is
  // meaningful only when the whole function succeeds.
  Outcome outcome = nonEmptyNames(names);
  if (outcome.ok()) outcome = internal::parseBody(&call.body, shape, body);
  if (outcome.ok()) outcome = bodyOwner(*body, owner);
  return outcome;
}

// The body of deleteRows and getRow: {"owner", "partition", "rowKeys"}.
struct KeysBody {
  // The views below come from this document, whose texts lie in call.body, so a KeysBody must not
  // outlive the call it was read from.
  rapidjson::Document document;
  std::string_view owner;
  std::string_view partition;
  std::vector<std::string_view> rowKeys;
};

Outcome readKeys(Call& call, const RouteNames& names, KeysBody* body) {
  Outcome outcome = parse(call, names, shapes().keysBody, &body->document, &body->owner);
  if (outcome.ok()) outcome = internal::getString(body->document, "partition", &body->partition);
  if (outcome.ok()) outcome = internal::getStringArray(body->document, "rowKeys", &body->rowKeys);
  if (outcome.ok()) outcome = plainName(body->partition, "member partition", call);
  // Stops at the first key refused and names it by its index from 0: a line break in the third key
  // is reported for "member rowKeys[2]". An empty list passes through without a check.
  for (std::size_t i = 0; outcome.ok() && i < body->rowKeys.size(); ++i) {
    outcome = plainName(body->rowKeys[i], "member rowKeys[" + std::to_string(i) + "]", call);
  }
  return outcome;
}

// The answers of the routes, in the order of kRoutes.

Response createNamespace(TableStorage& storage, Call& call, const RouteNames& names) {
  std::string_view owner;
  Outcome outcome = namespaceOwner(call, names, &owner);
  // Reached only with an owner and a namespace name that are not empty; a refusal by the storage
  // becomes the answer just as one from the steps before does.
  if (outcome.ok()) outcome = storage.createNamespace(names.ns, owner);
  return answer(outcome);
}

Response deleteNamespace(TableStorage& storage, Call& call, const RouteNames& names) {
  std::string_view owner;
  Outcome outcome = namespaceOwner(call, names, &owner);
  if (outcome.ok()) outcome = storage.deleteNamespace(names.ns, owner);
  return answer(outcome);
}

// No owner is asked for, so the call is unnamed and the query is not looked at; existTable() does
// the same.
Response existNamespace(TableStorage& storage, Call&, const RouteNames& names) {
  bool exists = false;
  const Outcome outcome = storage.existNamespace(names.ns, &exists);
  return booleanAnswer(outcome, exists);
}

Response listTables(TableStorage& storage, Call& call, const RouteNames& names) {
  std::string_view owner;
  std::vector<std::string> tables;
  // Only the owner is tested here, not an empty namespace name, which goes to the storage as it
  // is.
  Outcome outcome = queryOwner(call, &owner);
  if (outcome.ok()) outcome = storage.listTables(names.ns, owner, &tables);
  // The list is captured by reference, which holds because answer() runs the writer before it
  // returns. No tables give an empty array, not null.
  return answer(outcome, [&tables](JsonWriter& writer) {
    writer.StartArray();
    for (const std::string& name : tables) {
      writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    writer.EndArray();
  });
}

Response existTable(TableStorage& storage, Call&, const RouteNames& names) {
  bool exists = false;
  const Outcome outcome = storage.existTable(names.ns, names.table, &exists);
  return booleanAnswer(outcome, exists);
}

Response createTable(TableStorage& storage, Call& call, const RouteNames& names) {
  std::string_view owner;
  Outcome outcome = tableOwner(call, names, &owner);
  if (outcome.ok()) outcome = storage.createTable(names.ns, names.table, owner);
  return answer(outcome);
}

Response deleteTable(TableStorage& storage, Call& call, const RouteNames& names) {
  std::string_view owner;
  Outcome outcome = tableOwner(call, names, &owner);
  if (outcome.ok()) outcome = storage.deleteTable(names.ns, names.table, owner);
  return answer(outcome);
}

Response addRows(TableStorage& storage, Call& call, const RouteNames& names) {
  internal::RowBatch batch;
  // The rows are read from the member "rows" and the schema version is asked for; updateRows()
  // reads them from "condition" and does without it.
  Outcome outcome = readBatch(call, names, "rows", true, &batch);
  if (outcome.ok()) outcome = storage.addRows(names.ns, names.table, batch.owner, batch.rows);
  return answer(outcome);
}

Response updateRows(TableStorage& storage, Call& call, const RouteNames& names) {
  internal::RowBatch batch;
  std::string_view owner;
  Outcome outcome = readBatch(call, names, "condition", false, &batch);
  if (outcome.ok()) outcome = queryOwner(call, &owner);
  // This route takes the owner twice, in the query and in the body. Both must be there and agree
  // to the byte before anything is written; the storage then gets the one from the body.
  if (outcome.ok() && owner != batch.owner) {
    outcome = badRequest("the owners of the query and the body differ");
  }
  if (outcome.ok()) outcome = storage.updateRows(names.ns, names.table, batch.owner, batch.rows);
  return answer(outcome);
}

Response deleteRows(TableStorage& storage, Call& call, const RouteNames& names) {
  KeysBody body;
  Outcome outcome = readKeys(call, names, &body);
  if (outcome.ok()) {
    // The whole list of keys goes to the storage in one call, so the outcome is one for all of
    // them.
    outcome = storage.deleteRows(names.ns, names.table, body.owner, body.partition, body.rowKeys);
  }
  return answer(outcome);
}

Response getRow(TableStorage& storage, Call& call, const RouteNames& names) {
  KeysBody body;
  std::vector<StoredRow> rows;
  Outcome outcome = readKeys(call, names, &body);
  if (outcome.ok()) {
    outcome =
        storage.getRows(names.ns, names.table, body.owner, body.partition, body.rowKeys, &rows);
  }
  // On a refusal `rows` is ignored, so it does not matter what the storage had put there.
  return rowsAnswer(outcome, rows, nullptr);
}

Response scanRows(TableStorage& storage, Call& call, const RouteNames& names) {
  rapidjson::Document body;
  std::string_view owner;
  ScanRequest request;
  // Set by getObject() and read only after that step succeeded, which is why it needs no first
  // value.
  const rapidjson::Value* filterObject;
  internal::RowFilter filter;
  Outcome outcome = parse(call, names, shapes().scanBody, &body, &owner);
  if (outcome.ok()) outcome = internal::getString(body, "partition", &request.partition);
  if (outcome.ok()) outcome = internal::getInteger(body, "page", &request.page);
  if (outcome.ok()) outcome = internal::getInteger(body, "pageSize", &request.pageSize);
  if (outcome.ok()) outcome = internal::getObject(body, "filterConditionList", &filterObject);
  // The filter is built before the ranges of page and pageSize are tested, so a request with both
  // a faulty filter and page 0 is told about the filter.
  if (outcome.ok()) outcome = internal::readFilter(*filterObject, call.maxNameBytes, &filter);
  if (outcome.ok()) outcome = plainName(request.partition, "member partition", call);
  if (!outcome.ok()) return answer(outcome);
  // Pages count from 1, so 0 and negative numbers are refused before they can become a row
  // position.
  if (request.page < 1) return answer(badRequest("member page must be 1 or more"));
  if (request.pageSize < 1 || request.pageSize > kMaxPageSize) {
    return answer(badRequest("member pageSize must be between 1 and 1000"));
  }
  // The request holds only a pointer, so `filter` must outlive the storage call, as must `body`,
  // which the partition's text comes from.
  request.filter = &filter;
  std::vector<StoredRow> rows;
  std::int64_t total = 0;
  outcome = storage.scanRows(names.ns, names.table, owner, request, &rows, &total);
  // page and pageSize are given back as the request named them, beside the total the storage
  // reported; all three follow the rows in the same object.
  return rowsAnswer(outcome, rows, [&](JsonWriter& writer) {
    writer.Key("page");
    writer.Int64(request.page);
    writer.Key("pageSize");
    writer.Int64(request.pageSize);
    writer.Key("total");
    writer.Int64(total);
  });
}

}  // namespace

namespace internal {

// Entries may share a path and differ only in the method, as createNamespace and deleteNamespace
// do. A new operation needs its entry here and a larger array size: too many entries do not
// compile, but too few would leave an empty one at the end. The table stands in this file because
// the functions it points at are visible only here.
const std::array<Route, 12> kRoutes{{
    {"createNamespace", "POST", "/thirdtable/namespace/{ns}", false, &createNamespace},
    {"deleteNamespace", "DELETE", "/thirdtable/namespace/{ns}", false, &deleteNamespace},
    {"existNamespace", "GET", "/thirdtable/namespace/{ns}/exist", false, &existNamespace},
    {"listTables", "GET", "/thirdtable/namespace/{ns}/tables", true, &listTables},
    {"existTable", "GET", "/thirdtable/namespace/{ns}/table/{table}", false, &existTable},
    {"createTable", "POST", "/thirdtable/table/{ns}/{table}", false, &createTable},
    {"deleteTable", "DELETE", "/thirdtable/table/{ns}/{table}", false, &deleteTable},
    {"addRows", "POST", "/thirdtable/table/{ns}/{table}/row/batch", false, &addRows},
    {"updateRows", "PUT", "/thirdtable/table/{ns}/{table}/data/batch", false, &updateRows},
    {"deleteRows", "DELETE", "/thirdtable/table/{ns}/{table}/row", false, &deleteRows},
    {"getRow", "POST", "/thirdtable/table/{ns}/{table}/rowkeys", true, &getRow},
    {"scanRows", "POST", "/thirdtable/table/{ns}/{table}/data", true, &scanRows},
}};

}  // namespace internal

namespace {

// "30 s", or "250 ms" for a time that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds time) {
  // 30000 gives "30 s" and 1500 gives "1500 ms", so nothing is rounded away.
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// A route that names a namespace or table refuses names with CR, LF or NUL before it
// does anything; a method and path that are no route are a 404.
Response route(TableStorage& storage, Call& call) {
  RouteNames names;
  // Fills `names` from the path. A path without a table leaves names.table empty, which the second
  // check below lets through.
  const internal::Route* route = internal::matchRoute(call.method, call.target.segments, &names);
  if (route == nullptr) {
    return ErrorResponse(404, ServiceCode::kNotFound, "no operation answers this method and path");
  }
  Outcome outcome = plainName(names.ns, "the namespace name", call);
  if (outcome.ok()) outcome = plainName(names.table, "the table name", call);
  if (!outcome.ok()) return answer(outcome);
  return route->answer(storage, call, names);
}

// Handles one request within whatever bound its caller has set.
Response handleRequest(TableStorage& storage, std::size_t maxBodyBytes, std::size_t maxNameBytes,
                       std::string_view method, std::string_view target, std::string body) {
  try {
    // Tested before any parsing, so an oversized body costs no more than its arrival; a body of
    // exactly the limit is taken.
    if (body.size() > maxBodyBytes) {
      return answer(fail(ServiceCode::kTooLarge, internal::bodyTooLargeMessage(maxBodyBytes)));
    }
    // The target starts out empty and is filled by the next step, in place, so that views into it
    // stay valid for the whole call.
    Call call{method, {}, std::move(body), maxNameBytes};
    if (!internal::parseRequestTarget(target, &call.target)) {
      return answer(badRequest("the request path is not valid percent-encoded UTF-8"));
    }
    return route(storage, call);
  } catch (const std::bad_alloc&) {
    // This clause must stand before the one for std::exception, which is a base of bad_alloc and
    // would catch it first.
    return answer(fail(ServiceCode::kInternalError, "out of memory"));
  } catch (const std::exception& e) {
    // The exception's own text goes into the answer, so whatever the steps throw can be read by
    // the client.
    return answer(fail(ServiceCode::kInternalError, e.what()));
  } catch (...) {
    return answer(fail(ServiceCode::kInternalError, "unexpected failure"));
  }
}

}  // namespace

std::unique_ptr<RequestHandler> RequestHandler::Open(const StorageOptions& options,
                                                     std::string* error) {
  std::string message;
  // The storage reports into a local text, so that it has somewhere to write even when the caller
  // passed no `error`.
  std::unique_ptr<TableStorage> storage = TableStorage::Open(options, &message);
  if (!storage) {
    if (error != nullptr) *error = message;
    return nullptr;
  }
  return std::unique_ptr<RequestHandler>(new RequestHandler(std::move(storage), options));
}

// The limits are copied out, so the options need not outlive this call.
RequestHandler::RequestHandler(std::unique_ptr<TableStorage> storage, const StorageOptions& options)
    : storage_(std::move(storage)),
      maxBodyBytes_(options.maxBodyBytes),
      maxNameBytes_(options.maxNameBytes),
      maxRequestTime_(options.maxRequestTime) {}

// Defined here, where TableStorage is a complete type, as the unique_ptr needs in order to delete
// it.
RequestHandler::~RequestHandler() = default;

bool RequestHandler::clear(std::string* error) {
  const Outcome outcome = storage_->clear();
  // `error` is written only on a failure; on success it keeps what it held.
  if (!outcome.ok() && error != nullptr) *error = outcome.message;
  return outcome.ok();
}

Response RequestHandler::handle(std::string_view method, std::string_view target,
                                std::string body) {
  // Zero or a negative time means no bound: the request runs without a CancellationScope.
  if (maxRequestTime_.count() <= 0) {
    return handleRequest(*storage_, maxBodyBytes_, maxNameBytes_, method, target, std::move(body));
  }
  // The scope must be open around the whole of handleRequest() and still exist afterwards, when it
  // is asked whether the deadline was what stopped the work. The time counts from here, so reading
  // the request from the network is not part of it.
  internal::CancellationScope bound(internal::CancellationScope::Clock::now() + maxRequestTime_);
  Response response =
      handleRequest(*storage_, maxBodyBytes_, maxNameBytes_, method, target, std::move(body));
  // A request that the bound stopped failed on its database work, which it rolled back.
  if (!bound.stoppedByDeadline() || response.code == ServiceCode::kOk) return response;
  // Reached only when the deadline stopped the work and the answer is a refusal; a request that
  // still succeeded keeps its answer. The status is given outright instead of through
  // HttpStatusFor(), so that running out of time can be told from other internal errors, which
  // carry the same ServiceCode.
  return ErrorResponse(503, ServiceCode::kInternalError,
                       "the request ran longer than the service allows (" +
                           durationText(maxRequestTime_) +
                           ") and was stopped; nothing of it was kept");
}

namespace {

// The limit for one call of listPartitions(). The answer is a bare array that does not say whether
// more follow; a caller goes on by passing a name as `after`.
constexpr int kPartitionsListed = 100;

Response namesAnswer(const Outcome& outcome, const std::vector<std::string>& names) {
  return answer(outcome, [&names](JsonWriter& writer) {
    writer.StartArray();
    for (const std::string& name : names) {
      writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    writer.EndArray();
  });
}

// The counterpart of queryOwner() for callers that pass the owner as an argument: there is no
// query, so a missing owner and an empty one are the same.
Outcome ownerGiven(std::string_view owner) {
  if (!owner.empty()) return Outcome();
  return badRequest("the owner is empty");
}

}  // namespace

// Called directly and not through handle(), so neither the time bound nor the catch clauses apply
// here: an exception from the storage reaches the caller, as it does in listPartitions().
Response RequestHandler::listNamespaces(std::string_view owner) {
  std::vector<std::string> names;
  Outcome outcome = ownerGiven(owner);
  if (outcome.ok()) outcome = storage_->listNamespaces(owner, &names);
  return namesAnswer(outcome, names);
}

Response RequestHandler::listPartitions(std::string_view ns, std::string_view table,
                                        std::string_view owner, std::string_view after) {
  std::vector<std::string> partitions;
  Outcome outcome = ownerGiven(owner);
  if (outcome.ok()) {
    // `after` is passed on unchecked, and so are the names; only the owner is tested before the
    // storage is asked.
    outcome = storage_->listPartitions(ns, table, owner, after, kPartitionsListed, &partitions);
  }
  return namesAnswer(outcome, partitions);
}

}  // namespace local
}  // namespace kora
