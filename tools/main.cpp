// tablestore: namespaces, tables and rows of a table service from the command line.
//
//   tablestore [--service URL] [--owner ID] [--config FILE] [--format auto|table|json]
//              [--retries N] [--wide] [-v] COMMAND ...
//
// It reads the same configuration as applications of the library: first --service and
// --owner, then the file --config names, then the environment (KORA_TABLESTORE,
// KORA_TABLESTORE_OWNER), then the file named by KORA_CONFIG; so does --retries
// (tablestore.retry.max_attempts), which is 4 when none of them sets it. See
// `tablestore --help` and docs/guide.md.
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <kora/ConfigManager.h>
#include <kora/LogManager.h>
#include <kora/StringUtils.h>
#include <kora/Version.h>
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ConfigFile.h"
#include "ExitCodes.h"
#include "ServiceLog.h"

namespace {

using tablestore::ToolContext;

constexpr const char* kConfigurationHelp =
    "Configuration (as applications of the library read it; the first place that sets a\n"
    "key wins):\n"
    "  key               meaning           1. flag    2. --config   3. environment          "
    "4. KORA_CONFIG\n"
    "  tablestore        service base URL  --service  FILE          KORA_TABLESTORE         "
    "its file\n"
    "  tablestore.owner  owner id of data  --owner    FILE          KORA_TABLESTORE_OWNER   "
    "its file\n"
    "  tablestore.retry.max_attempts       --retries  FILE          "
    "KORA_TABLESTORE_RETRY_MAX_ATTEMPTS\n"
    "                    attempts per request in all; the tool's default is 4 (the library's 1)\n"
    "  Files hold \"key = value\" lines; a line of another form is warned of and ignored.\n";

constexpr const char* kOutputHelp =
    "Output: on a terminal, tables and confirmations; otherwise JSON Lines of data only.\n"
    "Tables fit the terminal's width (COLUMNS when set), long values cut with \"\u2026\";\n"
    "--wide shows them whole.\n";

// The terminal cells a table may take: COLUMNS when it holds a number, else the width of
// the terminal standard output is, else no limit (0).
size_t tableWidth(bool wide) {
  if (wide) return 0;
  if (const char* columns = std::getenv("COLUMNS"); columns && *columns) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    if (*end == '\0' && value > 0) return static_cast<size_t>(value);
  }
  struct winsize size {};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    return size.ws_col;
  }
  return 0;
}

// Why a global option's value must not be empty.
constexpr const char* kEmptyValue =
    "must not be empty; leave the option out to take the setting from the configuration";

// Whether the option reads a value from the command line (a flag reads none).
bool takesValue(const CLI::Option* option) { return option->get_items_expected_max() > 0; }

// Names the subcommands of `command`: "create, exists, delete, tables".
std::string subcommandNames(const CLI::App* command) {
  std::string names;
  for (const CLI::App* sub : command->get_subcommands({})) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return names;
}

// Names, keys, values and paths on the command line are read as UTF-8; a word that is not
// UTF-8 text would reach the service with U+FFFD in place of its bytes, a name other than
// the one meant. Returns false after printing the error.
bool checkWordsAreUtf8(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (kora::utils::toUtf8(kora::utils::fromUtf8(word)) == word) continue;
    std::cerr << "tablestore: word " << i
              << " of the command line is not UTF-8 text; names, keys and values are read "
                 "as UTF-8\n";
    return false;
  }
  return true;
}

// Before CLI11 parses: the command words must name commands. CLI11 would take an unknown
// word for a missing command or an extra argument; this says which word is unknown and
// what it may be. Returns false after printing the error.
bool checkCommandWords(CLI::App& app, int argc, char** argv) {
  CLI::App* command = &app;
  std::string path = "tablestore";
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() > 1 && word[0] == '-') {
      if (word == "-h" || word == "--help" || word == "--version") return true;
      // A global option's value is not a command word.
      const size_t equals = word.find('=');
      const CLI::Option* option = app.get_option_no_throw(word.substr(0, equals));
      if (option == nullptr || !takesValue(option)) continue;
      if (equals == std::string::npos) {
        ++i;
      } else if (equals + 1 == word.size()) {
        // CLI11 would take the next word for the value of "--owner=".
        std::cerr << "tablestore: " << word.substr(0, equals) << ": " << kEmptyValue << '\n';
        return false;
      }
      continue;
    }
    if (command->get_subcommands({}).empty()) return true;  // a command's own arguments
    CLI::App* sub = nullptr;
    for (CLI::App* candidate : command->get_subcommands({})) {
      if (candidate->check_name(word)) sub = candidate;
    }
    if (sub == nullptr) {
      std::cerr << "tablestore: unknown command \"" << word << "\" for " << path
                << "; the commands are: " << subcommandNames(command) << "\nRun " << path
                << " --help for more information.\n";
      return false;
    }
    command = sub;
    path += " " + word;
  }
  if (!command->get_subcommands({}).empty()) {
    std::cerr << "tablestore: A subcommand is required after \"" << path << "\": one of "
              << subcommandNames(command) << "\nRun " << path << " --help for more information.\n";
    return false;
  }
  return true;
}

// The attempts the tool makes of each request unless the configuration or --retries
// says otherwise: reads are retried when no answer came or the service was busy or
// failing, writes only when they cannot have been applied.
constexpr const char* kDefaultAttempts = "4";

// "" when `text` is a whole number from 1 to INT_MAX, else why not (`meaning` says what
// the option counts).
std::string countFromOne(const std::string& text, const std::string& meaning) {
  long long value = 0;
  if (!CLI::detail::lexical_cast(text, value) || value < 1) {
    return meaning + " (not " + text + ")";
  }
  if (value > INT_MAX) {
    return text + " is too large: at most " + std::to_string(INT_MAX);
  }
  return "";
}

// Namespace and table names address a path segment: the library refuses to send an
// empty name, "." or "..", so the command line does.
const CLI::Validator kPathName(
    [](std::string& name) -> std::string {
      if (name.empty() || name == "." || name == "..") {
        return "a namespace or table name must not be empty, \".\" or \"..\"";
      }
      return "";
    },
    "NAME");

// A value that is given must say something: an empty --service, --owner or --config
// would otherwise leave the setting to the places further down without a word.
const CLI::Validator kNotEmpty(
    [](std::string& value) -> std::string {
      if (value.empty()) return kEmptyValue;
      return "";
    },
    "");

// CLI11 names the arguments it did not expect last first ("3 --batch" for "--batch 3"):
// the same words in the order they were written, or `listed` as it is when its words are
// not all found among the arguments.
std::string inWrittenOrder(const std::string& listed, int argc, char** argv) {
  std::vector<std::string> words;
  size_t at = 0;
  for (int i = argc - 1; i > 0 && at < listed.size(); --i) {
    const std::string word = argv[i];
    if (listed.compare(at, word.size(), word) != 0) continue;
    const size_t end = at + word.size();
    if (end != listed.size() && listed[end] != ' ') continue;
    words.push_back(word);
    at = end == listed.size() ? end : end + 1;
  }
  if (at != listed.size()) return listed;
  std::string written;
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    if (!written.empty()) written += ' ';
    written += *word;
  }
  return written;
}

// Errors of the command line as the tool's other errors: "tablestore: ...".
std::string failureMessage(const CLI::Error& error, int argc, char** argv) {
  std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const size_t colon = what.find(": ");
    if (colon != std::string::npos)
      what = what.substr(0, colon + 2) + inWrittenOrder(what.substr(colon + 2), argc, argv);
  }
  return "tablestore: " + what + "\nRun with --help for more information.\n";
}

// Terminal cell widths need a UTF-8 character type; numbers keep the C locale.
void useUtf8CharacterType() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  std::string name = chosen ? chosen : "";
  if (name.find("UTF-8") == std::string::npos && name.find("utf8") == std::string::npos) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8CharacterType();

  CLI::App app{"tablestore: namespaces, tables and rows of a table service.", "tablestore"};
  app.footer(std::string(kConfigurationHelp) + "\n" + kOutputHelp + "\n" +
             tablestore::exitCodesHelp());
  app.require_subcommand(1);
  app.failure_message([argc, argv](const CLI::App*, const CLI::Error& error) {
    return failureMessage(error, argc, argv);
  });
  app.fallthrough();  // global options may also follow the command
  app.set_version_flag("--version", std::string("tablestore ") + LUMOTABLESTORE_VERSION_STRING,
                       "Show the tool's version and exit");

  std::string service;
  std::string owner;
  std::string configFile;
  std::string format = "auto";
  std::string retries;
  bool verbose = false;
  bool wide = false;
  bool noProgress = false;
  bool yes = false;
  app.add_option("--service", service,
                 "Base URL of the table service (overrides the configuration)")
      ->check(kNotEmpty);
  app.add_option("--owner", owner, "Owner id of the data (overrides the configuration)")
      ->check(kNotEmpty);
  app.add_option("--config", configFile,
                 "File of \"key = value\" lines, ahead of the environment and KORA_CONFIG")
      ->check(kNotEmpty);
  app.add_option("--format", format,
                 "Output: table, json (JSON Lines), or auto: a table on a "
                 "terminal, JSON Lines otherwise")
      ->check(CLI::IsMember({"auto", "table", "json"}))
      ->capture_default_str();
  app.add_option("--retries", retries,
                 "Attempts per request in all, from 1 (1: no retry); by default "
                 "tablestore.retry.max_attempts of the configuration, else 4")
      ->check(CLI::Validator(
          [](std::string& text) {
            return countFromOne(text, "counts the attempts in all: 1 (no retry), 2, 3, ...");
          },
          "N>=1"));
  app.add_flag("--wide", wide, "Show table cells whole, however wide the terminal");
  app.add_flag("-v,--verbose", verbose, "Show the library's log on standard error");

  // A command's --help shows the global options too: they may follow the command.
  std::string globalHelp = "Global options (before or after the command):\n";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_name() == "--help") continue;
    std::string names = option->get_name(false, true);
    if (takesValue(option)) names += " " + option->get_type_name();
    names.resize(std::max<size_t>(names.size() + 2, 22), ' ');
    globalHelp += "  " + names + option->get_description() + "\n";
  }

  using Action = std::function<int(const ToolContext&)>;
  Action action;
  auto leaf = [&](CLI::App* parent, const char* name, const char* description) {
    CLI::App* command = parent->add_subcommand(name, description);
    command->footer(globalHelp + "\n" + tablestore::exitCodesHelp());
    return command;
  };
  // The command runs `run` once its command line has been read.
  auto runs = [&action](CLI::App* command, Action run) {
    command->callback([&action, run] { action = run; });
  };

  // Namespaces.
  CLI::App* ns = app.add_subcommand("ns", "Create, test for, delete namespaces; list their tables");
  ns->require_subcommand(1);
  ns->footer(globalHelp + "\n" + tablestore::exitCodesHelp());
  std::string nsName;
  {
    auto* c = leaf(ns, "create", "Create a namespace");
    c->add_option("namespace", nsName, "Namespace name")->required()->check(kPathName);
    runs(c, [&](const ToolContext& t) { return tablestore::namespaceCreate(t, nsName); });
    c = leaf(ns, "exists", "Test whether a namespace exists (exit code 0 if it does, 3 if not)");
    c->add_option("namespace", nsName, "Namespace name")->required()->check(kPathName);
    runs(c, [&](const ToolContext& t) { return tablestore::namespaceExists(t, nsName); });
    c = leaf(ns, "delete", "Delete a namespace and everything in it");
    c->description(
        "Delete a namespace and everything in it. When standard input is a terminal, it\n"
        "first asks, showing how many tables the namespace holds; --yes does not ask.\n"
        "Otherwise (a script, a pipe) it does not ask.");
    c->add_option("namespace", nsName, "Namespace name")->required()->check(kPathName);
    c->add_flag("-y,--yes", yes, "Delete without asking");
    runs(c, [&](const ToolContext& t) { return tablestore::namespaceDelete(t, nsName, yes); });
    c = leaf(ns, "tables", "List the tables of a namespace");
    c->add_option("namespace", nsName, "Namespace name")->required()->check(kPathName);
    runs(c, [&](const ToolContext& t) { return tablestore::namespaceTables(t, nsName); });
  }

  // Tables.
  CLI::App* table = app.add_subcommand("table", "Create, test for, delete tables");
  table->require_subcommand(1);
  table->footer(globalHelp + "\n" + tablestore::exitCodesHelp());
  std::string tableName;
  {
    auto addNames = [&](CLI::App* c) {
      c->add_option("namespace", nsName, "Namespace name")->required()->check(kPathName);
      c->add_option("table", tableName, "Table name")->required()->check(kPathName);
    };
    auto* c = leaf(table, "create", "Create a table in a namespace");
    addNames(c);
    runs(c, [&](const ToolContext& t) { return tablestore::tableCreate(t, nsName, tableName); });
    c = leaf(table, "exists", "Test whether a table exists (exit code 0 if it does, 3 if not)");
    addNames(c);
    runs(c, [&](const ToolContext& t) { return tablestore::tableExists(t, nsName, tableName); });
    c = leaf(table, "delete", "Delete a table and its rows");
    addNames(c);
    runs(c, [&](const ToolContext& t) { return tablestore::tableDelete(t, nsName, tableName); });
  }

  // Rows.
  CLI::App* rows = app.add_subcommand("rows", "Put, get, scan and delete rows");
  rows->require_subcommand(1);
  rows->footer(globalHelp + "\n" + tablestore::exitCodesHelp());
  std::string partition;
  std::string rowKey;
  std::vector<std::string> rowKeys;
  std::string inputFile = "-";
  tablestore::PutOptions put;
  bool update = false;  // the three ways of `rows put` with rows that exist
  bool upsert = false;
  bool skipExisting = false;
  tablestore::ScanOptions scan;
  {
    auto addNames = [&](CLI::App* c) {
      c->add_option("namespace", nsName, "Namespace name")->required()->check(kPathName);
      c->add_option("table", tableName, "Table name")->required()->check(kPathName);
    };
    auto* c = leaf(rows, "put", "Write rows given as JSON Lines, in batches");
    c->description(
        "Write rows given as JSON Lines, one object per line:\n"
        "  {\"partition\":\"p\",\"rowKey\":\"r\",\"age\":18,\"score\":2.5,\"member\":true,\"city\":\"Oslo\"}\n"
        "An integer is a Long column, a number with a fraction or exponent a Double, true/false\n"
        "a Bool, a string a String; \"etag\" is optional (\"*\" overwrites whatever is stored).\n"
        "A file is checked whole before anything is written; standard input batch by batch.\n"
        "A row that an earlier line names is refused (looked for among at least the 524288\n"
        "rows before it, to keep memory bounded).\n"
        "A Double keeps six digits after the point (1e-7 is stored as 0): the lines that lose\n"
        "digits are counted, and the first named. A line longer than --max-line-mib is refused.\n"
        "To resume an interrupted import, or to finish one whose last batch has an unknown\n"
        "outcome (exit code 10), run it again with --upsert (existing rows updated) or\n"
        "--skip-existing (left as they are): no row is written twice (after --update, run it\n"
        "again with --update).");
    addNames(c);
    c->add_option("file", inputFile, "JSON Lines file; - or none reads standard input")
        ->capture_default_str();
    c->add_option("--batch", put.batch, "Rows per request")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    auto* updating =
        c->add_flag("--update", update, "Merge into existing rows instead of adding new ones");
    auto* upserting = c->add_flag(
        "--upsert", upsert,
        "Add the new rows and update (merge into) the existing ones, e.g. to resume an import");
    c->add_flag("--skip-existing", skipExisting,
                "Add the new rows and leave the existing ones as they are, e.g. to resume an "
                "import")
        ->excludes(updating)
        ->excludes(upserting);
    upserting->excludes(updating);
    c->add_option("--schema-version", put.schemaVersion, "Schema version sent with added rows")
        ->capture_default_str();
    c->add_option("--max-line-mib", put.maxLineMiB,
                  "Longest line read, in MiB: the largest request body the service takes (the "
                  "local service's default); a longer line is refused once that much of it is "
                  "read")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    c->add_flag("--no-progress", noProgress, "Draw no progress bar");
    runs(c, [&](const ToolContext& t) {
      put.ns = nsName;
      put.table = tableName;
      put.mode = update         ? tablestore::PutMode::kUpdate
                 : upsert       ? tablestore::PutMode::kUpsert
                 : skipExisting ? tablestore::PutMode::kSkipExisting
                                : tablestore::PutMode::kAdd;
      if (inputFile == "-") {
        // Someone at a terminal who gave no file may not know the tool waits for them.
        if (::isatty(STDIN_FILENO)) {
          *t.err << "tablestore: reading rows from standard input, one JSON object per line; "
                    "end with Ctrl-D, or give a FILE (see rows put --help)\n";
        }
        return tablestore::rowsPut(t, put, std::cin, false, 0, "standard input");
      }
      errno = 0;
      std::ifstream file(inputFile, std::ios::binary);
      const int openError = errno;
      struct stat info {};
      const bool known = ::stat(inputFile.c_str(), &info) == 0;
      if (!file || (known && S_ISDIR(info.st_mode))) {
        const std::string why = known && S_ISDIR(info.st_mode) ? "it is a directory"
                                : openError != 0               ? std::strerror(openError)
                                                               : "it cannot be read";
        *t.err << "tablestore: cannot open " << inputFile << ": " << why << '\n';
        return static_cast<int>(tablestore::kExitBadInput);
      }
      const bool regular = known && S_ISREG(info.st_mode);
      return tablestore::rowsPut(t, put, file, regular,
                                 regular ? static_cast<uint64_t>(info.st_size) : 0, inputFile);
    });

    c = leaf(rows, "get", "Get one row by its keys (exit code 3 if there is none)");
    addNames(c);
    c->add_option("partition", partition, "Partition key")->required();
    c->add_option("rowKey", rowKey, "Row key")->required();
    runs(c, [&](const ToolContext& t) {
      return tablestore::rowsGet(t, nsName, tableName, partition, rowKey);
    });

    c = leaf(rows, "scan", "Scan the rows of a partition, a page at a time");
    c->description(
        "Scan the rows of a partition that pass every --where condition (or one, with --any),\n"
        "one page of --size rows, or every page from --page on with --all.\n"
        "A condition is NAME OP VALUE with OP one of < <= = >= >, e.g. 'age>=18' 'city=Oslo'.\n"
        "The value's type is inferred: integer -> Long, other number -> Double, true/false ->\n"
        "Bool, else String; quotes make a String (\"zip='0150'\"), and a :string, :long,\n"
        ":double or :bool suffix on the name forces the type ('zip:string=0150').\n"
        "When more rows pass than the page shows, standard error says how to fetch the rest.");
    addNames(c);
    c->add_option("partition", scan.partition, "Partition key")->required();
    c->add_option("--where", scan.where, "A condition NAME OP VALUE; may be repeated")
        ->allow_extra_args(false);
    c->add_flag("--any", scan.any, "A row passes when any condition holds (default: all)");
    c->add_option("--page", scan.page, "Page number, counting from 1")
        ->check(CLI::Validator(
            [](std::string& text) {
              return countFromOne(text, "pages count from 1: --page takes 1, 2, 3, ...");
            },
            "N>=1"))
        ->capture_default_str();
    c->add_option("--size", scan.size,
                  "Rows per page, from 1; the service sets the most it gives (the local "
                  "service 1000) and refuses more (exit code 8)")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    c->add_flag("--all", scan.all, "Fetch every page, from --page on");
    c->add_flag("--no-progress", noProgress, "Draw no progress bar with --all");
    runs(c, [&](const ToolContext& t) {
      scan.ns = nsName;
      scan.table = tableName;
      return tablestore::rowsScan(t, scan);
    });

    c = leaf(rows, "delete", "Delete rows of one partition by their row keys");
    addNames(c);
    c->add_option("partition", partition, "Partition key")->required();
    c->add_option("rowKeys", rowKeys, "Row keys")->required();
    runs(c, [&](const ToolContext& t) {
      return tablestore::rowsDelete(t, nsName, tableName, partition, rowKeys);
    });
  }

  if (argc < 2) {
    std::cout << app.help();
    return tablestore::kExitUsage;
  }
  if (!checkWordsAreUtf8(argc, argv) || !checkCommandWords(app, argc, argv)) {
    return tablestore::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? tablestore::kExitOk : tablestore::kExitUsage;
  }

  tablestore::ServiceLog log(verbose);
  kora::ILogManager::Set(&log);

  // First the flags, then --config's file, then the environment, then KORA_CONFIG's file:
  // the configuration looks up set values before the other two.
  kora::LumoConfigManager* configuration = kora::LumoConfigManager::Get();
  if (!configFile.empty()) {
    tablestore::ConfigFile file;
    std::string error;
    if (!tablestore::readConfigFile(configFile, &file, &error)) {
      std::cerr << "tablestore: --config: configuration file \"" << configFile
                << "\" cannot be read: " << error << '\n';
      kora::ILogManager::Set(nullptr);
      return tablestore::kExitUsage;
    }
    for (const auto& warning : file.warnings)
      std::cerr << "tablestore: warning: " << warning << '\n';
    for (const auto& [key, value] : file.values) {
      configuration->SetConfigValue(kora::utils::fromUtf8(key), kora::utils::fromUtf8(value));
    }
  }
  if (!service.empty())
    configuration->SetConfigValue(L"tablestore", kora::utils::fromUtf8(service));
  if (!owner.empty())
    configuration->SetConfigValue(L"tablestore.owner", kora::utils::fromUtf8(owner));
  // The tool retries unless told otherwise; the library's own default is one attempt.
  if (!retries.empty()) {
    configuration->SetConfigValue(L"tablestore.retry.max_attempts", kora::utils::fromUtf8(retries));
  } else if (configuration->GetConfigValue(L"tablestore.retry.max_attempts").empty()) {
    configuration->SetConfigValue(L"tablestore.retry.max_attempts",
                                  kora::utils::fromUtf8(kDefaultAttempts));
  }

  ToolContext context;
  context.format = format == "table"         ? tablestore::OutputFormat::kTable
                   : format == "json"        ? tablestore::OutputFormat::kJson
                   : ::isatty(STDOUT_FILENO) ? tablestore::OutputFormat::kTable
                                             : tablestore::OutputFormat::kJson;
  context.progress = !noProgress && ::isatty(STDERR_FILENO);
  context.width = tableWidth(wide);
  context.out = &std::cout;
  context.err = &std::cerr;
  if (::isatty(STDIN_FILENO)) context.answers = &std::cin;

  int result = tablestore::requireService(context);
  if (result == tablestore::kExitOk && action) result = action(context);
  std::cout.flush();
  kora::ILogManager::Set(nullptr);
  return result;
}
