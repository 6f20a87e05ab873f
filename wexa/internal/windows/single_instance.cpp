// The single-instance lock on Windows (see single_instance.hpp), and its
// installation as the framework's hook.
#include "wexa/internal/windows/single_instance.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "wexa/arguments.hpp"
#include "wexa/error.hpp"
#include "wexa/internal/windows/app.hpp"
#include "wexa/internal/windows/win32.hpp"
#include "wexa/paths.hpp"

namespace wexa::windows {
namespace {

// user32, for the hand-over.
const win32::Proc<decltype(::FindWindowExW)> FindWindowExW{L"user32.dll", "FindWindowExW"};
const win32::Proc<decltype(::SendMessageTimeoutW)> SendMessageTimeoutW{L"user32.dll", "SendMessageTimeoutW"};
const win32::Proc<decltype(::AllowSetForegroundWindow)> AllowSetForegroundWindow{L"user32.dll",
                                                                                 "AllowSetForegroundWindow"};
const win32::Proc<decltype(::UnregisterClassW)> UnregisterClassW{L"user32.dll", "UnregisterClassW"};

// Marks a start message among other WM_COPYDATA traffic ("WXSI").
constexpr ULONG_PTR startMessage = 0x57585349;
// How long a later start has, in all, to find the holder's window (the
// holder may still be starting) and for the holder to take the message.
constexpr ULONGLONG handOverLimit = 10000;  // ms
constexpr DWORD handOverPause = 50;         // ms between looks for the window

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

class HeldLock final : public SingleInstanceLock {
 public:
  HeldLock(HANDLE mutex, std::wstring className, StartHandler onStart)
      : mutex_(mutex), className_(std::move(className)), onStart_(std::move(onStart)) {}

  const char* mechanism() const override { return "mutex"; }

  // Serves later starts through a message-only window; false when it cannot.
  bool serve() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = className_.c_str();
    if (win32::RegisterClassExW(&wc) == 0) return false;
    hwnd_ = createWindow(0, className_.c_str(), "", 0, 0, 0, 0, 0, HWND_MESSAGE);
    if (hwnd_ == nullptr) return false;
    win32::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  ~HeldLock() override {
    if (hwnd_ != nullptr) {
      win32::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      win32::DestroyWindow(hwnd_);
    }
    UnregisterClassW(className_.c_str(), ::GetModuleHandleW(nullptr));
    ::CloseHandle(mutex_);
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
      auto* self = reinterpret_cast<HeldLock*>(win32::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // decodeStart checks the size.
      if (self == nullptr || data == nullptr || data->dwData != startMessage || data->lpData == nullptr) return FALSE;
      auto start = decodeStart({static_cast<const char*>(data->lpData), data->cbData});
      if (!start) return FALSE;
      if (self->onStart_) self->onStart_(std::move(*start));
      return TRUE;
    }
    return win32::DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  HANDLE mutex_;
  std::wstring className_;
  StartHandler onStart_;
  HWND hwnd_ = nullptr;
};

// A lock that stands for this process alone, when the system's cannot be had.
class ProcessLock final : public SingleInstanceLock {
 public:
  const char* mechanism() const override { return "process"; }
};

// Sends self to the holder's window; false when it cannot be reached.
bool handOver(const std::wstring& className, const InstanceStart& self) {
  const std::string message = encodeStart(self);
  COPYDATASTRUCT data{};
  data.dwData = startMessage;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  const ULONGLONG deadline = ::GetTickCount64() + handOverLimit;
  for (ULONGLONG now = ::GetTickCount64(); now < deadline; now = ::GetTickCount64()) {
    if (HWND holder = FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr)) {
      // The holder is about to bring its window forward: let it.
      DWORD pid = 0;
      win32::GetWindowThreadProcessId(holder, &pid);
      if (pid != 0) AllowSetForegroundWindow(pid);
      DWORD_PTR answer = FALSE;
      if (SendMessageTimeoutW(holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                              static_cast<UINT>(deadline - now), &answer) != 0) {
        return answer == TRUE;
      }
      return false;
    }
    ::Sleep(handOverPause);
  }
  return false;
}

}  // namespace

std::wstring singleInstanceName(const std::string& key) {
  std::wstring name = L"wexa-instance-";
  std::size_t kept = 0;
  for (const char c : key) {
    if (kept++ == 160) break;
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    name.push_back(plain ? static_cast<wchar_t>(c) : L'_');
  }
  static constexpr wchar_t hex[] = L"0123456789abcdef";
  name.push_back(L'-');
  const std::uint64_t h = fnv1a(key);
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(hex[(h >> shift) & 0xF]);
  return name;
}

std::string encodeStart(const InstanceStart& start) {
  std::string out = start.cwd;
  out.push_back('\0');
  for (const std::string& arg : start.args) {
    out += arg;
    out.push_back('\0');
  }
  return out;
}

std::optional<InstanceStart> decodeStart(std::string_view message) {
  if (message.empty() || message.size() > kMaxStartBytes || message.back() != '\0') return std::nullopt;
  InstanceStart start;
  bool folder = true;
  std::size_t from = 0;
  while (from < message.size()) {
    const std::size_t end = message.find('\0', from);
    std::string piece(message.substr(from, end - from));
    from = end + 1;
    if (folder) {
      start.cwd = std::move(piece);
      folder = false;
    } else {
      if (start.args.size() == kMaxStartArgs) return std::nullopt;
      start.args.push_back(std::move(piece));
    }
  }
  return start;
}

InstanceStart currentStart() {
  InstanceStart start;
  std::vector<std::string> args = commandLineArguments(0, nullptr);
  if (!args.empty()) start.args.assign(args.begin() + 1, args.end());
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  if (!ec) start.cwd = detail::utf8Path(folder);
  return start;
}

std::unique_ptr<SingleInstanceLock> acquireSingleInstanceLock(const std::string& key, const InstanceStart& self,
                                                              StartHandler onStart) {
  const std::wstring name = singleInstanceName(key);
  // "Local\": one instance per user session.
  // Holding a handle is what counts, not owning the mutex: it lives as long
  // as a handle to it is open.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (mutex == nullptr) {
    logLine(
        fmt::format("wexa: single-instance lock: cannot create the mutex (error {}); the lock is this process's own",
                    ::GetLastError()));
    return std::make_unique<ProcessLock>();
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    if (!handOver(name, self))
      logLine("wexa: single-instance lock: the running instance could not be told of this start");
    return nullptr;
  }
  auto held = std::make_unique<HeldLock>(mutex, name, std::move(onStart));
  if (!held->serve()) logLine("wexa: single-instance lock: later starts cannot be received");
  return held;
}

// The framework's single-instance lock on this platform.
[[maybe_unused]] const bool singleInstanceLockInstalled =
    platform::installSingleInstanceLock(acquireSingleInstanceLock, currentStart);

}  // namespace wexa::windows
