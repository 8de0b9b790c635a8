// The tablestore tool as a user runs it: the built executable against the local table
// service, checked by its output (JSON Lines, since its output is not a terminal, or a
// table with --format table) and its exit codes.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolProcess.h"
#include "kora/local/LocalTableService.h"

namespace {

using lts_test::Lines;
using lts_test::RunTool;
using lts_test::ToolResult;

class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new kora::local::LocalTableService(kora::local::ServiceOptions{});
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  static std::string Url() { return "http://127.0.0.1:" + std::to_string(service_->port()); }

  // Runs the tool with the service and owner in its environment.
  static ToolResult Tool(const std::vector<std::string>& args, const std::string& input = "") {
    return RunTool(args, {{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}}, input);
  }

  // Creates namespace `ns` with table `table`.
  static void MakeTable(const std::string& ns, const std::string& table) {
    ASSERT_EQ(Tool({"ns", "create", ns}).exitCode, 0);
    ASSERT_EQ(Tool({"table", "create", ns, table}).exitCode, 0);
  }

  // Output lines with every ETag replaced by E, which the service chooses.
  static std::vector<std::string> WithoutETags(const std::string& out) {
    static const std::regex etag("\"etag\":\"[^\"]*\"");
    std::vector<std::string> lines;
    for (const auto& line : Lines(out))
      lines.push_back(std::regex_replace(line, etag, "\"etag\":\"E\""));
    return lines;
  }

  // Runs `rows scan` with the names and options and expects these row keys, in order.
  static void ExpectScan(const std::vector<std::string>& names,
                         const std::vector<std::string>& options,
                         const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"rows", "scan"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), options.begin(), options.end());
    ToolResult result = Tool(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(RowKeys(result.out), keys);
  }

  // The row keys of JSON Lines rows, in output order.
  static std::vector<std::string> RowKeys(const std::string& out) {
    static const std::regex rowKey("\"rowKey\":\"([^\"]*)\"");
    std::vector<std::string> keys;
    for (const auto& line : Lines(out)) {
      std::smatch match;
      if (std::regex_search(line, match, rowKey)) keys.push_back(match[1]);
    }
    return keys;
  }

  static kora::local::LocalTableService* service_;
};

kora::local::LocalTableService* ToolTest::service_ = nullptr;

// A file that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/tablestore-tool-input-XXXXXX";
    int fd = ::mkstemp(name);
    ::close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(ToolTest, NamespaceAndTableCommandsAnswerWithOutputAndExitCodes) {
  struct Step {
    std::vector<std::string> args;
    int exitCode;
    std::string out;         // the whole standard output
    std::string errSnippet;  // part of standard error
  };
  const Step steps[] = {
      {{"ns", "exists", "lifecycle"}, 3, "{\"namespace\":\"lifecycle\",\"exists\":false}\n", ""},
      {{"ns", "create", "lifecycle"}, 0, "", ""},
      {{"ns", "create", "lifecycle"},
       5,
       "",
       "cannot create namespace \"lifecycle\": already exists: namespace 'lifecycle' exists "
       "already (service code 10409)"},
      {{"ns", "exists", "lifecycle"}, 0, "{\"namespace\":\"lifecycle\",\"exists\":true}\n", ""},
      {{"ns", "tables", "lifecycle"}, 0, "", ""},
      {{"table", "create", "lifecycle", "people"}, 0, "", ""},
      {{"table", "create", "lifecycle", "people"},
       5,
       "",
       "already exists: table 'people' exists already in namespace 'lifecycle' (service code "
       "10409)"},
      {{"table", "create", "nowhere", "people"},
       3,
       "",
       "not found: namespace 'nowhere' does not exist (service code 10404); create the "
       "namespace with: tablestore ns create nowhere"},
      {{"table", "exists", "lifecycle", "people"},
       0,
       "{\"namespace\":\"lifecycle\",\"table\":\"people\",\"exists\":true}\n",
       ""},
      {{"ns", "tables", "lifecycle"}, 0, "{\"table\":\"people\"}\n", ""},
      {{"ns", "tables", "nowhere"},
       3,
       "",
       "not found: namespace 'nowhere' does not exist (service code 10404)"},
      {{"table", "delete", "lifecycle", "people"}, 0, "", ""},
      {{"table", "delete", "lifecycle", "people"},
       3,
       "",
       "not found: table 'people' does not exist in namespace 'lifecycle'"},
      {{"table", "exists", "lifecycle", "people"},
       3,
       "{\"namespace\":\"lifecycle\",\"table\":\"people\",\"exists\":false}\n",
       ""},
      {{"ns", "delete", "lifecycle"}, 0, "", ""},
      {{"ns", "delete", "lifecycle"},
       3,
       "",
       "not found: namespace 'lifecycle' does not exist (service code 10404)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.args));
    ToolResult result = Tool(step.args);
    EXPECT_EQ(result.exitCode, step.exitCode) << result.err;
    EXPECT_EQ(result.out, step.out);
    if (step.errSnippet.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(step.errSnippet), std::string::npos) << result.err;
    }
  }
}

TEST_F(ToolTest, RowsComeBackWithTheTypesTheyWerePutWith) {
  MakeTable("roundtrip", "people");
  const std::string input =
      "{\"partition\":\"europe\",\"rowKey\":\"ada\",\"age\":36,\"score\":9.5,\"member\":true,"
      "\"city\":\"London\"}\n"
      "\n"
      "{\"partition\":\"europe\",\"rowKey\":\"bo\",\"age\":-9223372036854775808,\"ratio\":2e-3,"
      "\"member\":false,\"city\":\"東京\",\"note\":\"a \\\"quoted\\\" tab\\t\"}\r\n";
  ToolResult put = Tool({"rows", "put", "roundtrip", "people", "--batch", "1"}, input);
  ASSERT_EQ(put.exitCode, 0) << put.err;
  EXPECT_EQ(put.out, "");  // JSON Lines output carries no confirmations

  ToolResult scan = Tool({"rows", "scan", "roundtrip", "people", "europe"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const std::vector<std::string> expected = {
      "{\"partition\":\"europe\",\"rowKey\":\"ada\",\"etag\":\"E\",\"age\":36,\"city\":\"London\","
      "\"member\":true,\"score\":9.5}",
      "{\"partition\":\"europe\",\"rowKey\":\"bo\",\"etag\":\"E\",\"age\":-9223372036854775808,"
      "\"city\":\"東京\",\"member\":false,\"note\":\"a \\\"quoted\\\" tab\\t\",\"ratio\":0.002}",
  };
  EXPECT_EQ(WithoutETags(scan.out), expected);

  ToolResult get = Tool({"rows", "get", "roundtrip", "people", "europe", "bo"});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(WithoutETags(get.out), std::vector<std::string>{expected[1]});

  // Printed rows feed back as they are: an update with their ETags passes once; after it
  // the ETags are stale and the service refuses the batch.
  ToolResult update = Tool({"rows", "put", "roundtrip", "people", "--update"}, scan.out);
  EXPECT_EQ(update.exitCode, 0) << update.err;
  ToolResult stale = Tool({"rows", "put", "roundtrip", "people", "--update"}, scan.out);
  EXPECT_EQ(stale.exitCode, 6);
  EXPECT_NE(stale.err.find("(service code 10412); \"etag\":\"*\" overwrites"), std::string::npos)
      << stale.err;
  ToolResult again = Tool({"rows", "put", "roundtrip", "people"}, scan.out);
  EXPECT_EQ(again.exitCode, 5);
  EXPECT_NE(again.err.find("(service code 10409); --update changes existing rows"),
            std::string::npos)
      << again.err;

  EXPECT_EQ(Tool({"rows", "delete", "roundtrip", "people", "europe", "ada"}).exitCode, 0);
  ToolResult gone = Tool({"rows", "get", "roundtrip", "people", "europe", "ada"});
  EXPECT_EQ(gone.exitCode, 3);
  EXPECT_EQ(gone.out, "");
  EXPECT_NE(gone.err.find("there is no row \"ada\""), std::string::npos) << gone.err;
}

TEST_F(ToolTest, BadInputLinesAreRefusedWithTheirLineNumberBeforeAnythingIsWritten) {
  MakeTable("badinput", "t");
  const std::string good = "{\"partition\":\"p\",\"rowKey\":\"good\",\"n\":1}\n";
  struct Case {
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"{\"partition\":\"p\",\"rowKey\":\"r\",", "not valid JSON"},
      {"[1,2]", "a row must be a JSON object"},
      {"\"text\"", "a row must be a JSON object"},
      {"{\"rowKey\":\"r\"}", "the row has no \"partition\""},
      {"{\"partition\":\"p\",\"rowKey\":\"\"}", "the row has no \"rowKey\""},
      {"{\"partition\":7,\"rowKey\":\"r\"}", "\"partition\" must be a string"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":null}", "column \"x\" holds null"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":[1]}", "column \"x\" holds an array"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":{\"y\":1}}", "column \"x\" holds an object"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":1,\"x\":2}", "member \"x\" is given twice"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":9223372036854775808}",
       "column \"x\" holds an integer out of the 64-bit range"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":1e999}",
       "a number out of the range of a Double"},
      {"{\"partition\":\"p\",\"rowKey\":\"r\",\"x\":\"\xff\"}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempFile file(good + c.line + "\n");
    ToolResult result = Tool({"rows", "put", "badinput", "t", file.path(), "--batch", "1"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_NE(result.err.find("line 2: " + c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
  }
  EXPECT_EQ(Tool({"rows", "get", "badinput", "t", "p", "good"}).exitCode, 3);

  // Standard input cannot be read twice: the batches before the bad line are written.
  ToolResult streamed = Tool({"rows", "put", "badinput", "t", "--batch", "1"}, good + "[]\n");
  EXPECT_EQ(streamed.exitCode, 4);
  EXPECT_NE(streamed.err.find("standard input, line 2"), std::string::npos) << streamed.err;
  EXPECT_NE(streamed.err.find("1 row (lines up to 1) was added"), std::string::npos)
      << streamed.err;
  EXPECT_EQ(Tool({"rows", "get", "badinput", "t", "p", "good"}).exitCode, 0);

  ToolResult missing = Tool({"rows", "put", "badinput", "t", "/nonexistent/rows.jsonl"});
  EXPECT_EQ(missing.exitCode, 4);
  EXPECT_NE(missing.err.find("cannot open /nonexistent/rows.jsonl"), std::string::npos);
}

TEST_F(ToolTest, WhereConditionsSelectTheRowsTheyDescribe) {
  MakeTable("where", "people");
  const std::string rows =
      "{\"partition\":\"p\",\"rowKey\":\"a\",\"age\":17,\"city\":\"Oslo\",\"score\":1.5,\"member\":true}\n"
      "{\"partition\":\"p\",\"rowKey\":\"b\",\"age\":30,\"city\":\"Oslo\",\"zip\":\"0150\",\"score\":0.5}\n"
      "{\"partition\":\"p\",\"rowKey\":\"c\",\"age\":45,\"city\":\"Rome\",\"member\":false}\n"
      "{\"partition\":\"p\",\"rowKey\":\"d\",\"age\":18,\"city\":\"東京\"}\n";
  ASSERT_EQ(Tool({"rows", "put", "where", "people"}, rows).exitCode, 0);

  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{}, {"a", "b", "c", "d"}},
      {{"--where", "age>=18"}, {"b", "c", "d"}},
      {{"--where", "age > 18"}, {"b", "c"}},
      {{"--where", "age<=17"}, {"a"}},
      {{"--where", "age>=18", "--where", "city=Oslo"}, {"b"}},
      {{"--where", "age<18", "--where", "city==Rome", "--any"}, {"a", "c"}},
      {{"--where", "score>1.0"}, {"a"}},
      {{"--where", "score:double>1"}, {"a"}},
      {{"--where", "member=true"}, {"a"}},
      {{"--where", "member=false"}, {"c"}},
      {{"--where", "zip='0150'"}, {"b"}},
      {{"--where", "zip:string=0150"}, {"b"}},
      {{"--where", "city=東京"}, {"d"}},
      {{"--where", "city<P"}, {"a", "b"}},
      {{"--where", "nothing=1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ExpectScan({"where", "people", "p"}, c.options, c.keys);
  }

  for (const char* bad : {"age", "=5", "age!=5", "age<>5", "age=>5", "age:long=abc", "age:bool=1",
                          "score:double=x"}) {
    SCOPED_TRACE(bad);
    ToolResult result = Tool({"rows", "scan", "where", "people", "p", "--where", bad});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("--where"), std::string::npos) << result.err;
  }
}

TEST_F(ToolTest, PagesWalkThePartitionInRowKeyOrder) {
  MakeTable("paging", "t");
  std::string input;
  std::vector<std::string> all;
  for (int i = 0; i < 25; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "r%02d", i);
    all.push_back(key);
    input +=
        "{\"partition\":\"p\",\"rowKey\":\"" + all.back() + "\",\"n\":" + std::to_string(i) + "}\n";
  }
  // Another partition must not leak into the scan.
  input += "{\"partition\":\"q\",\"rowKey\":\"r00\"}\n";
  ASSERT_EQ(Tool({"rows", "put", "paging", "t", "--batch", "7"}, input).exitCode, 0);

  auto slice = [&](size_t from, size_t to) {
    return std::vector<std::string>(all.begin() + from, all.begin() + to);
  };
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{"--size", "10"}, slice(0, 10)},
      {{"--size", "10", "--page", "3"}, slice(20, 25)},
      {{"--size", "10", "--page", "4"}, {}},
      {{"--size", "10", "--all"}, all},
      {{"--size", "5", "--all"}, all},
      {{"--size", "10", "--page", "2", "--all"}, slice(10, 25)},
      {{"--size", "4", "--all", "--where", "n>=22"}, slice(22, 25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ExpectScan({"paging", "t", "p"}, c.options, c.keys);
  }
}

TEST_F(ToolTest, TableFormatAlignsColumnsInTerminalCells) {
  MakeTable("tableformat", "t");
  ASSERT_EQ(Tool({"rows", "put", "tableformat", "t"},
                 "{\"partition\":\"p\",\"rowKey\":\"a\",\"city\":\"東京\",\"n\":1,\"etag\":\"*\"}\n"
                 "{\"partition\":\"p\",\"rowKey\":\"bb\",\"city\":\"Oslo\",\"note\":\"x\\ny\"}\n")
                .exitCode,
            0);
  ToolResult result = Tool({"--format", "table", "rows", "scan", "tableformat", "t", "p"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  // The ETag column comes last and holds the service's values: compare what precedes it.
  const size_t etagColumn = lines[0].find("etag");
  ASSERT_NE(etagColumn, std::string::npos) << result.out;
  const std::vector<std::string> expected = {
      "partition  rowKey  city  n  note  ",
      "p          a       東京  1        ",
      "p          bb      Oslo     x\\ny  ",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // The wide city takes four cells but six bytes.
    const size_t bytes = etagColumn + (i == 1 ? 2 : 0);
    EXPECT_EQ(lines[i].substr(0, bytes), expected[i]);
  }

  ToolResult empty = Tool({"--format", "table", "rows", "scan", "tableformat", "t", "nobody"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "(no rows)\n");
}

TEST_F(ToolTest, FailuresSayWhatFailed) {
  MakeTable("failures", "t");
  kora::local::LocalTableService stopped{kora::local::ServiceOptions{}};
  ASSERT_TRUE(stopped.start());
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(stopped.port());
  stopped.stop();

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string errSnippet;
  };
  const std::map<std::string, std::string> noService = {{"KORA_TABLESTORE_OWNER", "tester"}};
  const Case cases[] = {
      {{"ns", "exists", "failures"}, noService, 9, "no table service is configured"},
      {{"--service", deadUrl, "ns", "exists", "failures"},
       noService,
       9,
       "cannot test for namespace \"failures\": error 0xE8000002"},
      {{"--service", "ftp://example", "ns", "create", "x"},
       noService,
       9,
       "must start with http://"},
      {{"ns", "create", "x"},
       {{"KORA_TABLESTORE", Url()}},
       8,
       "(service code 10400) (no owner id is configured"},
      {{"rows", "get", "failures", "nope", "p", "r"},
       {},
       3,
       "not found: table 'nope' does not exist in namespace 'failures'"},
      {{"rows", "scan", "failures", "nope", "p"},
       {},
       3,
       "not found: table 'nope' does not exist in namespace 'failures'"},
      {{"rows", "delete", "nowhere", "t", "p", "r"},
       {},
       3,
       "not found: namespace 'nowhere' does not exist"},
      {{"ns", "create", ".."}, {}, 2, "must not be empty, \".\" or \"..\""},
      {{"table", "exists", "failures", ""}, {}, 2, "must not be empty, \".\" or \"..\""},
      {{"nonsense"}, {}, 2, ""},
      {{"ns"}, {}, 2, "A subcommand is required"},
      {{"ns", "create"}, {}, 2, "namespace is required"},
      {{"rows", "scan", "failures", "t", "p", "--size", "0"}, {}, 2, "--size"},
      {{"rows", "put", "failures", "t", "--batch", "x"}, {}, 2, "--batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::map<std::string, std::string> env = c.env;
    if (env.empty()) env = {{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}};
    ToolResult result = RunTool(c.args, env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.errSnippet), std::string::npos) << result.err;
  }
}

TEST_F(ToolTest, RefusalsExitWithTheirKindAndShowTheServiceMessageAndCode) {
  MakeTable("refusals", "t");
  const std::string stored = "{\"partition\":\"p\",\"rowKey\":\"r1\",\"n\":1}\n";
  ASSERT_EQ(Tool({"rows", "put", "refusals", "t"}, stored).exitCode, 0);
  kora::local::LocalTableService stopped{kora::local::ServiceOptions{}};
  ASSERT_TRUE(stopped.start());
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(stopped.port());
  stopped.stop();

  struct Case {
    std::vector<std::string> args;
    std::string owner;  // the owner id the tool runs with; "tester" made the namespace
    std::string input;  // standard input
    int exitCode;
    std::string errSnippet;
  };
  const std::string newRow = "{\"partition\":\"p\",\"rowKey\":\"r2\",\"n\":2}\n";
  const std::string ownerRefused =
      "owner refused: namespace 'refusals' belongs to another owner (service code 10403)";
  const Case cases[] = {
      {{"rows", "scan", "nowhere", "t", "p"},
       "tester",
       "",
       3,
       "cannot scan page 1 of partition \"p\": not found: namespace 'nowhere' does not exist "
       "(service code 10404)"},
      {{"rows", "put", "refusals", "nope"},
       "tester",
       newRow,
       3,
       "the batch of lines 1-1 was not written: not found: table 'nope' does not exist in "
       "namespace 'refusals' (service code 10404)"},
      {{"rows", "put", "refusals", "t", "--update"},
       "tester",
       "{\"partition\":\"p\",\"rowKey\":\"ghost\",\"n\":2}\n",
       3,
       "not found: row 'ghost' of partition 'p' does not exist; nothing was updated (service "
       "code 10404)"},
      {{"rows", "put", "refusals", "t"},
       "tester",
       stored,
       5,
       "already exists: row 'r1' of partition 'p' exists already; nothing was added (service "
       "code 10409)"},
      // Namespace names are global: another owner's name is taken, not refused.
      {{"ns", "create", "refusals"},
       "intruder",
       "",
       5,
       "already exists: namespace 'refusals' exists already (service code 10409)"},
      {{"rows", "put", "refusals", "t", "--update"},
       "tester",
       "{\"partition\":\"p\",\"rowKey\":\"r1\",\"etag\":\"stale\",\"n\":2}\n",
       6,
       "the batch of lines 1-1 was not written: ETag conflict: row 'r1' of partition 'p' has "
       "changed since its ETag was read; nothing was updated (service code 10412)"},
      // Every command on another owner's namespace but the existence tests is refused.
      {{"ns", "tables", "refusals"}, "intruder", "", 7, ownerRefused},
      {{"ns", "delete", "refusals"}, "intruder", "", 7, ownerRefused},
      {{"table", "create", "refusals", "t2"}, "intruder", "", 7, ownerRefused},
      {{"table", "delete", "refusals", "t"}, "intruder", "", 7, ownerRefused},
      {{"rows", "put", "refusals", "t"}, "intruder", newRow, 7, ownerRefused},
      {{"rows", "get", "refusals", "t", "p", "r1"}, "intruder", "", 7, ownerRefused},
      {{"rows", "scan", "refusals", "t", "p"}, "intruder", "", 7, ownerRefused},
      {{"--format", "table", "rows", "scan", "refusals", "t", "p"},
       "intruder",
       "",
       7,
       ownerRefused},
      {{"rows", "delete", "refusals", "t", "p", "r1"}, "intruder", "", 7, ownerRefused},
      {{"rows", "scan", "refusals", "t", "p", "--size", "2000"},
       "tester",
       "",
       8,
       "bad request: member pageSize must be between 1 and 1000 (service code 10400)"},
      {{"--service", deadUrl, "rows", "put", "refusals", "t"},
       "tester",
       newRow,
       9,
       "the batch of lines 1-1 was not written: error 0xE8000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " as " + c.owner);
    ToolResult result =
        RunTool(c.args, {{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", c.owner}}, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("tablestore: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.errSnippet), std::string::npos) << result.err;
  }

  // Nothing that was refused changed anything.
  ExpectScan({"refusals", "t", "p"}, {"--where", "n=1"}, {"r1"});
  ToolResult tables = Tool({"ns", "tables", "refusals"});
  EXPECT_EQ(tables.out, "{\"table\":\"t\"}\n");
}

TEST_F(ToolTest, AScanOfOnePageSaysWhereTheRestIs) {
  MakeTable("continuation", "t");
  std::string input;
  std::vector<std::string> all;
  for (int i = 0; i < 25; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "r%02d", i);
    all.push_back(key);
    input +=
        "{\"partition\":\"p\",\"rowKey\":\"" + all.back() + "\",\"n\":" + std::to_string(i) + "}\n";
  }
  ASSERT_EQ(Tool({"rows", "put", "continuation", "t"}, input).exitCode, 0);

  auto slice = [&](size_t from, size_t to) {
    return std::vector<std::string>(all.begin() + from, all.begin() + to);
  };
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> keys;
    std::string err;  // the whole standard error
  };
  const Case cases[] = {
      {{"--size", "10"},
       slice(0, 10),
       "tablestore: more rows: rows 1-10 of 25 shown; next page: --page 2, or every page from "
       "it on: --page 2 --all\n"},
      {{"--size", "10", "--page", "2"},
       slice(10, 20),
       "tablestore: more rows: rows 11-20 of 25 shown; next page: --page 3, or every page from "
       "it on: --page 3 --all\n"},
      {{"--size", "10", "--where", "n>=5"},
       slice(5, 15),
       "tablestore: more rows: rows 1-10 of 20 shown; next page: --page 2, or every page from "
       "it on: --page 2 --all\n"},
      // The last page, full or not, and a page past the end have nothing after them.
      {{"--size", "10", "--page", "3"}, slice(20, 25), ""},
      {{"--size", "25"}, all, ""},
      {{"--size", "5", "--page", "5"}, slice(20, 25), ""},
      {{"--size", "10", "--page", "4"}, {}, ""},
      {{"--size", "10", "--where", "n>=15"}, slice(15, 25), ""},
      // --all fetches the rest itself and stops at the end.
      {{"--size", "10", "--all"}, all, ""},
      {{"--size", "5", "--all"}, all, ""},
      {{"--size", "5", "--page", "3", "--all"}, slice(10, 25), ""},
      {{"--size", "4", "--all", "--where", "n<12"}, slice(0, 12), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"rows", "scan", "continuation", "t", "p"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult result = Tool(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(RowKeys(result.out), c.keys);
    EXPECT_EQ(Lines(result.out).size(), c.keys.size()) << result.out;
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(ToolTest, RowsDeleteReportsTheKeysItAskedFor) {
  MakeTable("deleting", "t");
  ASSERT_EQ(Tool({"rows", "put", "deleting", "t"},
                 "{\"partition\":\"p\",\"rowKey\":\"a\"}\n{\"partition\":\"p\",\"rowKey\":\"b\"}\n"
                 "{\"partition\":\"p\",\"rowKey\":\"c\"}\n")
                .exitCode,
            0);
  // "ghost" has no row: the report counts what was asked, and the service says no more.
  ToolResult asked =
      Tool({"--format", "table", "rows", "delete", "deleting", "t", "p", "a", "ghost"});
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_EQ(asked.out,
            "asked to delete 2 rows of partition \"p\" (keys that have no row are passed over)\n");
  EXPECT_EQ(asked.err, "");
  ToolResult one = Tool({"--format", "table", "rows", "delete", "deleting", "t", "p", "b"});
  EXPECT_EQ(one.out,
            "asked to delete 1 row of partition \"p\" (keys that have no row are passed over)\n");
  // JSON Lines output carries no confirmations.
  ToolResult piped = Tool({"rows", "delete", "deleting", "t", "p", "ghost"});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, "");
  ExpectScan({"deleting", "t", "p"}, {}, {"c"});
}

TEST_F(ToolTest, ConfigurationComesFromTheEnvironmentTheFileOrTheCommandLine) {
  MakeTable("config", "t");
  TempFile config("# the local service\ntablestore = " + Url() + "\ntablestore.owner = tester\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {{"--service", Url(), "--owner", "tester", "table", "exists", "config", "t"}, {}},
      {{"--config", config.path(), "table", "exists", "config", "t"}, {}},
      {{"table", "exists", "config", "t"}, {{"KORA_CONFIG", config.path()}}},
      {{"table", "exists", "config", "t", "--service", Url()}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolResult result = RunTool(c.args, c.env);
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  ToolResult help = RunTool({"rows", "put", "--help"}, {});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Exit codes:"), std::string::npos) << help.out;
}

}  // namespace
