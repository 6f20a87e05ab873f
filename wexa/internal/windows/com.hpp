// COM interoperation for the Windows backend, without vendor headers or type
// libraries: calls through a COM object's method table by slot number,
// HRESULT errors, reference counting, in-memory callback objects whose one
// Invoke method runs a closure of the program, and the adapters between
// byte buffers and IStream.
//
// Slot numbers are those of the published interface definitions: methods
// counted in declaration order, the three IUnknown methods being 0, 1 and 2.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"

namespace wexa::windows {

// Calls method `slot` of a COM object: the function pointer at that index of
// the method table that the object's first word points to, with the object
// followed by the arguments.
//
// The call is typed: R is the method's result type (HRESULT for nearly all of
// them, ULONG for AddRef and Release) and each argument is passed with the
// type it has here, so write every argument with the type the method
// declares (nullptr for a null pointer, a BOOL as BOOL, an enumeration as
// its 32-bit value). Because the compiler sees the real types, a double
// argument (ICoreWebView2Controller put_ZoomFactor) travels in its
// floating-point register and a double result comes back in one; no
// shuffling of raw words between integer and floating-point registers is
// needed, and the second result word of a raw-word caller has no use.
template <typename R = HRESULT, typename... Args>
R comCall(void* object, int slot, Args... args) {
  static_assert(sizeof...(Args) <= 15, "a COM method takes at most 15 arguments after the object");
  using Method = R(STDMETHODCALLTYPE*)(void*, Args...);
  void** const table = *static_cast<void***>(object);
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

// True for a failed HRESULT (bit 31 set).
constexpr bool failed(HRESULT hr) { return hr < 0; }

// "wexa: <operation> failed (HRESULT 0x8000ffff)": the HRESULT as an unsigned
// 32-bit number in at least eight lower-case hexadecimal digits.
Error hresultError(std::string_view operation, HRESULT hr);

// IUnknown Release (slot 2) of a non-null object.
void release(void* object);

// IUnknown QueryInterface (slot 0): the object's interface `iid`, or null for
// a null object or when the object declines. The caller releases it.
void* queryInterface(void* object, const GUID& iid);

// A COM callback object made by the program. Every WebView2 handler
// interface has exactly one method after IUnknown, so one shape serves them
// all: completed handlers are invoked with (HRESULT, result) and event
// handlers with (sender, arguments). A 32-bit argument such as the HRESULT
// arrives in the low half of its word; the upper half is undefined, so
// narrow it (static_cast<HRESULT>(a)) before use.
using handlerFn = std::function<void(std::uintptr_t, std::uintptr_t)>;

struct handlerMethods;

struct handler {
  // A record that points at the shared method table; only newHandler's
  // records are registered and therefore answer AddRef, Release and Invoke.
  explicit handler(handlerFn f);

  const handlerMethods* vtbl;
  std::int32_t refs = 1;
  // Shared so that Invoke can keep the closure alive while it runs outside
  // the registry lock, even if the closure releases its own handler.
  std::shared_ptr<const handlerFn> fn;
};

// A registered handler with one reference, owned by the caller.
handler* newHandler(handlerFn fn);

// Makes a handler, hands it to `call` (which passes it to some COM method and
// returns that method's HRESULT), then drops the handler's first reference
// and returns the HRESULT. A method that keeps the handler has added its own
// reference; otherwise the handler is gone when this returns.
HRESULT withHandler(handlerFn fn, const std::function<HRESULT(handler*)>& call);

// The number of registered handlers (for tests and diagnostics).
std::size_t liveHandlers();

// The whole rest of a stream from its current position, read through
// ISequentialStream Read (slot 3) 65536 bytes at a time.
std::vector<std::uint8_t> readStream(void* stream);

// A new memory IStream holding a copy of the bytes (SHCreateMemStream), or
// null when it cannot be created. The caller releases it.
void* memStream(std::span<const std::uint8_t> bytes);

// Interface and class identifiers, parsed from their text once at start-up
// (during static initialisation: not for other static initialisers to read).
extern const GUID IID_IUnknown;
extern const GUID IID_IMarshal;
extern const GUID IID_IAgileObject;
extern const GUID IID_INoMarshal;
extern const GUID IID_IDropTarget;
extern const GUID CLSID_FileOpenDialog;
extern const GUID IID_IFileOpenDialog;
extern const GUID CLSID_FileSaveDialog;
extern const GUID IID_IFileSaveDialog;
extern const GUID IID_IShellItem;
extern const GUID CLSID_TaskbarList;
extern const GUID IID_ITaskbarList3;
extern const GUID IID_ICoreWebView2Controller2;
extern const GUID IID_ICoreWebView2Settings2;
extern const GUID IID_ICoreWebView2WebMessageReceivedEventArgs2;
extern const GUID IID_ICoreWebView2File;
extern const GUID IID_ICoreWebView2_4;
extern const GUID IID_ICoreWebView2_13;
extern const GUID IID_ICoreWebView2Profile2;
extern const GUID IID_IRawElementProviderSimple;
extern const GUID IID_IRawElementProviderFragment;
extern const GUID IID_IRawElementProviderFragmentRoot;
extern const GUID IID_IInvokeProvider;
extern const GUID IID_IToggleProvider;
extern const GUID IID_ISelectionItemProvider;
extern const GUID IID_IRangeValueProvider;
extern const GUID IID_IValueProvider;
extern const GUID IID_IExpandCollapseProvider;

}  // namespace wexa::windows
