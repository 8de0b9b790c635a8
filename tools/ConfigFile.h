// The file that --config names: "key = value" lines, read as the library reads the file
// that KORA_CONFIG names (blank lines and lines starting with '#' skipped, blanks around
// key and value dropped). The tool sets its values ahead of the environment.
#ifndef TABLESTORE_TOOL_CONFIGFILE_H_
#define TABLESTORE_TOOL_CONFIGFILE_H_

#include <string>
#include <utility>
#include <vector>

namespace tablestore {

struct ConfigFile {
  std::vector<std::pair<std::string, std::string>> values;  // in the order of the lines
  std::vector<std::string> warnings;  // "configuration file "F", line N: ..." per bad line
};

// Reads the file at `path`. Returns false, with *error saying why, when it cannot be read.
bool readConfigFile(const std::string& path, ConfigFile* file, std::string* error);

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_CONFIGFILE_H_
