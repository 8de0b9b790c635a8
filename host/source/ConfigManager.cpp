// The host configuration: values set in the process, then the environment, then the
// configuration file named by KORA_CONFIG.
#include "kora/ConfigManager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "ProcessWide.h"
#include "kora/StringUtils.h"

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

std::map<std::wstring, std::wstring> parseFile(const std::string& path) {
  std::map<std::wstring, std::wstring> values;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    const size_t equals = content.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(content.substr(0, equals));
    if (key.empty()) continue;
    values[utils::fromUtf8(key)] = utils::fromUtf8(trim(content.substr(equals + 1)));
  }
  return values;
}

}  // namespace

struct LumoConfigManager::State {
  std::mutex mutex;
  std::map<std::wstring, std::wstring> set;
  // The configuration file as last read, and what identified it then.
  std::string filePath;
  struct timespec fileTime {};
  off_t fileSize = -1;
  std::map<std::wstring, std::wstring> fileValues;

  // Reads the file again when its name, time or size changed. Called with `mutex` held.
  void refreshFile() {
    const char* path = std::getenv(kFileVariable);
    if (path == nullptr || *path == '\0') {
      filePath.clear();
      fileValues.clear();
      fileSize = -1;
      return;
    }
    struct stat info {};
    if (::stat(path, &info) != 0) {
      filePath = path;
      fileValues.clear();
      fileSize = -1;
      return;
    }
    if (filePath == path && info.st_size == fileSize && info.st_mtim.tv_sec == fileTime.tv_sec &&
        info.st_mtim.tv_nsec == fileTime.tv_nsec) {
      return;
    }
    filePath = path;
    fileTime = info.st_mtim;
    fileSize = info.st_size;
    fileValues = parseFile(filePath);
  }
};

namespace {

internal::ProcessWide<LumoConfigManager, LumoConfigManager> gConfiguration;

}  // namespace

LumoConfigManager* LumoConfigManager::Get() { return gConfiguration.get(); }

void LumoConfigManager::Set(LumoConfigManager* replacement) { gConfiguration.set(replacement); }

LumoConfigManager::LumoConfigManager() : state_(new State) {}

LumoConfigManager::~LumoConfigManager() { delete state_; }

std::wstring LumoConfigManager::GetConfigValue(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto set = state_->set.find(key);
  if (set != state_->set.end()) return set->second;
  if (const char* value = std::getenv(environmentName(key).c_str())) return utils::fromUtf8(value);
  state_->refreshFile();
  const auto file = state_->fileValues.find(key);
  return file != state_->fileValues.end() ? file->second : std::wstring();
}

void LumoConfigManager::SetConfigValue(const std::wstring& key, const std::wstring& value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->set[key] = value;
}

void LumoConfigManager::ClearConfigValue(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->set.erase(key);
}

}  // namespace kora
