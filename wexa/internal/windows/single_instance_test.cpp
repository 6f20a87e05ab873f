// The single-instance lock on Windows: names, the start message, and the
// hand-over between real processes (the test program starts copies of
// itself that run the child case below).
#include "wexa/internal/windows/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using wexa::windows::acquireSingleInstanceLock;
using wexa::windows::decodeStart;
using wexa::windows::encodeStart;
using wexa::windows::InstanceStart;
using wexa::windows::kMaxStartArgs;
using wexa::windows::kMaxStartBytes;
using wexa::windows::singleInstanceName;

// What the child case hands over.
const InstanceStart childStart{{"open", "two words", "\xC3\xBCn\xC3\xAF", ""}, "C:\\work\\dossier"};

// The process id keeps separate runs of this test program from sharing a lock. Children do not
// call this; they get the parent's key through the environment.
std::string uniqueKey(const char* what) {
  return std::string("org.wexa.test.") + what + "." + std::to_string(::GetCurrentProcessId());
}

// Started by the holder tests with WEXA_TEST_INSTANCE_KEY set: hands its
// start over and ends with 0, or ends with 3 when it got the lock itself.
TEST(SingleInstanceChild, HandsOver) {
  // The variable is set only in copies started by startChild, so in a normal run of this program
  // the case is skipped.
  const char* key = std::getenv("WEXA_TEST_INSTANCE_KEY");
  if (key == nullptr) GTEST_SKIP() << "run by the hand-over tests";
  // A null lock means the mutex already existed and the start was handed over, or could not be. A
  // non-null lock means this copy took it itself.
  auto lock = acquireSingleInstanceLock(key, childStart, nullptr);
  // _Exit ends the process at once, without destructors or test reporting. The parent reads only
  // the exit code, and the lock's handles close when the process ends.
  std::_Exit(lock ? 3 : 0);
}

// A copy of this program running the child case for the key.
HANDLE startChild(const std::string& key) {
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The filter makes the copy run only the child case.
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=SingleInstanceChild.HandsOver";
  ::SetEnvironmentVariableA("WEXA_TEST_INSTANCE_KEY", key.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  ::SetEnvironmentVariableA("WEXA_TEST_INSTANCE_KEY", nullptr);
  if (!ok) return nullptr;
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Dispatches this thread's messages until every process has ended (at most
// a minute); their exit codes, or -1 for one still running.
std::vector<int> pumpUntilEnded(const std::vector<HANDLE>& processes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::vector<int> codes(processes.size(), -1);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    bool all = true;
    for (std::size_t i = 0; i < processes.size(); ++i) {
      DWORD code = STILL_ACTIVE;
      ::GetExitCodeProcess(processes[i], &code);
      if (code == STILL_ACTIVE) {
        all = false;
      } else {
        codes[i] = static_cast<int>(code);
      }
    }
    if (all) break;
    ::MsgWaitForMultipleObjectsEx(static_cast<DWORD>(processes.size()), processes.data(), 50, QS_ALLINPUT, 0);
  }
  // Every handle is closed here. A process still running after the minute is terminated with code
  // 9, and its entry stays -1.
  for (HANDLE p : processes) {
    ::TerminateProcess(p, 9);
    ::CloseHandle(p);
  }
  return codes;
}

TEST(SingleInstance, LaterStartsHandOverTheirArgumentsToTheHolder) {
  const std::string key = uniqueKey("handover");
  std::vector<InstanceStart> received;
  // The handler runs on this thread inside pumpUntilEnded, so received is touched by one thread
  // only.
  auto lock = acquireSingleInstanceLock(key, {}, [&](InstanceStart s) { received.push_back(std::move(s)); });
  ASSERT_NE(lock, nullptr);
  EXPECT_STREQ(lock->mechanism(), "mutex");
  // Two later starts at the same moment: both hand over and end with 0.
  std::vector<HANDLE> children{startChild(key), startChild(key)};
  ASSERT_NE(children[0], nullptr);
  ASSERT_NE(children[1], nullptr);
  EXPECT_EQ(pumpUntilEnded(children), (std::vector<int>{0, 0}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], childStart);
  EXPECT_EQ(received[1], childStart);
}

TEST(SingleInstance, ReleasingTheLockLetsTheNextStartTakeIt) {
  const std::string key = uniqueKey("release");
  auto first = acquireSingleInstanceLock(key, {}, nullptr);
  ASSERT_NE(first, nullptr);
  // Destroying the lock closes this process's mutex handle, so the child creates the mutex afresh
  // and exits with 3.
  first.reset();
  HANDLE child = startChild(key);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(pumpUntilEnded({child}), std::vector<int>{3});  // the child held it
  // The child's handle closed when it ended, so this process can take the lock again.
  EXPECT_NE(acquireSingleInstanceLock(key, {}, nullptr), nullptr);
}

TEST(SingleInstance, DistinctKeysDoNotBlockEachOther) {
  // "a.b" and "a-b" keep their characters and "a\\b" becomes "a_b", so each key gets its own
  // mutex.
  auto a = acquireSingleInstanceLock(uniqueKey("a.b"), {}, nullptr);
  auto b = acquireSingleInstanceLock(uniqueKey("a-b"), {}, nullptr);
  auto c = acquireSingleInstanceLock(uniqueKey("a\\b"), {}, nullptr);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
}

TEST(SingleInstance, NamesAreDistinctPlainAndBounded) {
  const std::vector<std::string> keys = {
      "Terravo", "terravo", "a.b", "a_b", "a b", "a\\b", "a/b", "", std::string(300, 'k'), std::string(300, 'k') + "x"};
  std::set<std::wstring> names;
  for (const std::string& key : keys) {
    const std::wstring name = singleInstanceName(key);
    names.insert(name);
    // The bound holds because a name is at most 14 + 160 + 1 + 16 = 191 characters.
    EXPECT_LE(name.size(), 200u);
    for (const wchar_t c : name) {
      const bool plain = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                         c == L'.' || c == L'_' || c == L'-';
      EXPECT_TRUE(plain) << key;
    }
  }
  EXPECT_EQ(names.size(), keys.size());
}

TEST(SingleInstance, StartMessagesRoundTripAndBadOnesAreRefused) {
  // This covers an empty folder with no arguments, and empty arguments, which still leave their
  // NUL separators.
  for (const InstanceStart& start : {childStart, InstanceStart{{}, ""}, InstanceStart{{"", ""}, "/"}}) {
    EXPECT_EQ(decodeStart(encodeStart(start)), start);
  }
  std::string tooMany = std::string("C:\\") + '\0';
  // This makes kMaxStartArgs + 1 arguments after the folder, one more than decodeStart accepts.
  for (std::size_t i = 0; i <= kMaxStartArgs; ++i) tooMany += std::string("a") + '\0';
  const struct {
    const char* what;
    std::string message;
  } bad[] = {
      {"empty", ""},
      {"no final NUL", std::string("C:\\") + '\0' + "arg"},
      {"too many arguments", tooMany},
      {"too many bytes", std::string(kMaxStartBytes, 'x') + '\0'},
  };
  for (const auto& b : bad) EXPECT_FALSE(decodeStart(b.message).has_value()) << b.what;
}

TEST(SingleInstance, TheHolderTakesOnlyWellFormedStartMessages) {
  const std::string key = uniqueKey("messages");
  int received = 0;
  auto lock = acquireSingleInstanceLock(key, {}, [&](InstanceStart) { ++received; });
  ASSERT_NE(lock, nullptr);
  // The holder's message-only window is found by the same class name that a later start uses.
  HWND holder = ::FindWindowExW(HWND_MESSAGE, nullptr, singleInstanceName(key).c_str(), nullptr);
  ASSERT_NE(holder, nullptr);
  const std::string good = encodeStart(childStart);
  const std::string unterminated = "C:\\";
  const struct {
    const char* what;
    ULONG_PTR tag;
    const char* bytes;
    DWORD size;
    LRESULT answer;
  } cases[] = {
      {"well formed", 0x57585349, good.data(), static_cast<DWORD>(good.size()), TRUE},
      {"another tag", 0x1234, good.data(), static_cast<DWORD>(good.size()), FALSE},
      {"unterminated", 0x57585349, unterminated.data(), static_cast<DWORD>(unterminated.size()), FALSE},
      {"larger than allowed", 0x57585349, good.data(), static_cast<DWORD>(kMaxStartBytes + 1), FALSE},
      {"no data", 0x57585349, nullptr, 0, FALSE},
      {"empty", 0x57585349, good.data(), 0, FALSE},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    // The tag 0x57585349 is the same value as startMessage in the holder's window procedure, and
    // any other tag is refused before decoding.
    COPYDATASTRUCT data{c.tag, c.size, const_cast<char*>(c.bytes)};
    // SendMessageW from the window's own thread calls the procedure directly and returns its TRUE
    // or FALSE.
    EXPECT_EQ(::SendMessageW(holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), c.answer) << c.what;
    if (c.answer == TRUE) ++accepted;
  }
  // The handler runs once for each accepted message and never for a refused one.
  EXPECT_EQ(received, accepted);
}

}  // namespace
