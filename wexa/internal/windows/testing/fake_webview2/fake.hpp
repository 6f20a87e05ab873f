// Internals of the fake web view runtime used by the Windows backend's
// tests: the object base with its hand-made method table, the journal of
// calls, completions posted to the UI thread, and event registrations.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakewv {

// A method-table entry; every entry is cast back to its real type on call.
using Slot = void (*)();

struct Obj;

// Event registrations of one object: handlers by add_ slot, with tokens.
struct Events {
  std::map<int, std::vector<std::pair<std::int64_t, void*>>> bySlot;
  HRESULT add(int slot, void* handler, std::int64_t* token);
  HRESULT remove(int slot, std::int64_t token);
  void clear();
  std::size_t count(int slot) const;
  // Invokes every handler of the slot with (sender, args), in registration order.
  void raise(int slot, void* sender, void* args);
};

// What a class of fake objects shares: its method table, the name written
// in the journal and the extension interfaces it answers to.
struct Kind {
  const char* name;
  std::vector<Slot> table;
  std::vector<const GUID*> iids;
  std::map<int, std::string> events;   // add_ slot → event name
  std::map<int, std::string> methods;  // slot → method name, for generic slots
};

// A fake COM object. `vtbl` is the first word, as COM requires.
struct Obj {
  explicit Obj(const Kind& k);
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  ~Obj();

  const Slot* vtbl;
  long refs = 1;
  const Kind* kind;
  Events events;
  bool closed = false;
  void (*destroy)(Obj*) = nullptr;  // deletes the whole object
};

// A new object with one reference. Obj has no virtual functions, so the
// method table pointer stays the first word of every fake object.
template <typename T, typename... A>
T* make(A&&... a) {
  T* t = new T(std::forward<A>(a)...);
  t->destroy = [](Obj* o) { delete static_cast<T*>(o); };
  return t;
}

// Starts a method table of `size` slots: IUnknown in slots 0-2, E_NOTIMPL in
// every other one until set.
Kind makeKind(const char* name, std::size_t size, std::vector<const GUID*> iids = {});

template <typename F>
void setSlot(Kind& k, std::size_t slot, F f) {
  k.table.at(slot) = reinterpret_cast<Slot>(+f);
}

// The C++ object behind a COM pointer handed out by the fake.
template <typename T>
T* self(void* p) {
  return static_cast<T*>(reinterpret_cast<Obj*>(p));
}

void addRef(void* object);
void releaseObject(void* object);

// Journal: "<Interface>.<method>(<arguments>)".
void record(const std::string& iface, const char* method, const std::string& args = {});
inline void record(const Obj* o, const char* method, const std::string& args = {}) {
  record(o->kind->name, method, args);
}
std::string text(const wchar_t* p);  // UTF-8, quoted; null → null
std::string utf8(const wchar_t* p);
wchar_t* dup(const std::wstring& s);  // CoTaskMemAlloc'd copy

// Runs `fn` later on the UI thread, from the fake's hidden window.
void post(std::function<void()> fn);

// Callback objects of the program (handlers): IUnknown plus Invoke (slot 3).
void invoke(void* handler, std::uintptr_t a, std::uintptr_t b);
inline std::uintptr_t hr(HRESULT h) { return static_cast<std::uint32_t>(h); }

// The error of a call on a closed web view or controller.
inline constexpr HRESULT closedError = static_cast<HRESULT>(0x8007139F);

// Makes slots S (add_) and S + 1 (remove_) of a kind answer the event `name`.
template <int S>
void eventSlots(Kind& k, const char* name) {
  k.events[S] = name;
  setSlot(k, S, [](void* p, void* h, std::int64_t* token) -> HRESULT {
    Obj* o = self<Obj>(p);
    record(o, ("add_" + o->kind->events.at(S)).c_str());
    if (o->closed) return closedError;
    return o->events.add(S, h, token);
  });
  setSlot(k, S + 1, [](void* p, std::int64_t token) -> HRESULT {
    Obj* o = self<Obj>(p);
    record(o, ("remove_" + o->kind->events.at(S)).c_str(), std::to_string(token));
    return o->events.remove(S, token);
  });
}

// Settings made through the control interface.
struct Config {
  HRESULT failEnvironment = S_OK;
  bool failLater = false;
  bool autoAnswer = true;
  std::wstring scriptResult = L"null";
  std::wstring devToolsResult = L"{}";
  std::vector<GUID> declined;      // extension interfaces no object answers to
  HRESULT clearCall = S_OK;        // what ClearBrowsingDataAll returns
  HRESULT clearCompletion = S_OK;  // and what its completion receives
};
Config& config();

// Identifiers of the extension interfaces the fake objects answer to.
extern const GUID iidController2, iidSettings2, iidWebMessageArgs2, iidFile, iidWebView4, iidWebView13, iidProfile2;

struct Controller;

// A call waiting for its completion (ExecuteScript, CallDevToolsProtocolMethod).
struct Call {
  void* handler;
};

struct WebView : Obj {
  WebView();
  ~WebView();
  Controller* controller = nullptr;  // not owned
  void* settings = nullptr;
  void* profile = nullptr;
  void* download = nullptr;  // the last download operation
  std::wstring source = L"about:blank";
  std::wstring starting;  // the last navigation let start: the source once its content loads
  std::wstring title;
  BOOL canGoBack = FALSE, canGoForward = FALSE;
  std::vector<Call> waiting;
  void close();
};

struct Controller : Obj {
  Controller();
  ~Controller();
  WebView* webview;  // one reference
  HWND parent = nullptr;
};

// A response made by CreateWebResourceResponse.
struct Response : Obj {
  Response(void* content, int status, const wchar_t* reason, const wchar_t* headers);
  ~Response();
  void* stream;
  int status;
  std::wstring reason, headers;
};

// Autopilot (autopilot.cpp): the web view navigated to `uri`.
void autopilotNavigated(WebView* webview, const std::wstring& uri);

// Web views alive, oldest first.
std::vector<WebView*>& webViews();

}  // namespace fakewv
