// The tablestore tool as a user runs it: the built executable against the local table
// service, checked by its output (JSON Lines, since its output is not a terminal, or a
// table with --format table) and its exit codes.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kora/Version.h>

#include "ToolProcess.h"
#include "kora/local/LocalTableService.h"

namespace {

using lts_test::Lines;
using lts_test::RunTool;
using lts_test::RunToolOnTerminal;
using lts_test::Terminal;
using lts_test::ToolResult;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The terminal cells a UTF-8 line takes.
size_t Cells(const std::string& line) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::wstring wide(line.size() + 1, L'\0');
  const size_t length = std::mbstowcs(wide.data(), line.c_str(), wide.size());
  if (length == static_cast<size_t>(-1)) return line.size();
  wide.resize(length);
  const int cells = ::wcswidth(wide.c_str(), wide.size());
  return cells < 0 ? length : static_cast<size_t>(cells);
}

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
  EXPECT_NE(
      streamed.err.find(
          "1 row (lines up to 1) was added before that; --skip-existing or --upsert resumes the import"),
      std::string::npos)
      << streamed.err;
  EXPECT_EQ(Tool({"rows", "get", "badinput", "t", "p", "good"}).exitCode, 0);

  ToolResult missing = Tool({"rows", "put", "badinput", "t", "/nonexistent/rows.jsonl"});
  EXPECT_EQ(missing.exitCode, 4);
  EXPECT_NE(missing.err.find("cannot open /nonexistent/rows.jsonl"), std::string::npos);
}

TEST_F(ToolTest, UpsertAndSkipExistingResumeAnImportOverRowsThatExist) {
  ASSERT_EQ(Tool({"ns", "create", "resume"}).exitCode, 0);
  // a and c are stored; the import holds a, b, c, d.
  const std::string stored =
      "{\"partition\":\"p\",\"rowKey\":\"a\",\"n\":1,\"kept\":true}\n"
      "{\"partition\":\"p\",\"rowKey\":\"c\",\"n\":3}\n";
  const std::string import =
      "{\"partition\":\"p\",\"rowKey\":\"a\",\"n\":10}\n"
      "{\"partition\":\"p\",\"rowKey\":\"b\",\"n\":20}\n"
      "{\"partition\":\"p\",\"rowKey\":\"c\",\"n\":30}\n"
      "{\"partition\":\"p\",\"rowKey\":\"d\",\"n\":40}\n";
  const std::vector<std::string> untouched = {
      "{\"partition\":\"p\",\"rowKey\":\"a\",\"etag\":\"E\",\"kept\":true,\"n\":1}",
      "{\"partition\":\"p\",\"rowKey\":\"c\",\"etag\":\"E\",\"n\":3}",
  };
  const std::vector<std::string> skipped = {
      untouched[0],
      "{\"partition\":\"p\",\"rowKey\":\"b\",\"etag\":\"E\",\"n\":20}",
      untouched[1],
      "{\"partition\":\"p\",\"rowKey\":\"d\",\"etag\":\"E\",\"n\":40}",
  };
  // Updates merge: the column the line leaves out keeps its stored value.
  const std::vector<std::string> upserted = {
      "{\"partition\":\"p\",\"rowKey\":\"a\",\"etag\":\"E\",\"kept\":true,\"n\":10}",
      skipped[1],
      "{\"partition\":\"p\",\"rowKey\":\"c\",\"etag\":\"E\",\"n\":30}",
      skipped[3],
  };
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    std::string out;  // the whole standard output (a table: the confirmation)
    std::string err;  // part of standard error; "" for none at all
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"--upsert"}, 0, "4 rows in 1 batch: 2 added, 2 updated\n", "", upserted},
      {{"--upsert", "--batch", "1"}, 0, "4 rows in 4 batches: 2 added, 2 updated\n", "", upserted},
      {{"--upsert", "--batch", "2"}, 0, "4 rows in 2 batches: 2 added, 2 updated\n", "", upserted},
      {{"--skip-existing"}, 0, "4 rows in 1 batch: 2 added, 2 skipped\n", "", skipped},
      {{"--skip-existing", "--batch", "3"},
       0,
       "4 rows in 2 batches: 2 added, 2 skipped\n",
       "",
       skipped},
      // Without either, the first row that exists (or, with --update, is new) stops it.
      {{},
       5,
       "",
       "the batch of lines 1-4 was not written: already exists: row 'a' of partition 'p' exists "
       "already; nothing was added (service code 10409); --update changes existing rows, "
       "--upsert adds or updates, --skip-existing leaves them",
       untouched},
      {{"--update"},
       3,
       "",
       "not found: row 'b' of partition 'p' does not exist; nothing was updated",
       untouched},
      {{"--upsert", "--update"}, 2, "", "excludes", untouched},
      {{"--skip-existing", "--upsert"}, 2, "", "excludes", untouched},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const std::string table = "t" + std::to_string(++number);
    ASSERT_EQ(Tool({"table", "create", "resume", table}).exitCode, 0);
    ASSERT_EQ(Tool({"rows", "put", "resume", table}, stored).exitCode, 0);
    TempFile file(import);
    std::vector<std::string> args = {"--format", "table", "rows",     "put",
                                     "resume",   table,   file.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult result = Tool(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(Has(result.err, c.err)) << result.err;
    }
    ToolResult scan = Tool({"rows", "scan", "resume", table, "p"});
    EXPECT_EQ(WithoutETags(scan.out), c.after);
  }

  // An update the service refuses after the split names the rows it was for and what
  // was written: the new row was added, the existing one with a stale ETag was not.
  ASSERT_EQ(Tool({"table", "create", "resume", "stale"}).exitCode, 0);
  ASSERT_EQ(Tool({"rows", "put", "resume", "stale"}, stored).exitCode, 0);
  ToolResult stale = Tool({"rows", "put", "resume", "stale", "--upsert"},
                          "{\"partition\":\"p\",\"rowKey\":\"a\",\"etag\":\"old\",\"n\":5}\n"
                          "{\"partition\":\"p\",\"rowKey\":\"b\",\"n\":6}\n");
  EXPECT_EQ(stale.exitCode, 6);
  EXPECT_TRUE(Has(stale.err,
                  "tablestore: the rows of lines 1-2 that existed (1 row) were not updated: ETag "
                  "conflict: row 'a' of partition 'p' has changed"))
      << stale.err;
  EXPECT_TRUE(Has(stale.err, "tablestore: before that: 1 added, 0 updated\n")) << stale.err;
  ExpectScan({"resume", "stale"}, {"p"}, {"a", "b", "c"});
  ExpectScan({"resume", "stale"}, {"p", "--where", "n=1"}, {"a"});
}

// A write whose answer is lost after the service carried it out has an unknown outcome:
// the tool says so, with the lines, never "nothing was written"; counts the lines written,
// unknown and not written; tells how to finish without duplicates; and exits with 10. The
// way it tells then finishes the import with every row stored once.
TEST_F(ToolTest, AWriteWhoseAnswerIsLostIsReportedAsUnknownAndCanBeFinished) {
  const std::string row = "{\"partition\":\"p\",\"rowKey\":\"";
  const std::string lines =
      row + "a\",\"n\":1}\n" + row + "b\",\"n\":2}\n" + row + "c\",\"n\":3}\n";
  struct Case {
    const char* name;
    std::string stored;  // rows put before, without a fault
    std::vector<std::string> options;
    const char* lost;  // the operation whose answer is lost
    std::vector<std::string> said;
    std::vector<std::string> finish;  // the options that finish the import
  };
  const Case cases[] = {
      {"add",
       "",
       {"--batch", "2"},
       "addRows",
       {"tablestore: the outcome of the batch of lines 1-2 is unknown: it may have been written: ",
        "tablestore: 0 lines written (0 added), 2 lines with an unknown outcome, 0 lines not "
        "written (refused, or not sent); the import stopped after line 2\n",
        "tablestore: to finish without duplicates, run the same import again with "
        "--skip-existing (rows already stored stay as they are) or --upsert"},
       {"--skip-existing"}},
      {"add, finished with --upsert", "", {"--batch", "2"}, "addRows", {"--upsert"}, {"--upsert"}},
      {"upsert, the update of the rows that exist",
       row + "b\",\"n\":0}\n",
       {"--upsert", "--batch", "3"},
       "updateRows",
       {"tablestore: the outcome of the rows of lines 1-3 that existed (1 row) is unknown: they "
        "may have been written: ",
        "tablestore: 2 lines written (2 added, 0 updated), 1 line with an unknown outcome, 0 "
        "lines not written (refused, or not sent); the import stopped after line 3\n",
        "run the same import again with --upsert\n"},
       {"--upsert"}},
      {"update",
       lines,
       {"--update", "--batch", "1"},
       "updateRows",
       {"tablestore: the outcome of the batch of lines 1-1 is unknown",
        "tablestore: 0 lines written (0 updated), 1 line with an unknown outcome",
        "run the same import again with --update"},
       {"--update"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = "unknown" + std::to_string(++number);
    MakeTable(ns, "t");
    if (!c.stored.empty()) {
      ASSERT_EQ(Tool({"rows", "put", ns, "t"}, c.stored).exitCode, 0);
    }
    kora::local::Fault lost;
    lost.kind = kora::local::Fault::Kind::kDropAfterApplied;
    lost.match = c.lost;
    ASSERT_TRUE(service_->injectFault(lost));
    std::vector<std::string> args = {"rows", "put", ns, "t"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = Tool(args, lines);
    EXPECT_EQ(service_->pendingFaults(), 0);
    EXPECT_EQ(result.exitCode, 10) << result.err;
    for (const std::string& part : c.said) EXPECT_TRUE(Has(result.err, part)) << result.err;
    EXPECT_FALSE(Has(result.err, "nothing was written")) << result.err;
    EXPECT_FALSE(Has(result.err, "was not written")) << result.err;

    std::vector<std::string> again = {"rows", "put", ns, "t"};
    again.insert(again.end(), c.finish.begin(), c.finish.end());
    const ToolResult finished = Tool(again, lines);
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    ExpectScan({ns, "t", "p"}, {}, {"a", "b", "c"});
    ExpectScan({ns, "t", "p"}, {"--where", "n>0"}, {"a", "b", "c"});
  }

  // The other writes say the same of themselves.
  MakeTable("unknownother", "t");
  ASSERT_EQ(Tool({"rows", "put", "unknownother", "t"}, lines).exitCode, 0);
  struct Other {
    const char* lost;
    std::vector<std::string> args;
    std::string said;
  };
  const Other others[] = {
      {"createNamespace",
       {"ns", "create", "unknownnew"},
       "tablestore: the outcome is unknown: namespace \"unknownnew\" may have been created: "},
      {"createTable",
       {"table", "create", "unknownother", "t2"},
       "the outcome is unknown: table \"t2\" in namespace \"unknownother\" may have been created"},
      {"deleteRows",
       {"rows", "delete", "unknownother", "t", "p", "a"},
       "the outcome is unknown: rows of partition \"p\" may have been deleted"},
      {"deleteTable",
       {"table", "delete", "unknownother", "t2"},
       "the outcome is unknown: table \"t2\" in namespace \"unknownother\" may have been deleted"},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.lost);
    kora::local::Fault lost;
    lost.kind = kora::local::Fault::Kind::kDropAfterApplied;
    lost.match = o.lost;
    ASSERT_TRUE(service_->injectFault(lost));
    const ToolResult result = Tool(o.args);
    EXPECT_EQ(result.exitCode, 10) << result.err;
    EXPECT_TRUE(Has(result.err, o.said)) << result.err;
  }
  // Each was carried out.
  EXPECT_EQ(Tool({"ns", "exists", "unknownnew"}).exitCode, 0);
  EXPECT_EQ(Tool({"table", "exists", "unknownother", "t2"}).exitCode, 3);
  EXPECT_EQ(Tool({"rows", "get", "unknownother", "t", "p", "a"}).exitCode, 3);
}

// The input's bounds: a line longer than --max-line-mib is refused, naming its line, before
// anything of it is sent; Doubles that lose digits in the wire's six-digit form are counted,
// the first named.
TEST_F(ToolTest, LongLinesAreRefusedAndDoublesThatLoseDigitsAreNamed) {
  MakeTable("bounds", "t");
  const std::string first = "{\"partition\":\"p\",\"rowKey\":\"a\",\"x\":1.5}\n";
  const std::string huge =
      "{\"partition\":\"p\",\"rowKey\":\"b\",\"s\":\"" + std::string((1 << 20) + 10, 'x') + "\"}";
  for (bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "standard input");
    TempFile input(first + huge + "\n");
    const ToolResult result =
        file ? Tool({"rows", "put", "bounds", "t", input.path(), "--max-line-mib", "1"})
             : Tool({"rows", "put", "bounds", "t", "--max-line-mib", "1", "--batch", "1"},
                    first + huge);
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_TRUE(Has(result.err,
                    ", line 2: the line is longer than 1 MiB, more than the service "
                    "takes in one request (--max-line-mib)\n"))
        << result.err;
    EXPECT_EQ(Tool({"rows", "get", "bounds", "t", "p", "b"}).exitCode, 3);
  }
  // Two megabytes fit the default.
  const std::string big =
      "{\"partition\":\"p\",\"rowKey\":\"big\",\"s\":\"" + std::string(2 << 20, 'x') + "\"}\n";
  EXPECT_EQ(Tool({"rows", "put", "bounds", "t"}, big).exitCode, 0);

  struct Case {
    std::string input;
    std::string note;  // "" for none
  };
  const std::string row = "{\"partition\":\"q\",\"rowKey\":\"";
  const Case cases[] = {
      {row + "1\",\"x\":2.5,\"y\":0.125}\n" + row + "2\",\"x\":-1e3}\n", ""},
      {row + "3\",\"x\":2.5}\n" + row + "4\",\"x\":1e-7,\"y\":0.1234567}\n" + row +
           "5\",\"y\":0.1234567}\n",
       "tablestore: note: 2 lines hold a Double with more digits than the service keeps (six "
       "after the point), the first on line 2: \"x\": 1e-7 is stored as 0.000000; a number given "
       "as a JSON string is stored exactly, as a String\n"},
      {row + "6\",\"z\":0.0000006}\n",
       "1 line holds a Double with more digits than the service keeps (six after the point), "
       "the first on line 1: \"z\": 0.0000006 is stored as 0.000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ToolResult result = Tool({"rows", "put", "bounds", "t"}, c.input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (c.note.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(Has(result.err, c.note)) << result.err;
    }
  }
}

TEST_F(ToolTest, ARowGivenTwiceInOneImportIsNamedWithBothLines) {
  MakeTable("twice", "t");
  const std::string input =
      "{\"partition\":\"p\",\"rowKey\":\"a\"}\n"
      "{\"partition\":\"q\",\"rowKey\":\"a\"}\n"
      "\n"
      "{\"partition\":\"p\",\"rowKey\":\"a\",\"n\":2}\n";
  const std::string twice =
      "line 4: row \"a\" of partition \"p\" is given twice, on line 1 and on this line";
  for (const auto& mode : {"--upsert", "--skip-existing", "--update", "--batch"}) {
    SCOPED_TRACE(mode);
    TempFile file(input);
    std::vector<std::string> args = {"rows", "put", "twice", "t", file.path(), mode};
    if (std::string(mode) == "--batch") args.push_back("1");
    ToolResult result = Tool(args);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_TRUE(Has(result.err, file.path() + ", " + twice)) << result.err;
    EXPECT_TRUE(Has(result.err, "nothing was written")) << result.err;
  }
  ExpectScan({"twice", "t"}, {"p"}, {});

  // Standard input: the batches before the second line are written.
  ToolResult streamed = Tool({"rows", "put", "twice", "t", "--batch", "2"}, input);
  EXPECT_EQ(streamed.exitCode, 4);
  EXPECT_TRUE(Has(streamed.err, "standard input, " + twice)) << streamed.err;
  EXPECT_TRUE(Has(streamed.err, "2 rows (lines up to 2) were added before that")) << streamed.err;
  ExpectScan({"twice", "t"}, {"p"}, {"a"});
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
       "cannot test for namespace \"failures\": the table service request failed: cannot connect "
       "to 127.0.0.1:"},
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
    EXPECT_EQ(result.err.rfind("tablestore: ", 0), 0u) << result.err;
    // A failure's own message, without the error code's text before it.
    EXPECT_FALSE(Has(result.err, "0xE8000002")) << result.err;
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
       "the batch of lines 1-1 was not written: the table service request failed: cannot connect "
       "to 127.0.0.1:"},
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

TEST_F(ToolTest, CommandLinesAreAnsweredWithTheirExitCodeAndOutput) {
  MakeTable("cli", "t");
  ASSERT_EQ(Tool({"rows", "put", "cli", "t"},
                 "{\"partition\":\"p\",\"rowKey\":\"a\",\"age\":2}\n"
                 "{\"partition\":\"p\",\"rowKey\":\"b\",\"age\":5,\"note\":\"<3\"}\n")
                .exitCode,
            0);
  TempFile halfBroken("tablestore.owner = tester\nthis is no setting\n");
  const std::string row = "{\"partition\":\"p\",\"rowKey\":\"c\"}\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string out;  // part of standard output; "" for none at all
    std::string err;  // part of standard error; "" for none at all
  };
  const std::string form = "write NAME OP VALUE with OP one of < <= = >= >";
  const std::string scan[] = {"rows", "scan", "cli", "t", "p"};
  auto scanWith = [&](std::vector<std::string> options) {
    std::vector<std::string> args(std::begin(scan), std::end(scan));
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };
  const Case cases[] = {
      // Conditions: a missing value, an unknown type and a stray operator are refused.
      {scanWith({"--where", "age>"}), "", 2, "", "\"age>\" has no value: " + form},
      {scanWith({"--where", "age>="}), "", 2, "", "\"age>=\" has no value: " + form},
      {scanWith({"--where", "age:int>3"}), "", 2, "", "\":int\" is not a type; a name may end in"},
      {scanWith({"--where", "age>>3"}), "", 2, "", "a value that starts with < = or > is quoted"},
      {scanWith({"--where", "=3"}), "", 2, "", "names no column: " + form},
      {scanWith({"--where", "age>3"}), "", 0, "\"rowKey\":\"b\"", ""},
      {scanWith({"--where", "age:double>3"}), "", 0, "\"rowKey\":\"b\"", ""},
      {scanWith({"--where", "note='<3'"}), "", 0, "\"rowKey\":\"b\"", ""},
      {scanWith({"--where", "note=''"}), "", 0, "", ""},
      // Words that are not UTF-8 text are refused before anything is sent, whatever they are.
      {{"ns", "exists", "caf\xE9"}, "", 2, "", "word 3 of the command line is not UTF-8 text"},
      {{"rows", "get", "cli", "t", "p", "\xED\xA0\x80"}, "", 2, "", "word 6 of the command line"},
      {{"rows", "get", "cli", "t", "p", "caf\xC3\xA9"}, "", 3, "", "no row \"caf\xC3\xA9\""},
      // Pages count from 1; the service sets the largest page.
      {scanWith({"--page", "0"}), "", 2, "", "pages count from 1"},
      {scanWith({"--page=-2"}), "", 2, "", "pages count from 1"},
      {scanWith({"--page", "x"}), "", 2, "", "pages count from 1"},
      {scanWith({"--page", "99999999999"}), "", 2, "", "99999999999 is too large"},
      {scanWith({"--page", "2147483647"}), "", 0, "", ""},
      {scanWith({"--size", "1000"}), "", 0, "\"rowKey\":\"a\"", ""},
      {scanWith({"--size", "1001"}), "", 8, "", "member pageSize must be between 1 and 1000"},
      {scanWith({"--size", "1000001"}), "", 2, "", "--size"},
      {scanWith({"--where", "member=True"}), "", 0, "",
       "tablestore: note: --where \"member=True\" compares with the String \"True\"; a Bool is "
       "written true or false, in lower case"},
      {scanWith({"--where", "member=FALSE"}), "", 0, "", "a Bool is written true or false"},
      {scanWith({"--where", "member='True'"}), "", 0, "", ""},
      {scanWith({"--where", "member:string=True"}), "", 0, "", ""},
      // A decimal comma makes a String, and is noted as an unquoted True is.
      {scanWith({"--where", "d>2,5"}), "", 0, "",
       "tablestore: note: --where \"d>2,5\" compares with the String \"2,5\"; a Double is "
       "written with a '.' (d>2.5); quotes, d>'2,5', say the String is meant"},
      {scanWith({"--where", "d>'2,5'"}), "", 0, "", ""},
      {scanWith({"--where", "city=Oslo,Bergen"}), "", 0, "", ""},
      // An empty global option is refused, not passed over for the configuration.
      {{"--owner", "", "ns", "exists", "cli"},
       "",
       2,
       "",
       "tablestore: --owner: must not be empty; leave the option out to take the setting from "
       "the configuration"},
      {{"--owner=", "ns", "exists", "cli"}, "", 2, "", "tablestore: --owner: must not be empty"},
      {{"ns", "exists", "cli", "--owner="}, "", 2, "", "tablestore: --owner"},
      {{"--service", "", "ns", "exists", "cli"}, "", 2, "", "--service: must not be empty"},
      {{"--config", "", "ns", "exists", "cli"}, "", 2, "", "--config: must not be empty"},
      {{"rows", "put", "cli", "t", "/nonexistent/rows.jsonl"},
       "",
       4,
       "",
       "tablestore: cannot open /nonexistent/rows.jsonl: No such file or directory"},
      {{"rows", "put", "cli", "t", "/"}, "", 4, "", "tablestore: cannot open /: it is a directory"},
      // Confirmations only in tables.
      {{"rows", "put", "cli", "t"}, row, 0, "", ""},
      {{"--format", "table", "rows", "put", "cli", "t", "--update"},
       row,
       0,
       "updated 1 row in 1 batch\n",
       ""},
      {{"--format", "table", "table", "create", "cli", "t2"},
       "",
       0,
       "created table \"t2\" in namespace \"cli\"",
       ""},
      {{"table", "delete", "cli", "t2"}, "", 0, "", ""},
      // Commands: an unknown one is named, with the ones there are.
      {{"bogus"},
       "",
       2,
       "",
       "unknown command \"bogus\" for tablestore; the commands are: ns, table, rows"},
      {{"--format", "json", "ns", "bogus", "x"},
       "",
       2,
       "",
       "unknown command \"bogus\" for tablestore ns; the commands are: create, exists, delete, "
       "tables"},
      {{"rows", "--service", "http://x", "scna"},
       "",
       2,
       "",
       "the commands are: put, get, scan, delete"},
      {{"table"},
       "",
       2,
       "",
       "A subcommand is required after \"tablestore table\": one of create, exists, delete"},
      {{"ns", "create"}, "", 2, "", "tablestore: namespace is required"},
      {{"rows", "get", "cli", "t", "p", "a", "extra"}, "", 2, "", "tablestore: "},
      // Arguments not expected are named in the order written.
      {{"rows", "scan", "cli", "t", "p", "--batch", "3"},
       "",
       2,
       "",
       "tablestore: The following arguments were not expected: --batch 3\n"},
      {{"rows", "get", "cli", "t", "p", "a", "extra", "--batch", "3", "more"},
       "",
       2,
       "",
       "were not expected: extra --batch 3 more\n"},
      // Help and version.
      {{"rows", "scan", "--help"}, "", 0, "Global options", ""},
      {{"ns", "--help"}, "", 0, "Global options (before or after the command)", ""},
      {{"rows", "--help"}, "", 0, "--retries", ""},
      {{"table", "--help"}, "", 0, "-v,--verbose", ""},
      {{"rows", "scan", "--help"}, "", 0, "--service TEXT", ""},
      {{"ns", "delete", "--help"}, "", 0, "-v,--verbose", ""},
      {{"ns", "delete", "--help"}, "", 0, "--format TEXT", ""},
      {{"ns", "delete", "--help"}, "", 0, "-y,--yes", ""},
      {{"--help"}, "", 0, "1. flag    2. --config   3. environment", ""},
      {{"--version"}, "", 0, std::string("tablestore ") + LUMOTABLESTORE_VERSION_STRING + "\n", ""},
      // The file --config names must be there; its bad lines are named.
      {{"--config", "/nonexistent/tablestore.conf", "ns", "exists", "cli"},
       "",
       2,
       "",
       "configuration file \"/nonexistent/tablestore.conf\" cannot be read: No such file"},
      {{"--config", "/", "ns", "exists", "cli"}, "", 2, "", "cannot be read: it is a directory"},
      {{"--config", halfBroken.path(), "ns", "tables", "cli"},
       "",
       0,
       "{\"table\":\"t\"}",
       "warning: configuration file \"" + halfBroken.path() +
           "\", line 2: not a \"key = value\" line; ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolResult result = Tool(c.args, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.out.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_TRUE(Has(result.out, c.out)) << result.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(Has(result.err, c.err)) << result.err;
      EXPECT_EQ(result.err.rfind("tablestore: ", 0), 0u) << result.err;
    }
  }
}

TEST_F(ToolTest, GlobalOptionsMayComeBeforeOrAfterTheCommandWords) {
  MakeTable("orders", "t");
  const std::vector<std::vector<std::string>> cases = {
      {"-v", "ns", "tables", "orders"},
      {"--verbose", "ns", "tables", "orders"},
      {"--wide", "ns", "tables", "orders"},
      {"--wide", "-v", "--format", "json", "ns", "tables", "orders"},
      {"--format=json", "--verbose", "ns", "tables", "orders"},
      {"--owner", "tester", "--wide", "ns", "tables", "orders"},
      {"ns", "-v", "tables", "orders"},
      {"ns", "--wide", "tables", "orders"},
      {"ns", "--owner", "tester", "tables", "orders"},
      {"ns", "tables", "orders", "-v", "--wide"},
      {"ns", "tables", "--verbose", "orders"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolResult result = Tool(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "{\"table\":\"t\"}\n");
    EXPECT_FALSE(Has(result.err, "unknown command")) << result.err;
  }
}

TEST_F(ToolTest, RetriesCountTheAttemptsInAllFromOne) {
  MakeTable("retries", "t");
  TempFile config("tablestore.retry.max_attempts = 2\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string err;  // part of standard error; "" for none at all
  };
  const std::string tables[] = {"ns", "tables", "retries"};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), std::begin(tables), std::end(tables));
    return options;
  };
  const std::string counts = "--retries: counts the attempts in all: 1 (no retry), 2, 3, ...";
  const Case cases[] = {
      {with({"--retries", "1"}), {}, 0, ""},
      {with({"--retries", "4"}), {}, 0, ""},
      {{"ns", "tables", "retries", "--retries=7"}, {}, 0, ""},
      {with({"--config", config.path()}), {}, 0, ""},
      {with({}), {{"KORA_TABLESTORE_RETRY_MAX_ATTEMPTS", "3"}}, 0, ""},
      {with({"--retries", "0"}), {}, 2, counts + " (not 0)"},
      {with({"--retries=-1"}), {}, 2, counts + " (not -1)"},
      {with({"--retries", "x"}), {}, 2, counts + " (not x)"},
      {with({"--retries", "2.5"}), {}, 2, counts + " (not 2.5)"},
      {with({"--retries", "99999999999"}), {}, 2, "99999999999 is too large: at most 2147483647"},
      {{"ns", "tables", "retries", "--retries"}, {}, 2, "--retries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::map<std::string, std::string> env = c.env;
    env.insert({{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}});
    ToolResult result = RunTool(c.args, env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "{\"table\":\"t\"}\n");
    } else {
      EXPECT_TRUE(Has(result.err, c.err)) << result.err;
      EXPECT_EQ(result.out, "");
    }
  }

  // --help says what it counts and where else it comes from.
  for (const auto& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"rows", "get", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolResult help = RunTool(args, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help.out,
                    "Attempts per request in all, from 1 (1: no retry); by default "
                    "tablestore.retry.max_attempts of the configuration, else 4"))
        << help.out;
  }
  EXPECT_TRUE(Has(RunTool({"--help"}, {}).out, "KORA_TABLESTORE_RETRY_MAX_ATTEMPTS"));
}

TEST_F(ToolTest, ARequestTheServiceCannotServeNowIsSentAgainUnlessRetriesAreOff) {
  MakeTable("unavailable", "t");
  struct Case {
    std::vector<std::string> options;
    int exitCode;
  };
  for (const Case& c : {Case{{}, 0}, Case{{"--retries", "1"}, 1}, Case{{"--retries", "2"}, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    kora::local::Fault busy;
    busy.match = "listTables";
    busy.httpStatus = 503;
    busy.message = "shedding load";
    ASSERT_TRUE(service_->injectFault(busy));
    std::vector<std::string> args = c.options;
    for (const char* word : {"ns", "tables", "unavailable"}) args.push_back(word);
    const ToolResult result = Tool(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(service_->pendingFaults(), 0);
    if (c.exitCode == 0) {
      EXPECT_EQ(result.out, "{\"table\":\"t\"}\n");
    } else {
      EXPECT_TRUE(Has(result.err, "shedding load")) << result.err;
    }
  }
}

TEST_F(ToolTest, FlagsThenConfigThenEnvironmentThenKoraConfigSetTheServiceAndOwner) {
  MakeTable("precedence", "t");
  kora::local::LocalTableService stopped{kora::local::ServiceOptions{}};
  ASSERT_TRUE(stopped.start());
  const std::string dead = "http://127.0.0.1:" + std::to_string(stopped.port());
  stopped.stop();

  // Each place: the service URL and the owner it gives, "" for none. The namespace is
  // tester's: another owner is refused (7), the dead service does not answer (9).
  struct Place {
    std::string service;
    std::string owner;
  };
  struct Case {
    Place flag, config, environment, koraConfig;
    int exitCode;
  };
  const std::string good = Url();
  const Case cases[] = {
      {{good, "tester"}, {dead, "intruder"}, {dead, "intruder"}, {dead, "intruder"}, 0},
      {{"", ""}, {good, "tester"}, {dead, "intruder"}, {dead, "intruder"}, 0},
      {{"", ""}, {"", ""}, {good, "tester"}, {dead, "intruder"}, 0},
      {{"", ""}, {"", ""}, {"", ""}, {good, "tester"}, 0},
      {{"", ""}, {dead, "tester"}, {good, "tester"}, {"", ""}, 9},
      {{"", ""}, {good, "intruder"}, {good, "tester"}, {"", ""}, 7},
      {{"", ""}, {"", ""}, {dead, "tester"}, {good, "tester"}, 9},
      {{"", ""}, {"", ""}, {good, "intruder"}, {good, "tester"}, 7},
      {{"", "tester"}, {good, "intruder"}, {"", "intruder"}, {"", ""}, 0},
      {{dead, ""}, {good, "tester"}, {"", ""}, {"", ""}, 9},
      // What --config leaves out comes from further down.
      {{"", ""}, {"", "tester"}, {good, ""}, {"", ""}, 0},
      {{"", ""}, {good, ""}, {"", ""}, {"", "tester"}, 0},
      {{"", ""}, {good, ""}, {"", "intruder"}, {"", "tester"}, 7},
  };
  auto fileOf = [](const Place& place) {
    std::string text = "# written by the test\n";
    if (!place.service.empty()) text += "tablestore = " + place.service + "\n";
    if (!place.owner.empty()) text += "tablestore.owner = " + place.owner + "\n";
    return text;
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(++number));
    TempFile config(fileOf(c.config));
    TempFile koraConfig(fileOf(c.koraConfig));
    std::vector<std::string> args = {"--config", config.path()};
    if (!c.flag.service.empty()) args.insert(args.end(), {"--service", c.flag.service});
    if (!c.flag.owner.empty()) args.insert(args.end(), {"--owner", c.flag.owner});
    args.insert(args.end(), {"ns", "tables", "precedence"});
    std::map<std::string, std::string> env = {{"KORA_CONFIG", koraConfig.path()}};
    if (!c.environment.service.empty()) env["KORA_TABLESTORE"] = c.environment.service;
    if (!c.environment.owner.empty()) env["KORA_TABLESTORE_OWNER"] = c.environment.owner;
    ToolResult result = RunTool(args, env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  }

  // A bad line in KORA_CONFIG's file is shown without --verbose.
  TempFile broken("tablestore = " + good + "\nowner: tester\n");
  ToolResult warned = RunTool({"ns", "exists", "precedence"}, {{"KORA_CONFIG", broken.path()}});
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_TRUE(Has(warned.err, "tablestore: warning: configuration file \"" + broken.path() +
                                  "\", line 2: not a \"key = value\" line; ignored"))
      << warned.err;
}

TEST_F(ToolTest, TablesRightAlignNumbersAndFitTheTerminal) {
  MakeTable("fitting", "t");
  const std::string longNote(300, 'x');
  ASSERT_EQ(
      Tool({"rows", "put", "fitting", "t"},
           "{\"partition\":\"p\",\"rowKey\":\"a\",\"age\":7,\"balance\":1.5,\"city\":\"東京\","
           "\"note\":\"" +
               longNote +
               "\"}\n"
               "{\"partition\":\"p\",\"rowKey\":\"b\",\"age\":1234,\"balance\":-20.25,"
               "\"city\":\"Oslo\",\"note\":\"short\"}\n")
          .exitCode,
      0);
  const std::vector<std::string> table = {"--format", "table", "rows", "scan", "fitting", "t", "p"};
  // The columns before the note: numbers right-aligned, the wide city in four cells.
  const std::vector<std::string> start = {
      "partition  rowKey   age  balance  city  note",
      "p          a          7      1.5  東京  x",
      "p          b       1234   -20.25  Oslo  short",
  };

  ToolResult cut = RunTool(
      table, {{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}, {"COLUMNS", "80"}});
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  std::vector<std::string> lines = Lines(cut.out);
  ASSERT_EQ(lines.size(), 3u) << cut.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].compare(0, start[i].size(), start[i]), 0) << lines[i];
    EXPECT_LE(Cells(lines[i]), 80u) << lines[i];
  }
  EXPECT_TRUE(Has(lines[1], "x…  ")) << lines[1];
  EXPECT_FALSE(Has(cut.out, longNote));

  // --wide, or no width at all (a pipe without COLUMNS), shows the note whole.
  for (const auto& env : {std::map<std::string, std::string>{{"COLUMNS", "80"}},
                          std::map<std::string, std::string>{{"COLUMNS", ""}}}) {
    std::vector<std::string> args = table;
    if (env.at("COLUMNS") == "80") args.push_back("--wide");
    std::map<std::string, std::string> all = env;
    all.insert({{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}});
    ToolResult whole = RunTool(args, all);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_TRUE(Has(whole.out, longNote + "  ")) << whole.out;
    EXPECT_FALSE(Has(whole.out, "…"));
  }

  // However narrow the table, the ETags show whole: they are the values people copy.
  std::vector<std::string> etags;
  static const std::regex etag("\"etag\":\"([^\"]*)\"");
  for (const auto& line : Lines(Tool({"rows", "scan", "fitting", "t", "p"}).out)) {
    std::smatch match;
    if (std::regex_search(line, match, etag)) etags.push_back(match[1]);
  }
  ASSERT_EQ(etags.size(), 2u);
  for (const std::string columns : {"80", "30"}) {
    SCOPED_TRACE("COLUMNS=" + columns);
    ToolResult narrow = RunTool(
        table,
        {{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}, {"COLUMNS", columns}});
    ASSERT_EQ(narrow.exitCode, 0) << narrow.err;
    lines = Lines(narrow.out);
    ASSERT_EQ(lines.size(), 3u) << narrow.out;
    for (size_t i = 0; i < etags.size(); ++i) {
      const std::string& row = lines[i + 1];
      EXPECT_EQ(row.compare(row.size() - etags[i].size() - 2, std::string::npos, "  " + etags[i]),
                0)
          << row;
    }
  }

  // On a terminal: a table without --format, as wide as the terminal.
  Terminal terminal;
  terminal.output = true;
  terminal.columns = 70;
  ToolResult shown = RunToolOnTerminal(
      {"rows", "scan", "fitting", "t", "p"},
      {{"KORA_TABLESTORE", Url()}, {"KORA_TABLESTORE_OWNER", "tester"}, {"COLUMNS", ""}}, "",
      terminal);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  lines = Lines(shown.terminal);
  ASSERT_EQ(lines.size(), 3u) << shown.terminal;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].compare(0, start[i].size() - (i == 1 ? 1 : 0), start[i], 0,
                               start[i].size() - (i == 1 ? 1 : 0)),
              0)
        << lines[i];
    EXPECT_LE(Cells(lines[i]), 70u) << lines[i];
  }
}

TEST_F(ToolTest, OnATerminalScansShowProgressAndNamespaceDeletionAsks) {
  MakeTable("asking", "t1");
  ASSERT_EQ(Tool({"table", "create", "asking", "t2"}).exitCode, 0);
  std::string input;
  for (int i = 0; i < 12; ++i) {
    input += "{\"partition\":\"p\",\"rowKey\":\"r" + std::to_string(i) + "\"}\n";
  }
  ASSERT_EQ(Tool({"rows", "put", "asking", "t1"}, input).exitCode, 0);
  const std::map<std::string, std::string> env = {{"KORA_TABLESTORE", Url()},
                                                  {"KORA_TABLESTORE_OWNER", "tester"}};
  Terminal errors;
  errors.error = true;
  ToolResult all = RunToolOnTerminal({"rows", "scan", "asking", "t1", "p", "--size", "5", "--all"},
                                     env, "", errors);
  EXPECT_EQ(all.exitCode, 0) << all.terminal;
  EXPECT_EQ(Lines(all.out).size(), 12u);
  EXPECT_TRUE(Has(all.terminal, "\r[")) << all.terminal;
  EXPECT_TRUE(Has(all.terminal, "]  41%  5 rows")) << all.terminal;
  EXPECT_TRUE(Has(all.terminal, "] 100%  12 rows\x1b[K\n")) << all.terminal;
  for (const auto& quiet :
       {std::vector<std::string>{"rows", "scan", "asking", "t1", "p"},
        std::vector<std::string>{"rows", "scan", "asking", "t1", "p", "--all", "--no-progress"}}) {
    ToolResult none = RunToolOnTerminal(quiet, env, "", errors);
    EXPECT_EQ(none.exitCode, 0) << none.terminal;
    EXPECT_EQ(none.terminal, "");
  }

  struct Case {
    std::vector<std::string> args;
    std::string typed;
    int exitCode;
    std::string terminal;  // part of what the terminal shows; "" for nothing
    int existsAfter;       // `ns exists` afterwards
  };
  const std::string question =
      "Delete namespace \"asking\" and the 2 tables in it, with all their rows? [y/N] ";
  const Case cases[] = {
      {{"ns", "delete", "asking"},
       "\n",
       1,
       question + "tablestore: namespace \"asking\" was not deleted",
       0},
      {{"ns", "delete", "asking"}, "nope\n", 1, question, 0},
      {{"ns", "delete", "asking"}, "\x04", 1, question, 0},  // end of input
      {{"ns", "delete", "missing"}, "y\n", 3, "not found: namespace 'missing' does not exist", 3},
      {{"ns", "delete", "asking"}, " Yes \n", 0, question, 3},
  };
  Terminal typing;
  typing.input = true;
  typing.error = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " answered " + c.typed);
    ToolResult result = RunToolOnTerminal(c.args, env, c.typed, typing);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.terminal;
    EXPECT_TRUE(Has(result.terminal, c.terminal)) << result.terminal;
    EXPECT_EQ(Tool({"ns", "exists", c.args.back()}).exitCode, c.existsAfter);
  }
  // `rows put` without a file, typed at a terminal, says what it waits for.
  MakeTable("typing", "t");
  ToolResult typed = RunToolOnTerminal({"rows", "put", "typing", "t"}, env,
                                       "{\"partition\":\"p\",\"rowKey\":\"r\"}\n\x04", typing);
  EXPECT_EQ(typed.exitCode, 0) << typed.terminal;
  EXPECT_TRUE(Has(typed.terminal,
                  "tablestore: reading rows from standard input, one JSON object per line; end "
                  "with Ctrl-D, or give a FILE"))
      << typed.terminal;
  EXPECT_EQ(Tool({"rows", "get", "typing", "t", "p", "r"}).exitCode, 0);

  MakeTable("asking", "t1");
  ToolResult yes = RunToolOnTerminal({"ns", "delete", "asking", "--yes"}, env, "", typing);
  EXPECT_EQ(yes.exitCode, 0) << yes.terminal;
  EXPECT_EQ(yes.terminal, "");
  EXPECT_EQ(Tool({"ns", "exists", "asking"}).exitCode, 3);
}

}  // namespace
