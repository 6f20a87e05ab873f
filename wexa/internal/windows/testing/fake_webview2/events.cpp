// The fake runtime's event-argument objects and the control functions that
// raise the web view's events with them and read back what the backend's
// handlers decided.
#include <objbase.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "wexa/internal/windows/testing/fake_webview2.hpp"
#include "wexa/internal/windows/testing/fake_webview2/fake.hpp"

namespace fakewv {
namespace {

// Formats a number for a journal entry's argument list; put and GetValueAtIndex record their
// argument with it, so put_Cancel(TRUE) is journaled as put_Cancel(1).
std::string num(long long v) { return std::to_string(v); }

// Recovers the WebView behind a web view pointer that the fake handed out; a pointer to any other
// kind of object would be misread.
WebView* view(void* p) { return self<WebView>(p); }
// Converts a fake object to the pointer form handed across the COM boundary; derived types convert
// to their Obj base first, whose first word is the method table.
void* com(Obj* o) { return o; }

// Raises event `slot` of the web view, with the web view as sender.
void raise(void* webview, int slot, Obj* args) { view(webview)->events.raise(slot, webview, args); }

// Getter body shared by the string properties: journals the call under the object's kind name,
// then writes a CoTaskMemAlloc'd copy of the field that the caller must free. It always returns
// S_OK.
template <typename T>
HRESULT string(void* p, const char* name, std::wstring T::*field, wchar_t** out) {
  // Recording comes before the read so the journal lists every call, in call order.
  record(self<Obj>(p), name);
  *out = dup(self<T>(p)->*field);
  return S_OK;
}

// Getter body for plain-value properties: journals the call and copies the member field into the
// caller's variable; it always returns S_OK.
template <typename T, typename V>
HRESULT value(void* p, const char* name, V T::*field, V* out) {
  record(self<Obj>(p), name);
  *out = self<T>(p)->*field;
  return S_OK;
}

// Setter body shared by the decision properties (Cancel, Handled, State): journals the new value
// and stores it, where the raising function reads it back once all handlers have returned.
template <typename T, typename V>
HRESULT put(void* p, const char* name, V T::*field, V v) {
  record(self<Obj>(p), name, num(v));
  self<T>(p)->*field = v;
  return S_OK;
}

// ------------------------------------------------------------- navigation

struct NavigationStarting : Obj {
  using Obj::Obj;
  // Answered by get_Uri (slot 3); the raising function also keeps it as the web view's starting
  // URL when no handler cancels.
  std::wstring uri;
  // user is what get_IsUserInitiated reports; cancel stays FALSE unless a handler calls
  // put_Cancel.
  BOOL user = FALSE, cancel = FALSE;
};

// The kind is built on first use and shared by every NavigationStarting object after that; slots
// 0-2 are IUnknown, and every unset slot in the table of 10 answers E_NOTIMPL.
const Kind& navigationStartingKind() {
  static const Kind kind = [] {
    Kind k = makeKind("NavigationStartingEventArgs", 10);
    // The lambda's parameters must match the real method's parameters after the object pointer,
    // because the table entry is cast back to that signature when it is called.
    setSlot(k, 3, [](void* p, wchar_t** o) { return string(p, "get_Uri", &NavigationStarting::uri, o); });
    setSlot(k, 4, [](void* p, BOOL* o) { return value(p, "get_IsUserInitiated", &NavigationStarting::user, o); });
    setSlot(k, 8, [](void* p, BOOL v) { return put(p, "put_Cancel", &NavigationStarting::cancel, v); });
    return k;
  }();
  return kind;
}

struct NavigationCompleted : Obj {
  using Obj::Obj;
  // The default reports success, so a completion counts as failed only when a raiser sets it.
  BOOL success = TRUE;
  // Whatever the test passes as the web error status is handed back unchanged by
  // get_WebErrorStatus.
  int status = 0;
};

const Kind& navigationCompletedKind() {
  static const Kind kind = [] {
    Kind k = makeKind("NavigationCompletedEventArgs", 6);
    setSlot(k, 3, [](void* p, BOOL* o) { return value(p, "get_IsSuccess", &NavigationCompleted::success, o); });
    setSlot(k, 4, [](void* p, int* o) { return value(p, "get_WebErrorStatus", &NavigationCompleted::status, o); });
    return k;
  }();
  return kind;
}

// ContentLoading arguments carry no data: slots 3 and 4 of the table of 5 answer E_NOTIMPL, and
// handlers only see that the arguments are not null.
const Kind& contentLoadingKind() {
  static const Kind k = makeKind("ContentLoadingEventArgs", 5);
  return k;
}

// ------------------------------------------------------------ web message

struct File : Obj {
  using Obj::Obj;
  // Path of one dropped file, reported by get_Path.
  std::wstring path;
};

const Kind& fileKind() {
  static const Kind kind = [] {
    // Listing iidFile lets queryInterface on an item of the collection succeed for the file
    // interface.
    Kind k = makeKind("File", 4, {&iidFile});
    setSlot(k, 3, [](void* p, wchar_t** o) { return string(p, "get_Path", &File::path, o); });
    return k;
  }();
  return kind;
}

struct Collection : Obj {
  using Obj::Obj;
  // The collection owns one reference to each item, so destroying it releases them; a caller that
  // kept an item through GetValueAtIndex still holds its own reference.
  ~Collection() {
    for (void* o : items) releaseObject(o);
  }
  // Pointers in the order the message's paths were given; GetValueAtIndex indexes into them.
  std::vector<void*> items;
};

const Kind& collectionKind() {
  static const Kind kind = [] {
    Kind k = makeKind("ObjectCollectionView", 5);
    setSlot(k, 3, [](void* p, UINT32* out) -> HRESULT {
      record(self<Obj>(p), "get_Count");
      *out = static_cast<UINT32>(self<Collection>(p)->items.size());
      return S_OK;
    });
    setSlot(k, 4, [](void* p, UINT32 i, void** out) -> HRESULT {
      record(self<Obj>(p), "GetValueAtIndex", num(i));
      auto& items = self<Collection>(p)->items;
      // An index past the end writes null and fails, so a caller cannot get a stale pointer; for
      // two files, indexes 0 and 1 succeed and 2 fails.
      if (i >= items.size()) {
        *out = nullptr;
        return E_INVALIDARG;
      }
      // The caller gets its own reference and must release it, while the collection keeps its own.
      addRef(items[i]);
      *out = items[i];
      return S_OK;
    });
    return k;
  }();
  return kind;
}

struct WebMessage : Obj {
  using Obj::Obj;
  // Set false when the event is raised with a null message; TryGetWebMessageAsString then fails
  // instead of returning empty text.
  bool isString = true;
  std::wstring message;
  // File paths turned into File objects each time get_AdditionalObjects is called.
  std::vector<std::wstring> files;
};

const Kind& webMessageKind() {
  static const Kind kind = [] {
    // The Args2 interface id is listed so handlers can reach get_AdditionalObjects (slot 6)
    // through a query.
    Kind k = makeKind("WebMessageReceivedEventArgs", 7, {&iidWebMessageArgs2});
    setSlot(k, 5, [](void* p, wchar_t** out) -> HRESULT {
      record(self<Obj>(p), "TryGetWebMessageAsString");
      // A non-string message yields null and E_INVALIDARG, which is how handlers tell it from an
      // empty string.
      if (!self<WebMessage>(p)->isString) {
        *out = nullptr;
        return E_INVALIDARG;
      }
      *out = dup(self<WebMessage>(p)->message);
      return S_OK;
    });
    setSlot(k, 6, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_AdditionalObjects");
      // Each call builds a new collection, one File per path in the given order; each File's only
      // reference passes to the collection, and the collection's reference passes to the caller.
      auto* c = make<Collection>(collectionKind());
      for (const auto& path : self<WebMessage>(p)->files) {
        auto* f = make<File>(fileKind());
        f->path = path;
        c->items.push_back(com(f));
      }
      *out = com(c);
      return S_OK;
    });
    return k;
  }();
  return kind;
}

// ------------------------------------------------------------- new window

struct Features : Obj {
  using Obj::Obj;
  // A copy of the features the test passed when raising the event.
  FakeWindowFeatures f{};
};

// Slots 3 to 8 answer the six feature getters in the interface's order; slot 7 is the height and
// slot 8 the width.
const Kind& featuresKind() {
  static const Kind kind = [] {
    Kind k = makeKind("WindowFeatures", 13);
    setSlot(k, 3, [](void* p, BOOL* o) -> HRESULT {
      record(self<Obj>(p), "get_HasPosition");
      *o = self<Features>(p)->f.hasPosition;
      return S_OK;
    });
    setSlot(k, 4, [](void* p, BOOL* o) -> HRESULT {
      record(self<Obj>(p), "get_HasSize");
      *o = self<Features>(p)->f.hasSize;
      return S_OK;
    });
    setSlot(k, 5, [](void* p, UINT32* o) -> HRESULT {
      record(self<Obj>(p), "get_Left");
      *o = self<Features>(p)->f.left;
      return S_OK;
    });
    setSlot(k, 6, [](void* p, UINT32* o) -> HRESULT {
      record(self<Obj>(p), "get_Top");
      *o = self<Features>(p)->f.top;
      return S_OK;
    });
    setSlot(k, 7, [](void* p, UINT32* o) -> HRESULT {
      record(self<Obj>(p), "get_Height");
      *o = self<Features>(p)->f.height;
      return S_OK;
    });
    setSlot(k, 8, [](void* p, UINT32* o) -> HRESULT {
      record(self<Obj>(p), "get_Width");
      *o = self<Features>(p)->f.width;
      return S_OK;
    });
    return k;
  }();
  return kind;
}

struct NewWindow : Obj {
  using Obj::Obj;
  std::wstring uri;
  BOOL handled = FALSE;
  // Only when the event is raised with features does get_WindowFeatures succeed; otherwise it
  // fails with E_NOINTERFACE.
  bool hasFeatures = false;
  FakeWindowFeatures features{};
};

const Kind& newWindowKind() {
  static const Kind kind = [] {
    Kind k = makeKind("NewWindowRequestedEventArgs", 11);
    setSlot(k, 3, [](void* p, wchar_t** o) { return string(p, "get_Uri", &NewWindow::uri, o); });
    setSlot(k, 6, [](void* p, BOOL v) { return put(p, "put_Handled", &NewWindow::handled, v); });
    // The output is nulled first so a failing call leaves nothing behind; on success a new
    // Features object is made from a copy and the caller owns its reference.
    setSlot(k, 10, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_WindowFeatures");
      *out = nullptr;
      if (!self<NewWindow>(p)->hasFeatures) return E_NOINTERFACE;
      auto* f = make<Features>(featuresKind());
      f->f = self<NewWindow>(p)->features;
      *out = com(f);
      return S_OK;
    });
    return k;
  }();
  return kind;
}

// ------------------------------------------------- permission, process, keys

struct Permission : Obj {
  using Obj::Obj;
  std::wstring uri;
  // kind is reported by get_PermissionKind; state stays 0 unless a handler calls put_State, and it
  // is what fakeWebView2_permissionRequested returns.
  int kind = 0, state = 0;
};

const Kind& permissionKind() {
  static const Kind kind = [] {
    Kind k = makeKind("PermissionRequestedEventArgs", 9);
    setSlot(k, 3, [](void* p, wchar_t** o) { return string(p, "get_Uri", &Permission::uri, o); });
    setSlot(k, 4, [](void* p, int* o) { return value(p, "get_PermissionKind", &Permission::kind, o); });
    setSlot(k, 7, [](void* p, int v) { return put(p, "put_State", &Permission::state, v); });
    return k;
  }();
  return kind;
}

struct ProcessFailed : Obj {
  using Obj::Obj;
  // The failure kind passed to fakeWebView2_processFailed, reported by get_ProcessFailedKind.
  int kind = 0;
};

const Kind& processFailedKind() {
  static const Kind kind = [] {
    Kind k = makeKind("ProcessFailedEventArgs", 4);
    setSlot(k, 3, [](void* p, int* o) { return value(p, "get_ProcessFailedKind", &ProcessFailed::kind, o); });
    return k;
  }();
  return kind;
}

struct Accelerator : Obj {
  using Obj::Obj;
  int kind = 0;
  UINT key = 0;
  // Set only through put_Handled; the key raiser returns it.
  BOOL handled = FALSE;
};

const Kind& acceleratorKind() {
  static const Kind kind = [] {
    Kind k = makeKind("AcceleratorKeyPressedEventArgs", 9);
    setSlot(k, 3, [](void* p, int* o) { return value(p, "get_KeyEventKind", &Accelerator::kind, o); });
    setSlot(k, 4, [](void* p, UINT* o) { return value(p, "get_VirtualKey", &Accelerator::key, o); });
    setSlot(k, 8, [](void* p, BOOL v) { return put(p, "put_Handled", &Accelerator::handled, v); });
    return k;
  }();
  return kind;
}

// --------------------------------------------------------------- download

struct Download : Obj {
  using Obj::Obj;
  // uri is reported by get_Uri; state and reason are overwritten by fakeWebView2_downloadState
  // before the state change is raised.
  std::wstring uri;
  int state = 0, reason = 0;
};

const Kind& downloadKind() {
  static const Kind kind = [] {
    Kind k = makeKind("DownloadOperation", 22);
    // Slots 7 and 8 become add_/remove_StateChanged and keep handlers in the operation's own
    // events, the same slot 7 that fakeWebView2_downloadState raises.
    eventSlots<7>(k, "StateChanged");
    setSlot(k, 9, [](void* p, wchar_t** o) { return string(p, "get_Uri", &Download::uri, o); });
    setSlot(k, 16, [](void* p, int* o) { return value(p, "get_State", &Download::state, o); });
    setSlot(k, 17, [](void* p, int* o) { return value(p, "get_InterruptReason", &Download::reason, o); });
    return k;
  }();
  return kind;
}

struct DownloadStarting : Obj {
  using Obj::Obj;
  // Releases the reference the arguments took over when the operation was made; the web view's
  // last-download field holds its own reference.
  ~DownloadStarting() { releaseObject(com(operation)); }
  // Set by fakeWebView2_downloadStarting right after creation, with the operation's first
  // reference.
  Download* operation = nullptr;
  // Starts as the suggested path; put_ResultFilePath replaces it, and the raiser copies the final
  // value out.
  std::wstring path;
  BOOL cancel = FALSE, handled = FALSE;
};

const Kind& downloadStartingKind() {
  static const Kind kind = [] {
    Kind k = makeKind("DownloadStartingEventArgs", 11);
    // Hands out the operation with an added reference that the handler must release; the arguments
    // keep theirs.
    setSlot(k, 3, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_DownloadOperation");
      void* op = com(self<DownloadStarting>(p)->operation);
      addRef(op);
      *out = op;
      return S_OK;
    });
    setSlot(k, 5, [](void* p, BOOL v) { return put(p, "put_Cancel", &DownloadStarting::cancel, v); });
    setSlot(k, 6, [](void* p, wchar_t** o) { return string(p, "get_ResultFilePath", &DownloadStarting::path, o); });
    setSlot(k, 7, [](void* p, const wchar_t* path) -> HRESULT {
      // The journal gets the path quoted, or null when the pointer is null; a null path stores an
      // empty string.
      record(self<Obj>(p), "put_ResultFilePath", text(path));
      self<DownloadStarting>(p)->path = path ? path : L"";
      return S_OK;
    });
    setSlot(k, 9, [](void* p, BOOL v) { return put(p, "put_Handled", &DownloadStarting::handled, v); });
    return k;
  }();
  return kind;
}

// ------------------------------------------------------- resource requests

struct Iterator : Obj {
  using Obj::Obj;
  // A private copy of the request's headers, so iterating never sees later changes; at is the
  // index of the current header.
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  std::size_t at = 0;
};

const Kind& iteratorKind() {
  static const Kind kind = [] {
    Kind k = makeKind("HttpHeadersCollectionIterator", 6);
    setSlot(k, 3, [](void* p, wchar_t** name, wchar_t** value) -> HRESULT {
      record(self<Obj>(p), "GetCurrentHeader");
      auto* it = self<Iterator>(p);
      // Past the end nothing is written and the call fails.
      if (it->at >= it->headers.size()) return E_INVALIDARG;
      *name = dup(it->headers[it->at].first);
      *value = dup(it->headers[it->at].second);
      return S_OK;
    });
    setSlot(k, 4, [](void* p, BOOL* out) -> HRESULT {
      record(self<Obj>(p), "get_HasCurrentHeader");
      *out = self<Iterator>(p)->at < self<Iterator>(p)->headers.size();
      return S_OK;
    });
    setSlot(k, 5, [](void* p, BOOL* out) -> HRESULT {
      record(self<Obj>(p), "MoveNext");
      auto* it = self<Iterator>(p);
      // The cursor stops at the end; with two headers it goes 0→1 (TRUE), 1→2 (FALSE), and further
      // calls stay at 2 and report FALSE.
      if (it->at < it->headers.size()) ++it->at;
      *out = it->at < it->headers.size();
      return S_OK;
    });
    return k;
  }();
  return kind;
}

struct Headers : Obj {
  using Obj::Obj;
  std::vector<std::pair<std::wstring, std::wstring>> headers;
};

const Kind& headersKind() {
  static const Kind kind = [] {
    Kind k = makeKind("HttpRequestHeaders", 9);
    // Only GetIterator (slot 8) is set; each call gives a new iterator starting at the first
    // header, owned by the caller.
    setSlot(k, 8, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "GetIterator");
      auto* it = make<Iterator>(iteratorKind());
      it->headers = self<Headers>(p)->headers;
      *out = com(it);
      return S_OK;
    });
    return k;
  }();
  return kind;
}

struct Request : Obj {
  using Obj::Obj;
  std::wstring uri, method;
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  // hasBody keeps a missing body apart from an empty one: without a body get_Content gives no
  // stream, while a zero-length body gives an empty stream.
  bool hasBody = false;
  std::vector<std::uint8_t> body;
};

const Kind& requestKind() {
  static const Kind kind = [] {
    Kind k = makeKind("WebResourceRequest", 10);
    setSlot(k, 3, [](void* p, wchar_t** o) { return string(p, "get_Uri", &Request::uri, o); });
    setSlot(k, 5, [](void* p, wchar_t** o) { return string(p, "get_Method", &Request::method, o); });
    setSlot(k, 7, [](void* p, IStream** out) -> HRESULT {
      record(self<Obj>(p), "get_Content");
      auto* r = self<Request>(p);
      *out = r->hasBody ? SHCreateMemStream(r->body.data(), static_cast<UINT>(r->body.size())) : nullptr;
      return S_OK;
    });
    setSlot(k, 9, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_Headers");
      // Each call wraps a new copy of the parsed header pairs, owned by the caller.
      auto* h = make<Headers>(headersKind());
      h->headers = self<Request>(p)->headers;
      *out = com(h);
      return S_OK;
    });
    return k;
  }();
  return kind;
}

struct ResourceRequested : Obj {
  using Obj::Obj;
  // The arguments own the request's first reference and whatever reference put_Response last
  // stored.
  ~ResourceRequested() {
    releaseObject(com(request));
    releaseObject(response);
  }
  Request* request = nullptr;
  void* response = nullptr;
  int context = 0;
  // deferred is set by GetDeferral and completed by the deferral's Complete; together they decide
  // whether the request counts as answered.
  bool deferred = false, completed = false;
  // Stored here so the body pointer given out in FakeResponse stays valid until the arguments are
  // destroyed or read again.
  std::vector<std::uint8_t> bodyRead;  // the response body, read for the test
};

// Declared ahead because Deferral's constructor needs the kind before its definition.
const Kind& deferralKind();

struct Deferral : Obj {
  // The deferral holds a reference to the arguments, so Complete can still mark them after the
  // event's handlers and the raiser have let go.
  explicit Deferral(ResourceRequested* a) : Obj(deferralKind()), args(a) { addRef(com(a)); }
  ~Deferral() { releaseObject(com(args)); }
  ResourceRequested* args;
};

const Kind& deferralKind() {
  static const Kind kind = [] {
    Kind k = makeKind("Deferral", 4);
    setSlot(k, 3, [](void* p) -> HRESULT {
      record(self<Obj>(p), "Complete");
      auto* args = self<Deferral>(p)->args;
      // Only the first Complete succeeds; a second call on any deferral of the same request fails
      // with E_FAIL.
      if (args->completed) return E_FAIL;
      args->completed = true;
      return S_OK;
    });
    return k;
  }();
  return kind;
}

const Kind& resourceRequestedKind() {
  static const Kind kind = [] {
    Kind k = makeKind("WebResourceRequestedEventArgs", 8);
    setSlot(k, 3, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_Request");
      // Hands out the request with an added reference; the handler must release it.
      void* r = com(self<ResourceRequested>(p)->request);
      addRef(r);
      *out = r;
      return S_OK;
    });
    setSlot(k, 5, [](void* p, void* response) -> HRESULT {
      record(self<Obj>(p), "put_Response");
      auto* a = self<ResourceRequested>(p);
      // The new response is referenced before the old one is released, so putting the same
      // response twice never frees it in between.
      addRef(response);
      releaseObject(a->response);
      a->response = response;
      return S_OK;
    });
    setSlot(k, 6, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "GetDeferral");
      auto* a = self<ResourceRequested>(p);
      // Once this is set, the request counts as answered only after a deferral completes; every
      // call makes a new deferral sharing the same completed flag.
      a->deferred = true;
      *out = com(make<Deferral>(a));
      return S_OK;
    });
    setSlot(k, 7, [](void* p, int* o) { return value(p, "get_ResourceContext", &ResourceRequested::context, o); });
    return k;
  }();
  return kind;
}

std::vector<std::pair<std::wstring, std::wstring>> parseHeaders(const wchar_t* text) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  std::wstring all = text ? text : L"";
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(L"\r\n", start);
    // The last line has no CRLF after it, so it runs to the end of the text.
    if (end == std::wstring::npos) end = all.size();
    const std::wstring line = all.substr(start, end - start);
    if (const std::size_t colon = line.find(L':'); colon != std::wstring::npos) {
      // Only spaces after the colon are skipped; the rest of the line, trailing spaces included,
      // is the value.
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == L' ') ++v;
      out.emplace_back(line.substr(0, colon), line.substr(v));
    }
    // Steps past the CRLF; after the last line start goes beyond the size and the loop ends, so a
    // trailing CRLF adds no empty line.
    start = end + 2;
  }
  return out;
}

// Reads a whole stream into bytes, rewinding first so the content is read from its start whatever
// the stream's position; a null stream gives no bytes.
std::vector<std::uint8_t> readAll(IStream* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  std::uint8_t buf[4096];
  for (;;) {
    ULONG n = 0;
    const HRESULT h = stream->Read(buf, sizeof buf, &n);
    out.insert(out.end(), buf, buf + n);
    // Bytes returned together with a failure are kept before stopping; a read of zero bytes marks
    // the end.
    if (FAILED(h) || n == 0) return out;
  }
}

}  // namespace
}  // namespace fakewv

using namespace fakewv;

FAKE_WEBVIEW2_API int fakeWebView2_navigationStarting(void* webview, const wchar_t* uri, int userInitiated) {
  auto* a = make<NavigationStarting>(navigationStartingKind());
  a->uri = uri ? uri : L"";
  a->user = userInitiated != 0;
  raise(webview, 7, a);
  const int cancel = a->cancel;
  // The value is read before the release below, while this function still holds the arguments.
  if (cancel == 0) view(webview)->starting = a->uri;
  // Drops the raiser's reference; a handler that added one keeps the arguments alive.
  releaseObject(com(a));
  return cancel;
}

FAKE_WEBVIEW2_API void fakeWebView2_contentLoading(void* webview) {
  // The document committed: the web view's source is now its URL.
  if (WebView* w = view(webview); !w->starting.empty()) w->source = std::exchange(w->starting, {});
  // Plain arguments with no data of their own, raised at slot 9.
  Obj* a = make<Obj>(contentLoadingKind());
  raise(webview, 9, a);
  releaseObject(com(a));
}

FAKE_WEBVIEW2_API void fakeWebView2_navigationCompleted(void* webview, int success, int webErrorStatus) {
  auto* a = make<NavigationCompleted>(navigationCompletedKind());
  a->success = success != 0;
  a->status = webErrorStatus;
  // Raised at slot 15 with the success flag and the status as given.
  raise(webview, 15, a);
  releaseObject(com(a));
}

FAKE_WEBVIEW2_API void fakeWebView2_documentTitleChanged(void* webview, const wchar_t* title) {
  // The title is stored before raising, so handlers that call get_DocumentTitle see the new one;
  // the event has no arguments.
  view(webview)->title = title ? title : L"";
  raise(webview, 46, nullptr);
}

// Raised at slot 59 with null arguments.
FAKE_WEBVIEW2_API void fakeWebView2_windowCloseRequested(void* webview) { raise(webview, 59, nullptr); }

FAKE_WEBVIEW2_API void fakeWebView2_processFailed(void* webview, int kind) {
  auto* a = make<ProcessFailed>(processFailedKind());
  a->kind = kind;
  // Raised at slot 25.
  raise(webview, 25, a);
  releaseObject(com(a));
}

FAKE_WEBVIEW2_API void fakeWebView2_webMessage(void* webview, const wchar_t* message, const wchar_t* const* files,
                                               std::size_t fileCount) {
  auto* a = make<WebMessage>(webMessageKind());
  // A null message makes the event carry a non-string message.
  a->isString = message != nullptr;
  a->message = message ? message : L"";
  // Reads fileCount entries from files, so the array must hold that many non-null paths.
  for (std::size_t i = 0; i < fileCount; ++i) a->files.emplace_back(files[i]);
  raise(webview, 34, a);
  releaseObject(com(a));
}

FAKE_WEBVIEW2_API int fakeWebView2_newWindowRequested(void* webview, const wchar_t* uri,
                                                      const FakeWindowFeatures* features) {
  auto* a = make<NewWindow>(newWindowKind());
  a->uri = uri ? uri : L"";
  a->hasFeatures = features != nullptr;
  // The features are copied, so the caller's struct need not outlive the call.
  if (features) a->features = *features;
  raise(webview, 44, a);
  // 1 if any handler set Handled, whether or not it asked for the features.
  const int handled = a->handled;
  releaseObject(com(a));
  return handled;
}

FAKE_WEBVIEW2_API int fakeWebView2_permissionRequested(void* webview, const wchar_t* uri, int kind) {
  auto* a = make<Permission>(permissionKind());
  a->uri = uri ? uri : L"";
  a->kind = kind;
  raise(webview, 23, a);
  // 0 when no handler set a state.
  const int state = a->state;
  releaseObject(com(a));
  return state;
}

// Raised on the controller (slot 19) with the controller as sender, not on the web view; without a
// controller nothing is raised and 0 is returned.
FAKE_WEBVIEW2_API int fakeWebView2_acceleratorKey(void* webview, int keyEventKind, unsigned virtualKey) {
  Controller* c = view(webview)->controller;
  if (!c) return 0;
  auto* a = make<Accelerator>(acceleratorKind());
  a->kind = keyEventKind;
  a->key = virtualKey;
  c->events.raise(19, com(c), com(a));
  const int handled = a->handled;
  releaseObject(com(a));
  return handled;
}

FAKE_WEBVIEW2_API void fakeWebView2_downloadStarting(void* webview, const wchar_t* uri, const wchar_t* suggestedPath,
                                                     FakeDownload* out) {
  // The operation exists before the event so handlers can fetch it and register for its state
  // changes during the call.
  auto* op = make<Download>(downloadKind());
  op->uri = uri ? uri : L"";
  auto* a = make<DownloadStarting>(downloadStartingKind());
  a->operation = op;  // the arguments own the operation's first reference
  a->path = suggestedPath ? suggestedPath : L"";
  WebView* w = view(webview);
  // The web view takes its own reference before dropping the previous download's, so
  // fakeWebView2_downloadState always targets the latest download even after its arguments are
  // released.
  addRef(com(op));
  releaseObject(w->download);
  w->download = com(op);
  // Raised at slot 75, the add_ slot that the tests reach through the _4 interface.
  raise(webview, 75, a);
  if (out) {
    out->cancel = a->cancel;
    out->handled = a->handled;
    // The path is cut to MAX_PATH - 1 characters so the terminator fits; a 300-character path
    // copies 259 characters and a null.
    const std::size_t n = std::min<std::size_t>(a->path.size(), MAX_PATH - 1);
    std::wmemcpy(out->resultFilePath, a->path.c_str(), n);
    out->resultFilePath[n] = L'\0';
  }
  releaseObject(com(a));
}

// Sets the latest download's state and reason and raises its StateChanged; before any download it
// does nothing.
FAKE_WEBVIEW2_API void fakeWebView2_downloadState(void* webview, int state, int interruptReason) {
  void* op = view(webview)->download;
  if (!op) return;
  auto* d = self<Download>(op);
  d->state = state;
  d->reason = interruptReason;
  // The extra reference keeps the operation alive while its handlers run, even if one of them
  // starts another download that replaces it.
  addRef(op);
  d->events.raise(7, op, nullptr);
  releaseObject(op);
}

// Raises WebResourceRequested (slot 55) and returns the arguments with the fake's reference, so
// the test can read the answer after handlers or deferrals finish.
FAKE_WEBVIEW2_API void* fakeWebView2_webResourceRequested(void* webview, const wchar_t* uri, const wchar_t* method,
                                                          const wchar_t* headers, const void* body,
                                                          std::size_t bodySize, int resourceContext) {
  auto* r = make<Request>(requestKind());
  r->uri = uri ? uri : L"";
  // A null method defaults to "GET", and null headers parse to an empty list.
  r->method = method ? method : L"GET";
  r->headers = parseHeaders(headers);
  r->hasBody = body != nullptr;
  // bodySize bytes are copied, so the caller's buffer need not outlive the call.
  if (body) r->body.assign(static_cast<const std::uint8_t*>(body), static_cast<const std::uint8_t*>(body) + bodySize);
  auto* a = make<ResourceRequested>(resourceRequestedKind());
  a->request = r;
  a->context = resourceContext;
  raise(webview, 55, a);
  return com(a);  // the caller's reference, dropped by fakeWebView2_releaseWebResourceRequest
}

// Fills out with the answer recorded on the request's arguments; a request whose deferral was
// never taken counts as answered once its handlers returned.
FAKE_WEBVIEW2_API void fakeWebView2_webResourceResponse(void* request, FakeResponse* out) {
  auto* a = self<ResourceRequested>(request);
  *out = FakeResponse{};
  // With a deferral taken, the request counts as answered only after Complete.
  out->answered = a->deferred ? a->completed : true;
  if (!a->response) return;
  auto* r = self<Response>(a->response);
  // The body is read again on every call into the arguments' buffer, which replaces the bytes a
  // previous call gave out.
  a->bodyRead = readAll(static_cast<IStream*>(r->stream));
  out->hasResponse = 1;
  out->status = r->status;
  // The pointers refer to strings of the response and to the arguments' buffer, so they stay valid
  // only until fakeWebView2_releaseWebResourceRequest.
  out->reason = r->reason.c_str();
  out->headers = r->headers.c_str();
  out->body = a->bodyRead.data();
  out->bodySize = a->bodyRead.size();
}

// Drops the reference returned by fakeWebView2_webResourceRequested; this frees the request and
// response unless a handler still holds the arguments.
FAKE_WEBVIEW2_API void fakeWebView2_releaseWebResourceRequest(void* request) { releaseObject(request); }
