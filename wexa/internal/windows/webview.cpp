// A window's web view: its controller created from the process's
// environment, the set-up that configures it, the ready gate's replay of the
// operations issued before it, custom schemes presented to the web view as
// http hosts under "localhost", and the web view following its window
// (size, position, focus, background) until the window is destroyed.
#include <utility>

#include "wexa/http_url.hpp"
#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/webview.hpp"
#include "wexa/internal/windows/webview2.hpp"

namespace wexa::windows {

namespace {

// COREWEBVIEW2_COLOR, passed by value.
struct webViewColor {
  BYTE A, R, G, B;
};

bool servesScheme(const window& w, std::string_view scheme) {
  for (const std::string& s : w.opts.Schemes) {
    if (s == scheme) return true;
  }
  return false;
}

// Stores the controller and configures it, then replays what waited for it.
void setUp(window& w, void* controller) {
  // 1. The controller, its web view and the web view's settings.
  w.controller = controller;
  comCall(controller, 25, &w.webview);
  if (w.webview == nullptr) {
    logLine("wexa: the WebView2 controller has no web view; the window stays empty");
    return;
  }
  comCall(w.webview, 3, &w.settings);

  // 2. Settings.
  if (void* s = w.settings; s != nullptr) {
    comCall(s, 4, BOOL{TRUE});                                   // scripts
    comCall(s, 6, BOOL{TRUE});                                   // web messages
    comCall(s, 8, BOOL{TRUE});                                   // default script dialogs
    comCall(s, 10, BOOL{FALSE});                                 // status bar
    comCall(s, 12, static_cast<BOOL>(w.opts.DevTools ? 1 : 0));  // DevTools
    comCall(s, 14, BOOL{TRUE});                                  // default context menus
    comCall(s, 18, BOOL{TRUE});                                  // zoom control
  }

  // 3. User agent.
  if (!w.opts.UserAgent.empty()) {
    if (void* s2 = queryInterface(w.settings, IID_ICoreWebView2Settings2); s2 != nullptr) {
      comCall(s2, 22, win32::u16(w.opts.UserAgent).c_str());
      release(s2);
    }
  }

  // 4. Background.
  applyWebViewBackground(w);

  // 5. Document scripts, the bridge among them. (Windows with a caption bar
  // drawn by the backend will add its script here; there are none yet.)
  for (const platform::UserScript& script : w.opts.UserScripts) {
    const std::wstring text = win32::u16(documentScript(script));
    withHandler([](std::uintptr_t, std::uintptr_t) {},
                [&](handler* h) { return comCall(w.webview, 27, text.c_str(), h); });
  }

  // 6. Events.
  addWebViewEvents(w);

  // 7. Requests for the window's schemes.
  for (const std::string& scheme : w.opts.Schemes) addFilter(w, "http://" + scheme + ".localhost/*");

  // 8. Keys for the window's menu commands.
  addAcceleratorEvent(w);

  // 9. Shown, at the window's size.
  comCall(controller, 4, BOOL{TRUE});
  resizeWebView(w);

  // 10. Zoom, queued behind what waited already, so that the zoom the
  // window reports is the one the web view has last.
  if (w.opts.Zoom > 0 && w.opts.Zoom != 1) {
    w.zoom = w.opts.Zoom;
    const double zoom = w.zoom;
    w.pending.push_back([&w, zoom] {
      if (w.controller != nullptr) comCall(w.controller, 8, zoom);
    });
  }

  // 11. Colour scheme: the application's choice, else the system's.
  const std::string& theme = w.b.themeSource;
  const std::string value = theme == "dark" || theme == "light" ? theme : "";
  devtools(w, "Emulation.setEmulatedMedia",
           R"({"features":[{"name":"prefers-color-scheme","value":")" + value + R"("}]})", nullptr);

  // 12. Keyboard focus, when the window has it.
  if (win32::GetForegroundWindow() == w.hwnd) comCall(controller, 12, 0);

  // 13. Ready: what waited runs now, in order, while the window lives.
  w.ready = true;
  std::vector<std::function<void()>> queued = std::exchange(w.pending, {});
  for (const std::function<void()>& op : queued) {
    if (w.closed) break;
    op();
  }
}

// Creates the window's controller from the environment.
void createWebView(const std::weak_ptr<window>& weak) {
  auto w = weak.lock();
  if (w == nullptr || w->closed) return;
  Backend& b = w->b;
  if (b.envErr) {
    logLine(b.envErr->message());
    return;
  }
  if (b.env == nullptr) return;
  const HRESULT hr = withHandler(
      [weak](std::uintptr_t a, std::uintptr_t c) {
        const auto result = static_cast<HRESULT>(a);
        void* controller = reinterpret_cast<void*>(c);
        auto live = weak.lock();
        if (live == nullptr || live->closed || live->destroying) {
          if (controller != nullptr) comCall(controller, 24);
          return;
        }
        if (failed(result) || controller == nullptr) {
          logLine(hresultError("creating the WebView2 controller", result).message());
          return;
        }
        comCall<ULONG>(controller, 1);  // AddRef: the window keeps it
        setUp(*live, controller);
      },
      [&](handler* h) { return comCall(b.env, 3, w->hwnd, h); });
  if (failed(hr)) logLine(hresultError("creating the WebView2 controller", hr).message());
}

}  // namespace

// ---------------------------------------------------------------- custom schemes

std::string webURL(const window& w, std::string_view url) {
  auto u = http::URL::Parse(url);
  if (!u || u->Host != "localhost" || !servesScheme(w, u->Scheme)) return std::string(url);
  u->Host = u->Scheme + ".localhost";
  u->Scheme = "http";
  return u->String();
}

std::string appURL(const window& w, std::string_view url) {
  auto u = http::URL::Parse(url);
  constexpr std::string_view suffix = ".localhost";
  if (!u || u->Scheme != "http" || u->Host.size() <= suffix.size() || !u->Host.ends_with(suffix)) {
    return std::string(url);
  }
  std::string scheme = u->Host.substr(0, u->Host.size() - suffix.size());
  if (!servesScheme(w, scheme)) return std::string(url);
  u->Scheme = std::move(scheme);
  u->Host = "localhost";
  return u->String();
}

void addFilter(window& w, std::string_view pattern) {
  if (w.webview == nullptr) return;
  comCall(w.webview, 57, win32::u16(pattern).c_str(), 0);  // every resource context
}

std::string documentScript(const platform::UserScript& script) {
  std::string text = script.Source;
  if (script.AtDocumentEnd) {
    text = R"(document.readyState==="loading"?document.addEventListener("DOMContentLoaded",()=>{)"
           "\n" +
           script.Source + "\n},{once:true}):(()=>{\n" + script.Source + "\n})();";
  }
  if (!script.AllFrames) text = "if(window===window.top){\n" + text + "\n}";
  return text;
}

// ---------------------------------------------------------------- the window's hooks

Result<void> startWebViewEnvironment(Backend& b) { return startEnvironment(b); }

void requestWebView(window& w) {
  if (w.opts.Surface) return;
  std::weak_ptr<window> weak = w.weak_from_this();
  if (w.b.env != nullptr || w.b.envErr) {
    createWebView(weak);
  } else {
    w.b.envWaiters.push_back([weak] { createWebView(weak); });
  }
}

void resizeWebView(window& w) {
  if (w.controller == nullptr) return;
  RECT r{};
  win32::GetClientRect(w.hwnd, &r);
  comCall(w.controller, 6, r);
}

void webViewMoved(window& w) {
  if (w.controller != nullptr) comCall(w.controller, 23);
}

void focusWebView(window& w) {
  if (w.controller != nullptr) comCall(w.controller, 12, 0);
}

void applyWebViewBackground(window& w) {
  void* c2 = queryInterface(w.controller, IID_ICoreWebView2Controller2);
  if (c2 == nullptr) return;
  webViewColor colour{255, 255, 255, 255};
  if (!w.vibrancy.empty() || w.opts.Transparent) {
    colour = {0, 0, 0, 0};
  } else if (w.bg) {
    colour = w.bg->A == 0 ? webViewColor{0, 0, 0, 0} : webViewColor{255, w.bg->R, w.bg->G, w.bg->B};
  }
  comCall(c2, 27, colour);
  release(c2);
}

void releaseWebView(window& w) {
  w.ready = false;
  w.pending.clear();
  failCalls(w);
  if (w.controller != nullptr) comCall(w.controller, 24);
  for (void** p : {&w.settings, &w.webview, &w.controller}) {
    if (*p != nullptr) release(*p);
    *p = nullptr;
  }
}

}  // namespace wexa::windows
