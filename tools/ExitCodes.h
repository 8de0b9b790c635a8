// The exit codes of the tablestore tool. Scripts rely on them: the numbers must not change.
#ifndef TABLESTORE_TOOL_EXITCODES_H_
#define TABLESTORE_TOOL_EXITCODES_H_

namespace tablestore {

enum ExitCode : int {
  kExitOk = 0,        // done; for `exists`, the namespace or table exists
  kExitFailed = 1,    // the service refused, could not be reached, or none is configured
  kExitUsage = 2,     // the command line is wrong (unknown command, bad option or --where)
  kExitNotFound = 3,  // `exists` answered no; `rows get` found no such row
  kExitBadInput = 4,  // a line of the `rows put` input is not a row; that batch was not sent
};

// The text that --help shows about the codes above.
inline const char* ExitCodesHelp() {
  return "Exit codes:\n"
         "  0  done (for `exists`: it exists)\n"
         "  1  the service refused the request, could not be reached, or none is configured\n"
         "  2  bad command line\n"
         "  3  not found: `exists` answered no, `rows get` found no such row\n"
         "  4  bad input: a line of the `rows put` input is not a row\n";
}

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_EXITCODES_H_
