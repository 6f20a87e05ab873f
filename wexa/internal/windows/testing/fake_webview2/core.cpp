// The fake runtime's common machinery: object lifetime and the count of
// live objects, the journal, strings, completions posted to the UI thread
// through a hidden window, and event registrations.
#include <objbase.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "wexa/internal/windows/testing/fake_webview2.hpp"
#include "wexa/internal/windows/testing/fake_webview2/fake.hpp"

namespace fakewv {
namespace {

// Counts Obj instances: the constructor increments it and the destructor decrements it, whatever
// thread they run on.
std::atomic<long> live{0};
std::mutex journalLock;
// fakeWebView2_journalEntry hands out c_str() pointers, which stay valid because push_back never
// moves a deque's existing elements.
std::deque<std::string> journal;  // a deque keeps entries in place as it grows
// Completions posted and not yet run; windowProc lowers it before running one, so completions
// posted from inside one keep fakeWebView2_runPending looping.
std::atomic<int> posted{0};
// Shared by every Events object, so tokens start at 1 and are never reused within the process.
std::int64_t nextToken = 0;
constexpr UINT wmRun = WM_APP + 1;

HRESULT notImplemented() { return E_NOTIMPL; }

HRESULT queryInterface(void* p, const GUID* iid, void** out) {
  // The IID of IUnknown, which every fake object answers.
  static const GUID unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  Obj* o = self<Obj>(p);
  bool ok = *iid == unknown;
  for (const GUID* g : o->kind->iids) ok = ok || *iid == *g;
  // A declined IID wins over the kind's list, even for IUnknown.
  for (const GUID& g : config().declined) ok = ok && *iid != g;
  if (!ok) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  addRef(p);
  *out = p;
  return S_OK;
}

ULONG addRefSlot(void* p) { return static_cast<ULONG>(++self<Obj>(p)->refs); }

ULONG releaseSlot(void* p) {
  Obj* o = self<Obj>(p);
  const long n = --o->refs;
  if (n == 0) o->destroy(o);
  // The object is destroyed when its count reaches zero; the returned count never goes below zero.
  return static_cast<ULONG>(n < 0 ? 0 : n);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == wmRun) {
    // lParam carries the heap std::function made by post(); it is deleted after it runs.
    auto* fn = reinterpret_cast<std::function<void()>*>(lp);
    --posted;
    (*fn)();
    delete fn;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// One per thread: each thread that uses the fake is a UI thread of its own
// (a test harness runs each test's main thread anew), and a window's
// messages reach only the thread that made it.
HWND hiddenWindow() {
  // thread_local gives each thread its own message-only window; RegisterClassW fails harmlessly
  // after the first thread, since the class already exists.
  static thread_local const HWND hwnd = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FakeWebViewRuntime";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }();
  return hwnd;
}

}  // namespace

Config& config() {
  static Config c;
  return c;
}

// vtbl must be the first member, so a pointer to the object is also a COM pointer; kinds are
// function statics and outlive every object.
Obj::Obj(const Kind& k) : vtbl(k.table.data()), kind(&k) { ++live; }
Obj::~Obj() {
  events.clear();
  --live;
}

Kind makeKind(const char* name, std::size_t size, std::vector<const GUID*> iids) {
  // Every slot starts as E_NOTIMPL; only the three IUnknown slots are filled in here.
  Kind k{name, std::vector<Slot>(size, reinterpret_cast<Slot>(&notImplemented)), std::move(iids), {}};
  k.table[0] = reinterpret_cast<Slot>(&queryInterface);
  k.table[1] = reinterpret_cast<Slot>(&addRefSlot);
  k.table[2] = reinterpret_cast<Slot>(&releaseSlot);
  return k;
}

void addRef(void* object) {
  // Going through the vtable works for any COM object, not just fakes; null is ignored.
  if (object) reinterpret_cast<ULONG (*)(void*)>((*static_cast<void***>(object))[1])(object);
}

void releaseObject(void* object) {
  if (object) reinterpret_cast<ULONG (*)(void*)>((*static_cast<void***>(object))[2])(object);
}

void record(const std::string& iface, const char* method, const std::string& args) {
  const std::lock_guard lock(journalLock);
  journal.push_back(iface + "." + method + "(" + args + ")");
}

std::string utf8(const wchar_t* p) {
  if (!p) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, p, -1, nullptr, 0, nullptr, nullptr);
  // n counts the terminating NUL, which resize drops again; for L"ab" n is 3 and the result is
  // "ab".
  std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, p, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::string text(const wchar_t* p) {
  // Strings are journaled in double quotes with CR and LF escaped; null appears unquoted as null.
  if (!p) return "null";
  std::string out = "\"";
  for (const char c : utf8(p)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

wchar_t* dup(const std::wstring& s) {
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::wmemcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void post(std::function<void()> fn) {
  ++posted;
  auto* heap = new std::function<void()>(std::move(fn));
  // If the post fails, the counter and the heap copy are undone, and the completion never runs.
  if (!PostMessageW(hiddenWindow(), wmRun, 0, reinterpret_cast<LPARAM>(heap))) {
    --posted;
    delete heap;
  }
}

void invoke(void* handler, std::uintptr_t a, std::uintptr_t b) {
  using Invoke = HRESULT (*)(void*, std::uintptr_t, std::uintptr_t);
  // Slot 3 is Invoke, the first slot after the IUnknown ones.
  reinterpret_cast<Invoke>((*static_cast<void***>(handler))[3])(handler, a, b);
}

HRESULT Events::add(int slot, void* handler, std::int64_t* token) {
  if (!handler || !token) return E_INVALIDARG;
  // The event source keeps a reference to each handler until it is removed or cleared.
  addRef(handler);
  *token = ++nextToken;
  bySlot[slot].emplace_back(*token, handler);
  return S_OK;
}

HRESULT Events::remove(int slot, std::int64_t token) {
  auto& list = bySlot[slot];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == token) {
      void* h = it->second;
      list.erase(it);
      releaseObject(h);
      return S_OK;
    }
  }
  // An unknown token is ignored and still reports success.
  return S_OK;
}

void Events::clear() {
  // Moving the map out first lets a handler's Release reach this object again without touching a
  // list being walked.
  auto all = std::move(bySlot);
  bySlot.clear();
  for (auto& [slot, list] : all) {
    for (auto& [token, h] : list) releaseObject(h);
  }
}

std::size_t Events::count(int slot) const {
  const auto it = bySlot.find(slot);
  return it == bySlot.end() ? 0 : it->second.size();
}

void Events::raise(int slot, void* sender, void* args) {
  // A snapshot taken with references, so a handler that removes itself or others while the event
  // runs leaves the loop intact.
  std::vector<void*> handlers;
  if (const auto it = bySlot.find(slot); it != bySlot.end()) {
    for (auto& [token, h] : it->second) {
      addRef(h);
      handlers.push_back(h);
    }
  }
  for (void* h : handlers) {
    invoke(h, reinterpret_cast<std::uintptr_t>(sender), reinterpret_cast<std::uintptr_t>(args));
    releaseObject(h);
  }
}

}  // namespace fakewv

FAKE_WEBVIEW2_API void fakeWebView2_reset(void) {
  fakeWebView2_clearJournal();
  // Reset leaves live objects and pending completions alone.
  fakewv::config() = fakewv::Config{};
}

FAKE_WEBVIEW2_API std::size_t fakeWebView2_journalSize(void) {
  const std::lock_guard lock(fakewv::journalLock);
  return fakewv::journal.size();
}

FAKE_WEBVIEW2_API const char* fakeWebView2_journalEntry(std::size_t index) {
  const std::lock_guard lock(fakewv::journalLock);
  // An index past the end gives an empty string.
  return index < fakewv::journal.size() ? fakewv::journal[index].c_str() : "";
}

FAKE_WEBVIEW2_API void fakeWebView2_clearJournal(void) {
  const std::lock_guard lock(fakewv::journalLock);
  fakewv::journal.clear();
}

FAKE_WEBVIEW2_API long fakeWebView2_liveObjects(void) { return fakewv::live.load(); }

FAKE_WEBVIEW2_API int fakeWebView2_runPending(void) {
  int ran = 0;
  while (fakewv::posted.load() > 0) {
    MSG msg;
    // When the queue is empty it waits up to 10 ms for input, then checks the counter again.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      continue;
    }
    // Every message of the thread is dispatched, but only this window's completions are counted.
    if (msg.message == fakewv::wmRun && msg.hwnd == fakewv::hiddenWindow()) ++ran;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return ran;
}
