// COM interoperation: HRESULT errors, reference counting, the callback
// objects with their shared method table and registry, stream adapters and
// the interface identifiers.
#include "wexa/internal/windows/com.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "wexa/internal/windows/win32.hpp"

namespace wexa::windows {

namespace {

const win32::Proc<void*(const BYTE*, UINT)> SHCreateMemStream{L"shlwapi.dll", "SHCreateMemStream"};

}  // namespace

Error hresultError(std::string_view operation, HRESULT hr) {
  return Error(fmt::format("wexa: {} failed (HRESULT 0x{:08x})", operation, static_cast<std::uint32_t>(hr)));
}

void release(void* object) {
  if (object != nullptr) comCall<ULONG>(object, 2);
}

void* queryInterface(void* object, const GUID& iid) {
  if (object == nullptr) return nullptr;
  void* out = nullptr;
  if (failed(comCall(object, 0, &iid, &out))) return nullptr;
  return out;
}

// The callback objects.

// The method table shared by every handler, in IUnknown order plus Invoke.
struct handlerMethods {
  HRESULT(STDMETHODCALLTYPE* queryInterface)(handler*, const GUID*, void**);
  ULONG(STDMETHODCALLTYPE* addRef)(handler*);
  ULONG(STDMETHODCALLTYPE* release)(handler*);
  HRESULT(STDMETHODCALLTYPE* invoke)(handler*, std::uintptr_t, std::uintptr_t);
};

namespace {

// Every live handler by address. Nothing else is shared between threads, and
// no closure (nor the destruction of one) runs while the lock is held, so a
// closure may create and release handlers.
struct registry {
  std::mutex mu;
  std::unordered_map<handler*, std::unique_ptr<handler>> live;
};

registry& handlers() {
  static registry* r = new registry;  // never destroyed: native code may call late
  return *r;
}

ULONG STDMETHODCALLTYPE handlerAddRef(handler* self) {
  registry& r = handlers();
  std::lock_guard lock(r.mu);
  if (!r.live.contains(self)) return 0;
  return static_cast<ULONG>(++self->refs);
}

ULONG STDMETHODCALLTYPE handlerRelease(handler* self) {
  registry& r = handlers();
  std::unique_ptr<handler> gone;
  {
    std::lock_guard lock(r.mu);
    const auto it = r.live.find(self);
    if (it == r.live.end()) return 0;
    if (--self->refs > 0) return static_cast<ULONG>(self->refs);
    gone = std::move(it->second);
    r.live.erase(it);
  }
  // The record and its closure are destroyed here, outside the lock.
  return 0;
}

HRESULT STDMETHODCALLTYPE handlerQueryInterface(handler* self, const GUID* iid, void** out) {
  // Declining the marshalling interfaces keeps COM from trying to move the
  // handler to another apartment; any other interface is this one shape.
  if (*iid == IID_IMarshal || *iid == IID_IAgileObject || *iid == IID_INoMarshal) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = self;
  handlerAddRef(self);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE handlerInvoke(handler* self, std::uintptr_t a, std::uintptr_t b) {
  std::shared_ptr<const handlerFn> fn;
  {
    registry& r = handlers();
    std::lock_guard lock(r.mu);
    if (r.live.contains(self)) fn = self->fn;
  }
  if (fn && *fn) (*fn)(a, b);
  return S_OK;
}

constexpr handlerMethods sharedMethods{handlerQueryInterface, handlerAddRef, handlerRelease, handlerInvoke};

}  // namespace

// The object pointer that native code sees is the record's address, so the
// method table must be the record's first word.
static_assert(std::is_standard_layout_v<handler> && offsetof(handler, vtbl) == 0);

handler::handler(handlerFn f) : vtbl(&sharedMethods), fn(std::make_shared<const handlerFn>(std::move(f))) {}

handler* newHandler(handlerFn fn) {
  auto record = std::make_unique<handler>(std::move(fn));
  handler* const h = record.get();
  registry& r = handlers();
  std::lock_guard lock(r.mu);
  r.live.emplace(h, std::move(record));
  return h;
}

HRESULT withHandler(handlerFn fn, const std::function<HRESULT(handler*)>& call) {
  handler* const h = newHandler(std::move(fn));
  const HRESULT hr = call(h);
  handlerRelease(h);
  return hr;
}

std::size_t liveHandlers() {
  registry& r = handlers();
  std::lock_guard lock(r.mu);
  return r.live.size();
}

// Streams.

std::vector<std::uint8_t> readStream(void* stream) {
  constexpr ULONG chunk = 65536;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(chunk);
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = comCall(stream, 3, static_cast<void*>(buffer.data()), chunk, &got);
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::min(got, chunk));
    if (failed(hr) || got == 0 || hr == S_FALSE) return out;
  }
}

void* memStream(std::span<const std::uint8_t> bytes) {
  return SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size()));
}

// The identifiers.

const GUID IID_IUnknown = win32::guid("00000000-0000-0000-C000-000000000046");
const GUID IID_IMarshal = win32::guid("00000003-0000-0000-C000-000000000046");
const GUID IID_IAgileObject = win32::guid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");
const GUID IID_INoMarshal = win32::guid("ECC8691B-C1DB-4DC0-855E-65F6C551AF49");
const GUID IID_IDropTarget = win32::guid("00000122-0000-0000-C000-000000000046");
const GUID CLSID_FileOpenDialog = win32::guid("DC1C5A9C-E88A-4DDE-A5A1-60F82A20AEF7");
const GUID IID_IFileOpenDialog = win32::guid("D57C7288-D4AD-4768-BE02-9D969532D960");
const GUID CLSID_FileSaveDialog = win32::guid("C0B4E2F3-BA21-4773-8DBA-335EC946EB8B");
const GUID IID_IFileSaveDialog = win32::guid("84BCCD23-5FDE-4CDB-AEA4-AF64B83D78AB");
const GUID IID_IShellItem = win32::guid("43826D1E-E718-42EE-BC55-A1E261C37BFE");
const GUID CLSID_TaskbarList = win32::guid("56FDF344-FD6D-11D0-958A-006097C9A090");
// The published identifier of ITaskbarList3 ends in EFAF.
const GUID IID_ITaskbarList3 = win32::guid("EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF");
const GUID IID_ICoreWebView2Controller2 = win32::guid("C979903E-D4CA-4228-92EB-47EE3FA96EAB");
const GUID IID_ICoreWebView2Settings2 = win32::guid("EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A");
const GUID IID_ICoreWebView2WebMessageReceivedEventArgs2 = win32::guid("06FC7AB7-C90C-4297-9389-33CA01CF6D5E");
const GUID IID_ICoreWebView2File = win32::guid("F2C19559-6BC1-4583-A757-90021BE9AFEC");
const GUID IID_ICoreWebView2_4 = win32::guid("20D02D59-6DF2-42DC-BD06-F98A694B1302");
const GUID IID_ICoreWebView2_13 = win32::guid("F75F09A8-667E-4983-88D6-C8773F315E84");
const GUID IID_ICoreWebView2Profile2 = win32::guid("FA740D4B-5EAE-4344-A8AD-74BE31925397");
const GUID IID_IRawElementProviderSimple = win32::guid("D6DD68D1-86FD-4332-8666-9ABEDEA2D24C");
const GUID IID_IRawElementProviderFragment = win32::guid("F7063DA8-8359-439C-9297-BBC5299A7D87");
const GUID IID_IRawElementProviderFragmentRoot = win32::guid("620CE2A5-AB8F-40A9-86CB-DE3C75599B58");
const GUID IID_IInvokeProvider = win32::guid("54FCB24B-E18E-47A2-B4D3-ECCBE77599A2");
const GUID IID_IToggleProvider = win32::guid("56D00BD0-C4F4-433C-A836-1A52A57E0892");
const GUID IID_ISelectionItemProvider = win32::guid("2ACAD808-B2D4-452D-A407-91FF1AD167B2");
const GUID IID_IRangeValueProvider = win32::guid("36DC7AEF-33E6-4691-AFE1-2BE7274B3D33");
const GUID IID_IValueProvider = win32::guid("C7935180-6FB3-4201-B174-7DF73ADBF64A");
const GUID IID_IExpandCollapseProvider = win32::guid("D847D3A5-CAB0-4A98-8C32-ECB45C59AD24");

}  // namespace wexa::windows
