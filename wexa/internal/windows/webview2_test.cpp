// Tests of the web view environment under Wine: the data folder's name and
// place, where the runtime is looked for (a loader next to the program, the
// folder an environment variable names, the installed release channels in
// the registry), the errors when it is missing or unusable, and the
// one-time start of the shared environment. The runtime is played by small
// libraries of the test's own (testing/test_runtime.cpp) copied into
// temporary folder trees.
#include "wexa/internal/windows/webview2.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/win32.hpp"

namespace wexa::windows {
namespace {

namespace fs = std::filesystem;

const win32::Proc<decltype(::RegCreateKeyExW)> RegCreateKeyExW{L"advapi32.dll", "RegCreateKeyExW"};
const win32::Proc<decltype(::RegSetValueExW)> RegSetValueExW{L"advapi32.dll", "RegSetValueExW"};
const win32::Proc<decltype(::RegCloseKey)> RegCloseKey{L"advapi32.dll", "RegCloseKey"};
const win32::Proc<decltype(::RegDeleteTreeW)> RegDeleteTreeW{L"advapi32.dll", "RegDeleteTreeW"};

constexpr const wchar_t* stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* beta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* dev = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr const wchar_t* canary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
constexpr const wchar_t* clientState = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState";

const std::string notInstalled =
    "wexa: the Microsoft Edge WebView2 Runtime is not installed; get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

std::optional<std::wstring> getVariable(const wchar_t* name) {
  ::SetLastError(ERROR_SUCCESS);
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

void setVariable(const wchar_t* name, const std::optional<std::wstring>& value) {
  ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// Sets (or removes) an environment variable for one scope.
class scopedVariable {
 public:
  scopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name), old_(getVariable(name)) {
    setVariable(name, value);
  }
  ~scopedVariable() { setVariable(name_, old_); }
  scopedVariable(const scopedVariable&) = delete;
  scopedVariable& operator=(const scopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

fs::path testProgramFolder() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

// Copies one of the stand-in libraries built next to the test program.
void install(const char* builtName, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(testProgramFolder() / builtName, to, fs::copy_options::overwrite_existing);
}

fs::path runtimeLibraryIn(const fs::path& folder) {
  return folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
}

// The stand-in's record of its last call, split at "|".
std::vector<std::string> lastCall() {
  const std::optional<std::wstring> record = getVariable(L"WEXA_TEST_RUNTIME_CALL");
  if (!record) return {};
  std::vector<std::string> fields;
  const std::string text = win32::narrow(*record);
  std::size_t start = 0;
  for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1) {
    fields.push_back(text.substr(start, bar - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

bool samePath(const std::string& a, const fs::path& b) {
  return fs::weakly_canonical(fs::path(win32::u16(a))) == fs::weakly_canonical(b);
}

// What a completion received.
struct outcome {
  bool called = false;
  void* environment = nullptr;
  std::optional<Error> error;
};

environmentDone recordInto(outcome& o) {
  return [&o](void* environment, std::optional<Error> error) {
    o.called = true;
    o.environment = environment;
    o.error = std::move(error);
  };
}

// Each test runs with a fresh temporary tree, no loader in the program
// folder, none of the stand-in's controls set, no runtime variable and no
// registered release channels. Only under Wine: the registry is the
// prefix's own.
class WebView2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests rewrite the runtime's registry keys: never on a real system.
    if (win32::lookup(L"ntdll.dll", "wine_get_version") == nullptr) {
      GTEST_SKIP() << "runs only in a Wine prefix";
    }
    // A new tree every time: the libraries loaded from earlier trees stay
    // loaded, and their files can be neither removed nor replaced.
    static int trees = 0;
    root_ = fs::temp_directory_path() / fmt::format("wexa-webview2-{}-{}", ::GetCurrentProcessId(), ++trees);
    fs::remove_all(root_, ignored_);
    fs::create_directories(root_ / "program");
    previousFolder_ = testing::overrideProgramFolder(root_ / "program");
    for (const wchar_t* name : {L"WEXA_TEST_RUNTIME_CALL", L"WEXA_TEST_RUNTIME_FAIL", L"WEXA_TEST_RUNTIME_RESULT",
                                L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"}) {
      saved_.emplace_back(name, getVariable(name));
      setVariable(name, std::nullopt);
    }
    clearChannels();
  }

  void TearDown() override {
    if (root_.empty()) return;
    clearChannels();
    for (const auto& [name, value] : saved_) setVariable(name, value);
    testing::overrideProgramFolder(previousFolder_);
    // Libraries stay loaded for the life of the process: their files may not
    // be removable.
    fs::remove_all(root_, ignored_);
  }

  // Removes the release channels' keys.
  static void clearChannels() {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const wchar_t* channel : {stable, beta, dev, canary}) {
        RegDeleteTreeW(hive, (std::wstring(clientState) + L"\\" + channel).c_str());
      }
    }
  }

  // Registers a runtime folder for a channel in a hive.
  static void registerChannel(HKEY hive, const wchar_t* channel, const fs::path& folder) {
    const std::wstring name = std::wstring(clientState) + L"\\" + channel;
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(hive, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::wstring value = folder.wstring();
    EXPECT_EQ(RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // A runtime folder with the working stand-in in it.
  fs::path runtimeFolder(const std::string& name) {
    const fs::path folder = root_ / name;
    install("wexa_test_runtime.dll", runtimeLibraryIn(folder));
    return folder;
  }

  fs::path dataFolder() const { return root_ / "data"; }

  fs::path root_;
  std::error_code ignored_;
  std::optional<fs::path> previousFolder_;
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

// ---------------------------------------------------------------- the data folder

TEST(WebView2DataFolder, NamesAreMadeSafeForTheFileSystem) {
  const struct {
    std::string name;
    std::string folder;
  } cases[] = {
      {"Terravo", "Terravo"},
      {"a/b:c", "a_b_c"},
      {"<>:\"/\\|?*", "_________"},
      {std::string("a\tb\x01\x1f\nc\0d", 9), "a_b___c_d"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \x7f", "caf\xc3\xa9 \xe2\x9c\x93 \x7f"},
      {"", "Wexa"},
      // Windows drops trailing dots and spaces; "." and ".." would name the
      // base folder or its parent.
      {".", "Wexa"},
      {"..", "Wexa"},
      {". . ", "Wexa"},
      {"app. ", "app"},
      {".hidden", ".hidden"},
      {"../up", ".._up"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dataFolderName(c.name), c.folder) << c.name;
  }
}

TEST(WebView2DataFolder, LivesUnderLocalApplicationDataElseTheTemporaryFolder) {
  {
    scopedVariable local(L"LOCALAPPDATA", L"C:\\Users\\someone\\AppData\\Local");
    EXPECT_EQ(userDataFolder("a/b"), fs::path(L"C:\\Users\\someone\\AppData\\Local\\a_b\\WebView2"));
    EXPECT_EQ(userDataFolder(".."), fs::path(L"C:\\Users\\someone\\AppData\\Local\\Wexa\\WebView2"));
  }
  for (const std::optional<std::wstring>& unset : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
    scopedVariable local(L"LOCALAPPDATA", unset);
    EXPECT_EQ(userDataFolder("Terravo"), fs::temp_directory_path() / "Terravo" / "WebView2");
  }
}

// ---------------------------------------------------------------- locating the runtime

TEST_F(WebView2Test, NoRuntimeAnywhereIsNotInstalled) {
  outcome o;
  const Result<void> r = createEnvironment(dataFolder(), recordInto(o));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), notInstalled);
  EXPECT_FALSE(o.called);
}

TEST_F(WebView2Test, RuntimeFolderFromTheEnvironment) {
  const fs::path folder = runtimeFolder("browser");
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.wstring());
  outcome o;
  ASSERT_TRUE(createEnvironment(dataFolder(), recordInto(o)));

  const std::vector<std::string> call = lastCall();
  ASSERT_EQ(call.size(), 5U);
  EXPECT_TRUE(samePath(call[0], runtimeLibraryIn(folder))) << call[0];
  EXPECT_EQ(call[1], "1");  // check for a running instance
  EXPECT_EQ(call[2], "1");  // the library came from the environment
  EXPECT_TRUE(samePath(call[3], dataFolder())) << call[3];
  EXPECT_EQ(call[4], "-");  // no options

  ASSERT_TRUE(o.called);
  EXPECT_FALSE(o.error);
  ASSERT_NE(o.environment, nullptr);
  // The completion owns one reference besides the runtime's own.
  EXPECT_EQ(comCall<ULONG>(o.environment, 2), 1U);
}

TEST_F(WebView2Test, RuntimeFolderFromTheEnvironmentWithoutTheLibraryHidesTheInstalledRuntime) {
  registerChannel(HKEY_CURRENT_USER, stable, runtimeFolder("installed\\1.0.0"));
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (root_ / "empty").wstring());
  outcome o;
  const Result<void> r = createEnvironment(dataFolder(), recordInto(o));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), notInstalled);
  EXPECT_TRUE(lastCall().empty());
}

TEST_F(WebView2Test, InstalledChannelsAreSearchedInOrder) {
  // Stable names a folder without the library; beta and dev have one.
  registerChannel(HKEY_LOCAL_MACHINE, stable, root_ / "stable\\9.0.0");
  const fs::path betaFolder = runtimeFolder("beta\\1.0.0");
  registerChannel(HKEY_CURRENT_USER, beta, betaFolder);
  registerChannel(HKEY_LOCAL_MACHINE, dev, runtimeFolder("dev\\2.0.0"));
  outcome o;
  ASSERT_TRUE(createEnvironment(dataFolder(), recordInto(o)));
  const std::vector<std::string> call = lastCall();
  ASSERT_EQ(call.size(), 5U);
  EXPECT_TRUE(samePath(call[0], runtimeLibraryIn(betaFolder))) << call[0];
  EXPECT_EQ(call[2], "0");  // an installed runtime
  ASSERT_NE(o.environment, nullptr);
  release(o.environment);
}

TEST_F(WebView2Test, PerUserRuntimeWinsOnlyWhenStrictlyNewer) {
  const struct {
    const char* machine;
    const char* user;
    bool userWins;
  } cases[] = {
      {"120.0.1", "121.0.0", true}, {"121.0.0", "121.0.0", false}, {"1.2.10", "1.2.9", false},
      {"1.2.9", "1.2.10", true},    {"1.2", "1.2.0", false},       {"1.2", "1.2.0.1", true},
      {"1.x.3", "0.0.1", true},  // a part that is not a number: no version at all
      {"2.0.0", "1.2.x", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    const fs::path machine = runtimeFolder(fmt::format("case{}\\machine\\{}", row, c.machine));
    const fs::path user = runtimeFolder(fmt::format("case{}\\user\\{}", row, c.user));
    registerChannel(HKEY_LOCAL_MACHINE, stable, machine);
    registerChannel(HKEY_CURRENT_USER, stable, user);
    outcome o;
    ASSERT_TRUE(createEnvironment(dataFolder(), recordInto(o))) << c.machine << " " << c.user;
    const std::vector<std::string> call = lastCall();
    ASSERT_FALSE(call.empty());
    EXPECT_TRUE(samePath(call[0], runtimeLibraryIn(c.userWins ? user : machine)))
        << c.machine << " vs " << c.user << ": " << call[0];
    if (o.environment != nullptr) release(o.environment);
  }
}

TEST_F(WebView2Test, LibraryWithoutTheEntryPointIsUnsupported) {
  const fs::path folder = root_ / "bare";
  install("wexa_test_runtime_bare.dll", runtimeLibraryIn(folder));
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.wstring());
  outcome o;
  const Result<void> r = createEnvironment(dataFolder(), recordInto(o));
  ASSERT_FALSE(r);
  const std::string prefix =
      "wexa: unsupported WebView2 Runtime at " + win32::narrow(runtimeLibraryIn(folder).wstring()) + ": ";
  EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().message(), prefix + r.error().cause()->message());
  EXPECT_FALSE(o.called);
}

TEST_F(WebView2Test, FailuresOfTheRuntimeLibrary) {
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtimeFolder("browser").wstring());
  {
    scopedVariable fail(L"WEXA_TEST_RUNTIME_FAIL", L"80004005");
    outcome o;
    const Result<void> r = createEnvironment(dataFolder(), recordInto(o));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "wexa: creating the WebView2 environment failed (HRESULT 0x80004005)");
    EXPECT_FALSE(o.called);
  }
  {
    // Started, then failed: the completion gets the error.
    scopedVariable result(L"WEXA_TEST_RUNTIME_RESULT", L"80070005");
    outcome o;
    ASSERT_TRUE(createEnvironment(dataFolder(), recordInto(o)));
    ASSERT_TRUE(o.called);
    EXPECT_EQ(o.environment, nullptr);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->message(), "wexa: creating the WebView2 environment failed (HRESULT 0x80070005)");
  }
}

TEST_F(WebView2Test, LoaderNextToTheProgramComesFirst) {
  install("wexa_test_runtime.dll", root_ / "program" / "WebView2Loader.dll");
  registerChannel(HKEY_CURRENT_USER, stable, runtimeFolder("installed\\1.0.0"));
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtimeFolder("browser").wstring());
  {
    outcome o;
    ASSERT_TRUE(createEnvironment(dataFolder(), recordInto(o)));
    const std::vector<std::string> call = lastCall();
    ASSERT_EQ(call.size(), 5U);
    EXPECT_TRUE(samePath(call[0], root_ / "program" / "WebView2Loader.dll")) << call[0];
    EXPECT_EQ(call[1], "loader");
    EXPECT_EQ(call[2], "-");  // no browser folder
    EXPECT_TRUE(samePath(call[3], dataFolder())) << call[3];
    EXPECT_EQ(call[4], "-");
    ASSERT_NE(o.environment, nullptr);
    release(o.environment);
  }
  {
    scopedVariable fail(L"WEXA_TEST_RUNTIME_FAIL", L"8007000e");
    outcome o;
    const Result<void> r = createEnvironment(dataFolder(), recordInto(o));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "wexa: CreateCoreWebView2EnvironmentWithOptions failed (HRESULT 0x8007000e)");
  }
}

TEST_F(WebView2Test, LoaderWithoutItsEntryPointIsPassedOver) {
  install("wexa_test_runtime_bare.dll", root_ / "program" / "WebView2Loader.dll");
  const fs::path folder = runtimeFolder("browser");
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.wstring());
  outcome o;
  ASSERT_TRUE(createEnvironment(dataFolder(), recordInto(o)));
  const std::vector<std::string> call = lastCall();
  ASSERT_FALSE(call.empty());
  EXPECT_TRUE(samePath(call[0], runtimeLibraryIn(folder))) << call[0];
  ASSERT_NE(o.environment, nullptr);
  release(o.environment);
}

// ---------------------------------------------------------------- the shared environment

TEST_F(WebView2Test, StartEnvironmentRetriesUntilStartedThenStartsOnce) {
  scopedVariable local(L"LOCALAPPDATA", (root_ / "local").wstring());
  Backend b;
  b.name = "a/b:c";
  std::vector<int> ran;
  b.envWaiters.push_back([&] { ran.push_back(1); });
  b.envWaiters.push_back([&] { ran.push_back(2); });

  // No runtime: the error, and nothing started.
  const Result<void> missing = startEnvironment(b);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), notInstalled);
  EXPECT_FALSE(b.envStarted);
  EXPECT_TRUE(ran.empty());

  // The next attempt finds one.
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtimeFolder("browser").wstring());
  ASSERT_TRUE(startEnvironment(b));
  EXPECT_TRUE(b.envStarted);
  ASSERT_NE(b.env, nullptr);
  EXPECT_FALSE(b.envErr);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(b.envWaiters.empty());
  const fs::path folder = root_ / "local" / "a_b_c" / "WebView2";
  EXPECT_TRUE(fs::is_directory(folder));
  const std::vector<std::string> call = lastCall();
  ASSERT_EQ(call.size(), 5U);
  EXPECT_TRUE(samePath(call[3], folder)) << call[3];

  // Started: no second creation.
  setVariable(L"WEXA_TEST_RUNTIME_CALL", std::nullopt);
  ASSERT_TRUE(startEnvironment(b));
  EXPECT_TRUE(lastCall().empty());
  release(b.env);
  b.env = nullptr;
}

TEST_F(WebView2Test, StartEnvironmentKeepsAnAsynchronousFailure) {
  scopedVariable local(L"LOCALAPPDATA", (root_ / "local").wstring());
  scopedVariable browser(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtimeFolder("browser").wstring());
  scopedVariable result(L"WEXA_TEST_RUNTIME_RESULT", L"80004004");
  Backend b;
  b.name = "";
  bool waited = false;
  b.envWaiters.push_back([&] {
    waited = true;
    // The waiter sees the outcome already stored.
    EXPECT_TRUE(b.envErr);
  });
  ASSERT_TRUE(startEnvironment(b));
  EXPECT_TRUE(b.envStarted);
  EXPECT_TRUE(waited);
  EXPECT_EQ(b.env, nullptr);
  ASSERT_TRUE(b.envErr);
  EXPECT_EQ(b.envErr->message(), "wexa: creating the WebView2 environment failed (HRESULT 0x80004004)");
  EXPECT_TRUE(fs::is_directory(root_ / "local" / "Wexa" / "WebView2"));
}

}  // namespace
}  // namespace wexa::windows
