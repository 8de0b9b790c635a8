// The service's console: its page and assets, and its API over the request log, the
// staged faults and the console's lists.
#include "ConsoleSite.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <limits>

#include "../RequestTarget.h"
#include "../ResponseJson.h"
#include "../StatusTable.h"
#include "ConsoleAssets.h"
#include "text/Utf8.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// Kept as an array so that sizeof minus the terminator gives the prefix length, 13, at compile
// time.
constexpr char kApi[] = "/console/api/";
// Must match the text in index.html exactly, or the page goes out without its token.
constexpr char kTokenPlaceholder[] = "CONSOLE-TOKEN";

// The page runs its own script and style and nothing else; it may call its own origin.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// no-store matters for the page above all: it carries the token of this process, and a cached copy
// would present an outdated one after a restart.
void addCommonHeaders(ConsoleAnswer* answer) {
  answer->headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer->headers.emplace_back("Cache-Control", "no-store");
  answer->headers.emplace_back("Referrer-Policy", "no-referrer");
}

ConsoleAnswer jsonAnswer(Response response) {
  ConsoleAnswer answer;
  answer.httpStatus = response.httpStatus;
  answer.contentType = "application/json";
  answer.body = std::move(response.body);
  addCommonHeaders(&answer);
  return answer;
}

// The service code in the body is derived from the HTTP status, so a caller chooses only the
// status and the words.
ConsoleAnswer refusal(int status, std::string_view message) {
  return jsonAnswer(ErrorResponse(status, codeForStatus(status), message));
}

ConsoleAnswer notFound() { return refusal(404, "no such route"); }

// Since answers carry nosniff, a browser holds to the type given here and refuses a script or
// style sent under the wrong one. A new kind of asset needs its ending added.
const char* contentTypeOf(std::string_view name) {
  auto endsWith = [name](std::string_view end) {
    return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// These are the names faultFromJson accepts, so a listed fault reads as it was staged; change both
// together.
const char* kindName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::kAnswer:
      return "answer";
    case Fault::Kind::kDelay:
      return "delay";
    case Fault::Kind::kDropBeforeBody:
      return "dropBeforeBody";
    case Fault::Kind::kDropAfterApplied:
      return "dropAfterApplied";
  }
  return "answer";
}

void writeText(JsonWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Writes members only: the caller opens and closes the object, which lets the single-request route
// add the body and answer after them.
void writeSummary(JsonWriter& writer, const RecordedRequest& entry) {
  writer.Key("id");
  writer.Uint64(entry.id);
  writer.Key("time");
  writer.Int64(entry.unixMillis);
  writer.Key("method");
  writeText(writer, entry.method);
  writer.Key("path");
  writeText(writer, entry.path);
  writer.Key("owner");
  writeText(writer, entry.owner);
  writer.Key("status");
  writer.Int(entry.httpStatus);
  writer.Key("code");
  writer.Int(entry.code);
  writer.Key("micros");
  writer.Int64(entry.duration.count());
  writer.Key("bytesIn");
  writer.Uint64(entry.bytesIn);
  writer.Key("bytesOut");
  writer.Uint64(entry.bytesOut);
}

// The text as JSON may carry it: bytes that are no UTF-8 become U+FFFD.
std::string asUtf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t i = 0;
  while (i < input.size()) {
    // The loop moves on solely by `sequence.next`, so it relies on the decoder stepping past at
    // least one byte for an invalid sequence too.
    const kora::text::Utf8Sequence sequence = kora::text::decodeUtf8(bytes, input.size(), i);
    if (sequence.valid) {
      out.append(input.data() + i, sequence.next - i);
    } else {
      // These three bytes are U+FFFD in UTF-8, so the output may grow longer than the input and
      // than the space reserved.
      out += "\xEF\xBF\xBD";
    }
    i = sequence.next;
  }
  return out;
}

bool parseNumber(std::string_view text, std::uint64_t* value) {
  // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the sum below cannot overflow. Longer text is refused, even when
  // leading zeros make it long.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

// Builds the fault in a local and assigns `*fault` only at the end, so a refusal leaves the
// caller's fault untouched and sets `*error`. Members it does not know are ignored.
bool faultFromJson(std::string_view json, Fault* fault, std::string* error) {
  auto fail = [&](std::string text) {
    *error = std::move(text);
    return false;
  };
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError() || !document.IsObject()) {
    return fail("the fault is no JSON object");
  }
  Fault result;
  // An absent member succeeds and leaves `*out` as it was, which is how defaults survive. A member
  // that is present must be an integer within both bounds, inclusive; 1.0 is refused because it is
  // parsed as a double.
  auto integer = [&](const char* name, long long low, long long high, long long* out) {
    const auto member = document.FindMember(name);
    if (member == document.MemberEnd()) return true;
    // The type test must come first: GetInt64 may be called only on a value that holds such an
    // integer.
    if (!member->value.IsInt64() || member->value.GetInt64() < low ||
        member->value.GetInt64() > high) {
      *error = std::string("member ") + name + " is no integer from " + std::to_string(low) +
               " to " + std::to_string(high);
      return false;
    }
    *out = member->value.GetInt64();
    return true;
  };
  auto text = [&](const char* name, std::string* out) {
    const auto member = document.FindMember(name);
    if (member == document.MemberEnd()) return true;
    if (!member->value.IsString()) {
      *error = std::string("member ") + name + " is no string";
      return false;
    }
    // The length is passed along, so a string with an escaped NUL inside is not cut short there.
    out->assign(member->value.GetString(), member->value.GetStringLength());
    return true;
  };
  std::string kind = "answer";
  // Wide copies of the fault's own defaults, since `integer` writes a long long; they are narrowed
  // once the ranges have been checked.
  long long count = result.count, status = result.httpStatus, code = result.code, delay = 0;
  // Lies outside the accepted range of 0 to 86400, so no client value can be mistaken for an
  // absent member.
  long long retryAfter = -1;  // none
  // Evaluation stops at the first member that fails, so `*error` speaks of that one alone.
  if (!text("kind", &kind) || !text("match", &result.match) || !text("message", &result.message) ||
      !integer("count", 1, 1000000, &count) || !integer("httpStatus", 0, 999, &status) ||
      !integer("code", 0, std::numeric_limits<int>::max(), &code) ||
      !integer("delayMs", 0, 3600000, &delay) || !integer("retryAfter", 0, 86400, &retryAfter)) {
    return false;
  }
  if (kind == "answer") {
    result.kind = Fault::Kind::kAnswer;
  } else if (kind == "delay") {
    result.kind = Fault::Kind::kDelay;
  } else if (kind == "dropBeforeBody") {
    result.kind = Fault::Kind::kDropBeforeBody;
  } else if (kind == "dropAfterApplied") {
    result.kind = Fault::Kind::kDropAfterApplied;
  } else {
    return fail("member kind is none of answer, delay, dropBeforeBody, dropAfterApplied");
  }
  // The bounds above make these casts lossless: count is at most 1000000, and code at most the
  // largest int.
  result.count = static_cast<int>(count);
  result.httpStatus = static_cast<int>(status);
  result.code = static_cast<int>(code);
  result.delay = std::chrono::milliseconds(delay);
  // Zero is a value of its own and is set; only an absent member leaves `retryAfter` empty.
  if (retryAfter >= 0) result.retryAfter = std::chrono::seconds(retryAfter);
  *fault = std::move(result);
  return true;
}

// The token is drawn here and serves for the life of this object, so a page loaded from an earlier
// one is refused by the API until it is reloaded.
ConsoleSite::ConsoleSite(RequestHandler& handler, FaultPlan& plan, bool loopbackOnly, bool secure)
    : handler_(handler),
      plan_(plan),
      loopbackOnly_(loopbackOnly),
      secure_(secure),
      token_(newConsoleToken()) {}

// The prefix must end the path or be followed by a slash: "/console", "/console?x=1" and
// "/console/a" are claimed, "/consoles" is not.
bool ConsoleSite::claims(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kRoot = "/console";
  return path.substr(0, kRoot.size()) == kRoot &&
         (path.size() == kRoot.size() || path[kRoot.size()] == '/');
}

// Expects a target that `claims` accepted. API paths pass the full gate and go on to `api`; all
// others pass the Host check alone and are answered from the built-in assets.
ConsoleAnswer ConsoleSite::answer(const ConsoleRequest& request) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.substr(0, sizeof kApi - 1) == kApi) {
    const GateVerdict verdict = checkApi(request.heads, token_, loopbackOnly_, secure_);
    if (verdict != GateVerdict::kAllowed) return refusal(403, gateRefusal(verdict));
    // Comes after the gate, so a refused request never touches the log.
    log_.watch();
    return api(request, path.substr(sizeof kApi - 1));
  }
  const GateVerdict verdict = checkPage(request.heads, loopbackOnly_);
  if (verdict != GateVerdict::kAllowed) return refusal(403, gateRefusal(verdict));
  // HEAD gets the same answer as GET here, body included.
  if (request.method != "GET" && request.method != "HEAD") return notFound();
  // Without the closing slash a browser would resolve the page's relative references against "/"
  // instead of "/console/".
  if (path == "/console") {
    ConsoleAnswer moved = refusal(308, "the console is at /console/");
    moved.headers.emplace_back("Location", "/console/");
    return moved;
  }
  // A claimed path other than "/console" starts with "/console/", so the offset lies within it; a
  // shorter path would make substr throw.
  std::string_view name = path.substr(sizeof "/console/" - 1);
  if (name.empty()) name = "index.html";
  // The name is compared as it was sent, without percent-decoding, so "console%2Ejs" does not find
  // "console.js".
  const ConsoleAsset* asset = findConsoleAsset(name);
  if (asset == nullptr) return notFound();
  ConsoleAnswer answer;
  answer.contentType = contentTypeOf(asset->name);
  answer.body.assign(asset->data, asset->size);
  if (name == "index.html") {
    // The token is 32 hexadecimal digits: nothing in it needs escaping.
    const std::size_t at = answer.body.find(kTokenPlaceholder);
    // Changes the answer's own copy, not the shared asset, and only the first occurrence of the
    // placeholder.
    if (at != std::string::npos) answer.body.replace(at, sizeof kTokenPlaceholder - 1, token_);
    answer.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    answer.headers.emplace_back("X-Frame-Options", "DENY");
  }
  addCommonHeaders(&answer);
  return answer;
}

// Runs only after checkApi has allowed the request. `route` is cut from the raw path, while query
// values come from the parsed target. A known route with another method falls through to the 404
// at the end.
ConsoleAnswer ConsoleSite::api(const ConsoleRequest& request, std::string_view route) {
  RequestTarget target;
  if (!parseRequestTarget(request.target, &target)) {
    return refusal(400, "the request target is not valid");
  }
  // An absent parameter and an empty one both read as an empty string, so the routes below cannot
  // tell them apart.
  auto query = [&target](std::string_view name) {
    const std::string* value = target.queryValue(name);
    return value == nullptr ? std::string() : *value;
  };
  const std::string& method = request.method;
  if (route == "requests" && method == "GET") {
    // Stays 0 when the parameter is missing or empty; text that is no number is refused instead of
    // being read as 0.
    std::uint64_t after = 0;
    const std::string afterText = query("after");
    if (!afterText.empty() && !parseNumber(afterText, &after)) {
      return refusal(400, "the query parameter after is no number");
    }
    std::vector<RecordedRequest> entries;
    const std::uint64_t last = log_.after(after, &entries);
    return jsonAnswer(makeResponse(200, ServiceCode::kOk, "ok", [&](JsonWriter& writer) {
      writer.StartObject();
      writer.Key("last");
      writer.Uint64(last);
      writer.Key("requests");
      writer.StartArray();
      // The list carries summaries alone; the bodies are fetched one request at a time by the next
      // route.
      for (const RecordedRequest& entry : entries) {
        writer.StartObject();
        writeSummary(writer, entry);
        writer.EndObject();
      }
      writer.EndArray();
      writer.EndObject();
    }));
  }
  constexpr std::string_view kOne = "requests/";
  if (route.substr(0, kOne.size()) == kOne && method == "GET") {
    std::uint64_t id = 0;
    RecordedRequest entry;
    // A malformed id and an unknown one give the same 404.
    if (!parseNumber(route.substr(kOne.size()), &id) || !log_.find(id, &entry)) {
      return refusal(404, "the request is not (or no longer) in the log");
    }
    return jsonAnswer(makeResponse(200, ServiceCode::kOk, "ok", [&](JsonWriter& writer) {
      writer.StartObject();
      writeSummary(writer, entry);
      writer.Key("body");
      writeText(writer, asUtf8(entry.body));
      writer.Key("bodyCut");
      // Compares the raw stored size, not that of the converted text, which can grow: one invalid
      // byte becomes three. With 100 bytes stored of 250 received, the body is reported as cut.
      writer.Bool(entry.body.size() < entry.bytesIn);
      writer.Key("answer");
      writeText(writer, asUtf8(entry.answer));
      writer.Key("answerCut");
      writer.Bool(entry.answer.size() < entry.bytesOut);
      writer.EndObject();
    }));
  }
  if (route == "faults") {
    if (method == "GET") {
      const std::vector<Fault> faults = plan_.staged();
      return jsonAnswer(makeResponse(200, ServiceCode::kOk, "ok", [&](JsonWriter& writer) {
        writer.StartArray();
        for (const Fault& fault : faults) {
          writer.StartObject();
          writer.Key("kind");
          writer.String(kindName(fault.kind));
          writer.Key("match");
          writeText(writer, asUtf8(fault.match));
          writer.Key("count");
          writer.Int(fault.count);
          writer.Key("httpStatus");
          writer.Int(fault.httpStatus);
          writer.Key("code");
          writer.Int(fault.code);
          writer.Key("message");
          writeText(writer, asUtf8(fault.message));
          writer.Key("delayMs");
          writer.Int64(fault.delay.count());
          // Left out when unset, so a reader can tell no value from a wait of 0 seconds.
          if (fault.retryAfter) {
            writer.Key("retryAfter");
            writer.Int64(fault.retryAfter->count());
          }
          writer.EndObject();
        }
        writer.EndArray();
      }));
    }
    if (method == "POST") {
      Fault fault;
      std::string error;
      // The plan is asked only once the JSON has parsed, and either step can refuse; both leave
      // their reason in `error`, which becomes the 400 message.
      if (!faultFromJson(request.body, &fault, &error) || !plan_.add(fault, &error)) {
        return refusal(400, error);
      }
      return jsonAnswer(makeResponse(200, ServiceCode::kOk, "ok", nullptr));
    }
    if (method == "DELETE") {
      plan_.clear();
      return jsonAnswer(makeResponse(200, ServiceCode::kOk, "ok", nullptr));
    }
  }
  if (route == "namespaces" && method == "GET") {
    return jsonAnswer(handler_.listNamespaces(query("owner")));
  }
  // Parameters are handed on unchecked, empty ones included, and the handler's response supplies
  // the status and body.
  if (route == "partitions" && method == "GET") {
    return jsonAnswer(
        handler_.listPartitions(query("ns"), query("table"), query("owner"), query("after")));
  }
  return notFound();
}

}  // namespace internal
}  // namespace local
}  // namespace kora
