// One native window of the GTK backend: a GtkWindow holding a WebKitWebView.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wexa/internal/linux/backend.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk {

// A string GLib allocated, copied and freed; empty for null.
inline std::string takeString(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

class SchemeResponse;
class WindowMenu;

class NativeWindow final : public platform::Window, public std::enable_shared_from_this<NativeWindow> {
 public:
  NativeWindow(Backend& backend, const platform::WindowOptions& options, platform::WindowHandler& handler);
  ~NativeWindow() override;

  // Builds the widgets; called once, right after construction.
  Result<void> create();

  void Show() override;
  void ShowInactive() override;
  void Hide() override;
  bool IsVisible() override;
  void Focus() override;
  void Blur() override;
  bool IsFocused() override;
  void Close() override;

  void Minimize() override;
  bool IsMinimized() override;
  void Maximize() override;
  void Unmaximize() override;
  bool IsMaximized() override;
  void Restore() override;
  void SetFullScreen(bool on) override;
  bool IsFullScreen() override;
  void Center() override;

  platform::Rect Bounds() override;
  void SetBounds(const platform::Rect& r) override;
  platform::Rect ContentBounds() override;
  void SetContentBounds(const platform::Rect& r) override;
  void SetMinimumSize(const platform::Size& s) override;
  void SetMaximumSize(const platform::Size& s) override;

  void SetResizable(bool on) override;
  bool IsResizable() override;
  void SetMovable(bool on) override;
  bool IsMovable() override { return movable_; }
  void SetMinimizable(bool on) override;
  bool IsMinimizable() override { return minimizable_; }
  void SetMaximizable(bool on) override;
  bool IsMaximizable() override { return maximizable_; }
  void SetClosable(bool on) override;
  bool IsClosable() override { return closable_; }
  void SetAlwaysOnTop(bool on) override;
  bool IsAlwaysOnTop() override { return alwaysOnTop_; }
  void SetHasShadow(bool on) override;
  bool HasShadow() override { return shadow_; }

  void SetTitle(const std::string& title) override;
  std::string Title() override;
  void SetBackgroundColor(const platform::Color& c) override;
  void SetOpacity(double opacity) override;
  double Opacity() override { return opacity_; }
  void SetVibrancy(const std::string& material) override;
  Result<void> SetIcon(const platform::Bytes& image) override;
  void SetProgressBar(const std::string& state, double value) override;
  void FlashFrame(bool on) override;
  void SetSkipTaskbar(bool on) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetIgnoreMouseEvents(bool on) override;
  void SetContentProtection(bool on) override;

  void SetMenu(const platform::Menu* menu) override;
  void SetAutoHideMenu(bool on) override;
  platform::TitleBar TitleBar() override;
  void StartDrag() override;
  void TitleBarDoubleClicked() override;

  void LoadURL(const std::string& url) override;
  void LoadFile(const std::string& path, const std::string& text) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void Reload(bool ignoreCache) override;
  void StopLoading() override;
  void GoBack() override;
  void GoForward() override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  bool IsLoading() override { return loading_; }
  std::string URL() override;
  void SetUserAgent(const std::string& ua) override;
  std::string UserAgent() override;
  void SetZoom(double factor) override;
  double Zoom() override { return zoom_; }

  void Eval(const std::string& script) override;
  void CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) override;

  void CapturePage(std::function<void(Result<platform::Bytes>)> done) override;
  void PrintToPDF(const platform::PDFOptions& options, std::function<void(Result<platform::Bytes>)> done) override;
  void Print() override;

  void OpenDevTools() override;
  void CloseDevTools() override;
  bool IsDevToolsOpened() override { return devToolsOpen_; }

  std::uintptr_t Handle() override { return reinterpret_cast<std::uintptr_t>(window_); }
  std::uintptr_t WebViewHandle() override { return reinterpret_cast<std::uintptr_t>(view_); }
  platform::Surface* Surface() override { return nullptr; }
  std::vector<std::string> DroppedFiles() override;

  // ---- used by the backend

  WebKitWebView* view() const { return view_; }
  bool closed() const { return closed_; }
  bool serves(const std::string& scheme) const;
  platform::WindowHandler& handler() { return handler_; }
  // The window's menu bar and keys (menu.cpp); made with the window and kept
  // after it closes (it then does nothing).
  WindowMenu* menu() const { return menu_.get(); }
  // A request for one of the registered schemes made by this window's page.
  void schemeRequest(WebKitURISchemeRequest* request);
  void downloadStarted(WebKitDownload* download);

 private:
  // A pending completion that window destruction fails.
  using Pending = std::function<void(const Error&)>;
  int addPending(Pending fail);
  bool takePending(int id);
  void destroy();
  void connectSignals();
  void applyGeometryHints();
  void applyFunctions();
  void applyBackground();
  void applyShadow();

  // ---- frame and content (window_frame.cpp)

  // The distances from the frame's edges to the content's.
  struct Insets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Insets&) const = default;
  };
  // A place asked for before the window's decorations were known.
  struct Target {
    platform::Rect rect;
    bool contentAt = false;    // the position is the content's, not the frame's
    bool contentSize = false;  // the size is the content's, not the frame's
  };
  // Moves and sizes the window: r's position is the frame's or the
  // content's, its size the frame's or the content's.
  void place(const platform::Rect& r, bool contentAt, bool contentSize);
  // Reads the frame and the content from the window system; reports moves
  // and resizes. While GTK allocates the window (allocating), learns the
  // decorations and re-applies a target set before they were known.
  void measure(bool allocating = false);
  // The menu bar above the web view appeared (delta > 0: its height) or
  // went: the content moves and shrinks or grows inside the same frame.
  void menuBarChanged(int delta);
  // The height of the menu bar above the web view; 0 when none is shown.
  int menuBarHeight() const;
  // Maximised or full screen, or asked to be and not answered yet.
  bool zoomed() const;
  // The window is where t puts it (as far as the last values tell).
  bool placedAt(const Target& t) const;
  // Asks the window manager for the frame it will put around this window,
  // once realized and before it is shown; none when it does not answer.
  std::optional<Insets> requestFrameExtents();
  static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onProperty(GtkWidget*, GdkEventProperty* e, gpointer self);
  static gboolean onEnterFullScreen(WebKitWebView*, gpointer self);
  static void onAllocate(GtkWidget*, GdkRectangle*, gpointer self);

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                 gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void onTitle(GObject*, GParamSpec*, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void onClose(WebKitWebView*, gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                         gpointer self);
  static void onInspectorOpened(WebKitWebInspector*, gpointer self);
  static void onInspectorClosed(WebKitWebInspector*, gpointer self);

  Backend& backend_;
  platform::WindowOptions options_;
  platform::WindowHandler& handler_;
  friend class WindowMenu;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;  // the menu bar above the web view
  std::unique_ptr<WindowMenu> menu_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::weak_ptr<NativeWindow>* weak_ = nullptr;  // user data of every GLib signal of this window

  bool closed_ = false;
  bool hiddenTitleBar_ = false;  // client-side decorated, no title bar: the page draws its own
  bool fullscreenable_ = true;
  bool movable_ = true;
  bool closable_ = true;
  bool minimizable_ = true;
  bool maximizable_ = true;
  bool resizable_ = true;
  bool alwaysOnTop_ = false;
  bool shadow_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool fullScreen_ = false;
  bool focused_ = false;
  bool showMaximized_ = false;
  double opacity_ = 1;
  double zoom_ = 1;
  std::optional<platform::Color> background_;
  platform::Size min_;
  platform::Size max_;
  // The frame's and the content's last known bounds: what was set, then
  // what the window system reported.
  platform::Rect frame_;
  platform::Rect content_rect_;
  Insets decoration_;           // content inside the frame
  bool measured_ = false;       // the values above come from a window on screen
  Insets inner_;                // the web view inside the toplevel (GTK's own border)
  Insets wm_;                   // the window manager's part of decoration_
  bool zoomRequested_ = false;  // maximise or full screen asked for, not answered yet
  std::optional<Target> target_;
  std::optional<Target> asked_;  // the program's last place for the window

  bool loading_ = false;
  bool loadFailed_ = false;
  // A navigation of any frame, from its start until its response: WebKit
  // tells the main frame apart only at the response. A scheme request for
  // its URL is a document request.
  struct Navigating {
    std::string url;
    bool userInitiated = false;
    bool reload = false;
    bool programmatic = false;  // the page's own LoadURL or LoadHTML: never asked
  };
  std::deque<Navigating> navigating_;  // oldest first, a few at most
  // The URLs under which the latest LoadURL or LoadHTML will be decided
  // (as asked for and as WebKit spells it); empty once decided.
  std::vector<std::string> programmatic_;
  void loadStarted();
  void navigationAction(WebKitNavigationPolicyDecision* d);
  gboolean navigationResponse(WebKitPolicyDecision* d);
  bool isNavigating(const std::string& url) const;
  // Windows the page asked for, not decided yet.
  struct Opening;
  std::vector<std::shared_ptr<Opening>> openings_;
  std::string newWindowTarget_;  // the target named by the last new-window decision
  GtkWidget* openRequested(WebKitNavigationAction* action);
  void maybeDecide(const std::shared_ptr<Opening>& o);
  void abandonOpenings();
  bool devToolsOpen_ = false;
  std::vector<std::string> dropped_;

  std::map<int, Pending> pending_;
  int nextCall_ = 0;
  std::vector<std::weak_ptr<SchemeResponse>> responses_;  // told when the window closes
};

}  // namespace wexa::gtk
