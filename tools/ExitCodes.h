// The exit codes of the tablestore tool. Scripts rely on them: the numbers must not change,
// and a new kind of outcome takes a new number.
#ifndef TABLESTORE_TOOL_EXITCODES_H_
#define TABLESTORE_TOOL_EXITCODES_H_

#include <string>

namespace tablestore {

// The one table of the codes: name, number, and the line --help shows. The service's
// refusals are told apart by the code it answered, named in parentheses.
#define TABLESTORE_EXIT_CODES(X)                                                                  \
  X(kExitOk, 0, "done (for `exists`: it exists)")                                                 \
  X(kExitFailed, 1,                                                                               \
    "refused otherwise (body too large, service failure), an unreadable answer, or a "            \
    "`ns delete` not confirmed")                                                                  \
  X(kExitUsage, 2,                                                                                \
    "bad command line (unknown command, bad option, name or --where, unreadable --config)")       \
  X(kExitNotFound, 3,                                                                             \
    "not found: `exists` said no, no such row, table or namespace (service code 10404)")          \
  X(kExitBadInput, 4,                                                                             \
    "bad input: the `rows put` input cannot be read, or a line is not a row or repeats one")      \
  X(kExitExists, 5, "already exists: the namespace, table or row (service code 10409)")           \
  X(kExitEtagConflict, 6,                                                                         \
    "ETag conflict: the row changed since its ETag was read (service code 10412)")                \
  X(kExitOwnerRefused, 7, "owner refused: the namespace is another owner's (service code 10403)") \
  X(kExitBadRequest, 8, "bad request: the service refused what was sent (service code 10400)")    \
  X(kExitNoAnswer, 9, "no answer: no service is configured, or it could not be reached")          \
  X(kExitUnknown, 10,                                                                             \
    "outcome unknown: a write was sent whole and no answer came that could be read, so it may "   \
    "have been carried out (`rows put`: the lines named; finish with --skip-existing or "         \
    "--upsert)")

enum ExitCode : int {
#define TABLESTORE_EXIT_CODE_ENUM(name, number, meaning) name = number,
  TABLESTORE_EXIT_CODES(TABLESTORE_EXIT_CODE_ENUM)
#undef TABLESTORE_EXIT_CODE_ENUM
};

// The text that --help shows about the codes above.
inline std::string exitCodesHelp() {
  std::string text = "Exit codes:\n";
#define TABLESTORE_EXIT_CODE_HELP(name, number, meaning) \
  text += "  " + std::to_string(number) + "  " + meaning + "\n";
  TABLESTORE_EXIT_CODES(TABLESTORE_EXIT_CODE_HELP)
#undef TABLESTORE_EXIT_CODE_HELP
  return text;
}

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_EXITCODES_H_
