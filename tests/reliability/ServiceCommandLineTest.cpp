// tablestore-local's command line: what it says, and its exit status, when it is asked
// for its version and when it cannot start (a busy port, a file that is no database, a
// damaged database under --check).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "TempFolder.h"
#include "kora/Version.h"
#include "kora/local/RequestHandler.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the service to its end; one that is still running after 60 s (it started when it
// should have refused to) is stopped, with the status 124.
Outcome RunService(const std::string& arguments) {
  Outcome run;
  const std::string command =
      "timeout 60 " + std::string(TABLESTORE_LOCAL_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  std::size_t size;
  while ((size = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, size);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A loopback port that this process listens on.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(ServiceCommandLineTest, VersionPrintsTheNameAndVersion) {
  const Outcome run = RunService("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("tablestore-local ") + LUMOTABLESTORE_VERSION_STRING + "\n");
}

TEST(ServiceCommandLineTest, ABusyPortSaysWhyAndFails) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  const Outcome run = RunService("--memory --port " + std::to_string(taken.port()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "tablestore-local: cannot listen on 127.0.0.1 port " +
                            std::to_string(taken.port()) + ": Address already in use\n");
}

TEST(ServiceCommandLineTest, ABadCommandLineIsAUsageErrorThatSaysWhy) {
  struct Case {
    std::string arguments;
    std::string output;  // part of what it says
  };
  const Case cases[] = {
      {"--memory --port 99999", "--port: 99999 is not a port: a port is 0 to 65535"},
      {"--memory --port -1", "--port: -1 is not a port"},
      {"--memory --port x", "--port: x is not a port"},
      {"--memory --threads 5000", "--threads"},
      {"--bogus", "--bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = RunService(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Run with --help"), std::string::npos) << run.output;
  }
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A database file of the service holding `rows` rows of about 100 bytes, closed.
void WriteDatabase(const std::string& path, int rows) {
  kora::local::StorageOptions options;
  options.databasePath = path;
  std::string error;
  auto handler = kora::local::RequestHandler::Open(options, &error);
  ASSERT_TRUE(handler) << error;
  ASSERT_EQ(handler->handle("POST", "/thirdtable/namespace/ns?owner=o", "").httpStatus, 200);
  ASSERT_EQ(handler->handle("POST", "/thirdtable/table/ns/t?owner=o", "").httpStatus, 200);
  std::string body = R"({"owner":"o","rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ",";
    body += R"({"etag":"","fields":[{"name":"v","type":0,"value":")" + std::string(100, 'x') +
            R"("}],"partition":"p","rowKey":"r)" + std::to_string(i) + R"("})";
  }
  body += R"(],"schemaVersion":1})";
  const auto added = handler->handle("POST", "/thirdtable/table/ns/t/row/batch", body);
  ASSERT_EQ(added.httpStatus, 200) << added.body;
}

// Overwrites one page in the middle of the file, past the schema, with bytes that are
// no page of SQLite.
void DamageMiddlePage(const std::string& path) {
  constexpr long kPage = 4096;
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  const long pages = std::ftell(file) / kPage;
  ASSERT_GT(pages, 20);
  std::fseek(file, pages / 2 * kPage, SEEK_SET);
  const std::string garbage(kPage, '\x5A');
  ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
  std::fclose(file);
}

// Without --check a damaged page is found only when a request reads it; with it, the
// service refuses the file at once, names it, and leaves it as it was.
TEST(ServiceCommandLineTest, CheckRefusesADamagedDatabaseNamingIt) {
  kora::test::TempFolder folder;
  const std::string path = folder.file("rows.db");
  WriteDatabase(path, 2000);
  {
    kora::test::ServiceProcess sound({"--check", "--quiet", "--port", "0", "--db", path});
    EXPECT_EQ(sound.stop(), 0);
  }
  DamageMiddlePage(path);
  const std::string before = Contents(path);

  const Outcome run = RunService("--check --port 0 --db " + path);
  EXPECT_EQ(run.status, 1);
  const std::string expected = "tablestore-local: cannot open database " + path +
                               ": the file is damaged (SQLite's quick check: ";
  EXPECT_EQ(run.output.substr(0, expected.size()), expected) << run.output;
  EXPECT_EQ(run.output.back(), '\n');
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_TRUE(Contents(path) == before) << "the refused file was changed";

  kora::test::ServiceProcess unchecked({"--quiet", "--port", "0", "--db", path});
  EXPECT_EQ(unchecked.stop(), 0);
}

TEST(ServiceCommandLineTest, AFileThatIsNoDatabaseIsNamed) {
  kora::test::TempFolder folder;
  const std::string path = folder.file("notes.txt");
  {
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < 200; ++i) file << "this is a line of notes, and no database at all\n";
  }
  const Outcome run = RunService("--port 0 --db " + path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "tablestore-local: cannot open database " + path + ": file is not a database\n");
}

}  // namespace
