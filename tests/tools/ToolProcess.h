// Runs the built tablestore tool as a child process with a given environment and standard
// input, and collects its exit code, standard output and standard error.
#ifndef LTS_TESTS_TOOLS_TOOLPROCESS_H_
#define LTS_TESTS_TOOLS_TOOLPROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace lts_test {

struct ToolResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
  std::string terminal;  // what went to the terminal, for RunToolOnTerminal
};

// Which of the child's streams are a terminal (one pseudo-terminal for all of them), and
// its width.
struct Terminal {
  bool input = false;
  bool output = false;
  bool error = false;
  unsigned short columns = 80;
};

// Runs the tool with `args`. The child's environment is this process's without any KORA_*
// variable, plus `env`; its standard input holds `input`; its outputs are files, so the
// tool sees no terminal.
ToolResult RunTool(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input = "");

// As RunTool, but the streams `terminal` names are a pseudo-terminal: `input` is typed on
// it, and what the tool writes on it is in the result's `terminal`, not `out` or `err`.
ToolResult RunToolOnTerminal(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input, const Terminal& terminal);

// The lines of `text`, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

}  // namespace lts_test

#endif  // LTS_TESTS_TOOLS_TOOLPROCESS_H_
