// The test harness that runs the framework's application on the Windows
// backend.
#include "wexa/internal/windows/testing/harness.hpp"

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa::testing {

namespace {

// The message that carries an injected closure (its lParam owns a
// heap-allocated std::function).
constexpr UINT wmInject = WM_APP + 0x40;
constexpr const wchar_t* injectionClass = L"WexaTestInjection";

// Takes back ownership of the closure that inject allocated, so the closure is freed once it has
// run.
LRESULT CALLBACK injectionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == wmInject) {
    const std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
    (*fn)();
    return 0;
  }
  return windows::win32::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

WindowsBackend::WindowsBackend() = default;
WindowsBackend::~WindowsBackend() = default;

void WindowsBackend::openInjection() {
  namespace win32 = windows::win32;
  // The class is registered once per process and reused by later harnesses; a failed registration
  // is remembered, so every later call stops here too.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = injectionProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = injectionClass;
    return win32::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) fatal("harness: cannot register the injection window class");
  // A message-only window belongs to the thread that creates it, so closures posted to it run on
  // the harness's main thread.
  HWND hwnd = win32::CreateWindowExW(0, injectionClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) fatal("harness: cannot create the injection window");
  // Atomic because inject reads it from other threads.
  injection_.store(hwnd);
}

void WindowsBackend::closeInjection() {
  namespace win32 = windows::win32;
  // Cleared first, so a later inject stops with an error instead of posting to a window that is
  // being destroyed; the loop then runs and frees every closure still queued.
  HWND hwnd = injection_.exchange(nullptr);
  MSG msg;
  while (win32::PeekMessageW(&msg, hwnd, wmInject, wmInject, PM_REMOVE)) win32::DispatchMessageW(&msg);
  win32::DestroyWindow(hwnd);
}

void WindowsBackend::inject(std::function<void()> fn) {
  HWND hwnd = injection_.load();
  if (hwnd == nullptr) fatal("harness: a closure was injected while no main thread runs");
  // The message owns this copy until injectionProc deletes it; it is deleted here only if the post
  // fails.
  auto* owned = new std::function<void()>(std::move(fn));
  if (!windows::win32::PostMessageW(hwnd, wmInject, 0, reinterpret_cast<LPARAM>(owned))) {
    delete owned;
    fatal("harness: cannot post to the main thread");
  }
}

void WindowsBackend::injectAndWait(std::function<void()> fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  inject([&] {
    // Fire's destructor sets done after fn has returned, so the waiter below wakes only once fn is
    // finished.
    struct Fire {
      std::mutex& m;
      std::condition_variable& cv;
      bool& done;
      ~Fire() {
        // Notified under the lock: the waiter's locals die once it sees done.
        const std::lock_guard lock(m);
        done = true;
        cv.notify_all();
      }
    } fire{m, cv, done};
    fn();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

Harness::Harness() {
  auto b = std::make_unique<WindowsBackend>();
  backend_ = b.get();
  detail::resetForTesting(std::move(b));
  std::mutex m;
  std::condition_variable cv;
  bool pinned = false;
  // Order matters: pin the thread, open injection, release the constructor, then pump. App.Run is
  // called at most once, on the first pass after start.
  main_ = std::thread([this, &m, &cv, &pinned] {
    previousMain_ = windows::testing::pinMainThread(::GetCurrentThreadId());
    backend_->openInjection();
    {
      // Notified under the lock: the constructor's locals die once it sees pinned.
      const std::lock_guard lock(m);
      pinned = true;
      cv.notify_all();
    }
    bool started = false;
    while (!exit_) {
      if (!started && startRequested_) {
        started = true;
        // Run blocks and pumps on its own; the Step loop continues afterwards, so onMainThread
        // still works once Run has returned.
        auto r = App.Run();
        {
          const std::lock_guard lock(mu_);
          result_ = std::move(r);
        }
        cv_.notify_all();
      }
      // Step waits for a message, which is why start and the destructor post an empty closure to
      // wake it.
      backend_->Step();
    }
    backend_->closeInjection();
    windows::testing::pinMainThread(previousMain_);
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return pinned; });
}

Harness::~Harness() {
  if (startRequested_ && !finished()) {
    // The quit message goes to the queue of the thread that posts it.
    backend_->inject([this] { backend_->Quit(); });
    waitFinished();
  }
  // Set before the wake-up post, so the woken loop sees it and leaves.
  exit_ = true;
  backend_->inject([] {});  // ends the pump's wait
  main_.join();
}

void Harness::start() {
  // Set before the post, so the loop sees it when it wakes.
  startRequested_ = true;
  backend_->inject([] {});
}

void Harness::waitReady() { App.waitReady(); }

Result<void> Harness::waitFinished() {
  std::unique_lock lock(mu_);
  // result_ is written once, under mu_, after Run returns.
  cv_.wait(lock, [this] { return result_.has_value(); });
  return *result_;
}

bool Harness::finished() const {
  const std::lock_guard lock(mu_);
  return result_.has_value();
}

}  // namespace wexa::testing
