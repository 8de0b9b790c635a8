// The file that --config names.
#include "ConfigFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tablestore {
namespace {

// Reads a text file of settings one line at a time into a ConfigFile. Each line is trimmed, then
// skipped, split at its '=' and stored, or reported as a warning that carries its line number. A
// bad line does not stop the reading; only trouble with the file itself makes readConfigFile()
// return false. Results are appended to what *file already holds, and a repeated key keeps all its
// entries.
std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool readConfigFile(const std::string& path, ConfigFile* file, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  // Opening a directory for reading can succeed on POSIX systems, so it is ruled out before the
  // stream is opened.
  if (S_ISDIR(info.st_mode)) {
    *error = "it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Left in place, a UTF-8 byte order mark would become part of the first key or hide a leading
    // '#'.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    const size_t equals = content.find('=');
    // A line without '=' and a line such as "= x" both end up with an empty key and get the same
    // warning.
    const std::string key = equals == std::string::npos ? "" : trim(content.substr(0, equals));
    if (key.empty()) {
      file->warnings.push_back("configuration file \"" + path + "\", line " +
                               std::to_string(number) + ": not a \"key = value\" line; ignored");
      continue;
    }
    // Only the first '=' splits the line: "a = b=c" gives "a" and "b=c", and "a =" gives "a" with
    // an empty value.
    file->values.emplace_back(key, trim(content.substr(equals + 1)));
  }
  // getline() ends the loop both at the end of the file and on a read error; bad() tells the two
  // apart.
  if (in.bad()) {
    *error = "reading failed";
    return false;
  }
  return true;
}

}  // namespace tablestore
