// Runs the tool as a child process; the outputs go through temporary files so that no pipe
// can fill up and stall either side.
#include "ToolProcess.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lts_test {
namespace {

int TempFile(const std::string& content) {
  char name[] = "/tmp/tablestore-tool-test-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) throw std::runtime_error("write failed");
    written += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string ReadAll(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input) {
  return RunToolOnTerminal(args, env, input, Terminal{});
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input, const Terminal& terminal) {
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "KORA_", 5) != 0) envText.emplace_back(*entry);
  }
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argText = {TABLESTORE_TOOL_PATH};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  int master = -1;
  int slave = -1;
  if (terminal.input || terminal.output || terminal.error) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    struct termios mode {};
    ::tcgetattr(slave, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);   // the typed input is not shown
    mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);  // line breaks stay "\n"
    ::tcsetattr(slave, TCSANOW, &mode);
    struct winsize size {};
    size.ws_col = terminal.columns;
    size.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &size);
    // Typed before the tool starts: the terminal keeps it until the tool reads.
    if (terminal.input &&
        ::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      throw std::runtime_error("cannot type on the pseudo-terminal");
    }
  }
  int in = TempFile(terminal.input ? "" : input);
  int out = TempFile("");
  int err = TempFile("");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(terminal.input ? slave : in, 0);
    ::dup2(terminal.output ? slave : out, 1);
    ::dup2(terminal.error ? slave : err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ToolResult result;
  if (master >= 0) {
    // Read the terminal until the tool, the last to hold it, has closed it.
    ::close(slave);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        result.terminal.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(master);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

}  // namespace lts_test
