// The local service's console through a real service on loopback: who its API answers
// (the page's token, the same origin, a Host of this machine), that it is not there when
// off, what its page is sent with, that it stands in front of the staged faults, and
// the bounds of its request log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "console/RequestLog.h"
#include "kora/local/LocalTableService.h"

namespace kora {
namespace local {
namespace {

// Checks the console as an outside client meets it: a LocalTableService listens on loopback and
// requests written head by head go to it, so status, heads and body are all judged from the wire.
// Send turns one exchange into an Answer, whose status stays 0 when no answer came. On top of it
// PageToken reads the token out of the console's page, and Api sends that token along with the
// origin a browser would name. The last test needs no service and drives RequestLog directly,
// where ids and cut bodies can be counted exactly.
struct Answer {
  int status = 0;
  std::string body;
  httplib::Headers headers;
};

// Builds the Request by hand instead of using the client's Get or Post, so that a test can choose
// any method and override heads such as Host. A body is labelled as JSON, even the ones that are
// not; an empty body gets no Content-Type.
Answer Send(httplib::Client& client, const std::string& method, const std::string& target,
            const httplib::Headers& headers = {}, const std::string& body = "") {
  httplib::Request request;
  request.method = method;
  request.path = target;
  request.headers = headers;
  request.body = body;
  if (!body.empty()) request.set_header("Content-Type", "application/json");
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  // A failed exchange becomes an Answer with status 0, so the caller's comparison with an expected
  // status fails and nothing has to be thrown.
  if (!client.send(request, response, error)) return Answer{};
  return Answer{response.status, response.body, response.headers};
}

// The name is matched without regard to case, as httplib's Headers do. A missing head and an empty
// one both give the empty string.
std::string HeaderOf(const Answer& answer, const std::string& name) {
  const auto found = answer.headers.find(name);
  return found == answer.headers.end() ? std::string() : found->second;
}

// gtest makes a new fixture object for each test, so staged faults, the request log and the stored
// tables start afresh every time.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(true); }

  // Also called by a test that wants a second service with the console off. The port is asked for
  // after start, and client_ and host_ are made from it, so both must be renewed with the service.
  // A failed ASSERT leaves Start only; called from SetUp, it also keeps the test body from
  // running.
  void Start(bool console) {
    ServiceOptions options;
    options.console = console;
    service_ = std::make_unique<LocalTableService>(options);
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
    host_ = "127.0.0.1:" + std::to_string(service_->port());
  }

  // The token the page carries.
  std::string PageToken() {
    const Answer page = Send(*client_, "GET", "/console/");
    const std::string marker = "name=\"console-token\" content=\"";
    // The token is the 32 characters right behind this marker. A page that was refused, or that
    // lacks the marker, gives an empty string, which the size check in the first test catches.
    const std::size_t at = page.body.find(marker);
    if (page.status != 200 || at == std::string::npos) return std::string();
    return page.body.substr(at + marker.size(), 32);
  }

  // A request of the console's own page: its token, its origin.
  Answer Api(const std::string& method, const std::string& target, const std::string& body = "") {
    // Fetches the page anew for its token on every call, so one Api call is two requests to the
    // service. That keeps the token right after a restart, and the tests that count faults and log
    // entries rely on neither request being counted.
    return Send(*client_, method, target,
                {{"X-Console-Token", PageToken()},
                 {"Origin", "http://" + host_},
                 {"Sec-Fetch-Site", "same-origin"}},
                body);
  }

  // Parse copies the strings into the document, so it may outlive the answer it came from. Text
  // that is no JSON leaves a document that is not an object, and looking up a member in it would
  // trip rapidjson's assertion.
  static rapidjson::Document Json(const Answer& answer) {
    rapidjson::Document document;
    document.Parse(answer.body.c_str());
    return document;
  }

  // Declared before client_ and so destroyed after it: the client goes while its service still
  // stands.
  std::unique_ptr<LocalTableService> service_;
  std::unique_ptr<httplib::Client> client_;
  std::string host_;
};

TEST_F(ConsoleTest, TheApiAnswersOnlyItsOwnPage) {
  const std::string token = PageToken();
  ASSERT_EQ(token.size(), 32u);
  const std::string self = "http://" + host_;
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // Most refusals carry the right token, which shows that the token alone does not outweigh a
  // wrong origin, fetch site or Host. Origin and Sec-Fetch-Site may be missing, but a foreign
  // value is refused. The https case differs from the accepted origin in its scheme alone. The
  // [::1] case names port 80 rather than the service's port and still expects 200, so the name
  // decides there.
  const std::vector<Case> cases = {
      {"the page's token, same origin",
       {{"X-Console-Token", token}, {"Origin", self}, {"Sec-Fetch-Site", "same-origin"}},
       200},
      {"the token alone (no browser heads)", {{"X-Console-Token", token}}, 200},
      {"no token", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, 403},
      {"a wrong token", {{"X-Console-Token", std::string(32, '0')}}, 403},
      {"the token cut short", {{"X-Console-Token", token.substr(0, 31)}}, 403},
      {"another origin", {{"X-Console-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"the https origin of a plain service",
       {{"X-Console-Token", token}, {"Origin", "https://" + host_}},
       403},
      {"a cross-site fetch", {{"X-Console-Token", token}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a same-site fetch", {{"X-Console-Token", token}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"another site's name for this machine",
       {{"X-Console-Token", token}, {"Host", "evil.example:" + std::to_string(service_->port())}},
       403},
      {"localhost",
       {{"X-Console-Token", token}, {"Host", "localhost:" + std::to_string(service_->port())}},
       200},
      {"[::1]", {{"X-Console-Token", token}, {"Host", "[::1]:80"}}, 200},
  };
  // Each case goes to both targets, since the check has to cover the whole API and not one route
  // of it.
  for (const Case& c : cases) {
    for (const char* target : {"/console/api/requests", "/console/api/faults"}) {
      const Answer answer = Send(*client_, "GET", target, c.headers);
      EXPECT_EQ(answer.status, c.status) << c.what << " " << target << ": " << answer.body;
      // Asked of refusals too: a 403 must be typed JSON that a browser will not reinterpret as
      // something else.
      EXPECT_EQ(HeaderOf(answer, "Content-Type"), "application/json") << c.what;
      EXPECT_EQ(HeaderOf(answer, "X-Content-Type-Options"), "nosniff") << c.what;
    }
  }
  // A change is refused the same way: nothing is staged.
  EXPECT_EQ(Send(*client_, "POST", "/console/api/faults", {{"Origin", "http://evil.example"}},
                 "{\"kind\":\"answer\"}")
                .status,
            403);
  // The refusal has to come before the body is acted on; a 403 sent after staging would leave 1
  // here.
  EXPECT_EQ(service_->pendingFaults(), 0);
  // The page itself goes only to a Host of this machine.
  EXPECT_EQ(Send(*client_, "GET", "/console/", {{"Host", "evil.example"}}).status, 403);
}

TEST_F(ConsoleTest, ThePageIsSentAsAPageThatRunsOnlyItsOwnScript) {
  const Answer page = Send(*client_, "GET", "/console/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(HeaderOf(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(HeaderOf(page, "X-Content-Type-Options"), "nosniff");
  const std::string policy = HeaderOf(page, "Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  // One search rules out both 'unsafe-inline' and 'unsafe-eval', whichever directive might carry
  // them.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // The search minds case, so the page's own name="console-token" does not match; it is the
  // upper-case text that must not reach the browser.
  EXPECT_EQ(page.body.find("CONSOLE-TOKEN"), std::string::npos);

  struct Asset {
    const char* target;
    int status;
    const char* type;
  };
  for (const Asset& asset : {Asset{"/console/console.js", 200, "text/javascript; charset=utf-8"},
                             Asset{"/console/console.css", 200, "text/css; charset=utf-8"},
                             Asset{"/console/nothing.js", 404, "application/json"},
                             Asset{"/console/api/nothing", 404, "application/json"}}) {
    // The API path needs the token, or a 403 would hide the 404 this case is about. The script and
    // the style sheet are fetched without one, as a browser loads them.
    const bool api = std::string(asset.target).find("/api/") != std::string::npos;
    const Answer answer = api ? Api("GET", asset.target) : Send(*client_, "GET", asset.target);
    EXPECT_EQ(answer.status, asset.status) << asset.target;
    EXPECT_EQ(HeaderOf(answer, "Content-Type"), asset.type) << asset.target;
  }
  // httplib's client follows no redirect unless told to, so the 308 itself and its Location can be
  // seen.
  const Answer moved = Send(*client_, "GET", "/console");
  EXPECT_EQ(moved.status, 308);
  EXPECT_EQ(HeaderOf(moved, "Location"), "/console/");
}

TEST_F(ConsoleTest, AConsoleThatIsOffIsNotThere) {
  // The service from SetUp has its console on, so it is stopped and replaced by one without.
  service_->stop();
  Start(false);
  for (const char* target : {"/console/", "/console", "/console/console.js",
                             "/console/api/requests", "/console/api/faults"}) {
    // The token is wrong on purpose. A console that was there would answer the API paths with 403,
    // so a 404 with code 10404 tells "not there" from "refused".
    const Answer answer = Send(*client_, "GET", target, {{"X-Console-Token", "x"}});
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(Json(answer)["code"].GetInt(), 10404) << target;
  }
}

// Follows one count through the test: 3 staged, still 3 after the console lists them, 2 after one
// table request used one up, 2 after eight refused bodies, 0 after the DELETE. The empty match
// fits any request, so the console's own are spared by rule and not by chance.
TEST_F(ConsoleTest, FaultsAreStagedListedAndClearedButNeverAnswerTheConsole) {
  const std::string fault =
      "{\"kind\":\"answer\",\"match\":\"\",\"count\":3,\"httpStatus\":503,\"code\":10500,"
      "\"message\":\"<b>down</b>\",\"retryAfter\":7}";
  ASSERT_EQ(Api("POST", "/console/api/faults", fault).status, 200);
  EXPECT_EQ(service_->pendingFaults(), 3);
  // A fault for any request leaves the console's own requests alone.
  const Answer listed = Api("GET", "/console/api/faults");
  ASSERT_EQ(listed.status, 200);
  const rapidjson::Document faults = Json(listed);
  ASSERT_EQ(faults["data"].Size(), 1u);
  EXPECT_STREQ(faults["data"][0]["kind"].GetString(), "answer");
  // The markup comes back as it was staged: the API hands out plain text in JSON and does not
  // escape it for HTML.
  EXPECT_STREQ(faults["data"][0]["message"].GetString(), "<b>down</b>");
  EXPECT_EQ(faults["data"][0]["count"].GetInt(), 3);
  EXPECT_EQ(faults["data"][0]["retryAfter"].GetInt(), 7);
  EXPECT_EQ(service_->pendingFaults(), 3);
  const Answer faulted = Send(*client_, "GET", "/thirdtable/namespace/a/exist");
  EXPECT_EQ(faulted.status, 503);
  const auto retryAfter = faulted.headers.find("Retry-After");
  ASSERT_NE(retryAfter, faulted.headers.end());
  EXPECT_EQ(retryAfter->second, "7");
  EXPECT_EQ(service_->pendingFaults(), 2);

  // Each body breaks one thing: an unknown kind, a count below one, an unknown match, a status
  // outside HTTP's range, a number given as a string, a negative wait, an array instead of an
  // object, and no JSON at all.
  for (const char* bad :
       {"{\"kind\":\"explode\"}", "{\"count\":0}", "{\"match\":\"nothing\"}", "{\"httpStatus\":42}",
        "{\"count\":\"1\"}", "{\"retryAfter\":-1}", "[]", "not json"}) {
    const Answer refused = Api("POST", "/console/api/faults", bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(Json(refused)["code"].GetInt(), 10400) << bad;
  }
  EXPECT_EQ(service_->pendingFaults(), 2);
  ASSERT_EQ(Api("DELETE", "/console/api/faults").status, 200);
  EXPECT_EQ(service_->pendingFaults(), 0);
}

TEST_F(ConsoleTest, TheLogRecordsOnceAConsoleHasComeWithOwnerSizesAndCutBodies) {
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/namespace/before?owner=o").status, 200);
  // The first call of the console starts the recording: nothing before it is kept.
  const rapidjson::Document empty = Json(Api("GET", "/console/api/requests"));
  ASSERT_TRUE(empty.IsObject());
  EXPECT_EQ(empty["data"]["requests"].Size(), 0u);

  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/namespace/ns?owner=o%3Cb%3E").status, 200);
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/table/ns/t?owner=o%3Cb%3E").status, 200);
  // 102400 bytes, more than the log keeps of one body. It is plain ASCII, so the cut falls exactly
  // on the bound and the kept length can be compared with kDefaultMaxBodyBytes.
  const std::string big(100 << 10, 'x');
  // The owner stands in the body here and in the query of the two requests before; the log must
  // find it in both places.
  const std::string batch =
      "{\"owner\":\"o<b>\",\"rows\":[{\"partition\":\"p\",\"rowKey\":\"r\","
      "\"etag\":\"\",\"fields\":[{\"name\":\"c\",\"type\":0,\"value\":\"" +
      big + "\"}]}],\"schemaVersion\":1}";
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/table/ns/t/row/batch", {}, batch).status, 200);

  const rapidjson::Document log = Json(Api("GET", "/console/api/requests"));
  const auto& requests = log["data"]["requests"];
  ASSERT_EQ(requests.Size(), 3u);  // the console's own requests are not among them
  // Entries come oldest first: 0 is the namespace, 1 the table, 2 this batch.
  const auto& add = requests[2];
  EXPECT_STREQ(add["method"].GetString(), "POST");
  EXPECT_STREQ(add["path"].GetString(), "/thirdtable/table/ns/t/row/batch");
  EXPECT_STREQ(add["owner"].GetString(), "o<b>");
  EXPECT_STREQ(requests[0]["owner"].GetString(), "o<b>");  // from the query
  EXPECT_EQ(add["status"].GetInt(), 200);
  EXPECT_EQ(add["code"].GetInt(), 10000);
  // The size as received, although the body kept for the entry is cut.
  EXPECT_EQ(add["bytesIn"].GetUint64(), batch.size());
  EXPECT_FALSE(add.HasMember("body"));  // summaries only

  const Answer one = Api("GET", "/console/api/requests/" + std::to_string(add["id"].GetUint64()));
  ASSERT_EQ(one.status, 200);
  const rapidjson::Document detail = Json(one);
  EXPECT_EQ(detail["data"]["body"].GetStringLength(), internal::RequestLog::kDefaultMaxBodyBytes);
  EXPECT_TRUE(detail["data"]["bodyCut"].GetBool());
  EXPECT_EQ(std::string(detail["data"]["answer"].GetString()),
            "{\"code\":10000,\"data\":null,\"message\":\"ok\"}");
  EXPECT_FALSE(detail["data"]["answerCut"].GetBool());

  // Polling on from the last id gives only what came since.
  const std::uint64_t last = log["data"]["last"].GetUint64();
  ASSERT_EQ(Send(*client_, "GET", "/thirdtable/namespace/ns/exist").status, 200);
  const rapidjson::Document since =
      Json(Api("GET", "/console/api/requests?after=" + std::to_string(last)));
  ASSERT_EQ(since["data"]["requests"].Size(), 1u);
  // The console calls made since then took no ids, otherwise there would be a gap between last and
  // this entry.
  EXPECT_EQ(since["data"]["requests"][0]["id"].GetUint64(), last + 1);
  EXPECT_EQ(Api("GET", "/console/api/requests/999999").status, 404);
  EXPECT_EQ(Api("GET", "/console/api/requests?after=x").status, 400);
}

TEST_F(ConsoleTest, NamespacesAndPartitionsAreListedForTheirOwnerOnly) {
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/namespace/b?owner=me").status, 200);
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/namespace/a?owner=me").status, 200);
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/namespace/c?owner=other").status, 200);
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/table/a/t?owner=me").status, 200);
  std::string rows;
  for (const char* partition : {"p2", "p1", "p2", "p3"}) {
    // Static, so the count goes on from one pass to the next: the first run writes r0 to r3, and
    // the two rows of p2 get different keys.
    static int key = 0;
    if (!rows.empty()) rows += ",";
    rows += "{\"partition\":\"" + std::string(partition) + "\",\"rowKey\":\"r" +
            std::to_string(key++) + "\",\"etag\":\"\",\"fields\":[]}";
  }
  ASSERT_EQ(Send(*client_, "POST", "/thirdtable/table/a/t/row/batch", {},
                 "{\"owner\":\"me\",\"rows\":[" + rows + "],\"schemaVersion\":1}")
                .status,
            200);
  auto names = [](const Answer& answer) {
    std::vector<std::string> list;
    const rapidjson::Document document = Json(answer);
    // A refusal carries no array and gives an empty list, so it shows up as a mismatch and not as
    // a crash in GetArray.
    if (!document.IsObject() || !document["data"].IsArray()) return list;
    for (const auto& name : document["data"].GetArray()) list.emplace_back(name.GetString());
    return list;
  };
  EXPECT_EQ(names(Api("GET", "/console/api/namespaces?owner=me")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(Api("GET", "/console/api/partitions?owner=me&ns=a&table=t")),
            (std::vector<std::string>{"p1", "p2", "p3"}));
  // The bound itself is left out: after=p1 begins with p2. The names come sorted and once each,
  // though the rows were written as p2, p1, p2, p3.
  EXPECT_EQ(names(Api("GET", "/console/api/partitions?owner=me&ns=a&table=t&after=p1")),
            (std::vector<std::string>{"p2", "p3"}));
  EXPECT_EQ(Json(Api("GET", "/console/api/partitions?owner=other&ns=a&table=t"))["code"].GetInt(),
            10403);
  EXPECT_EQ(Json(Api("GET", "/console/api/namespaces?owner="))["code"].GetInt(), 10400);
}

}  // namespace

namespace internal {
namespace {

TEST(RequestLogTest, KeepsTheLastRequestsAndCutsTheirBodiesAtACharacter) {
  RequestLog log(1000, 64 << 10);
  EXPECT_FALSE(log.recording());
  log.watch();
  EXPECT_TRUE(log.recording());
  // Ids count from 1, so pass i gets id i + 1. With room for 1000 of the 1005 entries, ids 1 to 5
  // fall out and the oldest left is id 6 with path "/5".
  for (int i = 0; i < 1005; ++i) {
    RecordedRequest entry;
    entry.path = "/" + std::to_string(i);
    // A body whose three-byte character straddles the bound.
    entry.body = std::string((64 << 10) - 1, 'a') + "\xE2\x82\xAC" + "tail";
    entry.answer = "ok";
    log.add(std::move(entry));
  }
  std::vector<RecordedRequest> entries;
  // The return value is the last id given out, not the number of entries listed; a poller passes
  // it back as its next starting point.
  EXPECT_EQ(log.after(0, &entries), 1005u);
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().id, 6u);
  EXPECT_EQ(entries.front().path, "/5");
  EXPECT_EQ(entries.back().id, 1005u);
  EXPECT_TRUE(entries.back().body.empty());  // summaries carry no bodies

  RecordedRequest kept;
  EXPECT_FALSE(log.find(5, &kept));
  ASSERT_TRUE(log.find(1005, &kept));
  // The bound is 65536 bytes. The 65535 letters fit, but the three-byte character would need bytes
  // 65536 to 65538, so it is dropped whole: half of it would not be valid UTF-8.
  EXPECT_EQ(kept.body, std::string((64 << 10) - 1, 'a'));
  EXPECT_EQ(kept.answer, "ok");
  // The vector still held 1000 entries from the first call; it must be refilled and not appended
  // to.
  EXPECT_EQ(log.after(1005, &entries), 1005u);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(log.after(1003, &entries), 1005u);
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
}  // namespace internal
}  // namespace local
}  // namespace kora
