// A scope under a named locale, made with localedef when the system does not have it.
#include "support/ScopedLocale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace kora {
namespace test {
namespace {

// The folder that LOCPATH names, made on first use and removed when the process ends.
class LocaleFolder {
 public:
  static LocaleFolder& get() {
    static LocaleFolder folder;
    return folder;
  }
  ~LocaleFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  // Makes `name` in the folder; false with the reason in `why` when that fails.
  bool make(const std::string& name, std::string* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string::size_type dot = name.find('.');
    if (dot == std::string::npos) {
      *why = "locale " + name + " names no character map";
      return false;
    }
    if (path_.empty()) {
      std::error_code error;
      std::filesystem::path base = std::filesystem::temp_directory_path(error);
      if (error) base = "/tmp";
      std::string pattern = (base / "lts-locales-XXXXXX").string();
      if (mkdtemp(&pattern[0]) == nullptr) {
        *why = "no temporary folder for localedef";
        return false;
      }
      path_ = pattern;
    }
    // A folder of its own for each locale, all of them in LOCPATH: the C library remembers
    // that a name was missing from a folder it looked in, so a locale made later must be in
    // a folder that was not searched before.
    const std::filesystem::path folder = path_ / std::to_string(folders_.size());
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    // The names are the tests' own constants, never outside input.
    const std::string command = "localedef -i " + name.substr(0, dot) + " -f " +
                                name.substr(dot + 1) + " '" + (folder / name).string() +
                                "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // localedef exits with 1 after warnings when it has still written the locale.
    if (!std::filesystem::exists(folder / name)) {
      *why = "locale " + name + " is not installed and localedef could not make it (status " +
             std::to_string(status) + ")";
      return false;
    }
    folders_.push_back(folder.string());
    std::string searched;
    for (const std::string& made : folders_) searched += (searched.empty() ? "" : ":") + made;
    setenv("LOCPATH", searched.c_str(), 1);
    return true;
  }

 private:
  LocaleFolder() = default;
  std::mutex mutex_;
  std::filesystem::path path_;
  std::vector<std::string> folders_;
};

}  // namespace

ScopedLocale::ScopedLocale(const std::string& name) {
  if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
    active_ = true;
    return;
  }
  if (!LocaleFolder::get().make(name, &why_)) return;
  active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  if (!active_) why_ = "locale " + name + " was made but setlocale refuses it";
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace test
}  // namespace kora
