// A stand-in for the web view runtime library and its loader, for the tests
// of how the backend finds and starts the runtime. Test code only.
//
// Each entry point records how it was called in the environment variable
// WEXA_TEST_RUNTIME_CALL ("<this library's path>|<arguments>", with "-" for
// a null pointer), then returns the HRESULT in WEXA_TEST_RUNTIME_FAIL
// (hexadecimal) when that is set, or else invokes the completion handler
// at once: with a shared dummy environment and S_OK, or with null and the
// HRESULT in WEXA_TEST_RUNTIME_RESULT when that is set.
//
// Built twice: with the entry points, and (WEXA_TEST_RUNTIME_BARE) without
// any, as a library that is not a runtime.
#include <windows.h>

#ifndef WEXA_TEST_RUNTIME_BARE
namespace {

HMODULE self = nullptr;

// The dummy environment: IUnknown only, counting its references.
LONG environmentRefs = 1;

HRESULT STDMETHODCALLTYPE queryInterface(void*, const IID*, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE addRef(void*) { return static_cast<ULONG>(InterlockedIncrement(&environmentRefs)); }
ULONG STDMETHODCALLTYPE release(void*) { return static_cast<ULONG>(InterlockedDecrement(&environmentRefs)); }

void* const environmentMethods[] = {reinterpret_cast<void*>(&queryInterface), reinterpret_cast<void*>(&addRef),
                                    reinterpret_cast<void*>(&release)};
struct {
  void* const* vtbl;
} environment{environmentMethods};

// A short text being assembled.
struct text {
  wchar_t units[4096];
  unsigned size = 0;

  void add(const wchar_t* s) {
    if (s == nullptr) s = L"-";
    while (*s != 0 && size + 1 < sizeof(units) / sizeof(units[0])) units[size++] = *s++;
    units[size] = 0;
  }
};

// The HRESULT in hexadecimal in an environment variable, or `otherwise`.
HRESULT hresultVariable(const wchar_t* name, HRESULT otherwise) {
  wchar_t value[32];
  const DWORD n = GetEnvironmentVariableW(name, value, 32);
  if (n == 0 || n >= 32) return otherwise;
  unsigned long v = 0;
  for (DWORD i = 0; i < n; ++i) {
    const wchar_t c = value[i];
    const unsigned digit = c >= L'0' && c <= L'9'   ? c - L'0'
                           : c >= L'a' && c <= L'f' ? c - L'a' + 10
                           : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                    : 0;
    v = v * 16 + digit;
  }
  return static_cast<HRESULT>(v);
}

HRESULT finish(text& call, void* handler) {
  SetEnvironmentVariableW(L"WEXA_TEST_RUNTIME_CALL", call.units);
  const HRESULT immediate = hresultVariable(L"WEXA_TEST_RUNTIME_FAIL", S_OK);
  if (immediate != S_OK) return immediate;
  const HRESULT result = hresultVariable(L"WEXA_TEST_RUNTIME_RESULT", S_OK);
  // The handler's one method, Invoke, is slot 3.
  using invokeFn = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*);
  void* const* methods = *static_cast<void* const* const*>(handler);
  reinterpret_cast<invokeFn>(methods[3])(handler, result, result == S_OK ? &environment : nullptr);
  return S_OK;
}

void start(text& call) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  path[n < MAX_PATH ? n : 0] = 0;
  call.add(path);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

// The runtime library's entry point.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(BOOL checkRunningInstance, int runtimeType, const wchar_t* dataFolder,
                                                void* options, void* handler) {
  text call;
  start(call);
  call.add(L"|");
  call.add(checkRunningInstance != 0 ? L"1" : L"0");
  call.add(L"|");
  call.add(runtimeType == 1 ? L"1" : runtimeType == 0 ? L"0" : L"?");
  call.add(L"|");
  call.add(dataFolder);
  call.add(L"|");
  call.add(options == nullptr ? L"-" : L"options");
  return finish(call, handler);
}

// The loader's entry point.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(const wchar_t* browserFolder, const wchar_t* dataFolder, void* options,
                                             void* handler) {
  text call;
  start(call);
  call.add(L"|loader|");
  call.add(browserFolder);
  call.add(L"|");
  call.add(dataFolder);
  call.add(L"|");
  call.add(options == nullptr ? L"-" : L"options");
  return finish(call, handler);
}
#else
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
#endif
