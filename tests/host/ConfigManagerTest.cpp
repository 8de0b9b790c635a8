// Tests of the built-in configuration (values set in the process, the environment, the
// file named by KORA_CONFIG) and of the built-in application object that reads its owner
// from it.
#include "kora/Application.h"
#include "kora/ConfigChanges.h"
#include "kora/ConfigManager.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kora/LogManager.h"
#include "kora/StringUtils.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/TestApplication.h"

namespace {

using kora::LumoConfigManager;

// Checks where a configuration value comes from and when a change to it is noticed. Every look-up
// goes through LumoConfigManager::Get() again, so a replacement installed by a test is seen by the
// next call. ConfigTest gives each test a folder for its files and takes the variables it uses out
// of the environment. Environment, installed objects and set values belong to the whole process,
// so each test must put back what it changes, mostly by scoped objects, or the tests after it
// would read its leftovers.
std::wstring config(const std::wstring& key) {
  return LumoConfigManager::Get()->GetConfigValue(key);
}

// Sets or removes one environment variable and puts the old state back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    // The text is copied before unsetenv, because the pointer getenv returns need not stay valid
    // once the environment changes.
    if (const char* old = getenv(name_.c_str())) old_ = old;
    unsetenv(name_.c_str());
  }
  // A copy would restore the same variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  // Leaves old_ alone: however often a test sets the variable, the destructor goes back to the
  // state before the constructor.
  void set(const std::string& value) { setenv(name_.c_str(), value.c_str(), 1); }
  void unset() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
  // Empty when the variable did not exist, which differs from one that existed with an empty
  // value; the destructor removes the first and sets the second again.
  std::optional<std::string> old_;
};

// Every test starts with no configuration file and none of the variables it reads.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so this has to be an array of its own and not
    // a pointer to a literal.
    char pattern[] = "/tmp/lts-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The files go first, since rmdir takes only an empty folder. A path may be listed twice, or
    // be removed already by the test; remove then just fails and its result is ignored.
    for (const std::string& path : written_) std::remove(path.c_str());
    rmdir(dir_.c_str());
  }

  // Writes `content` to the file `name` in the test's folder and returns its path.
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary and closes at the end of the statement, so the content is in the
    // file before the caller names it. An existing file is replaced whole.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    written_.push_back(path);
    return path;
  }

  // These four are built before SetUp runs and destroyed after TearDown, so the variables are
  // absent for the whole test unless the test sets them.
  ScopedEnv configFile_{"KORA_CONFIG"};
  ScopedEnv hostTestValue_{"KORA_HOSTTEST_VALUE"};
  ScopedEnv owner_{"KORA_TABLESTORE_OWNER"};
  ScopedEnv ownerName_{"KORA_TABLESTORE_OWNER_NAME"};

 private:
  std::string dir_;
  std::vector<std::string> written_;
};

TEST_F(ConfigTest, SetValueBeatsEnvironmentWhichBeatsFile) {
  configFile_.set(writeFile("tablestore.conf", "hosttest.value = from file\n"));
  EXPECT_EQ(config(L"hosttest.value"), L"from file");

  hostTestValue_.set("from environment");
  EXPECT_EQ(config(L"hosttest.value"), L"from environment");
  {
    // Lives for this block only; when it ends, the value from the environment must show again, not
    // an empty one.
    kora::test::ScopedConfigValue set(L"hosttest.value", L"set in process");
    EXPECT_EQ(config(L"hosttest.value"), L"set in process");
  }
  EXPECT_EQ(config(L"hosttest.value"), L"from environment");

  hostTestValue_.unset();
  EXPECT_EQ(config(L"hosttest.value"), L"from file");
}

// An empty value that was set counts as an answer, so the look-up stops there. It is not the same
// as a value never set, which lets the environment and then the file speak.
TEST_F(ConfigTest, EmptySetValueHidesEnvironmentAndFile) {
  configFile_.set(writeFile("tablestore.conf", "hosttest.value = from file\n"));
  hostTestValue_.set("from environment");
  kora::test::ScopedConfigValue set(L"hosttest.value", L"");
  EXPECT_EQ(config(L"hosttest.value"), L"");
}

// Letters become upper case, and dot and hyphen both become an underscore, while digits stay:
// host-test.x2 is read from KORA_HOST_TEST_X2. Two keys that differ only in dot and hyphen
// therefore share one variable.
TEST_F(ConfigTest, EnvironmentNameIsTheUpperCasedKeyBehindKora) {
  const struct {
    std::wstring key;
    std::string variable;
  } cases[] = {
      {L"tablestore", "KORA_TABLESTORE"},
      {L"tablestore.owner", "KORA_TABLESTORE_OWNER"},
      {L"tablestore.timeout_ms", "KORA_TABLESTORE_TIMEOUT_MS"},
      {L"host-test.x2", "KORA_HOST_TEST_X2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedEnv variable(c.variable);
    // The three bytes at the end are one character in UTF-8, U+4E2D, so the environment is read as
    // UTF-8 and not byte by byte.
    variable.set("http://127.0.0.1:1/\xE4\xB8\xAD");
    EXPECT_EQ(config(c.key), L"http://127.0.0.1:1/\x4E2D");
  }
}

TEST_F(ConfigTest, FileLinesAreKeyEqualsValue) {
  configFile_.set(writeFile("tablestore.conf",
                            "# the table service\n"
                            "\n"
                            "   \t\n"
                            "hosttest.plain = value\n"
                            "hosttest.padded   =   padded value  \t\n"
                            "hosttest.tight=tight\n"
                            "hosttest.equals = a=b=c\n"
                            "hosttest.unicode = \xE4\xB8\xAD\xE6\x96\x87\n"
                            "hosttest.empty =\n"
                            "# hosttest.commented = hidden\n"
                            "  # hosttest.indented = hidden\n"
                            "hosttest.windows = crlf\r\n"
                            "a line without the sign\n"
                            "hosttest.last = no line end"));
  // The rules these cases fix: the first "=" divides the line, so a=b=c stays whole as a value;
  // blanks and a carriage return at the ends are dropped; "#" starts a comment even when indented;
  // the last line needs no line end. An empty value, a comment and an unknown key all read as
  // empty text.
  const struct {
    std::wstring key;
    std::wstring expected;
  } cases[] = {
      {L"hosttest.plain", L"value"},
      {L"hosttest.padded", L"padded value"},
      {L"hosttest.tight", L"tight"},
      {L"hosttest.equals", L"a=b=c"},
      {L"hosttest.unicode", L"\x4E2D\x6587"},
      {L"hosttest.empty", L""},
      {L"hosttest.commented", L""},
      {L"# hosttest.commented", L""},
      {L"hosttest.indented", L""},
      {L"hosttest.windows", L"crlf"},
      {L"a line without the sign", L""},
      {L"hosttest.last", L"no line end"},
      {L"hosttest.missing", L""},
  };
  for (const auto& c : cases) {
    // Narrowing character by character is enough for the trace, as the keys here are plain ASCII.
    SCOPED_TRACE(std::string(c.key.begin(), c.key.end()));
    EXPECT_EQ(config(c.key), c.expected);
  }
}

TEST_F(ConfigTest, FileIsReadAgainWhenItChanges) {
  const std::string first = writeFile("first.conf", "hosttest.value = one\n");
  configFile_.set(first);
  EXPECT_EQ(config(L"hosttest.value"), L"one");

  // Read back without a pause, so the look-up itself has to notice the change. The new text also
  // has another length than the old.
  writeFile("first.conf", "hosttest.value = rewritten\n");
  EXPECT_EQ(config(L"hosttest.value"), L"rewritten");

  const std::string second = writeFile("second.conf", "hosttest.value = other file\n");
  configFile_.set(second);
  EXPECT_EQ(config(L"hosttest.value"), L"other file");

  // Values of a file that is gone are not kept, though they were read successfully just before.
  std::remove(second.c_str());
  EXPECT_EQ(config(L"hosttest.value"), L"");
}

TEST_F(ConfigTest, MissingKeyOrFileGivesEmptyText) {
  EXPECT_EQ(config(L"hosttest.value"), L"");
  configFile_.set("/nonexistent/lts/tablestore.conf");
  EXPECT_EQ(config(L"hosttest.value"), L"");
}

// What the file holds that cannot be used is reported once each time the file is read,
// with the file's name and the line's number; the other lines still count.
TEST_F(ConfigTest, UnusableLinesAndAMissingFileAreReportedOnce) {
  kora::test::RecordingLog log;
  // Installed before the file is named, because the warnings are written while the file is read,
  // which the first look-up causes.
  kora::test::ScopedInstall<kora::ILogManager> installed(log);
  // Asks the log anew on each call, so the same lambda serves before and after the second file.
  auto messages = [&log] {
    std::vector<std::wstring> texts;
    for (const kora::test::LogEntry& entry : log.entries()) texts.push_back(entry.message);
    return texts;
  };
  const std::string path = writeFile("odd.conf",
                                     "# fine\n"
                                     "hosttest.value = kept\n"
                                     "tablestore: http://host\n"
                                     "= no key\n"
                                     "\n"
                                     "hosttest.other = kept too\n");
  configFile_.set(path);
  const std::wstring widePath = kora::utils::fromUtf8(path);
  EXPECT_EQ(config(L"hosttest.value"), L"kept");
  EXPECT_EQ(config(L"hosttest.other"), L"kept too");
  // Two look-ups, but each bad line is reported once. The comment and the blank line give no
  // warning, yet they count in the numbering: the bad lines are 3 and 4.
  EXPECT_EQ(messages(), (std::vector<std::wstring>{
                            L"warning: configuration file \"" + widePath +
                                L"\", line 3: not a \"key = value\" line; ignored",
                            L"warning: configuration file \"" + widePath +
                                L"\", line 4: not a \"key = value\" line; ignored",
                        }));

  const std::string missing = "/nonexistent/lts/tablestore.conf";
  configFile_.set(missing);
  EXPECT_EQ(config(L"hosttest.value"), L"");
  EXPECT_EQ(config(L"hosttest.value"), L"");
  const std::vector<std::wstring> after = messages();
  // Two warnings from before and one for the missing file, although it was asked for twice.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2],
            L"warning: configuration file \"/nonexistent/lts/tablestore.conf\" (named "
            L"by KORA_CONFIG) cannot be read: No such file or directory; none of its "
            L"values are used");
}

TEST_F(ConfigTest, ReplacementIsUsedUntilRestored) {
  struct Fixed : LumoConfigManager {
    std::wstring GetConfigValue(const std::wstring& key) override { return L"fixed:" + key; }
  } fixed;
  // Kept to show that restoring brings back the very same object, with whatever was set in it, and
  // not a new one.
  LumoConfigManager* const builtIn = LumoConfigManager::Get();
  {
    kora::test::ScopedInstall<LumoConfigManager> installed(fixed);
    EXPECT_EQ(LumoConfigManager::Get(), &fixed);
    EXPECT_EQ(config(L"tablestore"), L"fixed:tablestore");
  }
  EXPECT_EQ(LumoConfigManager::Get(), builtIn);
}

TEST_F(ConfigTest, BuiltInApplicationGivesTheConfiguredOwner) {
  kora::test::ScopedConfigValue owner(L"tablestore.owner", L"owner-7 \x4E2D");
  kora::test::ScopedConfigValue name(L"tablestore.owner_name", L"Seventh Owner");
  std::wstring ownerId, ownerName;
  EXPECT_TRUE(kora::IApplication::Get()->GetOwnerInfo(ownerId, ownerName));
  EXPECT_EQ(ownerId, L"owner-7 \x4E2D");
  EXPECT_EQ(ownerName, L"Seventh Owner");
}

TEST_F(ConfigTest, BuiltInApplicationWithoutOwnerLeavesTheStrings) {
  // Filled beforehand, so that a call that fails but still writes or clears the strings is
  // noticed.
  std::wstring ownerId = L"untouched", ownerName = L"untouched";
  EXPECT_FALSE(kora::IApplication::Get()->GetOwnerInfo(ownerId, ownerName));
  EXPECT_EQ(ownerId, L"untouched");
  EXPECT_EQ(ownerName, L"untouched");
}

TEST_F(ConfigTest, ApplicationReplacementIsUsedUntilRestored) {
  kora::IApplication* const builtIn = kora::IApplication::Get();
  {
    kora::test::TestApplication app(L"");
    // The object installs itself when it is constructed and takes itself out when the block ends;
    // the test calls no Set.
    EXPECT_EQ(kora::IApplication::Get(), &app);
  }
  EXPECT_EQ(kora::IApplication::Get(), builtIn);
}

}  // namespace

namespace {

// Whether the configuration's generation moves after `change`, looked at until it does or
// for at most five seconds (the file and the environment are looked at once a second).
bool generationMovesAfter(const std::function<void()>& change) {
  // Read before the change is made: a change counted at once would otherwise already be part of
  // the starting value, and the wait would run out.
  const std::uint64_t before = kora::ConfigurationGeneration();
  change();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Looks for any difference and not for a larger number. A change made through the API ends the
  // loop on the first look; one in a file or the environment may take about a second.
  while (kora::ConfigurationGeneration() == before) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A configuration that answers by code of its own: nothing read of it can be kept.
class ComputedConfig : public LumoConfigManager {
 public:
  // The look-up is overridden, so the library cannot know when an answer changes. A plain
  // LumoConfigManager, like the replacement in the test below, can still be watched.
  std::wstring GetConfigValue(const std::wstring& key) override { return L"computed " + key; }
};

}  // namespace

TEST_F(ConfigTest, TheGenerationMovesWithEveryKindOfChange) {
  const std::string path = writeFile("watched.conf", "hosttest.value = one\n");
  LumoConfigManager replacement;
  kora::test::TestApplication application(L"owner-x");
  // The order matters, as each change starts from the state the one before left: a value is set
  // and then cleared, an object installed and then restored, a file named, rewritten and removed.
  // Moved or left out, a case might change nothing and wait in vain.
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a value set", [] { LumoConfigManager::Get()->SetConfigValue(L"hosttest.value", L"x"); }},
      {"a value cleared", [] { LumoConfigManager::Get()->ClearConfigValue(L"hosttest.value"); }},
      {"a configuration installed", [&] { LumoConfigManager::Set(&replacement); }},
      {"the built-in configuration restored", [] { LumoConfigManager::Set(nullptr); }},
      {"an application installed", [&] { kora::IApplication::Set(&application); }},
      {"the built-in application restored", [] { kora::IApplication::Set(nullptr); }},
      {"a file named", [&] { configFile_.set(path); }},
      {"the file rewritten",
       [&] { writeFile("watched.conf", "hosttest.value = two, and longer\n"); }},
      {"the file removed", [&] { std::remove(path.c_str()); }},
      {"an environment variable set", [&] { hostTestValue_.set("from the environment"); }},
      {"an environment variable removed", [&] { hostTestValue_.unset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 0 is kept for a configuration that cannot be watched, so it must not turn up after any of
    // these changes.
    EXPECT_NE(kora::ConfigurationGeneration(), 0u);
    EXPECT_TRUE(generationMovesAfter(c.change));
  }
}

TEST_F(ConfigTest, AConfigurationOfItsOwnCannotBeWatched) {
  ComputedConfig computed;
  // Declared after computed, so it is undone first and the process is not left with a destroyed
  // configuration.
  kora::test::ScopedInstall<LumoConfigManager> installed(computed);
  EXPECT_EQ(kora::ConfigurationGeneration(), 0u);
  EXPECT_EQ(config(L"k"), L"computed k");
}

// Unlike files and the environment, values set in the process are not waited for: the next call
// has to give the new owner.
TEST_F(ConfigTest, TheBuiltInApplicationSeesAChangedOwnerAtOnce) {
  std::wstring id;
  std::wstring name;
  LumoConfigManager::Get()->SetConfigValue(L"tablestore.owner", L"first");
  ASSERT_TRUE(kora::IApplication::Get()->GetOwnerInfo(id, name));
  EXPECT_EQ(id, L"first");
  LumoConfigManager::Get()->SetConfigValue(L"tablestore.owner", L"second");
  ASSERT_TRUE(kora::IApplication::Get()->GetOwnerInfo(id, name));
  EXPECT_EQ(id, L"second");
  LumoConfigManager::Get()->ClearConfigValue(L"tablestore.owner");
  // Emptied first, so that the check below shows whether the failing call wrote the old owner into
  // it.
  id.clear();
  EXPECT_FALSE(kora::IApplication::Get()->GetOwnerInfo(id, name));
  EXPECT_TRUE(id.empty());
}
