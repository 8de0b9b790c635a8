// The examples a user copies from, run as processes: the README's example against a local
// table service (and against none); the optimistic-concurrency example, whose two writers
// must both see their increments survive; the typed-rows example, run twice on one service;
// paging and bulk_import against a service that fails on purpose, where a failure must give
// exit code 1 and the reason, and a failure the retry policy or a read back can carry must
// still give every row once. The README and the guide must show the examples' source as it
// is built.
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kora/ConfigManager.h"
#include "kora/LumoTableStore.h"
#include "kora/StringUtils.h"
#include "kora/local/LocalTableService.h"

namespace {

// Runs the example programs as child processes and judges them as a user would, by exit code and
// printed text. The LTS_ macros name the commands and the source folder. Most tests start a
// LocalTableService inside the test process and hand its address to the child in KORA_TABLESTORE,
// so a test can stage faults before the run and look at the stored rows after it. Other tests read
// the README and the guide and look for the examples' source in them, so that the documents cannot
// drift from what is built.
struct ProcessResult {
  // Stays -1 when the command could not be started or did not exit normally; the tests expect 0 or
  // 1, so -1 fails them all.
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs `command` through the shell with no KORA_* configuration but `environment`.
ProcessResult run(const std::string& environment, const std::string& command) {
  // env drops the three names first and then applies the assignments, so a caller can set the same
  // names again without the developer's own settings leaking in. An empty environment simply adds
  // a blank.
  const std::string line = "env -u KORA_TABLESTORE -u KORA_TABLESTORE_OWNER -u KORA_CONFIG " +
                           environment + " " + command + " 2>&1";
  ProcessResult result;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t count;
  // Reads to the end before pclose: a child that fills the pipe would otherwise wait for a reader
  // while the test waits for the child. The buffer has no terminator, hence the count.
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), count);
  }
  const int status = pclose(pipe);
  // WEXITSTATUS means something only after a normal exit; a shell ended by a signal leaves
  // exitCode at -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// A file that cannot be opened gives an empty string and no error, which is why the callers assert
// that a source is not empty before they search for it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReadmeExample, RunsAsWrittenAgainstAFreshServiceAndAgain) {
  kora::local::LocalTableService service(kora::local::ServiceOptions{});
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  const std::string environment =
      "KORA_TABLESTORE=http://127.0.0.1:" + std::to_string(service.port());
  // The second run meets the namespace, table and row the first one left behind and must print the
  // same.
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    const ProcessResult result = run(environment, LTS_README_EXAMPLE);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Compared whole, and the output includes standard error, so even a stray warning fails the
    // test.
    EXPECT_EQ(result.output, "Ada is 36\n");
  }
}

TEST(ReadmeExample, PrintsTheReasonWhenACallFails) {
  // Port 1 of loopback: nothing listens there.
  const ProcessResult refused = run("KORA_TABLESTORE=http://127.0.0.1:1", LTS_README_EXAMPLE);
  EXPECT_EQ(refused.exitCode, 1);
  // NotSent tells the user that the request never left, so nothing can have changed on the
  // service.
  EXPECT_NE(refused.output.find("createNamespace failed (NotSent): "), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("cannot connect to 127.0.0.1:1"), std::string::npos)
      << refused.output;

  // A refusal by the service: the owner of "shop" is somebody else.
  kora::local::LocalTableService service(kora::local::ServiceOptions{});
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  const std::string url = "KORA_TABLESTORE=http://127.0.0.1:" + std::to_string(service.port());
  // The first run makes "shop" belong to "first"; without it the second owner would have nothing
  // to be refused for.
  ASSERT_EQ(run(url + " KORA_TABLESTORE_OWNER=first", LTS_README_EXAMPLE).exitCode, 0);
  const ProcessResult refusal = run(url + " KORA_TABLESTORE_OWNER=second", LTS_README_EXAMPLE);
  EXPECT_EQ(refusal.exitCode, 1);
  // The refusal arrives with HTTP 200 and its reason in the body's code 10403, so an example that
  // looked at the HTTP status alone would take it for success.
  EXPECT_NE(refusal.output.find("createTable failed (Refused): the table service refused it (HTTP "
                                "200, code 10403): "),
            std::string::npos)
      << refusal.output;
}

TEST(ReadmeExample, TheReadmeShowsTheBuiltSource) {
  const std::string readme = readFile(LTS_SOURCE_DIR "/README.md");
  const std::string source = readFile(LTS_SOURCE_DIR "/examples/readme.cpp");
  ASSERT_FALSE(source.empty());
  // The closing fence follows the source directly, so the source must end with a line break for
  // the two to match.
  EXPECT_NE(readme.find("```cpp\n" + source + "```\n"), std::string::npos)
      << "README.md must show examples/readme.cpp whole, in a ```cpp block";
}

TEST(OptimisticUpdateExample, BothWritersIncrementsSurvive) {
  // No address is passed and run takes KORA_TABLESTORE out of the environment, so the example has
  // to work without one from outside.
  const ProcessResult result = run("", LTS_OPTIMISTIC_UPDATE_EXAMPLE);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("The counter holds 100 (expected 100): every increment survived."),
            std::string::npos)
      << result.output;
}

TEST(Guide, ShowsTheExamplesAsBuilt) {
  const std::string guide = readFile(LTS_SOURCE_DIR "/docs/guide.md");
  const std::string retryTest = readFile(LTS_SOURCE_DIR "/examples/retry_test.cpp");
  ASSERT_FALSE(retryTest.empty());
  EXPECT_NE(guide.find("```cpp\n" + retryTest + "```\n"), std::string::npos)
      << "docs/guide.md must show examples/retry_test.cpp whole, in a ```cpp block";

  // The optimistic-concurrency snippet is a piece of the example, as it is.
  const std::string optimistic = readFile(LTS_SOURCE_DIR "/examples/optimistic_update.cpp");
  const std::string heading = "### Optimistic concurrency";
  const size_t section = guide.find(heading);
  ASSERT_NE(section, std::string::npos);
  // Takes the first C++ block after the heading. The 7 used below is the length of the opening
  // fence with its line break, so the snippet starts at its first line of code and keeps its last
  // line break.
  const size_t begin = guide.find("```cpp\n", section);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = guide.find("```\n", begin + 7);
  ASSERT_NE(end, std::string::npos);
  const std::string snippet = guide.substr(begin + 7, end - begin - 7);
  // Guards the search that follows: an empty snippet is found in every text, and a block of
  // another subject would give a misleading message.
  EXPECT_NE(snippet.find("class Counter"), std::string::npos) << snippet;
  EXPECT_NE(optimistic.find(snippet), std::string::npos)
      << "the guide's optimistic-concurrency snippet is not a piece of "
         "examples/optimistic_update.cpp";
}

// The first run leaves order 0001 at 3, yet the second must print "2 -> 3" again. So the example
// has to put its rows into their starting state and cannot rely on an empty table.
TEST(TypedRowsExample, RunsAgainstAFreshServiceAndAgain) {
  kora::local::LocalTableService service(kora::local::ServiceOptions{});
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  const std::string environment =
      "KORA_TABLESTORE=http://127.0.0.1:" + std::to_string(service.port());
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    const ProcessResult result = run(environment, LTS_TYPED_ROWS_EXAMPLE);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "Order 0001 of alice: 2 -> 3 x notebook (note: wrap it, please).\n"
              "Orders of at least 2 items: 0001 (3 x notebook), 0003 (5 x pencil); together "
              "12.50.\n");
  }
}

TEST(AsyncFanoutExample, ReadsAndWalksEveryRowAgainstAFreshServiceAndAgain) {
  kora::local::LocalTableService service(kora::local::ServiceOptions{});
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  const std::string environment =
      "KORA_TABLESTORE=http://127.0.0.1:" + std::to_string(service.port());
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    const ProcessResult result = run(environment, LTS_ASYNC_FANOUT_EXAMPLE);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Searched for and not compared whole, so the example may print other lines around these two.
    EXPECT_NE(result.output.find("1000 reads, 64 in flight: every row as written.\n"
                                 "Walked the partition on a second client: 100 rows in order.\n"),
              std::string::npos)
        << result.output;
  }
}

TEST(Guide, TheTypedRowsSnippetsArePiecesOfTheExample) {
  const std::string guide = readFile(LTS_SOURCE_DIR "/docs/guide.md");
  const std::string example = readFile(LTS_SOURCE_DIR "/examples/typed_rows.cpp");
  ASSERT_FALSE(example.empty());
  const size_t section = guide.find("## Rows: typed rows");
  ASSERT_NE(section, std::string::npos);
  // The blank after the two signs matters: a "### " heading inside the section does not end it. If
  // this is the last section the result is npos, and the loop then runs until no further block is
  // found.
  const size_t sectionEnd = guide.find("\n## ", section + 1);
  int snippets = 0;
  for (size_t begin = guide.find("```cpp\n", section); begin < sectionEnd;
       begin = guide.find("```cpp\n", begin + 1)) {
    const size_t end = guide.find("```\n", begin + 7);
    ASSERT_NE(end, std::string::npos);
    // Must match character for character, indentation and line breaks included, so an edit of the
    // example has to be carried into the guide.
    const std::string snippet = guide.substr(begin + 7, end - begin - 7);
    EXPECT_NE(example.find(snippet), std::string::npos)
        << "the guide's typed-rows snippet is not a piece of examples/typed_rows.cpp:\n"
        << snippet;
    ++snippets;
  }
  // Without this count a section that lost its blocks would pass with nothing checked. Adding a
  // snippet to the guide means changing the number.
  EXPECT_EQ(snippets, 2);
}

// A local service in the test process, on which a test stages faults before it runs an
// example against it; the examples' retry policy is 2 attempts with short waits (a staged
// 503 says no Retry-After, so nothing longer is waited).
class FaultyServiceExample : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.start(&error)) << error;
    url_ = "http://127.0.0.1:" + std::to_string(service_.port());
  }

  // Two attempts fix what a staged count means in the cases below: for a call the policy repeats,
  // a 503 staged once is overcome by the second attempt, and one staged twice uses up both. The
  // owner is the one storedReadings uses, so both see the same tables.
  std::string environment() const {
    return "KORA_TABLESTORE=" + url_ + " KORA_TABLESTORE_OWNER=" + kOwner +
           " KORA_TABLESTORE_RETRY_MAX_ATTEMPTS=2 KORA_TABLESTORE_RETRY_INITIAL_BACKOFF_MS=1";
  }

  // Rows of the table "readings" of the namespace "examples", counted through the library.
  int64_t storedReadings() {
    // Sets the values inside the test process only; the example is a process of its own and gets
    // its settings from environment().
    kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
    config->SetConfigValue(L"tablestore", kora::utils::fromUtf8(url_));
    config->SetConfigValue(L"tablestore.owner", kora::utils::fromUtf8(kOwner));
    int64_t count = 0;
    // A scan covers one partition, so the ten sensors are read one after the other and their rows
    // added up.
    for (int sensor = 0; sensor < 10; ++sensor) {
      auto filter = kora::IRowScanFilter::create();
      filter->setPartitionKey(L"sensor-" + std::to_wstring(sensor));
      // The largest page the service accepts, as the refused page size in the paging test shows;
      // it keeps the number of requests small.
      filter->setPageSize(1000);
      filter->setPageNumber(1);
      kora::ErrorCode error;
      kora::HttpClient::TableStore::ServiceAnswer answer;
      const bool whole = kora::HttpClient::TableStore::scanAllRows(
          L"examples", L"readings", filter.get(), [] { return std::make_shared<AnyRow>(); },
          [&](const std::shared_ptr<kora::ITableRow>&) {
            ++count;
            return true;
          },
          error, answer);
      if (!whole) {
        ADD_FAILURE() << "counting the stored rows failed: HTTP " << answer.httpStatus;
        // No case expects -1, so a failed count cannot pass for "no rows stored".
        return -1;
      }
    }
    return count;
  }

  static constexpr const char* kOwner = "examples-test";
  // One service serves all cases of a test, so what one case stores is still there when the next
  // begins.
  kora::local::LocalTableService service_{kora::local::ServiceOptions{}};
  std::string url_;

 private:
  // Throws away what it is given: the count needs rows that exist, not their fields.
  class AnyRow final : public kora::TableRow {
   public:
    void serialize(kora::ITableRowSerializeContext*) override {}
    void deserialize(kora::ITableRowSerializeContext*) override {}
  };
};

// The fault answers up to count matching requests with this status, code and message. kind and
// retryAfter stay at the defaults of Fault.
kora::local::Fault answering(const char* match, int count, int httpStatus, int code,
                             const char* message) {
  kora::local::Fault fault;
  fault.match = match;
  fault.count = count;
  fault.httpStatus = httpStatus;
  fault.code = code;
  fault.message = message;
  return fault;
}

// For faults that lose the connection: kind says whether the request took effect first, and with
// kDropAfterApplied it did. The count stays at its default.
kora::local::Fault dropping(const char* match, kora::local::Fault::Kind kind) {
  kora::local::Fault fault;
  fault.kind = kind;
  fault.match = match;
  return fault;
}

// One run of an example: the faults staged before it, its command line arguments, and what it must
// exit with, print and leave stored. The paging test does not read storedRows and fills in 0.
struct ExampleCase {
  const char* name;
  std::vector<kora::local::Fault> faults;
  const char* arguments;
  int exitCode;
  const char* output;  // a part of the output
  int64_t storedRows;  // bulk_import: the rows stored after the run
};

// The cases pair up around the two attempts: one 503 still gives all 70 readings, two give exit
// code 1. The missing table comes as HTTP 200 with code 10404, so success must be judged by both.
// Asking again after a lost answer is harmless here because a scan changes nothing.
TEST_F(FaultyServiceExample, PagingReadsEveryPageOrFailsWithTheReason) {
  // Each failing case printed "0 readings" and exited 0 when the loop judged a page by its
  // rows or by the ErrorCode alone.
  const std::vector<ExampleCase> cases = {
      {"every page", {}, "30", 0, "70 readings of at least 20 degrees", 0},
      {"a page size the service refuses",
       {},
       "5000",
       1,
       "page 1 failed after 0 readings: HTTP 400, code 10400: member pageSize must be between 1 "
       "and 1000",
       0},
      {"unavailable past the policy's attempts",
       {answering("scanRows", 2, 503, 10500, "down for maintenance")},
       "30",
       1,
       "page 1 failed after 0 readings: HTTP 503, code 10500: down for maintenance",
       0},
      {"a missing table",
       {answering("scanRows", 1, 200, 10404, "no such table")},
       "30",
       1,
       "HTTP 200, code 10404: no such table",
       0},
      {"unavailable once: the policy asks again",
       {answering("scanRows", 1, 503, 10500, "down for maintenance")},
       "30",
       0,
       "70 readings of at least 20 degrees",
       0},
      {"a lost answer to a read: the policy asks again",
       {dropping("scanRows", kora::local::Fault::Kind::kDropAfterApplied)},
       "30",
       0,
       "70 readings of at least 20 degrees",
       0},
  };
  for (const ExampleCase& example : cases) {
    SCOPED_TRACE(example.name);
    // A case may end with faults unused; left in place they would strike the next one.
    service_.clearFaults();
    for (const kora::local::Fault& fault : example.faults) ASSERT_TRUE(service_.injectFault(fault));
    const ProcessResult result =
        run(environment(), std::string(LTS_PAGING_EXAMPLE) + " " + example.arguments);
    EXPECT_EQ(result.exitCode, example.exitCode) << result.output;
    EXPECT_NE(result.output.find(example.output), std::string::npos) << result.output;
    // A failing run must not print a total as well, since a reader or a script could take it for
    // the result.
    if (example.exitCode != 0) {
      EXPECT_EQ(result.output.find("readings of at least"), std::string::npos) << result.output;
    }
  }
}

// "100 25" is 100 rows in four batches of 25, and the faults strike the first, rows 0-24. What
// matters is whether a failed write may have been applied: a 503 is sent again by the policy, a
// lost answer or a 502 is settled by reading back, the service's own 500 ends the run. In the last
// case the batch was stored, but both attempts to read it back fail, so 25 rows remain and the
// message must leave the outcome open.
TEST_F(FaultyServiceExample, BulkImportStoresEveryRowOnceOrFailsWithTheReason) {
  using Kind = kora::local::Fault::Kind;
  const std::vector<ExampleCase> cases = {
      {"no fault", {}, "100 25", 0, "Imported 100 rows", 100},
      {"unavailable once: the policy sends the batch again",
       {answering("addRows", 1, 503, 10500, "down for maintenance")},
       "100 25",
       0,
       "Imported 100 rows",
       100},
      {"unavailable past the policy's attempts",
       {answering("addRows", 2, 503, 10500, "down for maintenance")},
       "100 25",
       1,
       "the batch of rows 0-24 was not written: HTTP 503, code 10500: down for maintenance",
       0},
      {"a lost answer to a stored batch: read back, not written twice",
       {dropping("addRows", Kind::kDropAfterApplied)},
       "100 25",
       0,
       "the batch was stored",
       100},
      {"a gateway's 502: read back, not stored, written again",
       {answering("addRows", 1, 502, 502, "bad gateway")},
       "100 25",
       0,
       "the batch was not stored; writing it again",
       100},
      {"a gateway's 502 on every write: given up after three",
       {answering("addRows", 3, 502, 502, "bad gateway")},
       "100 25",
       1,
       "given up after 3 writes",
       0},
      {"the service's own 500: not written",
       {answering("addRows", 1, 500, 10500, "the service failed")},
       "100 25",
       1,
       "the batch of rows 0-24 was not written: HTTP 500, code 10500: the service failed",
       0},
      {"a lost answer that cannot be read back",
       {dropping("addRows", Kind::kDropAfterApplied),
        answering("getRow", 2, 503, 10500, "down for maintenance")},
       "100 25",
       1,
       "rows 0-24 may or may not be stored",
       25},
  };
  for (const ExampleCase& example : cases) {
    SCOPED_TRACE(example.name);
    service_.clearFaults();
    for (const kora::local::Fault& fault : example.faults) ASSERT_TRUE(service_.injectFault(fault));
    const ProcessResult result =
        run(environment(), std::string(LTS_BULK_IMPORT_EXAMPLE) + " " + example.arguments);
    EXPECT_EQ(result.exitCode, example.exitCode) << result.output;
    EXPECT_NE(result.output.find(example.output), std::string::npos) << result.output;
    // Shows that the example met every staged fault. For the 502 staged three times it means that
    // each of the three writes sent one request.
    EXPECT_EQ(service_.pendingFaults(), 0) << result.output;
    // Cases that expect 0 follow cases that stored 100 on the same service, so this also checks
    // that the example starts from an empty table. Rows written twice or left over would show in
    // the number.
    EXPECT_EQ(storedReadings(), example.storedRows) << result.output;
  }
}

TEST_F(FaultyServiceExample, QuickstartFailsWhenAStepCannotBeAnswered) {
  // The last step's existNamespace, false also when the call failed, once passed for "gone".
  ASSERT_TRUE(service_.injectFault(answering("existNamespace", 2, 503, 10500, "busy")));
  // Two faults cover both attempts of the call, so the policy cannot carry it and the example has
  // to report it.
  const ProcessResult result = run(environment(), LTS_QUICKSTART_EXAMPLE);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("existNamespace failed: HTTP 503, code 10500: busy"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Done"), std::string::npos) << result.output;
}

}  // namespace
