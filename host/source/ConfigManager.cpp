// The host configuration: values set in the process, then the environment, then the
// configuration file named by KORA_CONFIG. What the file holds that cannot be used is
// reported to the log as a warning, once each time the file is read.
#include "kora/ConfigManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "ConfigGeneration.h"
#include "ProcessWide.h"
#include "kora/LevelledLog.h"
#include "kora/StringUtils.h"
#include "sync/Mutex.h"

namespace kora {

namespace {

constexpr const char* kFileVariable = "KORA_CONFIG";

// "tablestore.owner" -> "KORA_TABLESTORE_OWNER"
std::string environmentName(const std::wstring& key) {
  std::string name = "KORA_";
  for (wchar_t c : key) {
    if (c >= L'a' && c <= L'z') {
      name.push_back(static_cast<char>(c - L'a' + 'A'));
    } else if ((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('_');
    }
  }
  return name;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::wstring fileWarning(const std::string& path, const std::string& what) {
  return utils::fromUtf8("warning: configuration file \"" + path + "\"" + what);
}

// The values of the file at `path`; a line that is neither blank, a comment nor
// "key = value" adds a warning naming its number.
std::map<std::wstring, std::wstring> parseFile(const std::string& path,
                                               std::vector<std::wstring>& warnings) {
  std::map<std::wstring, std::wstring> values;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    const size_t equals = content.find('=');
    const std::string key = equals == std::string::npos ? "" : trim(content.substr(0, equals));
    if (key.empty()) {
      warnings.push_back(fileWarning(
          path, ", line " + std::to_string(number) + ": not a \"key = value\" line; ignored"));
      continue;
    }
    values[utils::fromUtf8(key)] = utils::fromUtf8(trim(content.substr(equals + 1)));
  }
  return values;
}

}  // namespace

struct LumoConfigManager::State {
  sync::Mutex mutex;
  std::map<std::wstring, std::wstring> set LTS_GUARDED_BY(mutex);
  // The configuration file as last read, and what identified it then.
  std::string filePath LTS_GUARDED_BY(mutex);
  struct timespec fileTime LTS_GUARDED_BY(mutex) {};
  off_t fileSize LTS_GUARDED_BY(mutex) = -1;
  std::map<std::wstring, std::wstring> fileValues LTS_GUARDED_BY(mutex);
  bool unreadableReported LTS_GUARDED_BY(mutex) =
      false;  // the file at filePath was reported missing

  // Reads the file again when its name, time or size changed, adding to `warnings` what
  // the reading found unusable.
  void refreshFile(std::vector<std::wstring>& warnings) LTS_REQUIRES(mutex) {
    const char* path = std::getenv(kFileVariable);
    if (path == nullptr || *path == '\0') {
      filePath.clear();
      fileValues.clear();
      fileSize = -1;
      unreadableReported = false;
      return;
    }
    struct stat info {};
    if (::stat(path, &info) != 0) {
      const int failure = errno;
      if (filePath != path || !unreadableReported) {
        warnings.push_back(fileWarning(path, " (named by " + std::string(kFileVariable) +
                                                 ") cannot be read: " + std::strerror(failure) +
                                                 "; none of its values are used"));
      }
      filePath = path;
      fileValues.clear();
      fileSize = -1;
      unreadableReported = true;
      return;
    }
    if (filePath == path && info.st_size == fileSize && info.st_mtim.tv_sec == fileTime.tv_sec &&
        info.st_mtim.tv_nsec == fileTime.tv_nsec) {
      return;
    }
    filePath = path;
    fileTime = info.st_mtim;
    fileSize = info.st_size;
    unreadableReported = false;
    fileValues = parseFile(filePath, warnings);
  }
};

namespace {

internal::ProcessWide<LumoConfigManager, LumoConfigManager> gConfiguration;

}  // namespace

LumoConfigManager* LumoConfigManager::Get() { return gConfiguration.get(); }

void LumoConfigManager::Set(LumoConfigManager* replacement) {
  gConfiguration.set(replacement);
  internal::noteConfigurationChanged();
}

LumoConfigManager::LumoConfigManager() : state_(new State) {}

LumoConfigManager::~LumoConfigManager() { delete state_; }

std::wstring LumoConfigManager::GetConfigValue(const std::wstring& key) {
  std::vector<std::wstring> warnings;
  std::wstring value;
  {
    sync::MutexLock lock(state_->mutex);
    const auto set = state_->set.find(key);
    if (set != state_->set.end()) return set->second;
    if (const char* text = std::getenv(environmentName(key).c_str())) return utils::fromUtf8(text);
    state_->refreshFile(warnings);
    const auto file = state_->fileValues.find(key);
    if (file != state_->fileValues.end()) value = file->second;
  }
  // Logged without the lock: the log may ask the configuration itself.
  for (const std::wstring& warning : warnings) LogAtLevel(LogLevel::Warning, warning);
  return value;
}

void LumoConfigManager::SetConfigValue(const std::wstring& key, const std::wstring& value) {
  {
    sync::MutexLock lock(state_->mutex);
    state_->set[key] = value;
  }
  internal::noteConfigurationChanged();
}

void LumoConfigManager::ClearConfigValue(const std::wstring& key) {
  {
    sync::MutexLock lock(state_->mutex);
    state_->set.erase(key);
  }
  internal::noteConfigurationChanged();
}

}  // namespace kora
