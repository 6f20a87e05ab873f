// The thin layer through which the Windows backend reaches Win32.
//
// The program imports kernel32 and the C runtime only. Every other system
// function is looked up by name on its first call, from a library loaded by
// its full path in the system directory (never the program's folder or the
// search path). Functions that older systems lack are probed with exists()
// before use. The same layer converts between UTF-8 and UTF-16 and answers
// DPI queries.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

namespace wexa::windows::win32 {

// The system directory: GetSystemDirectoryW, or "C:\Windows\System32" when
// that fails or does not fit 260 units.
const std::wstring& systemDirectoryW();
std::string systemDirectory();

// A system library by file name ("user32.dll"), loaded once from the system
// directory; null when it cannot be loaded.
HMODULE systemLibrary(const wchar_t* file);

// The address of a function of a system library, or null.
FARPROC lookup(const wchar_t* library, const char* name);

// A function of a system library, bound by name on its first use. Calling a
// function that does not exist is a programming error (it is reported and
// the process ends); optional functions are probed with exists() first.
// Reports a required function that the system lacks and ends the process.
[[noreturn]] void missingFunction(const wchar_t* library, const char* name);

template <typename Signature>
class Proc;

template <typename R, typename... A>
class Proc<R(A...)> {
 public:
  using Pointer = R(WINAPI*)(A...);

  constexpr Proc(const wchar_t* library, const char* name) : library_(library), name_(name) {}

  bool exists() const { return resolve() != nullptr; }

  R operator()(A... args) const {
    const Pointer fn = resolve();
    if (fn == nullptr) missingFunction(library_, name_);
    return fn(args...);
  }

 private:
  Pointer resolve() const {
    if (!looked_.load(std::memory_order_acquire)) {
      // Any thread may race here; every one finds the same address.
      fn_.store(reinterpret_cast<Pointer>(reinterpret_cast<void*>(lookup(library_, name_))), std::memory_order_relaxed);
      looked_.store(true, std::memory_order_release);
    }
    return fn_.load(std::memory_order_relaxed);
  }

  const wchar_t* library_;
  const char* name_;
  mutable std::atomic<Pointer> fn_{nullptr};
  mutable std::atomic<bool> looked_{false};
};

// UTF-8 → UTF-16 for passing to Win32: size() is the length in units and
// c_str() adds the terminating NUL. Invalid UTF-8 bytes become U+FFFD, code
// points from U+10000 surrogate pairs, and U+0000 is dropped rather than
// ending the text early.
std::wstring u16(std::string_view text);
// A NUL-terminated UTF-16 string → UTF-8 (pairs combined, an unpaired
// surrogate becomes U+FFFD); a null pointer gives "".
std::string wstr(const wchar_t* p);
// UTF-16 units of a known length → UTF-8, by the same rules.
std::string narrow(std::wstring_view units);
// wstr, then CoTaskMemFree of the pointer when it is not null: for every
// string a COM method returns.
std::string takeWstr(wchar_t* p);

// The path of the running program as the system reports it
// (GetModuleFileNameW, however long); empty when that fails.
std::wstring moduleFileName();

// The DPI of a window (GetDpiForWindow), else of the system
// (GetDpiForSystem), else 96.
unsigned dpiOf(HWND hwnd);

// A function of version 6 of the common controls (comctl32 from the system
// directory), or null.
FARPROC commonControl(const char* name);

// Parses a GUID from its canonical 36-character text by position; meant for
// the program's fixed identifiers only.
GUID guid(std::string_view text);

// ---------------------------------------------------------------- functions

// The system functions of the backend's core, one binding per process. Other
// units declare the ones they alone use next to their code, the same way.

// RtlGetVersion, which the SDK headers leave to the driver kit.
using RtlGetVersionFn = LONG(RTL_OSVERSIONINFOW* info);

// kernel32, probed: activation contexts.
inline const Proc<decltype(::CreateActCtxW)> CreateActCtxW{L"kernel32.dll", "CreateActCtxW"};
inline const Proc<decltype(::ActivateActCtx)> ActivateActCtx{L"kernel32.dll", "ActivateActCtx"};

// user32: classes, windows and the message loop.
inline const Proc<decltype(::RegisterClassExW)> RegisterClassExW{L"user32.dll", "RegisterClassExW"};
inline const Proc<decltype(::CreateWindowExW)> CreateWindowExW{L"user32.dll", "CreateWindowExW"};
inline const Proc<decltype(::DestroyWindow)> DestroyWindow{L"user32.dll", "DestroyWindow"};
inline const Proc<decltype(::DefWindowProcW)> DefWindowProcW{L"user32.dll", "DefWindowProcW"};
inline const Proc<decltype(::GetWindowThreadProcessId)> GetWindowThreadProcessId{L"user32.dll",
                                                                                 "GetWindowThreadProcessId"};
inline const Proc<decltype(::LoadCursorW)> LoadCursorW{L"user32.dll", "LoadCursorW"};
inline const Proc<decltype(::LoadIconW)> LoadIconW{L"user32.dll", "LoadIconW"};
inline const Proc<decltype(::GetMessageW)> GetMessageW{L"user32.dll", "GetMessageW"};
inline const Proc<decltype(::PeekMessageW)> PeekMessageW{L"user32.dll", "PeekMessageW"};
inline const Proc<decltype(::TranslateMessage)> TranslateMessage{L"user32.dll", "TranslateMessage"};
inline const Proc<decltype(::DispatchMessageW)> DispatchMessageW{L"user32.dll", "DispatchMessageW"};
inline const Proc<decltype(::PostMessageW)> PostMessageW{L"user32.dll", "PostMessageW"};
inline const Proc<decltype(::SendMessageW)> SendMessageW{L"user32.dll", "SendMessageW"};
inline const Proc<decltype(::PostQuitMessage)> PostQuitMessage{L"user32.dll", "PostQuitMessage"};
inline const Proc<decltype(::MsgWaitForMultipleObjectsEx)> MsgWaitForMultipleObjectsEx{L"user32.dll",
                                                                                       "MsgWaitForMultipleObjectsEx"};
inline const Proc<decltype(::RegisterWindowMessageW)> RegisterWindowMessageW{L"user32.dll", "RegisterWindowMessageW"};
inline const Proc<decltype(::RegisterClipboardFormatW)> RegisterClipboardFormatW{L"user32.dll",
                                                                                 "RegisterClipboardFormatW"};
// user32: window data, focus, geometry and menus, used by several units.
inline const Proc<decltype(::GetWindowLongPtrW)> GetWindowLongPtrW{L"user32.dll", "GetWindowLongPtrW"};
inline const Proc<decltype(::SetWindowLongPtrW)> SetWindowLongPtrW{L"user32.dll", "SetWindowLongPtrW"};
inline const Proc<decltype(::GetForegroundWindow)> GetForegroundWindow{L"user32.dll", "GetForegroundWindow"};
inline const Proc<decltype(::SetForegroundWindow)> SetForegroundWindow{L"user32.dll", "SetForegroundWindow"};
inline const Proc<decltype(::GetClientRect)> GetClientRect{L"user32.dll", "GetClientRect"};
inline const Proc<decltype(::ClientToScreen)> ClientToScreen{L"user32.dll", "ClientToScreen"};
inline const Proc<decltype(::DestroyMenu)> DestroyMenu{L"user32.dll", "DestroyMenu"};
// user32, probed: DPI (Windows 10 1607 and later).
inline const Proc<decltype(::SetProcessDpiAwarenessContext)> SetProcessDpiAwarenessContext{
    L"user32.dll", "SetProcessDpiAwarenessContext"};
inline const Proc<decltype(::GetDpiForWindow)> GetDpiForWindow{L"user32.dll", "GetDpiForWindow"};
inline const Proc<decltype(::GetDpiForSystem)> GetDpiForSystem{L"user32.dll", "GetDpiForSystem"};

// ole32.
inline const Proc<decltype(::CoInitializeEx)> CoInitializeEx{L"ole32.dll", "CoInitializeEx"};
inline const Proc<decltype(::CoTaskMemFree)> CoTaskMemFree{L"ole32.dll", "CoTaskMemFree"};
inline const Proc<decltype(::CoTaskMemAlloc)> CoTaskMemAlloc{L"ole32.dll", "CoTaskMemAlloc"};

// ntdll.
inline const Proc<RtlGetVersionFn> RtlGetVersion{L"ntdll.dll", "RtlGetVersion"};

}  // namespace wexa::windows::win32
