// Tests of the COM layer: slot calls against objects of the test's own and
// of the system, the callback objects and their registry, the stream
// adapters, the HRESULT errors and the identifiers.
#include "wexa/internal/windows/com.hpp"

#include <objbase.h>
#include <shobjidl.h>
#include <uiautomationcore.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wexa/internal/windows/win32.hpp"

namespace wexa::windows {
namespace {

const win32::Proc<decltype(::CoCreateInstance)> CoCreateInstance{L"ole32.dll", "CoCreateInstance"};
const win32::Proc<decltype(::SHCreateItemFromParsingName)> SHCreateItemFromParsingName{L"shell32.dll",
                                                                                       "SHCreateItemFromParsingName"};

class ComTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { win32::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
};

// A COM object of the test's own with a hand-made method table. Its methods
// record what they receive.
struct probe {
  void* const* vtbl;
  LONG refs = 1;
  std::vector<INT64> ints{};
  double real = 0;
  handler* kept = nullptr;
};

ULONG STDMETHODCALLTYPE probeAddRef(probe* self) { return static_cast<ULONG>(++self->refs); }
ULONG STDMETHODCALLTYPE probeRelease(probe* self) { return static_cast<ULONG>(--self->refs); }

HRESULT STDMETHODCALLTYPE probeQueryInterface(probe* self, const GUID* iid, void** out) {
  if (*iid != IID_IUnknown) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = self;
  probeAddRef(self);
  return S_OK;
}

// Keeps the handler (adding a reference) when asked; otherwise fails at once
// without touching it, like a native method that rejects its arguments.
HRESULT STDMETHODCALLTYPE probeTake(probe* self, handler* h, BOOL keep) {
  if (!keep) return E_INVALIDARG;
  comCall<ULONG>(h, 1);
  self->kept = h;
  return S_OK;
}

template <std::size_t>
using word = INT64;

// Integers, then a double, then one more integer: the double lands at
// argument position sizeof...(I) + 1 after the object.
template <std::size_t... I>
HRESULT STDMETHODCALLTYPE probeDoubleAfter(probe* self, word<I>... ints, double x, INT64 last) {
  self->ints = {ints..., last};
  self->real = x;
  return static_cast<HRESULT>(sizeof...(I));
}

double STDMETHODCALLTYPE probeScaled(probe*, double x, INT64 n) { return x * static_cast<double>(n); }

template <std::size_t N>
void* doubleAfter() {
  return []<std::size_t... I>(std::index_sequence<I...>) { return reinterpret_cast<void*>(&probeDoubleAfter<I...>); }
  (std::make_index_sequence<N>());
}

// Slots 4 to 9 take 0, 1, 2, 3, 4 and 13 integers before the double; the
// last has 15 arguments after the object, the most a slot call passes.
void* const probeTable[] = {
    reinterpret_cast<void*>(&probeQueryInterface),
    reinterpret_cast<void*>(&probeAddRef),
    reinterpret_cast<void*>(&probeRelease),
    reinterpret_cast<void*>(&probeTake),
    doubleAfter<0>(),
    doubleAfter<1>(),
    doubleAfter<2>(),
    doubleAfter<3>(),
    doubleAfter<4>(),
    doubleAfter<13>(),
    reinterpret_cast<void*>(&probeScaled),
};

// Calls the slot whose method takes N integers before the double and checks
// what the method received.
template <std::size_t N>
void checkDoubleAfter(probe& p, int slot, double x) {
  SCOPED_TRACE(testing::Message() << N << " integers before the double");
  const HRESULT hr = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return comCall(&p, slot, static_cast<INT64>(100 + I)..., x, INT64{-7});
  }
  (std::make_index_sequence<N>());
  EXPECT_EQ(hr, static_cast<HRESULT>(N));
  std::vector<INT64> want;
  for (std::size_t k = 0; k < N; k++) want.push_back(static_cast<INT64>(100 + k));
  want.push_back(-7);
  EXPECT_EQ(p.ints, want);
  EXPECT_EQ(p.real, x);
}

TEST_F(ComTest, SlotCallsPassEveryArgumentWithItsType) {
  probe p{probeTable};
  checkDoubleAfter<0>(p, 4, 0.5);
  checkDoubleAfter<1>(p, 5, 1.5);
  checkDoubleAfter<2>(p, 6, -2.25);
  checkDoubleAfter<3>(p, 7, 1e300);
  checkDoubleAfter<4>(p, 8, 3.75);
  checkDoubleAfter<13>(p, 9, -0.125);
  EXPECT_EQ(comCall<double>(&p, 10, 2.5, INT64{3}), 7.5);
}

TEST_F(ComTest, ReferenceHelpers) {
  probe p{probeTable};
  EXPECT_EQ(queryInterface(nullptr, IID_IUnknown), nullptr);
  EXPECT_EQ(queryInterface(&p, IID_IShellItem), nullptr);
  EXPECT_EQ(p.refs, 1);
  EXPECT_EQ(queryInterface(&p, IID_IUnknown), &p);
  EXPECT_EQ(p.refs, 2);
  release(&p);
  EXPECT_EQ(p.refs, 1);
  release(nullptr);  // nothing to do, and no crash
}

TEST_F(ComTest, SystemObjectsAnswerSlotCalls) {
  void* taskbar = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &taskbar), S_OK);
  EXPECT_EQ(comCall(taskbar, 3), S_OK);  // ITaskbarList HrInit
  void* unknown = queryInterface(taskbar, IID_IUnknown);
  EXPECT_NE(unknown, nullptr);
  release(unknown);
  EXPECT_EQ(queryInterface(taskbar, IID_IFileOpenDialog), nullptr);
  release(taskbar);

  void* item = nullptr;
  const std::wstring path = win32::systemDirectoryW();
  ASSERT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, &item), S_OK);
  wchar_t* name = nullptr;
  constexpr DWORD fileSystemPath = 0x80058000;               // SIGDN_FILESYSPATH
  ASSERT_EQ(comCall(item, 5, fileSystemPath, &name), S_OK);  // IShellItem GetDisplayName
  std::string got = win32::takeWstr(name);
  std::string want = win32::systemDirectory();
  for (std::string* s : {&got, &want}) {
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(got, want);
  release(item);
}

TEST_F(ComTest, HandlerLivesWhileNativeCodeHoldsIt) {
  const std::size_t before = liveHandlers();
  probe p{probeTable};
  int runs = 0;
  const auto count = [&](std::uintptr_t, std::uintptr_t) { runs++; };

  // A method that fails at once and does not keep the handler: freed on return.
  EXPECT_EQ(withHandler(count, [&](handler* h) { return comCall(&p, 3, h, BOOL{FALSE}); }), E_INVALIDARG);
  EXPECT_EQ(liveHandlers(), before);

  // A method that keeps it: alive until the holder lets go.
  EXPECT_EQ(withHandler(count, [&](handler* h) { return comCall(&p, 3, h, BOOL{TRUE}); }), S_OK);
  ASSERT_NE(p.kept, nullptr);
  EXPECT_EQ(liveHandlers(), before + 1);
  EXPECT_EQ(comCall(p.kept, 3, std::uintptr_t{1}, std::uintptr_t{2}), S_OK);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(comCall<ULONG>(p.kept, 1), 2u);
  EXPECT_EQ(comCall<ULONG>(p.kept, 2), 1u);
  EXPECT_EQ(comCall<ULONG>(p.kept, 2), 0u);
  EXPECT_EQ(liveHandlers(), before);
  EXPECT_EQ(runs, 1);
}

TEST_F(ComTest, HandlerQueryInterface) {
  handler* h = newHandler(nullptr);
  for (const GUID* iid : {&IID_IMarshal, &IID_IAgileObject, &IID_INoMarshal}) {
    void* out = &out;
    EXPECT_EQ(comCall(h, 0, iid, &out), static_cast<HRESULT>(0x80004002));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(comCall<ULONG>(h, 1), 2u);  // the declines added nothing
  EXPECT_EQ(comCall<ULONG>(h, 2), 1u);

  for (const GUID* iid : {&IID_IUnknown, &IID_ICoreWebView2File, &IID_IShellItem}) {
    void* out = nullptr;
    EXPECT_EQ(comCall(h, 0, iid, &out), S_OK);
    EXPECT_EQ(out, h);
    EXPECT_EQ(comCall<ULONG>(h, 2), 1u);  // the answer added one reference
  }
  EXPECT_EQ(comCall<ULONG>(h, 2), 0u);
}

TEST_F(ComTest, UnregisteredHandlerDoesNothing) {
  int runs = 0;
  handler loose([&](std::uintptr_t, std::uintptr_t) { runs++; });
  EXPECT_EQ(comCall<ULONG>(&loose, 1), 0u);
  EXPECT_EQ(comCall<ULONG>(&loose, 2), 0u);
  EXPECT_EQ(comCall(&loose, 3, std::uintptr_t{0}, std::uintptr_t{0}), S_OK);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(loose.refs, 1);
}

TEST_F(ComTest, InvokeRunsTheClosureWhichMayReenter) {
  const std::size_t before = liveHandlers();
  std::uintptr_t seenA = 0, seenB = 0;
  handler* self = nullptr;
  bool innerRan = false;
  self = newHandler([&](std::uintptr_t a, std::uintptr_t b) {
    seenA = a;
    seenB = b;
    // Create, call and release another handler, then let go of this one,
    // all from inside the closure.
    handler* inner = newHandler([&](std::uintptr_t, std::uintptr_t) { innerRan = true; });
    comCall(inner, 3, std::uintptr_t{0}, std::uintptr_t{0});
    release(inner);
    release(self);
  });
  ASSERT_EQ(liveHandlers(), before + 1);

  const std::uintptr_t a = 0xFFFFFFFF80070057u, b = reinterpret_cast<std::uintptr_t>(&seenB);
  EXPECT_EQ(comCall(self, 3, a, b), S_OK);
  EXPECT_EQ(seenA, a);
  EXPECT_EQ(seenB, b);
  EXPECT_TRUE(innerRan);
  EXPECT_EQ(liveHandlers(), before);

  // What a closure holds is destroyed outside the registry lock too, once
  // the last reference goes.
  std::optional<std::size_t> countedAtDrop;
  {
    std::shared_ptr<void> held(nullptr, [&](void*) { countedAtDrop = liveHandlers(); });
    handler* holder = newHandler([held = std::move(held)](std::uintptr_t, std::uintptr_t) {});
    EXPECT_FALSE(countedAtDrop.has_value());
    release(holder);
  }
  EXPECT_EQ(countedAtDrop, before);
}

// A stream of the test's own whose Read (slot 3) follows a script, counting
// its calls. The bytes it delivers are their running index modulo 251.
struct scriptedStream {
  struct step {
    ULONG bytes;
    HRESULT hr;
  };
  void* const* vtbl;
  std::vector<step> script;
  std::size_t reads = 0;
  std::size_t sent = 0;
};

HRESULT STDMETHODCALLTYPE scriptedRead(scriptedStream* self, void* buffer, ULONG size, ULONG* got) {
  if (self->reads == self->script.size()) {
    ADD_FAILURE() << "read past the end of the script";
    *got = 0;
    return E_UNEXPECTED;
  }
  const scriptedStream::step s = self->script[self->reads++];
  const ULONG n = std::min(s.bytes, size);
  for (ULONG i = 0; i < n; i++) static_cast<std::uint8_t*>(buffer)[i] = static_cast<std::uint8_t>(self->sent++ % 251);
  *got = n;
  return s.hr;
}

void* const scriptedTable[] = {nullptr, nullptr, nullptr, reinterpret_cast<void*>(&scriptedRead)};

TEST_F(ComTest, ReadStreamStopRules) {
  struct testCase {
    const char* name;
    std::vector<scriptedStream::step> script;
    std::size_t bytes;
  };
  const testCase cases[] = {
      {"empty", {{0, S_OK}}, 0},
      {"exactly one buffer", {{65536, S_OK}, {0, S_OK}}, 65536},
      {"several buffers", {{65536, S_OK}, {65536, S_OK}, {1000, S_OK}, {0, S_OK}}, 132072},
      {"short reads go on", {{100, S_OK}, {65536, S_OK}, {0, S_OK}}, 65636},
      {"S_FALSE with bytes ends", {{100, S_OK}, {50, S_FALSE}}, 150},
      {"failure with bytes ends", {{10, S_OK}, {20, E_FAIL}}, 30},
      {"failure at once", {{0, E_FAIL}}, 0},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedStream s{scriptedTable, c.script};
    const std::vector<std::uint8_t> got = readStream(&s);
    EXPECT_EQ(s.reads, c.script.size());
    ASSERT_EQ(got.size(), c.bytes);
    for (std::size_t i = 0; i < got.size(); i++) {
      if (got[i] != i % 251) {
        ADD_FAILURE() << "byte " << i << " is " << int{got[i]};
        break;
      }
    }
  }
}

TEST_F(ComTest, MemStreamRoundTrips) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200003}}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i++) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    void* stream = memStream(bytes);
    ASSERT_NE(stream, nullptr);
    const std::vector<std::uint8_t> original = bytes;
    std::fill(bytes.begin(), bytes.end(), 0);  // the stream has its own copy
    EXPECT_EQ(readStream(stream), original);
    EXPECT_EQ(readStream(stream), std::vector<std::uint8_t>{});  // read from the end
    release(stream);
  }
}

TEST_F(ComTest, HresultErrors) {
  const std::pair<HRESULT, const char*> cases[] = {
      {static_cast<HRESULT>(0x80004002), "wexa: CapturePreview failed (HRESULT 0x80004002)"},
      {5, "wexa: CapturePreview failed (HRESULT 0x00000005)"},
      {0, "wexa: CapturePreview failed (HRESULT 0x00000000)"},
      {static_cast<HRESULT>(0x8007ABCD), "wexa: CapturePreview failed (HRESULT 0x8007abcd)"},
      {-1, "wexa: CapturePreview failed (HRESULT 0xffffffff)"},
  };
  for (const auto& [hr, text] : cases) EXPECT_EQ(hresultError("CapturePreview", hr).message(), text);

  EXPECT_FALSE(failed(S_OK));
  EXPECT_FALSE(failed(S_FALSE));
  EXPECT_FALSE(failed(0x7FFFFFFF));
  EXPECT_TRUE(failed(E_NOINTERFACE));
  EXPECT_TRUE(failed(static_cast<HRESULT>(0x80000000)));
}

// The identifiers that the system's published declarations also carry.
TEST_F(ComTest, IdentifiersMatchPublishedDeclarations) {
  const std::pair<const GUID*, GUID> cases[] = {
      {&IID_IUnknown, __uuidof(IUnknown)},
      {&IID_IMarshal, __uuidof(IMarshal)},
      {&IID_IAgileObject, __uuidof(IAgileObject)},
      {&IID_INoMarshal, __uuidof(INoMarshal)},
      {&IID_IDropTarget, __uuidof(IDropTarget)},
      {&CLSID_FileOpenDialog, __uuidof(FileOpenDialog)},
      {&IID_IFileOpenDialog, __uuidof(IFileOpenDialog)},
      {&CLSID_FileSaveDialog, __uuidof(FileSaveDialog)},
      {&IID_IFileSaveDialog, __uuidof(IFileSaveDialog)},
      {&IID_IShellItem, __uuidof(IShellItem)},
      {&CLSID_TaskbarList, __uuidof(TaskbarList)},
      {&IID_ITaskbarList3, __uuidof(ITaskbarList3)},
      {&IID_IRawElementProviderSimple, __uuidof(IRawElementProviderSimple)},
      {&IID_IRawElementProviderFragment, __uuidof(IRawElementProviderFragment)},
      {&IID_IRawElementProviderFragmentRoot, __uuidof(IRawElementProviderFragmentRoot)},
  };
  for (std::size_t i = 0; i < std::size(cases); i++) EXPECT_TRUE(*cases[i].first == cases[i].second) << "entry " << i;
}

}  // namespace
}  // namespace wexa::windows
