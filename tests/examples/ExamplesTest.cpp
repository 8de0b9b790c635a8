// The examples a user copies from, run as processes: the README's example against a local
// table service (and against none), and the optimistic-concurrency example, whose two
// writers must both see their increments survive. The README must show the example's
// source as it is built.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kora/local/LocalTableService.h"

namespace {

struct ProcessResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs `command` through the shell with no KORA_* configuration but `environment`.
ProcessResult run(const std::string& environment, const std::string& command) {
  const std::string line = "env -u KORA_TABLESTORE -u KORA_TABLESTORE_OWNER -u KORA_CONFIG " +
                           environment + " " + command + " 2>&1";
  ProcessResult result;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t count;
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), count);
  }
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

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
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    const ProcessResult result = run(environment, LTS_README_EXAMPLE);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "Ada is 36\n");
  }
}

TEST(ReadmeExample, PrintsTheReasonWhenACallFails) {
  // Port 1 of loopback: nothing listens there.
  const ProcessResult refused = run("KORA_TABLESTORE=http://127.0.0.1:1", LTS_README_EXAMPLE);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("createNamespace failed: "), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("HttpError (code 5555"), std::string::npos) << refused.output;

  // A refusal by the service: the owner of "shop" is somebody else.
  kora::local::LocalTableService service(kora::local::ServiceOptions{});
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  const std::string url = "KORA_TABLESTORE=http://127.0.0.1:" + std::to_string(service.port());
  ASSERT_EQ(run(url + " KORA_TABLESTORE_OWNER=first", LTS_README_EXAMPLE).exitCode, 0);
  const ProcessResult refusal = run(url + " KORA_TABLESTORE_OWNER=second", LTS_README_EXAMPLE);
  EXPECT_EQ(refusal.exitCode, 1);
  EXPECT_NE(refusal.output.find("createTable failed: HTTP 200, code 10403: "), std::string::npos)
      << refusal.output;
}

TEST(ReadmeExample, TheReadmeShowsTheBuiltSource) {
  const std::string readme = readFile(LTS_SOURCE_DIR "/README.md");
  const std::string source = readFile(LTS_SOURCE_DIR "/examples/readme.cpp");
  ASSERT_FALSE(source.empty());
  EXPECT_NE(readme.find("```cpp\n" + source + "```\n"), std::string::npos)
      << "README.md must show examples/readme.cpp whole, in a ```cpp block";
}

TEST(OptimisticUpdateExample, BothWritersIncrementsSurvive) {
  const ProcessResult result = run("", LTS_OPTIMISTIC_UPDATE_EXAMPLE);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("The counter holds 100 (expected 100): every increment survived."),
            std::string::npos)
      << result.output;
}

}  // namespace
